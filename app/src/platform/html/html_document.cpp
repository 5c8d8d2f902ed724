#include "html_document.h"

#include <gumbo.h>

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

struct GumboRun
{
    GumboOptions options = kGumboDefaultOptions;
    GumboOutput* output = nullptr;
    QByteArray utf8;

    explicit GumboRun(const QString& html) : utf8(html.toUtf8())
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
