#include "html_document.h"

#include <gumbo.h>

#include <QHash>
#include <QStringList>

#include <array>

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

bool isTagSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isOneOf(QStringView name, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (name == QLatin1String(n))
            return true;
    }
    return false;
}

// Elements that never hold children or whose end tag is implied by what
// follows: they do not deepen the tree in a way we can count from the text.
bool isFlatElement(QStringView name)
{
    return isOneOf(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "hr", "img", "input",
                          "link", "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd", "tr", "td",
                          "th", "option", "optgroup", "thead", "tbody", "tfoot", "colgroup", "caption", "rb",
                          "rt", "rp", "html", "head", "body", "frame", "keygen", "image"});
}

bool isRawTextElement(QStringView name)
{
    return isOneOf(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// Elements that stop the parser's search for the element an end tag closes
// (the "special" elements, and the boundaries of a scope).
bool stopsEndTagSearch(QStringView name)
{
    return isOneOf(name, {"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound",
                          "blockquote", "body", "br", "button", "caption", "center", "col", "colgroup", "dd",
                          "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption", "figure",
                          "footer", "form", "frame", "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "head",
                          "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li", "link",
                          "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
                          "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section",
                          "select", "source", "style", "summary", "table", "tbody", "td", "template", "textarea",
                          "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp"});
}

// Where content inside SVG or MathML is HTML again.
bool isIntegrationPoint(QStringView name)
{
    return isOneOf(name, {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"});
}

// HTML start tags that end SVG or MathML content.
bool breaksOutOfForeign(QStringView name)
{
    return isOneOf(name, {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em",
                          "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing",
                          "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s", "small", "span", "strong",
                          "strike", "sub", "sup", "table", "tt", "u", "ul", "var"});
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

struct OpenElement
{
    QString name;
    bool foreign;  // SVG or MathML, where "/>" closes a tag and nothing is raw text
    bool stops;    // stops the search for the element an end tag closes
};

QString asciiLower(QStringView text)
{
    QString out = text.toString();
    for (QChar& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return out;
}

// One tag read as the HTML tokenizer reads it: its name up to white space,
// "/" or ">", then attributes with quoted or bare values.
struct Tag
{
    QString name;                 // lower case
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
            tag.fontAttribute |= attribute == u"color" || attribute == u"face" || attribute == u"size";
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

// Applies the two bounds above to the source text, counting depth the way
// the parser will build the tree: "/>" closes only void and foreign
// elements, and an end tag lowers the depth only when it closes an open element.
QString limitNesting(const QString& html)
{
    // Cheap exit: too few tags to nest that deep, too short for that many attributes.
    if (html.size() < 2 * kMaxAttributes && html.count(u'<') <= kMaxNestingDepth)
        return html;
    QString out;
    QHash<QString, int> dropped;  // tag name -> start tags dropped and not yet closed
    QHash<QString, std::vector<qsizetype>> open;  // tag name -> its places on the stack
    std::vector<OpenElement> stack;
    std::vector<qsizetype> stops;                  // places of the elements that stop an end tag's search
    const qsizetype n = html.size();
    qsizetype i = 0;
    qsizetype copyFrom = 0;
    auto skipTo = [&](qsizetype from, QStringView end) {
        const qsizetype at = html.indexOf(end, from, Qt::CaseInsensitive);
        return at < 0 ? n : at + end.size();
    };
    auto inForeign = [&] { return !stack.empty() && stack.back().foreign && !isIntegrationPoint(stack.back().name); };
    auto push = [&](const QString& name, bool foreign) {
        const bool stopping = foreign ? isIntegrationPoint(name) : stopsEndTagSearch(name);
        if (stopping)
            stops.push_back(qsizetype(stack.size()));
        open[name].push_back(qsizetype(stack.size()));
        stack.push_back({name, foreign, stopping});
    };
    auto pop = [&] {
        auto it = open.find(stack.back().name);
        it->pop_back();
        if (it->empty())
            open.erase(it);
        if (stack.back().stops)
            stops.pop_back();
        stack.pop_back();
    };
    auto replaceTag = [&](qsizetype from, qsizetype to, QStringView with) {
        out += QStringView(html).mid(copyFrom, from - copyFrom);
        out += with;
        copyFrom = to;
    };
    while (i < n) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0 || lt + 1 >= n)
            break;
        const QChar next = html[lt + 1];
        if (next == u'!') {
            if (QStringView(html).mid(lt, 4) == u"<!--") {
                // "<!-->" and "<!--->" are whole (empty) comments; "--!>" also ends one.
                if (QStringView(html).mid(lt + 4, 1) == u">")
                    i = lt + 5;
                else if (QStringView(html).mid(lt + 4, 2) == u"->")
                    i = lt + 6;
                else
                    i = commentEnd(html, lt + 4);
            } else if (inForeign() && QStringView(html).mid(lt, 9) == u"<![CDATA[") {
                i = skipTo(lt + 9, u"]]>");
            } else {
                i = skipTo(lt + 2, u">");
            }
            continue;
        }
        const bool closing = next == u'/';
        const qsizetype nameStart = lt + (closing ? 2 : 1);
        if (nameStart >= n || !isAsciiLetter(html[nameStart])) {
            i = lt + 1;
            continue;
        }
        const Tag tag = readTag(html, nameStart);
        if (tag.end < 0)
            break;  // a tag cut off by the end of the text is not parsed at all
        const QString& name = tag.name;
        bool drop = false;
        bool foreign = false;
        if (closing) {
            if (inForeign() && (name == u"p" || name == u"br")) {
                while (inForeign())
                    pop();
            }
            auto it = dropped.find(name);
            if (it != dropped.end()) {
                if (--it.value() == 0)
                    dropped.erase(it);
                drop = true;
            } else if (auto at = open.constFind(name); at != open.cend()) {
                // Close it unless an element that stops the parser's search lies above.
                const qsizetype place = at->back();
                if (stops.empty() || stops.back() <= place) {
                    while (qsizetype(stack.size()) > place)
                        pop();
                }
            }
        } else {
            if (inForeign() && (breaksOutOfForeign(name) || (name == u"font" && tag.fontAttribute))) {
                while (inForeign())
                    pop();
            }
            foreign = inForeign() || name == u"svg" || name == u"math";
            if (!(tag.selfClosing && foreign) && !isFlatElement(name)) {
                if (qsizetype(stack.size()) >= kMaxNestingDepth) {
                    ++dropped[name];
                    drop = true;
                } else {
                    push(name, foreign);
                }
            }
        }
        if (drop)
            replaceTag(lt, tag.end, {});
        else if (tag.keptEnd >= 0)
            replaceTag(tag.keptEnd, tag.end, tag.selfClosing ? u"/>" : u">");
        i = tag.end;
        if (closing || drop || foreign) {
            continue;
        }
        if (isRawTextElement(name)) {
            // Skip the raw text but read its end tag, which closes the element.
            const qsizetype end = html.indexOf(QStringLiteral("</") + name, tag.end, Qt::CaseInsensitive);
            i = end < 0 ? n : end;
        } else if (name == u"plaintext") {
            break;  // everything after it is text
        }
    }
    if (copyFrom == 0)
        return html;  // nothing dropped
    out += QStringView(html).mid(copyFrom);
    return out;
}

struct GumboRun
{
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = nullptr;
    QByteArray utf8;

    explicit GumboRun(const QString& html) : utf8(limitNesting(html).toUtf8())
    {
        options.max_errors = 0;  // we never read the error list; recording it costs time
        output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    }
    ~GumboRun() { gumbo_destroy_output(&options, output); }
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

HtmlDocument HtmlDocument::parse(const QString& html)
{
    HtmlDocument doc;
    doc.m_root = HtmlNode::createDocument();
    GumboRun run(html);
    const GumboDocument& d = run.output->document->v.document;
    if (d.has_doctype)
        doc.m_root->appendChild(HtmlNode::createDoctype(QString::fromUtf8(d.name)));
    convertChildren(&d.children, doc.m_root.get());
    return doc;
}

HtmlDocument HtmlDocument::parseFragment(const QString& html)
{
    // Parsed as the content of a standards-mode body rather than through
    // gumbo's fragment mode, which leaves elements such as <b> or <img>
    // inside <svg> where a browser breaks out of it. In the body's insertion
    // mode the parser treats <title>, <style> or <meta> as a fragment parser would.
    HtmlDocument doc = parse(QStringLiteral("<!DOCTYPE html><body>") + html);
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
