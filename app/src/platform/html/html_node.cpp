/*
 * Keeps a tree of markup nodes through parent, child and sibling links and turns it back into HTML
 * text. A new node starts in a unique_ptr; insertBefore releases it into the parent's list and
 * remove wraps it in one again, so ownership follows the links. Queries, removal and text
 * gathering walk by next, which stops at the node the walk began from. Serialisation runs its own
 * loop because it must also write end tags while climbing. The walks rely on insertBefore and
 * remove keeping both sibling directions and the parent's first and last pointers in step.
 */
#include "html_node.h"

#include "html_selector.h"

#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Decides whether serialize leaves out the end tag and the content. The namespace counts: an SVG
// or MathML element that shares one of these names still gets its end tag.
bool isVoidElement(const HtmlNode& e)
{
    if (e.ns() != HtmlNamespace::Html)
        return false;
    static const QSet<QString> names{
        QStringLiteral("area"), QStringLiteral("base"), QStringLiteral("basefont"), QStringLiteral("bgsound"),
        QStringLiteral("br"), QStringLiteral("col"), QStringLiteral("embed"), QStringLiteral("frame"),
        QStringLiteral("hr"), QStringLiteral("img"), QStringLiteral("input"), QStringLiteral("keygen"),
        QStringLiteral("link"), QStringLiteral("meta"), QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr"),
    };
    return names.contains(e.tagName());
}

// Elements whose text the HTML parser reads without markup or character
// references. Only HTML-namespace ones: an SVG or MathML "style" is parsed as
// ordinary content, so writing its text raw would let it turn into markup.
// noscript is not listed: our parser reads it with scripting off, as markup.
bool isRawTextElement(const HtmlNode& e)
{
    if (e.ns() != HtmlNamespace::Html)
        return false;
    const QString& n = e.tagName();
    return n == u"style"_s || n == u"script"_s || n == u"xmp"_s || n == u"iframe"_s || n == u"noembed"_s
        || n == u"noframes"_s || n == u"plaintext"_s;
}

// Escapes one character at a time, so an ampersand that is already part of a reference is escaped
// again: the text "&lt;" becomes "&amp;lt;" and reads back as the same four characters. Double
// quotes change only in attribute mode, as writeStartTag delimits values with them.
void escapeInto(QString& out, QStringView text, bool attributeMode)
{
    // A lower bound: each input character writes at least one, and references write more.
    out.reserve(out.size() + text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case 0xA0: out += QLatin1String("&nbsp;"); break;
        // The parser reads a raw CR as LF; only a reference keeps it.
        case '\r': out += QLatin1String("&#13;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"':
            if (attributeMode)
                out += QLatin1String("&quot;");
            else
                out += c;
            break;
        default:
            out += c;
        }
    }
}

// Raw text is written as it is; a closing tag of its own element inside it
// (which the parser never produces, but code could) gets "<\/", which CSS
// and script read as the same characters, so the element cannot be closed early.
void rawInto(QString& out, QStringView text, const QString& tag)
{
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(QLatin1String("</"), from);
        if (at < 0)
            break;
        // Only the start of the name is compared, ignoring case, so a longer name with the same
        // beginning is split too. For tag "style", "a</style>b" has its match at 1, writes "a" and
        // "<\/", and goes on from 3, giving "a<\/style>b".
        if (text.mid(at + 2, tag.size()).compare(tag, Qt::CaseInsensitive) == 0) {
            out += text.mid(from, at - from);
            out += QLatin1String("<\\/");
            from = at + 2;
        } else {
            // Copies up to and including this harmless "</" and moves past it, so the search
            // always advances.
            out += text.mid(from, at + 2 - from);
            from = at + 2;
        }
    }
    out += text.mid(from);
}

void writeStartTag(QString& out, const HtmlNode& e)
{
    out += u'<';
    out += e.tagName();
    for (const HtmlNode::Attribute& a : e.attributes()) {
        out += u' ';
        out += a.name;
        out += QLatin1String("=\"");
        escapeInto(out, a.value, true);
        out += u'"';
    }
    out += u'>';
}

// The parser drops a line feed right after these start tags, so one that
// begins the content needs another in front of it.
void writeLeadingNewline(QString& out, const HtmlNode& e)
{
    // Called right after the start tag, before any child is written. Text "\nx" in a pre is
    // written as two line feeds and "x"; the parser drops the first and the tree gets "\nx" back.
    if (e.ns() != HtmlNamespace::Html || !(e.is(u"pre"_s) || e.is(u"textarea"_s) || e.is(u"listing"_s)))
        return;
    const HtmlNode* first = e.firstChild();
    if (first && first->isText() && first->data().startsWith(u'\n'))
        out += u'\n';
}

void writeEndTag(QString& out, const HtmlNode& e)
{
    out += QLatin1String("</");
    out += e.tagName();
    out += u'>';
}

// Writes the children of scope (and scope itself when withSelf).
void serialize(QString& out, const HtmlNode* scope, bool withSelf)
{
    auto writeLeaf = [&out](const HtmlNode& n) {
        switch (n.kind()) {
        case HtmlNode::Kind::Text: {
            // The parent decides the escaping even when the text node itself is the scope, so
            // outerHtml of a text inside a style element is raw as well.
            const HtmlNode* p = n.parent();
            if (p && p->isElement() && isRawTextElement(*p))
                rawInto(out, n.data(), p->tagName());
            else
                escapeInto(out, n.data(), false);
            break;
        }
        case HtmlNode::Kind::Comment:
            out += QLatin1String("<!--");
            out += n.data();
            out += QLatin1String("-->");
            break;
        case HtmlNode::Kind::Doctype:
            out += QLatin1String("<!DOCTYPE ");
            out += n.data();
            out += u'>';
            break;
        default:
            break;
        }
    };

    // A document has no tag of its own, so it falls through to its children and outerHtml equals
    // innerHtml for it. Other non-elements are complete after writeLeaf.
    if (withSelf && !scope->isElement()) {
        if (scope->kind() != HtmlNode::Kind::Document) {
            writeLeaf(*scope);
            return;
        }
    }
    if (withSelf && scope->isElement()) {
        writeStartTag(out, *scope);
        if (isVoidElement(*scope))
            return;
        writeLeadingNewline(out, *scope);
    }
    const HtmlNode* node = scope->firstChild();
    while (node) {
        bool descend = false;
        if (node->isElement()) {
            writeStartTag(out, *node);
            writeLeadingNewline(out, *node);
            // Children of a void element are skipped, since there would be no end tag to close
            // them. An element without children is closed here because the climb below closes only
            // parents.
            if (!isVoidElement(*node)) {
                if (node->firstChild())
                    descend = true;
                else
                    writeEndTag(out, *node);
            }
        } else {
            writeLeaf(*node);
        }
        if (descend) {
            node = node->firstChild();
            continue;
        }
        // Climb until a next sibling exists, closing the elements left behind.
        while (node && node != scope && !node->nextSibling()) {
            node = node->parent();
            if (node != scope)
                writeEndTag(out, *node);
        }
        node = (node && node != scope) ? node->nextSibling() : nullptr;
    }
    if (withSelf && scope->isElement())
        writeEndTag(out, *scope);
}

}  // namespace

HtmlNode::HtmlNode(Kind kind, QString name, HtmlNamespace ns) : m_kind(kind), m_ns(ns), m_name(std::move(name)) {}

// The node does not unlink itself from a parent, so a node in a tree must leave it through remove
// before it is destroyed.
HtmlNode::~HtmlNode()
{
    // Delete the subtree without recursion: detach each node's children onto
    // a work list before deleting it.
    std::vector<HtmlNode*> pending;
    for (HtmlNode* c = m_firstChild; c; c = c->m_next)
        pending.push_back(c);
    m_firstChild = m_lastChild = nullptr;
    while (!pending.empty()) {
        HtmlNode* n = pending.back();
        pending.pop_back();
        for (HtmlNode* c = n->m_firstChild; c; c = c->m_next)
            pending.push_back(c);
        // With its list emptied, the destructor run by the delete below finds no children.
        // Otherwise it would delete nodes that are still on the work list.
        n->m_firstChild = n->m_lastChild = nullptr;
        delete n;
    }
}

std::unique_ptr<HtmlNode> HtmlNode::createDocument()
{
    // The constructor is private, so std::make_unique cannot reach it; the other create functions
    // use new for the same reason.
    return std::unique_ptr<HtmlNode>(new HtmlNode(Kind::Document, QString(), HtmlNamespace::Html));
}

std::unique_ptr<HtmlNode> HtmlNode::createDoctype(QString name)
{
    return std::unique_ptr<HtmlNode>(new HtmlNode(Kind::Doctype, std::move(name), HtmlNamespace::Html));
}

std::unique_ptr<HtmlNode> HtmlNode::createElement(QString tagName, HtmlNamespace ns)
{
    return std::unique_ptr<HtmlNode>(new HtmlNode(Kind::Element, std::move(tagName), ns));
}

std::unique_ptr<HtmlNode> HtmlNode::createText(QString text)
{
    auto n = std::unique_ptr<HtmlNode>(new HtmlNode(Kind::Text, QString(), HtmlNamespace::Html));
    n->m_data = std::move(text);
    return n;
}

std::unique_ptr<HtmlNode> HtmlNode::createComment(QString text)
{
    auto n = std::unique_ptr<HtmlNode>(new HtmlNode(Kind::Comment, QString(), HtmlNamespace::Html));
    n->m_data = std::move(text);
    return n;
}

void HtmlNode::setData(QString data)
{
    // A doctype keeps its name in m_name, where data() reads it. On an element or document the
    // data is stored but neither serialised nor returned by textContent.
    if (m_kind == Kind::Doctype)
        m_name = std::move(data);
    else
        m_data = std::move(data);
}

bool HtmlNode::hasAttribute(QStringView name) const
{
    for (const Attribute& a : m_attributes) {
        if (a.name == name)
            return true;
    }
    return false;
}

// An attribute that is present but empty gives an optional holding an empty string; nullopt means
// it is absent.
std::optional<QString> HtmlNode::attribute(QStringView name) const
{
    for (const Attribute& a : m_attributes) {
        if (a.name == name)
            return a.value;
    }
    return std::nullopt;
}

// Overwriting keeps the attribute's place in the order; a new name goes to the end.
void HtmlNode::setAttribute(const QString& name, QString value)
{
    for (Attribute& a : m_attributes) {
        if (a.name == name) {
            a.value = std::move(value);
            return;
        }
    }
    m_attributes.push_back({name, std::move(value)});
}

bool HtmlNode::removeAttribute(QStringView name)
{
    return std::erase_if(m_attributes, [name](const Attribute& a) { return a.name == name; }) > 0;
}

HtmlNode* HtmlNode::previousElementSibling() const
{
    HtmlNode* n = m_prev;
    while (n && !n->isElement())
        n = n->m_prev;
    return n;
}

// Climbs from other to the root, so the cost depends on depth, not on the size of the subtree.
// Null gives false.
bool HtmlNode::contains(const HtmlNode* other) const
{
    for (const HtmlNode* n = other; n; n = n->m_parent) {
        if (n == this)
            return true;
    }
    return false;
}

HtmlNode* HtmlNode::next(const HtmlNode* scope, bool skipChildren) const
{
    if (!skipChildren && m_firstChild)
        return m_firstChild;
    const HtmlNode* n = this;
    // Without a child to enter, the nearest following sibling of this node or an ancestor is next.
    // In a scope holding a (with child b) and c, b has no sibling, so the climb reaches a and
    // returns c. The test against scope comes before its sibling is read, so the walk cannot leave
    // it.
    while (n && n != scope) {
        if (n->m_next)
            return n->m_next;
        n = n->m_parent;
    }
    return nullptr;
}

HtmlNode* HtmlNode::appendChild(std::unique_ptr<HtmlNode> child)
{
    return insertBefore(std::move(child), nullptr);
}

HtmlNode* HtmlNode::insertBefore(std::unique_ptr<HtmlNode> child, HtmlNode* reference)
{
    // These checks exist only in builds with assertions enabled; callers must keep both conditions
    // themselves.
    Q_ASSERT(child && !child->m_parent);
    Q_ASSERT(!reference || reference->m_parent == this);
    HtmlNode* c = child.release();
    c->m_parent = this;
    if (!reference) {
        c->m_prev = m_lastChild;
        c->m_next = nullptr;
        if (m_lastChild)
            m_lastChild->m_next = c;
        else
            m_firstChild = c;
        m_lastChild = c;
    } else {
        c->m_next = reference;
        // The reference's old m_prev is needed here and for the neighbour's link, so it is
        // overwritten last.
        c->m_prev = reference->m_prev;
        if (reference->m_prev)
            reference->m_prev->m_next = c;
        else
            m_firstChild = c;
        reference->m_prev = c;
    }
    return c;
}

std::unique_ptr<HtmlNode> HtmlNode::remove()
{
    // A node without a parent is already held by its owner's unique_ptr; returning a second one
    // would delete it twice.
    if (!m_parent)
        return nullptr;
    if (m_prev)
        m_prev->m_next = m_next;
    else
        m_parent->m_firstChild = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    else
        m_parent->m_lastChild = m_prev;
    m_parent = m_prev = m_next = nullptr;
    // The subtree stays attached to this node. A caller that ignores the result destroys both,
    // which is how removeElementsIf deletes its matches.
    return std::unique_ptr<HtmlNode>(this);
}

std::unique_ptr<HtmlNode> HtmlNode::replaceWith(std::unique_ptr<HtmlNode> replacement)
{
    if (!m_parent)
        return nullptr;
    // Inserting comes first because remove clears the links that mark the position. Replacing B by
    // X in A, B, C passes through A, X, B, C and ends as A, X, C.
    m_parent->insertBefore(std::move(replacement), this);
    return remove();
}

HtmlNode* HtmlNode::querySelector(const HtmlSelector& selector) const
{
    for (HtmlNode* n = next(this); n; n = n->next(this)) {
        if (n->isElement() && selector.matches(*n))
            return n;
    }
    return nullptr;
}

HtmlNode* HtmlNode::querySelector(QStringView selector) const
{
    return querySelector(HtmlSelector(selector));
}

// The pointers are borrowed from the tree and may include a match nested in another. Destroying
// the outer one leaves the inner pointer dangling.
std::vector<HtmlNode*> HtmlNode::querySelectorAll(const HtmlSelector& selector) const
{
    std::vector<HtmlNode*> found;
    for (HtmlNode* n = next(this); n; n = n->next(this)) {
        if (n->isElement() && selector.matches(*n))
            found.push_back(n);
    }
    return found;
}

std::vector<HtmlNode*> HtmlNode::querySelectorAll(QStringView selector) const
{
    return querySelectorAll(HtmlSelector(selector));
}

// Matching happens while the tree shrinks: each element is tested after earlier matches are gone,
// so a condition on siblings sees only those that remain.
int HtmlNode::removeAll(const HtmlSelector& selector)
{
    return removeElementsIf([&selector](const HtmlNode& e) { return selector.matches(e); });
}

int HtmlNode::removeAll(QStringView selector)
{
    return removeAll(HtmlSelector(selector));
}

QString HtmlNode::textContent() const
{
    // A comment returns its own data when asked directly, but the walk below skips comments inside
    // an element. Text inside script and style elements is included.
    if (m_kind == Kind::Text || m_kind == Kind::Comment)
        return m_data;
    QString out;
    for (const HtmlNode* n = next(this); n; n = n->next(this)) {
        if (n->m_kind == Kind::Text)
            out += n->m_data;
    }
    return out;
}

QString HtmlNode::outerHtml() const
{
    QString out;
    serialize(out, this, true);
    return out;
}

// Gives an empty string for a text, comment or doctype, as these have no children. For a pre, the
// extra line feed is not written here, because it belongs with the start tag.
QString HtmlNode::innerHtml() const
{
    QString out;
    serialize(out, this, false);
    return out;
}
