#pragma once

#include <QString>

class HtmlNode;

// The viewport height that viewport units of a mail are read against: the
// reader sizes a mail's view to the mail, so units of the view's own height
// would grow the mail with every measurement.
constexpr int kMailViewportReferenceHeight = 800;

// CSS text (a style sheet or a style attribute) with every box kept in the
// flow of the mail: "position" fixed or sticky (or set through a variable)
// becomes static, and lengths in units of the viewport's height (vh, vmin,
// vmax, their small/large/dynamic forms and vb) become pixels against
// kMailViewportReferenceHeight (vmin and vmax keep their width side in vw).
// Strings, comments and url() are left alone; escapes in names and units
// are read as CSS reads them. One pass, linear in the text.
QString inFlowCss(const QString& css);

// A style element's sheet as the page reads it: its text children as one
// (in SVG a comment or an element between them parts no token).
QString styleSheetText(const HtmlNode& style);
// Gives a style element that sheet: its first text child holds it all.
void setStyleSheetText(HtmlNode* style, QString sheet);
