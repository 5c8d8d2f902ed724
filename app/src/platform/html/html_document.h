#pragma once

#include "html_node.h"

#include <QString>

#include <memory>
#include <optional>

// Parses HTML with the HTML5 parser (gumbo) into our mutable DOM
// (html_node.h). Parsing never fails: malformed markup is repaired the way a
// browser repairs it.
//
//     HtmlDocument doc = HtmlDocument::parse(html);
//     doc.root()->removeAll(u"script, style");
//     QString text = doc.body() ? doc.body()->textContent() : QString();
//
// The serialised form of a parsed tree (HtmlNode::innerHtml) parses back to
// the same tree, except where the parser had to repair the input.
//
// Hostile input is bounded before parsing: start tags that would nest deeper
// than 512 elements, and attributes past the 64th of a tag, are dropped; past
// a budget, formatting elements that the parser would reopen are ended instead.
class HtmlDocument
{
public:
    // A whole document: the root holds an optional doctype, comments and the
    // html element with head and body.
    static HtmlDocument parse(const QString& html);
    // Content as it would be parsed inside the <body> of a standards-mode
    // document: the root holds the nodes of the fragment directly, with no
    // html, head or body element around them.
    static HtmlDocument parseFragment(const QString& html);
    // A fragment that innerHtml wrote from a parsed tree, read as
    // parseFragment reads it but without the budget of tags: the tree it was
    // written from already kept to that budget (its end tags, written out,
    // would count against it again), and a browser reading it has none.
    static HtmlDocument parseWrittenFragment(const QString& html);
    // Reads `html`, which innerHtml wrote from the children of `written`, as
    // parseWrittenFragment does. When it reads back as those nodes (texts that
    // follow each other taken as one, as the parser merges them), returns
    // nothing and builds no tree; otherwise the fragment it reads as.
    static std::optional<HtmlDocument> parseWrittenFragmentIfChanged(const QString& html, const HtmlNode* written);

    HtmlDocument(HtmlDocument&&) noexcept = default;
    HtmlDocument& operator=(HtmlDocument&&) noexcept = default;

    // The document node (a fragment's container).
    HtmlNode* root() const { return m_root.get(); }
    // The body element of a document; null for fragments and frameset documents.
    HtmlNode* body() const;

private:
    HtmlDocument() = default;
    static HtmlDocument parse(const QString& html, bool tagBudget);
    static HtmlDocument parseFragment(const QString& html, bool tagBudget);
    static HtmlDocument fromGumbo(const void* gumboOutput);
    static QString asBodyContent(const QString& html);
    static HtmlDocument bodyContentOf(HtmlDocument doc);
    static void convertChildren(const void* gumboChildren, HtmlNode* target);
    std::unique_ptr<HtmlNode> m_root;
};
