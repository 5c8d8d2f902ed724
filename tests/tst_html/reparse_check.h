#pragma once

#include "content/email_body_cleaner.h"
#include "platform/html/html_document.h"

#include <QString>

// The re-parse check of the rich form: the sanitised tree is written out,
// read back the way the reader's page reads it, and must come back the same
// (elements with their namespaces, attributes, text, comments). Where it
// does not, the browser renders a tree the sanitiser never looked at.

// One line per node; adjacent texts merged (the parser merges them too).
inline QString treeDump(const HtmlNode* root)
{
    QString out;
    QString text;
    const auto flush = [&] {
        if (!text.isEmpty())
            out += "text \"" + text + "\"\n";
        text.clear();
    };
    const HtmlNode* node = root->firstChild();
    while (node) {
        bool descend = false;
        if (node->isText()) {
            text += node->data();
        } else {
            flush();
            if (node->isElement()) {
                const char* ns = node->ns() == HtmlNamespace::Svg      ? "svg:"
                                 : node->ns() == HtmlNamespace::MathMl ? "math:"
                                                                       : "";
                out += "<" + QString::fromLatin1(ns) + node->tagName();
                for (const HtmlNode::Attribute& a : node->attributes())
                    out += " " + a.name + "=\"" + a.value + "\"";
                out += ">\n";
                descend = node->hasChildren();
                if (!descend)
                    out += "</>\n";
            } else if (node->kind() == HtmlNode::Kind::Comment) {
                out += "comment \"" + node->data() + "\"\n";
            } else {
                out += "other \"" + node->data() + "\"\n";
            }
        }
        if (descend) {
            node = node->firstChild();
            continue;
        }
        while (node != root && !node->nextSibling()) {
            node = node->parent();
            if (node != root) {
                flush();
                out += "</>\n";
            }
        }
        node = node != root ? node->nextSibling() : nullptr;
    }
    flush();
    return out;
}

// Empty when the rich form of html (if any) reads back as the tree that was
// written; otherwise both trees and the written text.
inline QString reparseMismatch(const QString& html)
{
    const std::unique_ptr<HtmlNode> written = EmailBodyCleaner::richFragment(html, false);
    const std::optional<QString> rich = EmailBodyCleaner::richHtml(html, false);
    if (!written)
        return rich ? QStringLiteral("richHtml without a tree") : QString();
    if (!rich || *rich != written->innerHtml())
        return QStringLiteral("richHtml is not the tree's text");
    const HtmlDocument page = HtmlDocument::parseFragment(*rich);
    const QString before = treeDump(written.get());
    const QString after = treeDump(page.root());
    if (before == after)
        return QString();
    return "written:\n" + *rich + "\nsanitised tree:\n" + before + "read back:\n" + after;
}
