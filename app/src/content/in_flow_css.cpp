/*
 * Rewrites CSS in one left-to-right pass so that lengths tied to the viewport's height become px
 * lengths, and fixed or sticky positions become static. Scanner's run() picks a handler by what
 * starts at the cursor; each handler appends to the output and moves the cursor past what it took.
 * Strings, comments and url() addresses are copied unread, so nothing inside them is taken for a
 * length or a declaration. The last two functions read and replace the text of a style element, so
 * that its sheet can be passed through such a rewrite.
 */
#include "in_flow_css.h"

#include "platform/html/html_node.h"

#include <QStringList>

namespace {

bool isNameStart(QChar c)
{
    const char16_t u = c.unicode();
    // Everything from U+0080 up counts as a letter, surrogate halves included, so a character
    // stored as two units never splits a name.
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return isNameStart(c) || (u >= '0' && u <= '9') || u == '-';
}

bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isHex(QChar c)
{
    const char16_t u = c.unicode();
    return isDigit(c) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isNewline(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\f';
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || isNewline(c);
}

// Good for one run over one text: the cursor only moves forward and the output is never reset.
class Scanner
{
public:
    explicit Scanner(const QString& css) : m_in(css), m_n(css.size()) { m_out.reserve(m_n + 64); }

    QString run()
    {
        while (m_i < m_n) {
            const QChar c = m_in[m_i];
            // Strings and comments are tested first, so that their contents are skipped whole
            // before digits or names are looked for.
            if (c == u'"' || c == u'\'') {
                copyString();
            } else if (startsComment(m_i)) {
                copyComment();
            } else if (startsNumber(m_i) && !afterNameChar()) {
                number();
            } else if (startsName(m_i) && !afterNameChar()) {
                name();
            } else {
                m_out += c;
                ++m_i;
            }
        }
        return m_out;
    }

private:
    // Past the end this gives the null character, which matches none of the tests here, so
    // lookahead needs no bounds checks of its own.
    QChar at(qsizetype i) const { return i < m_n ? m_in[i] : QChar(); }

    // True in the middle of a word, where no number or name may begin. It keeps the digits of a
    // colour such as "#1e3" from being read as a number.
    bool afterNameChar() const
    {
        if (m_i == 0)
            return false;
        const QChar before = m_in[m_i - 1];
        return isNameChar(before) || before == u'#' || before == u'\\';
    }

    bool startsComment(qsizetype i) const { return at(i) == u'/' && at(i + 1) == u'*'; }

    bool startsEscape(qsizetype i) const { return at(i) == u'\\' && i + 1 < m_n && !isNewline(m_in[i + 1]); }

    bool startsName(qsizetype i) const
    {
        if (isNameStart(at(i)) || startsEscape(i))
            return true;
        // A lone hyphen starts no name, but "-webkit-sticky" and "--gap" do; "-5vh" is left to the
        // number test.
        if (at(i) == u'-')
            return isNameStart(at(i + 1)) || at(i + 1) == u'-' || startsEscape(i + 1);
        return false;
    }

    bool startsNumber(qsizetype i) const
    {
        if (at(i) == u'+' || at(i) == u'-')
            ++i;
        // The sign and a bare leading dot belong to the number, so "-.5vh" is one length.
        if (isDigit(at(i)))
            return true;
        return at(i) == u'.' && isDigit(at(i + 1));
    }

    // The end of the string that starts at `i`: past its closing quote, or
    // past the line break that cuts it short.
    qsizetype stringEnd(qsizetype i) const
    {
        const QChar quote = m_in[i++];
        while (i < m_n) {
            const QChar c = m_in[i];
            if (c == u'\\' && i + 1 < m_n) {
                // A CR LF after the backslash is one line break, as CSS reads it.
                i += (m_in[i + 1] == u'\r' && at(i + 2) == u'\n') ? 3 : 2;
                continue;
            }
            ++i;
            if (c == quote || isNewline(c))
                break;
        }
        return i;
    }

    void copyString()
    {
        const qsizetype end = stringEnd(m_i);
        m_out += QStringView(m_in).mid(m_i, end - m_i);
        m_i = end;
    }

    qsizetype commentEnd(qsizetype i) const
    {
        const qsizetype end = m_in.indexOf(QLatin1String("*/"), i + 2);
        return end < 0 ? m_n : end + 2;
    }

    void copyComment()
    {
        const qsizetype end = commentEnd(m_i);
        m_out += QStringView(m_in).mid(m_i, end - m_i);
        m_i = end;
    }

    // Reads a name from `i` (escapes decoded); `i` ends past it.
    QString readName(qsizetype& i) const
    {
        QString decoded;
        while (i < m_n) {
            if (startsEscape(i)) {
                ++i;
                if (isHex(m_in[i])) {
                    uint code = 0;
                    int digits = 0;
                    while (i < m_n && digits < 6 && isHex(m_in[i])) {
                        code = code * 16 + uint(QStringView(m_in).mid(i, 1).toUInt(nullptr, 16));
                        ++i;
                        ++digits;
                    }
                    // One blank after a hex escape is part of the escape, so "\76 h" reads as
                    // "vh". A CR LF counts as one blank.
                    if (i < m_n && isBlank(m_in[i]))
                        i += (m_in[i] == u'\r' && at(i + 1) == u'\n') ? 2 : 1;
                    // Zero, surrogates and values above the Unicode range are no characters; they
                    // become the replacement character.
                    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                        code = 0xFFFD;
                    decoded += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
                } else {
                    decoded += m_in[i];
                    ++i;
                }
            } else if (isNameChar(m_in[i])) {
                decoded += m_in[i];
                ++i;
            } else {
                break;
            }
        }
        // Lower case lets callers compare units and property names without regard to case; the
        // output is copied from the input, not from this text.
        return decoded.toLower();
    }

    void number()
    {
        const qsizetype start = m_i;
        qsizetype i = m_i;
        if (at(i) == u'+' || at(i) == u'-')
            ++i;
        while (isDigit(at(i)))
            ++i;
        // The dot is taken only with a digit behind it; otherwise it stays for the main loop.
        if (at(i) == u'.' && isDigit(at(i + 1))) {
            ++i;
            while (isDigit(at(i)))
                ++i;
        }
        // An "e" is an exponent only when digits follow: "1e3vh" has the number 1e3, while in
        // "2em" the "e" starts the unit.
        if ((at(i) == u'e' || at(i) == u'E')
            && (isDigit(at(i + 1)) || ((at(i + 1) == u'+' || at(i + 1) == u'-') && isDigit(at(i + 2))))) {
            i += 2;
            while (isDigit(at(i)))
                ++i;
        }
        const QStringView digits = QStringView(m_in).mid(start, i - start);
        // A plain number or a percentage has no unit name to convert and is copied as written.
        if (!startsName(i)) {
            m_out += digits;
            m_i = i;
            return;
        }
        qsizetype end = i;
        const QString unit = readName(end);
        static const QStringList heights{QStringLiteral("vh"),  QStringLiteral("svh"), QStringLiteral("lvh"),
                                         QStringLiteral("dvh"), QStringLiteral("vb"),  QStringLiteral("svb"),
                                         QStringLiteral("lvb"), QStringLiteral("dvb")};
        static const QStringList smaller{QStringLiteral("vmin"), QStringLiteral("svmin"), QStringLiteral("lvmin"),
                                         QStringLiteral("dvmin")};
        static const QStringList larger{QStringLiteral("vmax"), QStringLiteral("svmax"), QStringLiteral("lvmax"),
                                        QStringLiteral("dvmax")};
        const bool height = heights.contains(unit);
        const bool lesser = smaller.contains(unit);
        const bool greater = larger.contains(unit);
        // Any other unit is copied from the input, with its escapes as they stood.
        if (!height && !lesser && !greater) {
            m_out += QStringView(m_in).mid(start, end - start);
            m_i = end;
            return;
        }
        const double value = digits.toDouble();
        // So 50vh becomes half the reference height in px.
        const QString pixels =
            QString::number(value * kMailViewportReferenceHeight / 100.0, 'g', 12) + QStringLiteral("px");
        if (height)
            m_out += pixels;
        else
            m_out += (lesser ? QStringLiteral("min(") : QStringLiteral("max(")) + pixels + QStringLiteral(", ")
                     + digits.toString() + QStringLiteral("vw)");
        // An escape in the unit ends with the blank it took ("1v\68 .5vh"):
        // that blank also parted this length from the next.
        if (end > i && isBlank(m_in[end - 1]))
            m_out += QStringView(m_in).mid(end - 1, 1);
        m_i = end;
    }

    void name()
    {
        const qsizetype start = m_i;
        qsizetype i = m_i;
        const QString decoded = readName(i);
        m_out += QStringView(m_in).mid(start, i - start);
        m_i = i;
        // The parenthesis must follow at once; otherwise the name is an ordinary word.
        if (decoded == u"url" && at(m_i) == u'(') {
            copyUrl();
            return;
        }
        // A name before the mark lies in a value already read and kept; examining it again would
        // also make a long run of such names costly.
        if (decoded == u"position" && start >= m_examinedUntil)
            positionValue();
    }

    // url( … ) as it stands: its address is no length.
    void copyUrl()
    {
        m_out += u'(';
        ++m_i;
        while (m_i < m_n && isBlank(m_in[m_i]))
            m_out += m_in[m_i++];
        if (at(m_i) == u'"' || at(m_i) == u'\'')
            return;  // a quoted address is a string; the scanner copies it
        while (m_i < m_n && m_in[m_i] != u')') {
            // An escaped parenthesis does not end the address. The closing one is left for the
            // main loop.
            if (startsEscape(m_i))
                m_out += m_in[m_i++];
            m_out += m_in[m_i++];
        }
    }

    // After a "position" name: when a colon follows, its value up to the end
    // of the declaration, turned static when it would take the box out of the flow.
    void positionValue()
    {
        qsizetype i = m_i;
        // Blanks and comments may stand between the property name and its colon.
        while (i < m_n && (isBlank(m_in[i]) || startsComment(i)))
            i = startsComment(i) ? commentEnd(i) : i + 1;
        if (at(i) != u':')
            return;
        ++i;
        const qsizetype valueStart = i;
        int depth = 0;
        QString plain;  // the value without comments, escapes decoded
        while (i < m_n) {
            const QChar c = m_in[i];
            // The end mark is not consumed. Stopping at "!" keeps the priority: "position: fixed
            // !important" becomes "position: static!important".
            if (depth == 0 && (c == u';' || c == u'}' || c == u'!'))
                break;
            if (c == u'{') {
                // A selector ("div.position:first-child {"), not a declaration.
                m_examinedUntil = i;
                return;
            }
            if (startsComment(i)) {
                i = commentEnd(i);
                plain += u' ';
                continue;
            }
            // Inside parentheses a semicolon or brace ends nothing, so a function's arguments are
            // read as part of the value.
            if (c == u'(') {
                ++depth;
            } else if (c == u')' && depth > 0) {
                --depth;
            } else if (c == u'"' || c == u'\'') {
                // Skipped whole, so that what it holds ends nothing; a
                // value with a string is no position unless its
                // function (a fallback in var()) makes it one.
                i = stringEnd(i);
                plain += u'"';
                continue;
            }
            // Decoding lets "f\69 xed" be recognised as "fixed".
            if (startsEscape(i)) {
                qsizetype j = i;
                plain += readName(j);
                i = j;
                continue;
            }
            plain += c.toLower();
            ++i;
        }
        const QString value = plain.trimmed();
        // A function such as var() cannot be resolved here, so any value with a parenthesis is
        // treated as out of flow. "absolute" and "relative" do not match and are kept.
        const bool outOfFlow = value == u"fixed" || value == u"sticky" || value == u"-webkit-sticky"
                               || value.contains(u'(');
        if (!outOfFlow) {
            // Read on as any other text (its lengths too); a "position" in
            // it is no declaration of its own.
            m_examinedUntil = i;
            return;
        }
        // The name is already written; this adds what led up to the value, colon included, and the
        // old value is then skipped.
        m_out += QStringView(m_in).mid(m_i, valueStart - m_i);
        m_out += QStringLiteral(" static");
        m_i = i;
    }

    // A reference, not a copy: the text must outlive the scanner.
    const QString& m_in;
    const qsizetype m_n;
    qsizetype m_i = 0;
    qsizetype m_examinedUntil = 0;  // the end of the last position value read and kept
    QString m_out;
};

}  // namespace

QString inFlowCss(const QString& css)
{
    return Scanner(css).run();
}

// Joins the direct text children in order, since a sheet may be split over several nodes; other
// children are passed over.
QString styleSheetText(const HtmlNode& style)
{
    QString sheet;
    for (const HtmlNode* n = style.firstChild(); n; n = n->nextSibling()) {
        if (n->isText())
            sheet += n->data();
    }
    return sheet;
}

void setStyleSheetText(HtmlNode* style, QString sheet)
{
    HtmlNode* first = nullptr;
    HtmlNode* n = style->firstChild();
    while (n) {
        // Taken before the node may be removed, as removal can cut its link to the next sibling.
        HtmlNode* after = n->nextSibling();
        if (n->isText()) {
            // The first text node is kept to hold the new sheet and later ones go, or their old
            // rules would still apply after it.
            if (first)
                n->remove();
            else
                first = n;
        }
        n = after;
    }
    // An element without text gets a new text node.
    if (first)
        first->setData(std::move(sheet));
    else
        style->appendChild(HtmlNode::createText(std::move(sheet)));
}
