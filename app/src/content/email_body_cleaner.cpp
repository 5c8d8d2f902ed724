#include "email_body_cleaner.h"

#include "email_fonts.h"
#include "in_flow_css.h"

#include "platform/ecma_regex.h"
#include "platform/google_endpoints.h"
#include "platform/html/html_document.h"
#include "platform/html/html_selector.h"

#include <vector>

namespace {

constexpr qsizetype kMaxTextLength = 40000;

const QRegularExpression& forwardMarker()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral("-{2,}\\s*forwarded message\\s*-{2,}|begin forwarded message:"), ecma::IgnoreCase);
    return re;
}

// The invitation answer links (Yes / Maybe / No) of Google Calendar mails.
const QRegularExpression& calendarAnswerLink()
{
    static const QRegularExpression re = ecma::regex(
        QRegularExpression::escape(GoogleEndpoints::production().calendarWeb.host())
            + QStringLiteral("/calendar/event\\?action=RESPOND"),
        ecma::IgnoreCase);
    return re;
}

const QRegularExpression& replyHeaderLine()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral("^On .+wrote:\\s*$"), ecma::IgnoreCase);
    return re;
}

const QRegularExpression& footerLine()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral("^(unsubscribe|view (this email )?in (your )?browser|this email was sent to|sent from my|"
                       "get outlook for)"),
        ecma::IgnoreCase);
    return re;
}

const HtmlSelector& replyQuotes()
{
    static const HtmlSelector s(u"blockquote, .gmail_quote, .yahoo_quoted");
    return s;
}

const HtmlSelector& textRemovals()
{
    static const HtmlSelector s(
        u"script, style, head, footer, .gmail_signature, [class*=\"signature\"], [class*=\"unsubscribe\"], "
        u"[data-mirl-mail-reminder], [data-vesk-mail-reminder]");
    return s;
}

const HtmlSelector& richRemovals()
{
    static const HtmlSelector s(
        u"script, iframe, object, embed, form, input, button, textarea, select, base, "
        u"meta[http-equiv], [data-mirl-mail-reminder], [data-vesk-mail-reminder], "
        // Script-capable or mutation-prone containers a mail never needs, and
        // plaintext and xmp, which would swallow the rest of the reader's page, its script included.
        u"noscript, template, plaintext, xmp");
    return s;
}

const HtmlSelector& designedMarkers()
{
    static const HtmlSelector s(u"table, img, picture, svg");
    return s;
}

bool countsAsForwarded(const QString& source, bool forwarded)
{
    return forwarded || forwardMarker().match(source).hasMatch();
}

QStringView trimmedView(QStringView line)
{
    qsizetype from = 0;
    qsizetype to = line.size();
    while (from < to && ecma::isSpace(line[from]))
        ++from;
    while (to > from && ecma::isSpace(line[to - 1]))
        --to;
    return line.mid(from, to - from);
}

// Whether a trimmed line could start a footer or be a reply header: the
// patterns are tried only on lines that begin as one of them does.
bool mayEndText(QStringView t)
{
    switch (t.isEmpty() ? 0 : t[0].toLower().unicode()) {
    case 'u':
    case 'v':
    case 't':
    case 's':
    case 0x17F:  // the long s, which the pattern takes for an "s"
    case 'g':
        return footerLine().match(t).hasMatch();
    default:
        return false;
    }
}

bool mayBeReplyHeader(QStringView t)
{
    return t.size() > 3 && t.startsWith(u"on", Qt::CaseInsensitive) && replyHeaderLine().match(t).hasMatch();
}

QString cleanPlainText(const QString& text, bool forwarded)
{
    // Lines are cleaned into the result as they are read: each loses its
    // trailing white space and (after the first) its leading blanks and
    // tabs, and at most one empty line stays between paragraphs. Reading
    // stops once the result is past the cap, which trimming cannot undo: a
    // kept line never ends in white space.
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), kMaxTextLength + 64));
    qsizetype newlines = 0;
    bool first = true;
    bool keptText = false;
    const qsizetype n = text.size();
    for (qsizetype start = 0; start <= n;) {
        // A run of empty lines at once.
        if (start < n && text[start] == u'\n') {
            qsizetype run = start;
            while (run < n && text[run] == u'\n')
                ++run;
            newlines += run - start - (first ? 1 : 0);
            first = false;
            start = run;
            continue;
        }
        qsizetype end = start;
        while (end < n && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        const QStringView line = QStringView(text).mid(start, end - start);
        // CR LF, a lone CR and LF each end a line.
        start = end + (end + 1 < n && text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
        // A line of nothing or of blanks only keeps nothing but its break.
        qsizetype blank = 0;
        while (blank < line.size() && (line[blank] == u' ' || line[blank] == u'\t'))
            ++blank;
        if (blank == line.size()) {
            newlines += first ? 0 : 1;
            first = false;
            continue;
        }
        if (!forwarded) {
            const QStringView t = trimmedView(line);
            if (t == u"--" || mayEndText(t))
                break;
            if (mayBeReplyHeader(t)) {
                // A reply written below the quote (or between its lines) has
                // nothing before the header: read on past the quoted lines.
                if (keptText)
                    break;
                continue;
            }
            if (t.startsWith(u'>'))
                continue;
            if (!t.isEmpty())
                keptText = true;
        }
        if (!first)
            ++newlines;
        QStringView kept = line;
        qsizetype keptEnd = kept.size();
        while (keptEnd > 0 && ecma::isSpace(kept[keptEnd - 1]))
            --keptEnd;
        kept = kept.left(keptEnd);
        if (!first) {
            qsizetype blanks = 0;
            while (blanks < kept.size() && (kept[blanks] == u' ' || kept[blanks] == u'\t'))
                ++blanks;
            kept = kept.mid(blanks);
        }
        first = false;
        if (kept.isEmpty())
            continue;
        if (newlines > 0) {
            out += QString(qMin<qsizetype>(newlines, 2), u'\n');
            newlines = 0;
        }
        out += kept;
        if (out.size() > kMaxTextLength) {
            qsizetype lead = 0;
            while (lead < out.size() && ecma::isSpace(out[lead]))
                ++lead;
            if (out.size() - lead > kMaxTextLength)
                break;
        }
    }
    out = ecma::trim(out);
    if (out.size() > kMaxTextLength)
        out.truncate(kMaxTextLength);
    return out;
}

bool isBlockForText(const HtmlNode& e)
{
    static const QString names[] = {
        QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("li"), QStringLiteral("tr"),
        QStringLiteral("h1"), QStringLiteral("h2"),  QStringLiteral("h3"), QStringLiteral("h4"),
        QStringLiteral("h5"), QStringLiteral("h6"),
    };
    for (const QString& n : names) {
        if (e.tagName() == n)
            return true;
    }
    return false;
}

// The body's text with a line break for every <br> and after every
// paragraph, block, list item, table row and heading: the same text as
// replacing each br with "\n", appending "\n" to each of those elements and
// taking the text content, without changing the tree.
QString bodyTextWithBreaks(const HtmlNode* body)
{
    QString out;
    const HtmlNode* node = body->firstChild();
    while (node) {
        bool descend = false;
        if (node->isText()) {
            out += node->data();
        } else if (node->isElement()) {
            if (node->is(u"br")) {
                out += u'\n';
            } else if (node->firstChild()) {
                descend = true;
            } else if (isBlockForText(*node)) {
                out += u'\n';
            }
        }
        if (descend) {
            node = node->firstChild();
            continue;
        }
        while (node != body && !node->nextSibling()) {
            node = node->parent();
            if (node != body && isBlockForText(*node))
                out += u'\n';
        }
        node = node != body ? node->nextSibling() : nullptr;
    }
    return out;
}

// Text with every white-space run turned into one space and trimmed, read no
// further than just past `limit` characters (enough to compare with it).
QString collapsedText(const HtmlNode* element, qsizetype limit)
{
    QString out;
    bool pendingSpace = false;
    for (const HtmlNode* n = element->next(element); n; n = n->next(element)) {
        if (!n->isText())
            continue;
        for (QChar c : n->data()) {
            if (ecma::isSpace(c)) {
                pendingSpace = true;
                continue;
            }
            if (pendingSpace && !out.isEmpty())
                out += u' ';
            pendingSpace = false;
            out += c;
            if (out.size() > limit)
                return out;
        }
    }
    return out;
}

void removeCalendarReplyButtons(HtmlNode* root)
{
    std::vector<HtmlNode*> links;
    static const HtmlSelector anchors(u"a[href]");
    for (HtmlNode* a : root->querySelectorAll(anchors)) {
        if (calendarAnswerLink().match(*a->attribute(u"href")).hasMatch())
            links.push_back(a);
    }
    if (links.empty())
        return;

    HtmlNode* remembered = nullptr;
    for (HtmlNode* candidate = links.front()->parentElement(); candidate; candidate = candidate->parentElement()) {
        if (candidate->is(u"body"))
            break;
        const QString text = collapsedText(candidate, 120);
        if (text.size() > 40 || text.contains(QLatin1String("Reply")))
            break;
        bool holdsAll = true;
        for (const HtmlNode* link : links) {
            if (!candidate->contains(link)) {
                holdsAll = false;
                break;
            }
        }
        if (holdsAll)
            remembered = candidate;
    }
    if (!remembered)
        return;

    if (HtmlNode* before = remembered->previousElementSibling()) {
        const QString text = collapsedText(before, 120);
        if (text.startsWith(QLatin1String("Reply")) && text.size() < 120)
            before->remove();
    }
    remembered->remove();
}

void removeReplyQuotes(HtmlNode* root)
{
    root->removeAll(replyQuotes());
}

bool isHtmlIntegrationPoint(const HtmlNode& e)
{
    if (e.ns() == HtmlNamespace::Svg)
        return e.is(u"foreignobject") || e.is(u"desc") || e.is(u"title");
    if (e.ns() == HtmlNamespace::MathMl && e.is(u"annotation-xml")) {
        const QString encoding = e.attribute(u"encoding").value_or(QString()).toLower();
        return encoding == u"text/html" || encoding == u"application/xhtml+xml";
    }
    return false;
}

bool isMathTextIntegrationPoint(const HtmlNode& e)
{
    return e.ns() == HtmlNamespace::MathMl
        && (e.is(u"mi") || e.is(u"mo") || e.is(u"mn") || e.is(u"ms") || e.is(u"mtext"));
}

// Whether the HTML parser, reading our output again, would create this
// element in the same namespace under the same parent. Where it would not
// (an HTML "mglyph" under "mtext", say), the element's content would be read
// by other rules the second time, which is how sanitised markup turns back
// into script; such elements are dropped.
bool reparsesInPlace(const HtmlNode& e)
{
    const HtmlNode* p = e.parentElement();
    if (!p)
        return e.ns() == HtmlNamespace::Html;
    const bool parentForeign = p->ns() != HtmlNamespace::Html;
    switch (e.ns()) {
    case HtmlNamespace::Html:
        if (!parentForeign || isHtmlIntegrationPoint(*p))
            return true;
        return isMathTextIntegrationPoint(*p) && !e.is(u"mglyph") && !e.is(u"malignmark");
    case HtmlNamespace::Svg:
        if (p->ns() == HtmlNamespace::Svg && !isHtmlIntegrationPoint(*p))
            return true;
        return e.is(u"svg")
            && (!parentForeign || isHtmlIntegrationPoint(*p) || isMathTextIntegrationPoint(*p)
                || (p->ns() == HtmlNamespace::MathMl && p->is(u"annotation-xml")));
    case HtmlNamespace::MathMl:
        if (p->ns() == HtmlNamespace::MathMl) {
            if (isMathTextIntegrationPoint(*p))
                return e.is(u"mglyph") || e.is(u"malignmark") || e.is(u"math");
            if (isHtmlIntegrationPoint(*p))
                return e.is(u"math");
            return true;
        }
        return e.is(u"math") && (!parentForeign || isHtmlIntegrationPoint(*p));
    }
    return false;
}

// SVG elements that animate other elements' attributes (and so can set a
// link's target after sanitising) or refer to animation targets.
bool isSvgAnimation(const HtmlNode& e)
{
    if (e.ns() != HtmlNamespace::Svg)
        return false;
    return e.is(u"animate") || e.is(u"set") || e.is(u"animatemotion") || e.is(u"animatetransform")
        || e.is(u"animatecolor") || e.is(u"discard") || e.is(u"mpath");
}

// A URL attribute's scheme as a browser reads it: ASCII white space and
// control characters anywhere are ignored, as are leading blanks. Empty for
// a relative link ("page.html", "#top", "//host/x").
QString schemeOf(const QString& value)
{
    QString probe;
    for (QChar c : value) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || u == 0x7F)
            continue;
        if (probe.isEmpty() && ecma::isSpace(c))
            continue;
        if (u == ':')
            return probe;
        const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        const bool other = (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
        if (!letter && (probe.isEmpty() || !other))
            return QString();
        probe += c.toLower();
    }
    return QString();
}

// Whether a link or resource address may stay: relative ones and the
// schemes a mail needs (web, mail, phone, its own parts); inline images may
// also be data. Anything else (javascript:, vbscript:, data:text/html, file:,
// schemes of local programs) goes.
bool isAllowedUrl(const QString& value, bool image)
{
    const QString scheme = schemeOf(value);
    if (scheme.isEmpty())
        return true;
    static const QStringList allowed = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                        QStringLiteral("tel"),  QStringLiteral("sms"),   QStringLiteral("cid")};
    if (allowed.contains(scheme))
        return true;
    if (image && scheme == u"data") {
        QString rest;
        for (QChar c : value) {
            if (c.unicode() > 0x20 && c.unicode() != 0x7F)
                rest += c.toLower();
            if (rest.size() >= 16)
                break;
        }
        return rest.startsWith(QLatin1String("data:image/"));
    }
    return false;
}

// The addresses of a srcset value: each candidate is an address followed by
// optional descriptors, candidates separated by commas.
QStringList srcsetUrls(const QString& value)
{
    QStringList urls;
    const auto isBlank = [](QChar c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
    };
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (isBlank(value[i]) || value[i] == u','))
            ++i;
        if (i >= n)
            break;
        const qsizetype start = i;
        while (i < n && !isBlank(value[i]))
            ++i;
        QString url = value.mid(start, i - start);
        bool endsCandidate = false;
        while (url.endsWith(u',')) {
            url.chop(1);
            endsCandidate = true;
        }
        urls << url;
        if (endsCandidate)
            continue;
        // Descriptors run to the next comma outside parentheses.
        int depth = 0;
        while (i < n && (depth > 0 || value[i] != u',')) {
            if (value[i] == u'(')
                ++depth;
            else if (value[i] == u')' && depth > 0)
                --depth;
            ++i;
        }
    }
    return urls;
}

bool isUnsafeAttribute(const HtmlNode::Attribute& a)
{
    const QString name = a.name.toLower();
    if (name.startsWith(QLatin1String("on")) || name == u"srcdoc")
        return true;
    if (name == u"href" || name == u"xlink:href" || name == u"action" || name == u"formaction" || name == u"cite"
        || name == u"longdesc" || name == u"data")
        return !isAllowedUrl(a.value, false);
    if (name == u"src" || name == u"background" || name == u"poster")
        return !isAllowedUrl(a.value, true);
    // The page copies these into "src".
    if (name == u"data-src" || name == u"data-original" || name == u"data-lazy-src")
        return !isAllowedUrl(a.value, true);
    if (name == u"srcset") {
        for (const QString& url : srcsetUrls(a.value)) {
            if (!isAllowedUrl(url, true))
                return true;
        }
    }
    return false;
}

// The integer formed by the digits at the start of a dimension after
// optional white space; none without such digits.
std::optional<qint64> leadingInteger(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    qsizetype i = 0;
    while (i < value->size() && ecma::isSpace(value->at(i)))
        ++i;
    if (i >= value->size() || value->at(i) < u'0' || value->at(i) > u'9')
        return std::nullopt;
    qint64 n = 0;
    while (i < value->size() && value->at(i) >= u'0' && value->at(i) <= u'9') {
        n = qMin<qint64>(n * 10 + (value->at(i).unicode() - '0'), 1'000'000'000);
        ++i;
    }
    return n;
}

bool isHiddenOrPixelImage(const HtmlNode& img)
{
    const std::optional<qint64> width = leadingInteger(img.attribute(u"width"));
    const std::optional<qint64> height = leadingInteger(img.attribute(u"height"));
    if (width && height && *width <= 1 && *height <= 1)
        return true;
    const QString style = img.attribute(u"style").value_or(QString()).toLower();
    return style.contains(QLatin1String("display:none")) || style.contains(QLatin1String("display: none"));
}

bool isDesigned(const HtmlNode* root)
{
    int styled = 0;
    for (const HtmlNode* n = root->next(root); n; n = n->next(root)) {
        if (!n->isElement())
            continue;
        if (designedMarkers().matches(*n) || n->is(u"style"))
            return true;
        if (n->hasAttribute(u"style") && ++styled >= 4)
            return true;
    }
    return false;
}

// A link stays only as a font service's style sheet, which the font step
// turns into a style element (or drops) before the page is built.
bool isRemovedLink(const HtmlNode& e)
{
    return e.is(u"link")
        && (e.ns() != HtmlNamespace::Html || !EmailFonts::serviceUrl(e.attribute(u"href").value_or(QString())));
}

void removeUnsafeElements(HtmlNode* root)
{
    root->removeElementsIf([](const HtmlNode& e) {
        return richRemovals().matches(e) || isRemovedLink(e) || isSvgAnimation(e) || !reparsesInPlace(e);
    });
}

// SVG attributes that take a length, which may be written in viewport units.
bool isSvgLength(const QString& name)
{
    static const QStringList names{QStringLiteral("width"), QStringLiteral("height"), QStringLiteral("x"),
                                   QStringLiteral("y"),     QStringLiteral("rx"),     QStringLiteral("ry")};
    return names.contains(name.toLower());
}

// Every box stays in the flow of the mail and no length follows the view's
// height: the reader sizes the view to the mail, so either would let a mail
// cover its own view or grow with every measurement.
void keepBoxesInFlow(HtmlNode* root)
{
    for (HtmlNode* node = root->next(root); node; node = node->next(root)) {
        if (!node->isElement())
            continue;
        QList<std::pair<QString, QString>> changed;
        for (const HtmlNode::Attribute& a : node->attributes()) {
            if (a.name.compare(u"style", Qt::CaseInsensitive) != 0
                && !(node->ns() == HtmlNamespace::Svg && isSvgLength(a.name)))
                continue;
            QString css = inFlowCss(a.value);
            if (css != a.value)
                changed.append({a.name, std::move(css)});
        }
        for (const auto& [name, value] : changed)
            node->setAttribute(name, value);
        if (node->is(u"style")) {
            const QString sheet = styleSheetText(*node);
            QString css = inFlowCss(sheet);
            if (css != sheet)
                setStyleSheetText(node, std::move(css));
        }
    }
}

void removeUnsafeAttributesAndImages(HtmlNode* root)
{
    HtmlNode* node = root->next(root);
    while (node) {
        if (!node->isElement()) {
            node = node->next(root);
            continue;
        }
        node->removeAttributesIf(isUnsafeAttribute);
        if (node->is(u"img") && isHiddenOrPixelImage(*node)) {
            HtmlNode* after = node->next(root, true);
            node->remove();
            node = after;
            continue;
        }
        node = node->next(root);
    }
}

// A style element as it is put in front of the content: an HTML style
// element with the sheet's text only. A style element from SVG or MathML
// holds markup (comments, elements) that, written inside an HTML style
// element, would end it early; and "</style" in its text would too.
std::unique_ptr<HtmlNode> hoistedStyle(const HtmlNode& style)
{
    std::unique_ptr<HtmlNode> copy = HtmlNode::createElement(QStringLiteral("style"));
    for (const HtmlNode::Attribute& a : style.attributes())
        copy->setAttribute(a.name, a.value);
    QString text;
    for (const HtmlNode* n = style.next(&style); n; n = n->next(&style)) {
        if (n->isText())
            text += n->data();
    }
    // The parser reads CR as LF inside the element; CSS reads both as a line break.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    // Joined, the texts of a foreign style make a sheet of their own.
    text = inFlowCss(text);
    // "<\/" reads as "</" in CSS strings; outside them it was never valid CSS.
    static const QRegularExpression endTag = ecma::regex(QStringLiteral("</(style)"), ecma::IgnoreCase);
    text.replace(endTag, QStringLiteral("<\\/\\1"));
    if (!text.isEmpty())
        copy->appendChild(HtmlNode::createText(text));
    return copy;
}

// Removes the white space at both ends of an element's serialised content,
// as trimming the written text would. A no-break space stops it: it is written as "&nbsp;".
void trimContent(HtmlNode* element)
{
    const auto trimmable = [](QChar c) { return ecma::isSpace(c) && c.unicode() != 0xA0; };
    while (HtmlNode* first = element->firstChild()) {
        if (!first->isText())
            break;
        const QString& data = first->data();
        qsizetype start = 0;
        while (start < data.size() && trimmable(data[start]))
            ++start;
        if (start < data.size()) {
            first->setData(data.mid(start));
            break;
        }
        first->remove();
    }
    while (HtmlNode* last = element->lastChild()) {
        if (!last->isText())
            break;
        const QString& data = last->data();
        qsizetype end = data.size();
        while (end > 0 && trimmable(data[end - 1]))
            --end;
        if (end > 0) {
            last->setData(data.left(end));
            break;
        }
        last->remove();
    }
}

}  // namespace

const QRegularExpression& EmailBodyCleaner::forwardSubject()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral("^\\s*(fw|fwd)\\s*:"), ecma::IgnoreCase);
    return re;
}

QString EmailBodyCleaner::plainText(const QString& text, bool forwarded)
{
    return cleanPlainText(text, countsAsForwarded(text, forwarded));
}

QString EmailBodyCleaner::html(const QString& html, bool forwarded)
{
    const bool fwd = countsAsForwarded(html, forwarded);
    const HtmlDocument doc = HtmlDocument::parse(html);
    HtmlNode* root = doc.root();
    if (!fwd)
        removeReplyQuotes(root);
    root->removeAll(textRemovals());
    const HtmlNode* body = doc.body();
    return cleanPlainText(body ? bodyTextWithBreaks(body) : QString(), fwd);
}

std::optional<QString> EmailBodyCleaner::richHtml(const QString& html, bool forwarded)
{
    QString written;
    if (!richTree(html, forwarded, &written))
        return std::nullopt;
    return written;
}

std::unique_ptr<HtmlNode> EmailBodyCleaner::richFragment(const QString& html, bool forwarded)
{
    return richTree(html, forwarded, nullptr);
}

std::unique_ptr<HtmlNode> EmailBodyCleaner::richTree(const QString& html, bool forwarded, QString* written)
{
    const bool fwd = countsAsForwarded(html, forwarded);
    // Read as the reader's page (a standards-mode document) will read the
    // result, so that what is checked here is what the page builds: a
    // mail's own quirks mode would keep a table inside a paragraph.
    const HtmlDocument doc = HtmlDocument::parse(QStringLiteral("<!DOCTYPE html>") + html);
    HtmlNode* root = doc.root();
    if (!isDesigned(root))
        return nullptr;
    if (!fwd)
        removeReplyQuotes(root);
    removeUnsafeElements(root);
    removeCalendarReplyButtons(root);
    removeUnsafeAttributesAndImages(root);
    keepBoxesInFlow(root);

    HtmlNode* body = doc.body();
    if (!body)
        return nullptr;
    trimContent(body);
    if (!body->hasChildren())
        return nullptr;

    std::unique_ptr<HtmlNode> fragment = HtmlNode::createDocument();
    static const HtmlSelector styleElements(u"style");
    for (const HtmlNode* style : root->querySelectorAll(styleElements))
        fragment->appendChild(hoistedStyle(*style));
    while (HtmlNode* child = body->firstChild())
        fragment->appendChild(child->remove());

    // The page must build the tree that was checked. Where the parser builds
    // another from our text (it moves an element out of a table, say), that
    // tree is checked in turn; when it does not hold still either, the
    // reader shows the plain text.
    for (int round = 0; round < 2; ++round) {
        QString text = fragment->innerHtml();
        const std::optional<HtmlDocument> reread = HtmlDocument::parseWrittenFragmentIfChanged(text, fragment.get());
        if (!reread) {
            if (written)
                *written = std::move(text);
            return fragment;
        }
        fragment = HtmlNode::createDocument();
        while (HtmlNode* child = reread->root()->firstChild())
            fragment->appendChild(child->remove());
        removeUnsafeElements(fragment.get());
        removeUnsafeAttributesAndImages(fragment.get());
        keepBoxesInFlow(fragment.get());
        if (!fragment->hasChildren())
            return nullptr;
    }
    return nullptr;
}
