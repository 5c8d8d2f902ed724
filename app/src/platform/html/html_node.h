#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

class HtmlSelector;

// The namespace an element was created in. The HTML parser puts the content
// of <svg> and <math> in their own namespaces; the serialiser and the
// sanitiser need to know which rules apply to an element.
enum class HtmlNamespace { Html, Svg, MathMl };

// One node of our small mutable DOM: a document (also used as the root of a
// parsed fragment), a doctype, an element, a text or a comment.
//
// Ownership: a node in a tree is owned by its parent; a node that is not in a
// tree is held by a std::unique_ptr (create*, remove, replaceWith). Children
// form a linked list, so insertion, removal and replacement are O(1):
//
//     for (HtmlNode* c = node->firstChild(); c; c = c->nextSibling()) ...
//
// Element names are lower-case local names ("div", "svg", "foreignobject"),
// whatever their namespace; the HTML parser restores SVG's mixed case when
// it reads our output again. Attribute names are lower-case too; foreign
// attributes keep their prefix ("xlink:href", "xml:lang").
//
// Every walk over a tree (text, serialisation, queries, destruction) is
// iterative, so a hostile, deeply nested mail cannot exhaust the stack.
class HtmlNode
{
public:
    enum class Kind { Document, Doctype, Element, Text, Comment };

    struct Attribute
    {
        QString name;
        QString value;
    };

    static std::unique_ptr<HtmlNode> createDocument();
    static std::unique_ptr<HtmlNode> createDoctype(QString name);
    static std::unique_ptr<HtmlNode> createElement(QString tagName, HtmlNamespace ns = HtmlNamespace::Html);
    static std::unique_ptr<HtmlNode> createText(QString text);
    static std::unique_ptr<HtmlNode> createComment(QString text);

    ~HtmlNode();
    HtmlNode(const HtmlNode&) = delete;
    HtmlNode& operator=(const HtmlNode&) = delete;

    Kind kind() const { return m_kind; }
    bool isElement() const { return m_kind == Kind::Element; }
    bool isText() const { return m_kind == Kind::Text; }

    // Element name (lower-case); empty for other kinds.
    const QString& tagName() const { return m_name; }
    // True for an element of that (lower-case) name, in any namespace.
    bool is(QStringView tagName) const { return m_kind == Kind::Element && m_name == tagName; }
    HtmlNamespace ns() const { return m_ns; }

    // Character data of a text or comment node, the name of a doctype.
    const QString& data() const { return m_kind == Kind::Doctype ? m_name : m_data; }
    void setData(QString data);

    // Attributes in source order. Names are compared as given: pass lower case.
    const std::vector<Attribute>& attributes() const { return m_attributes; }
    bool hasAttribute(QStringView name) const;
    std::optional<QString> attribute(QStringView name) const;
    void setAttribute(const QString& name, QString value);
    bool removeAttribute(QStringView name);
    // Removes every attribute for which pred(const Attribute&) is true.
    template <typename Pred>
    void removeAttributesIf(Pred pred)
    {
        std::erase_if(m_attributes, pred);
    }

    // Tree links; null where there is none.
    HtmlNode* parent() const { return m_parent; }
    HtmlNode* firstChild() const { return m_firstChild; }
    HtmlNode* lastChild() const { return m_lastChild; }
    HtmlNode* previousSibling() const { return m_prev; }
    HtmlNode* nextSibling() const { return m_next; }
    HtmlNode* parentElement() const { return m_parent && m_parent->isElement() ? m_parent : nullptr; }
    HtmlNode* previousElementSibling() const;
    bool hasChildren() const { return m_firstChild != nullptr; }
    // True when other is this node or lies inside it.
    bool contains(const HtmlNode* other) const;

    // The node after this one in document order, staying inside scope
    // (pre-order); null at the end of scope. With skipChildren the walk does
    // not enter this node's subtree.
    HtmlNode* next(const HtmlNode* scope, bool skipChildren = false) const;

    // Mutations. The inserted node must not be in a tree; the returned raw
    // pointer is the inserted node, now owned by this one.
    HtmlNode* appendChild(std::unique_ptr<HtmlNode> child);
    // Inserts before reference (one of this node's children), or appends when reference is null.
    HtmlNode* insertBefore(std::unique_ptr<HtmlNode> child, HtmlNode* reference);
    // Takes this node out of its tree and hands it to the caller (null when it had no parent).
    std::unique_ptr<HtmlNode> remove();
    // Puts replacement where this node was and hands this node to the caller.
    std::unique_ptr<HtmlNode> replaceWith(std::unique_ptr<HtmlNode> replacement);

    // Queries over the descendants (not this node), in document order.
    HtmlNode* querySelector(const HtmlSelector& selector) const;
    HtmlNode* querySelector(QStringView selector) const;
    std::vector<HtmlNode*> querySelectorAll(const HtmlSelector& selector) const;
    std::vector<HtmlNode*> querySelectorAll(QStringView selector) const;
    // Removes every descendant element that matches, with its content, and
    // returns how many were removed (a match inside a removed one is not counted).
    int removeAll(const HtmlSelector& selector);
    int removeAll(QStringView selector);
    // Same with a predicate bool(const HtmlNode& element).
    template <typename Pred>
    int removeElementsIf(Pred pred)
    {
        int removed = 0;
        HtmlNode* node = next(this);
        while (node) {
            if (node->isElement() && pred(*node)) {
                HtmlNode* after = node->next(this, true);
                node->remove();
                ++removed;
                node = after;
            } else {
                node = node->next(this);
            }
        }
        return removed;
    }

    // The text of every descendant text node concatenated in document order
    // (a text node's own data).
    QString textContent() const;

    // HTML5 serialisation. innerHtml writes the children; outerHtml the node
    // itself too. Only HTML-namespace raw-text elements (style, script, xmp,
    // iframe, noembed, noframes, plaintext) write their text unescaped;
    // text escapes "&", NBSP, CR, "<" and ">", attribute values '"' too. A
    // pre, textarea or listing whose text begins with a line feed gets one more.
    QString outerHtml() const;
    QString innerHtml() const;

private:
    HtmlNode(Kind kind, QString name, HtmlNamespace ns);

    Kind m_kind;
    HtmlNamespace m_ns = HtmlNamespace::Html;
    QString m_name;  // element tag or doctype name
    QString m_data;  // text or comment data
    std::vector<Attribute> m_attributes;
    HtmlNode* m_parent = nullptr;
    HtmlNode* m_firstChild = nullptr;
    HtmlNode* m_lastChild = nullptr;
    HtmlNode* m_prev = nullptr;
    HtmlNode* m_next = nullptr;

    friend class HtmlDocument;
};
