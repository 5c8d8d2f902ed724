#pragma once

#include "content/in_flow_css.h"
#include "platform/html/html_document.h"
#include "platform/html/html_node.h"

#include <QString>
#include <QStringList>

// The first style text of the HTML (a sheet, a style attribute, an SVG
// length) that the in-flow rewrite would still change, or an empty string
// when the HTML holds under it as the reader's page reads it.
inline QString textOutOfFlow(const QString& html)
{
    static const QStringList svgLengths{QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("x"),
                                        QStringLiteral("y"),     QStringLiteral("rx"),     QStringLiteral("ry")};
    const HtmlDocument doc = HtmlDocument::parse(html);
    for (HtmlNode* node = doc.root()->next(doc.root()); node; node = node->next(doc.root())) {
        if (!node->isElement())
            continue;
        if (node->is(u"style")) {
            const QString sheet = styleSheetText(*node);
            if (inFlowCss(sheet) != sheet)
                return sheet;
        }
        for (const HtmlNode::Attribute& a : node->attributes()) {
            const bool styled = a.name.compare(u"style", Qt::CaseInsensitive) == 0
                                || (node->ns() == HtmlNamespace::Svg && svgLengths.contains(a.name.toLower()));
            if (styled && inFlowCss(a.value) != a.value)
                return a.name + u'=' + a.value;
        }
    }
    return {};
}
