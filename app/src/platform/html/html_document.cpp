#include "html_document.h"

#include <gumbo.h>

#include <QHash>
#include <QSet>
#include <QStringList>

#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString& knownTagName(GumboTag tag)
{
    static const std::array<QString, GUMBO_TAG_LAST> names = [] {
        std::array<QString, GUMBO_TAG_LAST> all;
        for (int t = 0; t < GUMBO_TAG_LAST; ++t)
            all[t] = QString::fromLatin1(gumbo_normalized_tagname(static_cast<GumboTag>(t))).toLower();
        return all;
    }();
    return names[tag];
}

QString tagNameOf(const GumboElement& e)
{
    if (e.tag != GUMBO_TAG_UNKNOWN && e.tag < GUMBO_TAG_LAST)
        return knownTagName(e.tag);
    GumboStringPiece piece = e.original_tag;
    if (piece.length > 0) {
        gumbo_tag_from_original_text(&piece);
        const QString name = QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
        if (!name.isEmpty())
            return name;
    }
    // Only elements that came from a start tag are unknown; this is never reached in practice.
    return QStringLiteral("unknown");
}

HtmlNamespace namespaceOf(const GumboElement& e)
{
    switch (e.tag_namespace) {
    case GUMBO_NAMESPACE_SVG:
        return HtmlNamespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
        return HtmlNamespace::MathMl;
    default:
        return HtmlNamespace::Html;
    }
}

QString attributeNameOf(const GumboAttribute& a)
{
    QString name = QString::fromUtf8(a.name).toLower();
    switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return QStringLiteral("xlink:") + name;
    case GUMBO_ATTR_NAMESPACE_XML:
        return QStringLiteral("xml:") + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return name == u"xmlns" ? name : QStringLiteral("xmlns:") + name;
    default:
        return name;
    }
}


// Browsers stop nesting elements at a depth of 512; gumbo does not, and its
// parse time grows with the square of the depth, so a mail of unclosed tags
// could stall the program. Start tags that would nest deeper are dropped
// (with their matching end tags) before parsing. Gumbo's time also grows with
// the square of a tag's attribute count, so attributes past a bound are dropped too.
constexpr int kMaxNestingDepth = 512;
constexpr int kMaxAttributes = 64;
// The parser reopens the formatting elements (<b>, <font>, ...) that another
// element's end closed, at the next text, and again after every such end: a
// mail of them can make a tree that grows with the square of its size. Past a
// budget of reopened elements, end tags are put in for the closed ones, which
// makes the parser forget them instead (the rest of the tree stays as it was).
constexpr qsizetype kReopenBudget = 2048;
constexpr qsizetype kReopenBudgetPerBytes = 64;  // and one more per this many bytes of mail
// Each reopening costs up to the length of the parser's list of formatting
// elements: start tags of more different ones than this are dropped.
constexpr qsizetype kMaxFormatting = 32;
// The parser's time grows with the number of nodes it makes, so a mail that is
// nothing but tags costs many times an ordinary one of its size (a designed
// newsletter has a tag for every 30 bytes or so). Past a budget of tags, the
// rest of the mail's tags are dropped and it reads on as text in the element
// then open.
constexpr qsizetype kTagBudget = 16384;
constexpr qsizetype kTagBudgetPerBytes = 8;  // and one more tag per this many bytes of mail
// On a stack this deep, end tags that close nothing are dropped: the parser
// searches the stack for each.
constexpr qsizetype kDeepStack = 64;

bool isTagSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// A fixed set of tag names, for the tests run on every tag.
class NameSet
{
public:
    NameSet(std::initializer_list<const char*> names)
    {
        for (const char* n : names)
            m_names.insert(QString::fromLatin1(n));
    }
    bool contains(const QString& name) const { return m_names.contains(name); }

private:
    QSet<QString> m_names;
};

// The names' lengths are known when compiled: most names are told apart by length alone.
template <size_t... N>
bool isOneOf(QStringView name, const char16_t (&... names)[N])
{
    return ((name.size() == qsizetype(N - 1) && name == QStringView(names, qsizetype(N - 1))) || ...);
}

// Elements that never hold children or whose end tag is implied by what
// follows, and table parts (never nested without a table of their own).
bool isFlatElement(const QString& name)
{
    static const NameSet names{"area", "base", "basefont", "bgsound", "br", "col", "embed", "hr", "img", "input",
                               "link", "meta", "param", "source", "track", "wbr", "tr", "td", "th", "thead",
                               "tbody", "tfoot", "colgroup", "caption", "html", "head", "body", "frame", "keygen",
                               "image"};
    return names.contains(name);
}

bool isFormattingElement(const QString& name)
{
    static const NameSet names{"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong",
                               "tt", "u"};
    return names.contains(name);
}

// Start tags the parser handles without reopening the formatting elements first.
bool keepsFormattingClosed(const QString& name)
{
    static const NameSet names{"html", "base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style",
                               "template", "title", "body", "frameset", "address", "article", "aside", "blockquote",
                               "center", "details", "dialog", "dir", "div", "dl", "fieldset", "figcaption", "figure",
                               "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p", "search", "section",
                               "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "li",
                               "dd", "dt", "plaintext", "table", "hr", "textarea", "iframe", "noembed", "rb", "rtc",
                               "rp", "rt", "param", "source", "track", "caption", "col", "colgroup", "frame", "head",
                               "tbody", "td", "tfoot", "th", "thead", "tr"};
    return names.contains(name);
}

bool isTablePart(const QString& name)
{
    static const NameSet names{"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"};
    return names.contains(name);
}

// End tags that close their element whenever it is in scope, past special
// elements such as <div> or <li> (unlike "any other" end tag, which they stop).
bool closesInScope(const QString& name)
{
    static const NameSet names{"address", "article", "aside", "blockquote", "button", "center", "details", "dialog",
                               "dir", "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
                               "listing", "main", "menu", "nav", "ol", "pre", "search", "section", "summary", "ul",
                               "applet", "marquee", "object", "li", "dd", "dt"};
    return names.contains(name);
}

// Elements whose end tags the parser implies (those it can track here).
bool hasImpliedEnd(const QString& name, bool withRtc)
{
    static const NameSet names{"dd", "dt", "li", "option", "optgroup", "p", "rb", "rp", "rt"};
    return names.contains(name) || (withRtc && name == u"rtc"_s);
}

// Start tags that end an open paragraph (a table does only in standards mode).
bool closesParagraph(const QString& name)
{
    static const NameSet names{"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
                               "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
                               "nav", "ol", "p", "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5",
                               "h6", "pre", "listing", "form", "li", "dd", "dt", "plaintext", "hr", "xmp"};
    return names.contains(name);
}

bool isHeading(const QString& name)
{
    static const NameSet names{"h1", "h2", "h3", "h4", "h5", "h6"};
    return names.contains(name);
}

bool isRawTextElement(const QString& name)
{
    static const NameSet names{"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"};
    return names.contains(name);
}

// Elements that stop the parser's search for the element an end tag closes
// (the "special" elements, and the boundaries of a scope).
bool stopsEndTagSearch(const QString& name)
{
    static const NameSet names{"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound",
                               "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
                               "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure",
                               "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
                               "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link",
                               "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
                               "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section",
                               "select", "source", "style", "summary", "table", "tbody", "td", "template", "textarea",
                               "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"};
    return names.contains(name);
}

// The SVG and MathML elements that bound a scope; in all but annotation-xml
// the content is HTML again.
bool isForeignBoundary(const QString& name, bool mathMl)
{
    static const NameSet svg{"foreignobject", "desc", "title"};
    static const NameSet math{"mi", "mo", "mn", "ms", "mtext", "annotation-xml"};
    return mathMl ? math.contains(name) : svg.contains(name);
}

// HTML start tags that end SVG or MathML content.
bool breaksOutOfForeign(const QString& name)
{
    static const NameSet names{"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
                               "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
                               "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong",
                               "strike", "sub", "sup", "table", "tt", "u", "ul", "var"};
    return names.contains(name);
}

// Just past the end of a comment whose text starts at from: "-->" or "--!>".
qsizetype commentEnd(const QString& html, qsizetype from)
{
    for (;;) {
        const qsizetype at = html.indexOf(QLatin1String("--"), from);
        if (at < 0)
            return html.size();
        QStringView after = QStringView(html).mid(at + 2);
        if (after.startsWith(u'>'))
            return at + 3;
        if (after.startsWith(QLatin1String("!>")))
            return at + 4;
        from = at + 1;
    }
}

QString asciiLower(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (const QChar c : text)
        *to++ = c >= u'A' && c <= u'Z' ? QChar(c.unicode() + ('a' - 'A')) : c;
    return out;
}

// One tag read as the HTML tokenizer reads it: its name up to white space,
// "/" or ">", then attributes with quoted or bare values.
struct Tag
{
    QString name;                 // lower case
    qsizetype nameEnd = -1;       // just past the name
    qsizetype end = -1;           // just past ">"; -1 when the text ends inside the tag
    qsizetype keptEnd = -1;       // just past the last attribute kept, when some are dropped
    bool selfClosing = false;
    bool fontAttribute = false;   // color, face or size: a <font> with one ends SVG or MathML content
};

Tag readTag(const QString& html, qsizetype nameStart)
{
    Tag tag;
    const qsizetype n = html.size();
    qsizetype i = nameStart;
    while (i < n && !isTagSpace(html[i]) && html[i] != u'/' && html[i] != u'>')
        ++i;
    tag.name = asciiLower(QStringView(html).mid(nameStart, i - nameStart));
    tag.nameEnd = i;
    int attributes = 0;
    qsizetype lastKept = -1;
    auto finish = [&](qsizetype end) {
        tag.end = end;
        tag.keptEnd = attributes > kMaxAttributes ? lastKept : -1;
        return tag;
    };
    while (i < n) {
        const QChar c = html[i];
        if (isTagSpace(c)) {
            ++i;
            continue;
        }
        if (c == u'>')
            return finish(i + 1);
        if (c == u'/') {
            if (i + 1 < n && html[i + 1] == u'>') {
                tag.selfClosing = true;
                return finish(i + 2);
            }
            ++i;
            continue;
        }
        const qsizetype attributeStart = i;
        ++i;  // an attribute name may start with "="
        while (i < n && !isTagSpace(html[i]) && html[i] != u'/' && html[i] != u'>' && html[i] != u'=')
            ++i;
        if (i - attributeStart <= 5) {
            const QString attribute = asciiLower(QStringView(html).mid(attributeStart, i - attributeStart));
            tag.fontAttribute |= attribute == u"color"_s || attribute == u"face"_s || attribute == u"size"_s;
        }
        qsizetype j = i;
        while (j < n && isTagSpace(html[j]))
            ++j;
        if (j < n && html[j] == u'=') {
            i = j + 1;
            while (i < n && isTagSpace(html[i]))
                ++i;
            if (i < n && (html[i] == u'"' || html[i] == u'\'')) {
                const qsizetype close = html.indexOf(html[i], i + 1);
                i = close < 0 ? n : close + 1;
            } else {
                while (i < n && !isTagSpace(html[i]) && html[i] != u'>')
                    ++i;
            }
        }
        if (++attributes == kMaxAttributes)
            lastKept = i;
    }
    return finish(-1);
}

// Whether the parser reads the document in quirks mode: it decides from the
// doctype alone, which must come before anything but comments and white space.
bool isQuirksDocument(const QString& html)
{
    qsizetype i = 0;
    const qsizetype n = html.size();
    for (;;) {
        while (i < n && (isTagSpace(html[i]) || html[i] == QChar(0xfeff)))
            ++i;
        if (QStringView(html).mid(i, 4) != u"<!--"_s)
            break;
        i = commentEnd(html, i + 4);
    }
    if (QStringView(html).mid(i, 9).compare(u"<!doctype", Qt::CaseInsensitive) != 0)
        return true;
    const qsizetype end = html.indexOf(u'>', i);
    if (end < 0)
        return true;
    const QByteArray doctype = QStringView(html).mid(i, end + 1 - i).toUtf8();
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, doctype.constData(), size_t(doctype.size()));
    const bool quirks = output->document->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return quirks;
}

// Applies the bounds above to the source text, following the tree the parser
// will build: "/>" closes only void and foreign elements, an end tag lowers the
// depth only when it closes an open element, paragraphs, list items and ruby
// texts close their own kind only where the parser does, table parts close
// what is open inside the table, and the formatting elements that the parser
// reopens are kept in a list of their own, as the parser keeps them. Where it
// does not follow the parser exactly it is meant to count deeper, not shallower.
class NestingLimiter
{
public:
    NestingLimiter(const QString& html, bool tagBudget) : m_html(html), m_hasTagBudget(tagBudget) {}

    QString run();

private:
    struct Element
    {
        QString name;
        bool foreign;               // SVG or MathML, where "/>" closes a tag and nothing is raw text
        bool mathMl = false;
        bool integration = false;   // foreign, with HTML content
        qsizetype formatting = -1;  // its entry in the formatting list, for a formatting element
        bool marker = false;        // begins a new part of the formatting list (applet, object, ...)
        QString cell;               // of a table: its open td, th or caption, if any
    };
    // An entry of the formatting list; a marker has no element (id -1).
    struct Formatting
    {
        qsizetype id;
        QString name;
        QString key;  // name and attributes: entries alike are kept three at most
    };

    bool inForeign() const
    {
        return !m_stack.empty() && m_stack.back().foreign && !m_stack.back().integration;
    }
    qsizetype depth() const { return qsizetype(m_stack.size()); }
    const QString& top() const { return m_stack.back().name; }
    bool topIs(QStringView name) const { return !m_stack.empty() && !m_stack.back().foreign && top() == name; }
    qsizetype lastOpen(const QString& name) const
    {
        const auto it = m_open.constFind(name);
        return it == m_open.cend() || it->empty() ? -1 : it->back();
    }
    qsizetype formattingFrom() const { return m_markers.empty() ? 0 : m_markers.back() + 1; }
    // Where the element of a formatting entry is on the stack; -1 when it is not open.
    qsizetype openPlace(qsizetype id) const
    {
        return id >= 0 && id < qsizetype(m_openFormatting.size()) ? m_openFormatting[size_t(id)] : -1;
    }

    void push(const QString& name, bool foreign, qsizetype formattingId = -1, bool htmlAnnotation = false);
    void pop();
    void popTo(qsizetype place)
    {
        while (depth() > place)
            pop();
    }
    void pushMarker();
    void clearToMarker();
    qsizetype addFormatting(const QString& name, const QString& key);
    void reconstructFormatting(qsizetype at);
    bool closeFormatting(const QString& name, bool onlyIfOpen);
    qsizetype tableInScope() const;
    void closeCell(qsizetype table);
    bool inScope(qsizetype place) const { return m_scopeStops.empty() || m_scopeStops.back() < place; }
    void closeParagraph()
    {
        const qsizetype p = lastOpen(QStringLiteral("p"));
        if (p >= 0 && !m_stack[size_t(p)].foreign && (m_buttonStops.empty() || m_buttonStops.back() < p))
            popTo(p);
    }
    void closeByEndTag(const QString& name);
    void openHtmlElement(const Tag& tag, qsizetype at, bool& drop);
    bool formattingFull(const QString& key) const;
    // A formatting element's name and its attributes as written (from `at`), in one allocation.
    QString formattingKey(const Tag& tag, qsizetype at) const
    {
        const qsizetype keyEnd = tag.keptEnd >= 0 ? tag.keptEnd : tag.end;
        const QStringView attributes = QStringView(m_html).mid(at, keyEnd - at);
        QString key;
        key.reserve(tag.name.size() + attributes.size());
        key += tag.name;
        key += attributes;
        return key;
    }
    bool closesNothing(const QString& name) const;
    bool dropsBreakingTag(const Tag& tag) const;
    void replace(qsizetype from, qsizetype to, QStringView with)
    {
        m_out += QStringView(m_html).mid(m_copyFrom, from - m_copyFrom);
        m_out += with;
        m_copyFrom = to;
    }

    const QString& m_html;
    const bool m_hasTagBudget;
    bool m_quirks = false;  // in quirks mode a table does not end a paragraph
    QString m_out;
    qsizetype m_copyFrom = 0;  // where the text not yet copied to m_out begins
    qsizetype m_reopenBudget = 0;
    qsizetype m_tagBudget = 0;
    std::vector<Element> m_stack;
    QHash<QString, std::vector<qsizetype>> m_open;  // tag name -> its places on the stack (maybe none)
    QHash<QString, int> m_dropped;                  // tag name -> start tags dropped and not yet closed
    // Places of the elements that stop searches down the stack:
    std::vector<qsizetype> m_stops;        // special elements: stop "any other" end tag
    std::vector<qsizetype> m_itemStops;    // the same but address, div, p: stop a list item closing another
    std::vector<qsizetype> m_scopeStops;   // the boundaries of a scope (table, object, template, ...)
    std::vector<qsizetype> m_buttonStops;  // the same and buttons
    std::vector<qsizetype> m_listStops;    // the same as scope boundaries and lists
    std::vector<Formatting> m_formatting;
    std::vector<qsizetype> m_markers;  // places of the markers in m_formatting
    std::vector<qsizetype> m_openFormatting;  // entry id -> place on the stack, -1 when closed
    qsizetype m_nextId = 0;
    qsizetype m_tagStart = 0;  // where the tag being read begins
};

void NestingLimiter::push(const QString& name, bool foreign, qsizetype formattingId, bool htmlAnnotation)
{
    const qsizetype place = depth();
    // Inside SVG or MathML an element is of its parent's kind; else <svg> or <math> starts one.
    const bool mathMl = foreign && (inForeign() ? m_stack.back().mathMl : name == u"math"_s);
    const bool foreignBoundary = foreign && isForeignBoundary(name, mathMl);
    const bool special = foreign ? foreignBoundary : stopsEndTagSearch(name);
    if (special) {
        m_stops.push_back(place);
        if (foreign || !isOneOf(name, u"address", u"div", u"p"))
            m_itemStops.push_back(place);
    }
    const bool marker = !foreign && isOneOf(name, u"applet", u"marquee", u"object", u"template");
    const bool boundary = foreign ? foreignBoundary : (marker || name == u"table"_s);
    if (boundary)
        m_scopeStops.push_back(place);
    if (boundary || (!foreign && name == u"button"_s))
        m_buttonStops.push_back(place);
    if (boundary || (!foreign && (name == u"ol"_s || name == u"ul"_s)))
        m_listStops.push_back(place);
    m_open[name].push_back(place);
    const bool integration = foreignBoundary && (name != u"annotation-xml"_s || htmlAnnotation);
    m_stack.push_back({name, foreign, mathMl, integration, formattingId, marker, {}});
    if (formattingId >= 0) {
        if (qsizetype(m_openFormatting.size()) <= formattingId)
            m_openFormatting.resize(size_t(formattingId) + 1, -1);
        m_openFormatting[size_t(formattingId)] = place;
    }
    if (marker)
        pushMarker();
}

void NestingLimiter::pop()
{
    const qsizetype place = depth() - 1;
    Element& e = m_stack.back();
    m_open.find(e.name)->pop_back();  // an empty list stays, for the next element of that name
    for (std::vector<qsizetype>* stops : {&m_stops, &m_itemStops, &m_scopeStops, &m_buttonStops, &m_listStops}) {
        if (!stops->empty() && stops->back() == place)
            stops->pop_back();
    }
    if (e.formatting >= 0)
        m_openFormatting[size_t(e.formatting)] = -1;
    const bool clears = e.marker || !e.cell.isEmpty();
    m_stack.pop_back();
    if (clears)
        clearToMarker();
}

void NestingLimiter::pushMarker()
{
    m_markers.push_back(qsizetype(m_formatting.size()));
    m_formatting.push_back({-1, {}, {}});
}

void NestingLimiter::clearToMarker()
{
    while (!m_formatting.empty()) {
        const bool marker = m_formatting.back().id < 0;
        m_formatting.pop_back();
        if (marker) {
            m_markers.pop_back();
            return;
        }
    }
}

// Whether an end tag does nothing at all in the parser: no element of its
// name is open and it is none of those that act without one.
bool NestingLimiter::closesNothing(const QString& name) const
{
    if (lastOpen(name) >= 0 || isTablePart(name) || isOneOf(name, u"p", u"br", u"form", u"body", u"html", u"table"))
        return false;
    if (isHeading(name)) {
        for (const char* h : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
            if (lastOpen(QString::fromLatin1(h)) >= 0)
                return false;
        }
    }
    if (isFormattingElement(name)) {
        for (qsizetype i = formattingFrom(); i < qsizetype(m_formatting.size()); ++i) {
            if (m_formatting[size_t(i)].name == name)
                return false;
        }
    }
    return true;
}

// Whether a formatting element of this key is one too many.
bool NestingLimiter::formattingFull(const QString& key) const
{
    const qsizetype from = formattingFrom();
    qsizetype alike = 0;
    for (qsizetype i = from; i < qsizetype(m_formatting.size()); ++i)
        alike += m_formatting[size_t(i)].key == key;
    return alike < 3 && qsizetype(m_formatting.size()) - from >= kMaxFormatting;
}

// Whether an HTML start tag that ends the open foreign content would be
// dropped once that content is closed.
bool NestingLimiter::dropsBreakingTag(const Tag& tag) const
{
    const QString& name = tag.name;
    if (isFormattingElement(name)) {
        if (formattingFull(formattingKey(tag, tag.nameEnd)))
            return true;
    }
    if (isFlatElement(name) || name == u"p"_s)
        return false;
    qsizetype below = depth();
    while (below > 0 && m_stack[size_t(below - 1)].foreign && !m_stack[size_t(below - 1)].integration)
        --below;
    return below >= kMaxNestingDepth;
}

// The entry id of a new formatting element, or -1 when it is one too many.
// Of entries alike the parser keeps three.
qsizetype NestingLimiter::addFormatting(const QString& name, const QString& key)
{
    const qsizetype from = formattingFrom();
    qsizetype alike = 0;
    qsizetype earliest = -1;
    for (qsizetype i = from; i < qsizetype(m_formatting.size()); ++i) {
        if (m_formatting[size_t(i)].key == key && alike++ == 0)
            earliest = i;
    }
    if (alike >= 3)
        m_formatting.erase(m_formatting.begin() + earliest);
    else if (qsizetype(m_formatting.size()) - from >= kMaxFormatting)
        return -1;
    m_formatting.push_back({m_nextId, name, key});
    return m_nextId++;
}

// Before text and most inline start tags (at `at`) the parser opens again, in
// order, the formatting elements of the list that are no longer open.
void NestingLimiter::reconstructFormatting(qsizetype at)
{
    auto closed = [&](qsizetype i) {
        const qsizetype id = m_formatting[size_t(i)].id;
        return id >= 0 && openPlace(id) < 0;
    };
    qsizetype i = qsizetype(m_formatting.size()) - 1;
    if (i < 0 || !closed(i))
        return;
    while (i > 0 && closed(i - 1))
        --i;
    const qsizetype count = qsizetype(m_formatting.size()) - i;
    if (count > m_reopenBudget) {
        // The end tag of a closed one (the last of its name) drops it from the list.
        QString ends;
        while (qsizetype(m_formatting.size()) > i) {
            ends += QStringLiteral("</") + m_formatting.back().name + u'>';
            m_formatting.pop_back();
        }
        replace(at, at, ends);
        return;
    }
    m_reopenBudget -= count;
    for (; i < qsizetype(m_formatting.size()); ++i) {
        Formatting& f = m_formatting[size_t(i)];
        f.id = m_nextId++;
        push(f.name, false, f.id);
    }
}

// The end tag of a formatting element: the parser acts on the last entry of
// that name, closing its element when it is open and nothing special lies
// above it (otherwise it rearranges the tree, no deeper than it was). False
// when no entry has the name.
bool NestingLimiter::closeFormatting(const QString& name, bool onlyIfOpen)
{
    qsizetype at = qsizetype(m_formatting.size()) - 1;
    const qsizetype from = formattingFrom();
    while (at >= from && m_formatting[size_t(at)].name != name)
        --at;
    if (at < from)
        return false;
    const qsizetype place = openPlace(m_formatting[size_t(at)].id);
    if (place < 0) {
        if (!onlyIfOpen)
            m_formatting.erase(m_formatting.begin() + at);
        return true;
    }
    if (m_stops.empty() || m_stops.back() < place) {
        m_formatting.erase(m_formatting.begin() + at);
        popTo(place);
    }
    return true;
}

// The innermost table, unless a template lies above it.
qsizetype NestingLimiter::tableInScope() const
{
    const qsizetype table = lastOpen(QStringLiteral("table"));
    return table > lastOpen(QStringLiteral("template")) ? table : -1;
}

// Closes what is open inside the table (foster-parented content, the open cell).
void NestingLimiter::closeCell(qsizetype table)
{
    popTo(table + 1);
    Element& t = m_stack[size_t(table)];
    if (!t.cell.isEmpty()) {
        t.cell.clear();
        clearToMarker();
    }
}

void NestingLimiter::closeByEndTag(const QString& name)
{
    // Read as <br>, also inside SVG or MathML, which this parser does not leave
    // at </br> or </p>.
    if (name == u"br"_s) {
        reconstructFormatting(m_tagStart);
        return;
    }
    if (!inForeign()) {
        if (name == u"table"_s) {
            if (const qsizetype table = tableInScope(); table >= 0) {
                closeCell(table);
                pop();
            }
            return;
        }
        if (name == u"td"_s || name == u"th"_s || name == u"caption"_s) {
            if (const qsizetype table = tableInScope(); table >= 0 && m_stack[size_t(table)].cell == name)
                closeCell(table);
            return;
        }
        if (name == u"form"_s) {
            // Only the form leaves the stack: what it holds stays open.
            const qsizetype form = lastOpen(name);
            if (form >= 0 && !m_stack[size_t(form)].foreign && inScope(form)) {
                while (depth() > form + 1 && hasImpliedEnd(top(), true) && !m_stack.back().foreign)
                    pop();
                if (depth() == form + 1)
                    pop();
            }
            return;
        }
        if (name == u"p"_s) {
            closeParagraph();  // without one open, an empty one
            return;
        }
        if (isFormattingElement(name) && closeFormatting(name, false))
            return;
    }
    const qsizetype place = lastOpen(name);
    if (place < 0)
        return;
    // Close it unless an element that stops the parser's search lies above:
    // for most block elements only the boundary of a scope does.
    const std::vector<qsizetype>& stops = name == u"li"_s             ? m_listStops
                                          : closesInScope(name) ? m_scopeStops
                                                                : m_stops;
    if (stops.empty() || stops.back() <= place)
        popTo(place);
}

// An HTML start tag outside foreign content; drop is set when it is dropped.
void NestingLimiter::openHtmlElement(const Tag& tag, qsizetype at, bool& drop)
{
    const QString& name = tag.name;
    if (isTablePart(name)) {
        if (const qsizetype table = tableInScope(); table >= 0) {
            closeCell(table);
            if (name == u"td"_s || name == u"th"_s || name == u"caption"_s) {
                m_stack[size_t(table)].cell = name;
                pushMarker();
            }
        }
        return;
    }
    if (name == u"hr"_s)
        closeParagraph();
    if (isFlatElement(name)) {
        if (isOneOf(name, u"area", u"br", u"embed", u"img", u"keygen", u"wbr", u"input", u"image"))
            reconstructFormatting(m_tagStart);
        return;
    }
    // A paragraph never nests in a paragraph, so it is kept even at the bound.
    if (depth() >= kMaxNestingDepth && name != u"p"_s) {
        drop = true;
        return;
    }
    if (name == u"li"_s || name == u"dd"_s || name == u"dt"_s) {
        // It closes an open one of its kind when only ordinary elements lie above that.
        if (!m_itemStops.empty()) {
            const Element& below = m_stack[size_t(m_itemStops.back())];
            const bool sameKind =
                name == u"li"_s ? below.name == u"li"_s : (below.name == u"dd"_s || below.name == u"dt"_s);
            if (sameKind && !below.foreign)
                popTo(m_itemStops.back());
        }
        closeParagraph();
    } else if (closesParagraph(name)) {
        closeParagraph();
        if (isHeading(name) && !m_stack.empty() && !m_stack.back().foreign && isHeading(top()))
            pop();
    } else if (isOneOf(name, u"rb", u"rtc", u"rp", u"rt")) {
        // Inside a ruby (in scope) the open annotations end; elsewhere they nest.
        const qsizetype ruby = lastOpen(QStringLiteral("ruby"));
        if (ruby >= 0 && inScope(ruby)) {
            const bool withRtc = name == u"rb"_s || name == u"rtc"_s;
            while (!m_stack.empty() && !m_stack.back().foreign && hasImpliedEnd(top(), withRtc))
                pop();
        }
    } else if (name == u"option"_s || name == u"optgroup"_s) {
        if (topIs(u"option"))
            pop();
    } else if (name == u"table"_s) {
        // A table straight inside a table (not in a cell) ends that one.
        if (const qsizetype table = tableInScope(); table >= 0 && m_stack[size_t(table)].cell.isEmpty()) {
            closeCell(table);
            pop();
        }
        if (!m_quirks)
            closeParagraph();
    } else if (name == u"a"_s) {
        closeFormatting(name, false);  // an open link ends where the next begins
    } else if (name == u"nobr"_s) {
        closeFormatting(name, true);
    }
    if (!keepsFormattingClosed(name))
        reconstructFormatting(m_tagStart);
    qsizetype formattingId = -1;
    if (isFormattingElement(name)) {
        formattingId = addFormatting(name, formattingKey(tag, at));
        if (formattingId < 0) {
            drop = true;
            return;
        }
    }
    push(name, false, formattingId);
}

QString NestingLimiter::run()
{
    const QString& html = m_html;
    // Cheap exit: too few tags to nest that deep, too short for that many attributes.
    if (html.size() < 2 * kMaxAttributes && html.count(u'<') <= kMaxNestingDepth)
        return html;
    m_reopenBudget = kReopenBudget + html.size() / kReopenBudgetPerBytes;
    m_tagBudget = m_hasTagBudget ? kTagBudget + html.size() / kTagBudgetPerBytes
                                 : std::numeric_limits<qsizetype>::max();
    m_quirks = isQuirksDocument(html);
    const qsizetype n = html.size();
    qsizetype i = 0;
    auto skipTo = [&](qsizetype from, QStringView end) {
        const qsizetype at = html.indexOf(end, from, Qt::CaseInsensitive);
        return at < 0 ? n : at + end.size();
    };
    while (i < n) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0 || lt + 1 >= n)
            break;
        if (lt > i && !inForeign())
            reconstructFormatting(i);  // text
        const QChar next = html[lt + 1];
        if (next == u'!') {
            if (QStringView(html).mid(lt, 4) == u"<!--"_s) {
                // "<!-->" and "<!--->" are whole (empty) comments; "--!>" also ends one.
                if (QStringView(html).mid(lt + 4, 1) == u">"_s)
                    i = lt + 5;
                else if (QStringView(html).mid(lt + 4, 2) == u"->"_s)
                    i = lt + 6;
                else
                    i = commentEnd(html, lt + 4);
            } else if (inForeign() && QStringView(html).mid(lt, 9) == u"<![CDATA["_s) {
                i = skipTo(lt + 9, u"]]>");
            } else {
                i = skipTo(lt + 2, u">");
            }
            continue;
        }
        const bool closing = next == u'/';
        const qsizetype nameStart = lt + (closing ? 2 : 1);
        if (nameStart >= n || !isAsciiLetter(html[nameStart])) {
            if (!inForeign())
                reconstructFormatting(lt);  // a "<" of the text
            i = lt + 1;
            continue;
        }
        const Tag tag = readTag(html, nameStart);
        m_tagStart = lt;
        if (tag.end < 0)
            break;  // a tag cut off by the end of the text is not parsed at all
        const QString& name = tag.name;
        // The end of a raw text element read before the budget ran out still ends it.
        if (m_tagBudget == 0 && !(closing && isRawTextElement(name))) {
            replace(lt, tag.end, {});
            i = tag.end;
            continue;
        }
        if (m_tagBudget > 0)
            --m_tagBudget;
        bool drop = false;
        bool foreign = false;
        if (closing) {
            auto it = m_dropped.find(name);
            if (it != m_dropped.end()) {
                if (--it.value() == 0)
                    m_dropped.erase(it);
                drop = true;
            } else if (depth() > kDeepStack && closesNothing(name)) {
                // The parser would search the whole deep stack for it, each time.
                drop = true;
            } else {
                closeByEndTag(name);
            }
        } else {
            if (inForeign() && (breaksOutOfForeign(name) || (name == u"font"_s && tag.fontAttribute))) {
                // A tag that will be dropped must not end the foreign content either.
                if (dropsBreakingTag(tag))
                    drop = true;
                else
                    while (inForeign())
                        pop();
            }
            foreign = inForeign() || name == u"svg"_s || name == u"math"_s;
            if (!drop && !foreign) {
                openHtmlElement(tag, tag.nameEnd, drop);
            } else if (!drop && !tag.selfClosing) {
                // In SVG and MathML every element nests, whatever its name.
                if (depth() >= kMaxNestingDepth) {
                    drop = true;
                } else {
                    if (!inForeign())
                        reconstructFormatting(lt);  // <svg> or <math> in HTML
                    // annotation-xml holds HTML when its encoding says so.
                    const QStringView text = QStringView(html).mid(lt, tag.end - lt);
                    push(name, true, -1,
                         text.contains(u"text/html", Qt::CaseInsensitive)
                             || text.contains(u"application/xhtml+xml", Qt::CaseInsensitive));
                }
            }
            if (drop)
                ++m_dropped[name];
        }
        if (drop)
            replace(lt, tag.end, {});
        else if (tag.keptEnd >= 0)
            replace(tag.keptEnd, tag.end, tag.selfClosing ? u"/>" : u">");
        i = tag.end;
        if (closing || drop || foreign) {
            continue;
        }
        if (isRawTextElement(name)) {
            // Skip the raw text but read its end tag, which closes the element.
            const qsizetype end = html.indexOf(QStringLiteral("</") + name, tag.end, Qt::CaseInsensitive);
            i = end < 0 ? n : end;
        } else if (name == u"plaintext"_s) {
            break;  // everything after it is text
        }
    }
    if (m_copyFrom == 0 && m_out.isEmpty())
        return html;  // nothing changed
    m_out += QStringView(html).mid(m_copyFrom);
    return m_out;
}

QString limitNesting(const QString& html, bool tagBudget)
{
    return NestingLimiter(html, tagBudget).run();
}

// Every block the parser allocates, in one list: the tree is freed by walking
// the list, as gumbo's own destruction recurses once per level of the tree
// and would overflow a worker's stack on a deep one.
class GumboArena
{
public:
    GumboArena() = default;
    GumboArena(const GumboArena&) = delete;
    GumboArena& operator=(const GumboArena&) = delete;
    ~GumboArena()
    {
        for (Block* b = m_head.next; b != &m_head;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
    }

    static void* allocate(void* arena, size_t size)
    {
        Block& head = static_cast<GumboArena*>(arena)->m_head;
        auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!b)
            return nullptr;
        b->prev = head.prev;
        b->next = &head;
        head.prev->next = b;
        head.prev = b;
        return b + 1;
    }
    static void deallocate(void*, void* ptr)
    {
        if (!ptr)
            return;
        Block* b = static_cast<Block*>(ptr) - 1;
        b->prev->next = b->next;
        b->next->prev = b->prev;
        std::free(b);
    }

private:
    struct alignas(16) Block
    {
        Block* prev;
        Block* next;
    };
    Block m_head{&m_head, &m_head};
};

struct GumboRun
{
    GumboArena arena;
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = nullptr;
    QByteArray utf8;

    GumboRun(const QString& html, bool tagBudget) : utf8(limitNesting(html, tagBudget).toUtf8())
    {
        options.max_errors = 0;  // we never read the error list; recording it costs time
        options.allocator = &GumboArena::allocate;
        options.deallocator = &GumboArena::deallocate;
        options.userdata = &arena;
        output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    }
    ~GumboRun() = default;  // the arena frees the tree
    GumboRun(const GumboRun&) = delete;
    GumboRun& operator=(const GumboRun&) = delete;
};

}  // namespace

// Copies the gumbo nodes in `children` under target, in order, without recursion.
void HtmlDocument::convertChildren(const void* gumboChildren, HtmlNode* target)
{
    const GumboVector& children = *static_cast<const GumboVector*>(gumboChildren);
    struct Frame
    {
        const GumboVector* children;
        unsigned index;
        HtmlNode* target;
    };
    std::vector<Frame> stack;
    stack.push_back({&children, 0, target});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.index >= top.children->length) {
            stack.pop_back();
            continue;
        }
        const auto* g = static_cast<const GumboNode*>(top.children->data[top.index++]);
        HtmlNode* parent = top.target;  // `top` may move when the stack grows
        switch (g->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& e = g->v.element;
            HtmlNode* node = parent->appendChild(HtmlNode::createElement(tagNameOf(e), namespaceOf(e)));
            // The parser already dropped repeated attributes.
            node->m_attributes.reserve(e.attributes.length);
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                node->m_attributes.push_back({attributeNameOf(*a), QString::fromUtf8(a->value)});
            }
            if (e.children.length > 0)
                stack.push_back({&e.children, 0, node});
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            parent->appendChild(HtmlNode::createText(QString::fromUtf8(g->v.text.text)));
            break;
        case GUMBO_NODE_COMMENT:
            parent->appendChild(HtmlNode::createComment(QString::fromUtf8(g->v.text.text)));
            break;
        case GUMBO_NODE_DOCUMENT:
            break;
        }
    }
}

namespace {

bool isGumboText(const GumboNode* g)
{
    return g->type == GUMBO_NODE_TEXT || g->type == GUMBO_NODE_CDATA || g->type == GUMBO_NODE_WHITESPACE;
}

// Whether the gumbo nodes in `children` are the nodes under `parent` as
// convertChildren would copy them, texts that follow each other taken as one
// (the parser merges them): building the copy and comparing, without the copy.
bool sameChildren(const GumboVector& children, const HtmlNode* parent)
{
    struct Frame
    {
        const GumboVector* children;
        unsigned index;
        const HtmlNode* node;  // the next of ours to compare
    };
    std::vector<Frame> stack;
    stack.push_back({&children, 0, parent->firstChild()});
    QString ours;
    QString theirs;
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector& list = *top.children;
        const auto at = [&list](unsigned i) { return static_cast<const GumboNode*>(list.data[i]); };
        // convertChildren copies no document node
        while (top.index < list.length && at(top.index)->type == GUMBO_NODE_DOCUMENT)
            ++top.index;
        const HtmlNode* h = top.node;
        if (top.index >= list.length || !h) {
            if (top.index < list.length || h)
                return false;
            stack.pop_back();
            continue;
        }
        const GumboNode* g = at(top.index);
        if (h->isText()) {
            if (!isGumboText(g))
                return false;
            const HtmlNode* last = h;
            while (last->nextSibling() && last->nextSibling()->isText())
                last = last->nextSibling();
            unsigned end = top.index + 1;
            while (end < list.length && (isGumboText(at(end)) || at(end)->type == GUMBO_NODE_DOCUMENT))
                ++end;
            bool same;
            if (last == h && end == top.index + 1) {
                same = QAnyStringView::equal(h->data(), QUtf8StringView(g->v.text.text));
            } else {
                ours.clear();
                for (const HtmlNode* n = h;; n = n->nextSibling()) {
                    ours += n->data();
                    if (n == last)
                        break;
                }
                theirs.clear();
                for (unsigned i = top.index; i < end; ++i) {
                    if (isGumboText(at(i)))
                        theirs += QString::fromUtf8(at(i)->v.text.text);
                }
                same = ours == theirs;
            }
            if (!same)
                return false;
            top.index = end;
            top.node = last->nextSibling();
            continue;
        }
        if (h->isElement()) {
            if (g->type != GUMBO_NODE_ELEMENT && g->type != GUMBO_NODE_TEMPLATE)
                return false;
            const GumboElement& e = g->v.element;
            if (namespaceOf(e) != h->ns() || tagNameOf(e) != h->tagName())
                return false;
            const std::vector<HtmlNode::Attribute>& attributes = h->attributes();
            if (e.attributes.length != attributes.size())
                return false;
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                if (attributeNameOf(*a) != attributes[i].name
                    || !QAnyStringView::equal(attributes[i].value, QUtf8StringView(a->value)))
                    return false;
            }
            ++top.index;
            top.node = h->nextSibling();
            stack.push_back({&e.children, 0, h->firstChild()});  // `top` may move
            continue;
        }
        if (h->kind() != HtmlNode::Kind::Comment || g->type != GUMBO_NODE_COMMENT
            || !QAnyStringView::equal(h->data(), QUtf8StringView(g->v.text.text)))
            return false;
        ++top.index;
        top.node = h->nextSibling();
    }
    return true;
}

const GumboNode* gumboBody(const GumboOutput* output)
{
    const GumboNode* html = output->root;
    if (!html || html->type != GUMBO_NODE_ELEMENT)
        return nullptr;
    const GumboVector& children = html->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* c = static_cast<const GumboNode*>(children.data[i]);
        if (c->type == GUMBO_NODE_ELEMENT && c->v.element.tag == GUMBO_TAG_BODY
            && c->v.element.tag_namespace == GUMBO_NAMESPACE_HTML)
            return c;
    }
    return nullptr;
}

}  // namespace

HtmlDocument HtmlDocument::parse(const QString& html)
{
    return parse(html, true);
}

HtmlDocument HtmlDocument::parse(const QString& html, bool tagBudget)
{
    GumboRun run(html, tagBudget);
    return fromGumbo(run.output);
}

HtmlDocument HtmlDocument::fromGumbo(const void* gumboOutput)
{
    HtmlDocument doc;
    doc.m_root = HtmlNode::createDocument();
    const GumboDocument& d = static_cast<const GumboOutput*>(gumboOutput)->document->v.document;
    if (d.has_doctype)
        doc.m_root->appendChild(HtmlNode::createDoctype(QString::fromUtf8(d.name)));
    convertChildren(&d.children, doc.m_root.get());
    return doc;
}

HtmlDocument HtmlDocument::parseFragment(const QString& html)
{
    return parseFragment(html, true);
}

HtmlDocument HtmlDocument::parseWrittenFragment(const QString& html)
{
    return parseFragment(html, false);
}

std::optional<HtmlDocument> HtmlDocument::parseWrittenFragmentIfChanged(const QString& html,
                                                                       const HtmlNode* written)
{
    GumboRun run(asBodyContent(html), false);
    const GumboNode* body = gumboBody(run.output);
    if (body ? sameChildren(body->v.element.children, written) : !written->hasChildren())
        return std::nullopt;
    return bodyContentOf(fromGumbo(run.output));
}

// Parsed as the content of a standards-mode body rather than through
// gumbo's fragment mode, which leaves elements such as <b> or <img>
// inside <svg> where a browser breaks out of it. In the body's insertion
// mode the parser treats <title>, <style> or <meta> as a fragment parser would.
QString HtmlDocument::asBodyContent(const QString& html)
{
    return QStringLiteral("<!DOCTYPE html><body>") + html;
}

HtmlDocument HtmlDocument::parseFragment(const QString& html, bool tagBudget)
{
    return bodyContentOf(parse(asBodyContent(html), tagBudget));
}

HtmlDocument HtmlDocument::bodyContentOf(HtmlDocument doc)
{
    auto fragment = HtmlNode::createDocument();
    if (HtmlNode* body = doc.body()) {
        while (HtmlNode* child = body->firstChild())
            fragment->appendChild(child->remove());
    }
    doc.m_root = std::move(fragment);
    return doc;
}

HtmlNode* HtmlDocument::body() const
{
    for (HtmlNode* top = m_root->firstChild(); top; top = top->nextSibling()) {
        if (!top->is(u"html"))
            continue;
        for (HtmlNode* c = top->firstChild(); c; c = c->nextSibling()) {
            if (c->is(u"body") && c->ns() == HtmlNamespace::Html)
                return c;
        }
    }
    return nullptr;
}
