/*
 * Parses a small CSS selector list once, in the constructor, and then tests single elements
 * against the parsed form. Parsing fills a list of alternatives, one per comma-separated part, and
 * each holds an optional type, class names and attribute tests. An element matches when one
 * alternative has all its conditions met, so the list is an "or" of "and"s. Text that cannot be
 * parsed in full leaves the list empty, which makes the selector match nothing.
 */
#include "html_selector.h"

#include "html_node.h"

#include <QDebug>

namespace {

// A non-breaking space is not among these, so it does not split class names, whereas
// QChar::isSpace() would accept it.
bool isAsciiSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Characters are read one UTF-16 unit at a time. The 0x80 test also accepts both halves of a
// surrogate pair, so a character outside the basic plane is not cut in two.
bool isIdentChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c.unicode() >= 0x80;
}

// Attributes whose values HTML compares without regard to ASCII case in
// selectors, when they sit on an HTML element.
bool isCaseInsensitiveAttribute(const QString& name)
{
    // Built on the first call and then shared. The lookup is exact, so the name must already be in
    // lower case, as parse() makes it.
    static const QStringList names = {
        QStringLiteral("accept"), QStringLiteral("accept-charset"), QStringLiteral("align"),
        QStringLiteral("alink"), QStringLiteral("axis"), QStringLiteral("bgcolor"), QStringLiteral("charset"),
        QStringLiteral("checked"), QStringLiteral("clear"), QStringLiteral("codetype"), QStringLiteral("color"),
        QStringLiteral("compact"), QStringLiteral("declare"), QStringLiteral("defer"), QStringLiteral("dir"),
        QStringLiteral("direction"), QStringLiteral("disabled"), QStringLiteral("enctype"), QStringLiteral("face"),
        QStringLiteral("frame"), QStringLiteral("hreflang"), QStringLiteral("http-equiv"), QStringLiteral("lang"),
        QStringLiteral("language"), QStringLiteral("link"), QStringLiteral("media"), QStringLiteral("method"),
        QStringLiteral("multiple"), QStringLiteral("nohref"), QStringLiteral("noresize"), QStringLiteral("noshade"),
        QStringLiteral("nowrap"), QStringLiteral("readonly"), QStringLiteral("rel"), QStringLiteral("rev"),
        QStringLiteral("rules"), QStringLiteral("scope"), QStringLiteral("scrolling"), QStringLiteral("selected"),
        QStringLiteral("shape"), QStringLiteral("target"), QStringLiteral("text"), QStringLiteral("type"),
        QStringLiteral("valign"), QStringLiteral("valuetype"), QStringLiteral("vlink"),
    };
    return names.contains(name);
}

// Compares whole tokens, not substrings. In "gmail_quote big" the tokens span 0 to 11 and 12 to
// 15, so "big" is found but "quote" is not.
bool hasClassToken(QStringView classes, QStringView wanted)
{
    qsizetype i = 0;
    const qsizetype n = classes.size();
    while (i < n) {
        while (i < n && isAsciiSpace(classes[i]))
            ++i;
        const qsizetype start = i;
        while (i < n && !isAsciiSpace(classes[i]))
            ++i;
        // Trailing white space ends the scan with i equal to start; the first test keeps that from
        // counting as an empty token.
        if (i > start && classes.mid(start, i - start) == wanted)
            return true;
    }
    return false;
}

// Folds only A to Z, by adding 32 ('T' is 84, 't' is 116). Letters outside ASCII must be
// identical, so "É" and "é" differ.
bool equalsAsciiCaseInsensitive(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

HtmlSelector::HtmlSelector(QStringView text)
{
    m_valid = parse(text);
    if (!m_valid) {
        // parse() appends alternatives as it goes. For "div, a > b" it has stored "div" and "a"
        // before it fails at ">", and matches() does not look at m_valid, so without this the
        // element div would still match.
        m_alternatives.clear();
        qWarning() << "unsupported selector" << text;
    }
}

// Reads left to right with one cursor, i, that the two lambdas share and advance. Returns true
// only when the whole text has been used up. It can return false with some alternatives already
// stored, which the constructor then drops.
bool HtmlSelector::parse(QStringView s)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto skipSpaces = [&] {
        while (i < n && isAsciiSpace(s[i]))
            ++i;
    };
    auto ident = [&]() -> QString {
        const qsizetype start = i;
        while (i < n && isIdentChar(s[i]))
            ++i;
        return s.mid(start, i - start).toString();
    };

    skipSpaces();
    // One pass reads one alternative. A comma leads to the next pass, and the returns are the only
    // way out.
    for (;;) {
        Compound c;
        bool any = false;
        // The type stays empty for "*", which matchesCompound() takes as no type condition. The
        // flag "any" is what tells "*" from no selector at all.
        if (i < n && s[i] == u'*') {
            ++i;
            any = true;
        } else if (i < n && isIdentChar(s[i])) {
            c.type = ident().toLower();
            any = true;
        }
        // Classes and attribute tests may come in any order but must touch: in ".a .b" the space
        // ends this loop, and the "." after it is then rejected because it is not a comma.
        for (;;) {
            if (i < n && s[i] == u'.') {
                ++i;
                const QString cls = ident();
                if (cls.isEmpty())
                    return false;
                c.classes.append(cls);
            } else if (i < n && s[i] == u'[') {
                ++i;
                skipSpaces();
                AttributeTest t;
                t.name = ident().toLower();
                if (t.name.isEmpty())
                    return false;
                skipSpaces();
                if (i < n && s[i] == u']') {
                    t.op = AttributeTest::Op::Exists;
                } else {
                    // Just "=" and "*=" are accepted. Other CSS operators such as "^=" or "~="
                    // make the whole selector invalid.
                    if (i < n && s[i] == u'=') {
                        t.op = AttributeTest::Op::Equals;
                        ++i;
                    } else if (i + 1 < n && s[i] == u'*' && s[i + 1] == u'=') {
                        t.op = AttributeTest::Op::Contains;
                        i += 2;
                    } else {
                        return false;
                    }
                    skipSpaces();
                    // A quoted value runs to the next quote of the same kind, so it may hold
                    // spaces, "]" or the other quote, and may be empty. A backslash has no special
                    // meaning. A missing closing quote is an error.
                    if (i < n && (s[i] == u'"' || s[i] == u'\'')) {
                        const QChar quote = s[i++];
                        const qsizetype start = i;
                        while (i < n && s[i] != quote)
                            ++i;
                        if (i >= n)
                            return false;
                        t.value = s.mid(start, i - start).toString();
                        ++i;
                    } else {
                        // An unquoted value is limited to identifier characters and must not be
                        // empty. [href=a/b] fails because the value stops at "/", where "]" is
                        // expected.
                        t.value = ident();
                        if (t.value.isEmpty())
                            return false;
                    }
                    skipSpaces();
                    if (i >= n || s[i] != u']')
                        return false;
                }
                // Both branches above arrive here with the cursor on "]", so it is stepped over
                // once for either.
                ++i;
                t.htmlCaseInsensitive = isCaseInsensitiveAttribute(t.name);
                c.attributes.push_back(std::move(t));
            } else {
                break;
            }
            any = true;
        }
        // Rejects empty text and an empty list entry. For "p," the pass after the comma starts at
        // the end of the text and finds nothing.
        if (!any)
            return false;
        m_alternatives.push_back(std::move(c));
        skipSpaces();
        if (i >= n)
            return true;
        if (s[i] != u',')
            return false;  // a combinator or something else we do not support
        ++i;
        skipSpaces();
    }
}

bool HtmlSelector::matches(const HtmlNode& element) const
{
    if (!element.isElement())
        return false;
    for (const Compound& c : m_alternatives) {
        if (matchesCompound(c, element))
            return true;
    }
    return false;
}

// Every condition has to hold, so the first one that fails decides. A compound without conditions,
// from "*", accepts any element.
bool HtmlSelector::matchesCompound(const Compound& c, const HtmlNode& element)
{
    if (!c.type.isEmpty() && element.tagName() != c.type)
        return false;
    if (!c.classes.isEmpty()) {
        const std::optional<QString> classes = element.attribute(u"class");
        if (!classes)
            return false;
        for (const QString& cls : c.classes) {
            // The order of the classes does not matter, and the element may carry more: ".a.b"
            // matches class="b x a".
            if (!hasClassToken(*classes, cls))
                return false;
        }
    }
    for (const AttributeTest& t : c.attributes) {
        const HtmlNode::Attribute* found = nullptr;
        for (const HtmlNode::Attribute& a : element.attributes()) {
            if (a.name == t.name) {
                found = &a;
                break;
            }
        }
        if (!found)
            return false;
        // Both conditions are needed: [type=text] matches type="TEXT" on an HTML element, but not
        // on an element of another namespace.
        const bool ci = t.htmlCaseInsensitive && element.ns() == HtmlNamespace::Html;
        switch (t.op) {
        case AttributeTest::Op::Exists:
            break;
        case AttributeTest::Op::Equals:
            if (ci ? !equalsAsciiCaseInsensitive(found->value, t.value) : found->value != t.value)
                return false;
            break;
        case AttributeTest::Op::Contains:
            // QString::contains() is true for an empty needle, so without the first test
            // [class*=""] would match every element that has a class attribute.
            if (t.value.isEmpty()
                || !found->value.contains(t.value, ci ? Qt::CaseInsensitive : Qt::CaseSensitive))
                return false;
            break;
        }
    }
    return true;
}
