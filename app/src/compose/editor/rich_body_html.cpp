// What leaves the body editor: its HTML and plain-text forms, its inline
// images, and the way a saved draft's images come back into the text.
#include "rich_body_controller.h"

#include "content/email_body_cleaner.h"
#include "platform/html/html_document.h"

#include <QStringBuilder>

namespace {

constexpr QChar kImageChar(0xFFFC);

// Quotes are escaped just for attributes, where they would end the value; in text they may stand.
// Single quotes pass unchanged, so an attribute filled from here has to be written in double
// quotes, as toHtml does.
void appendEscaped(QString& out, QStringView text, bool attribute)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            if (attribute)
                out += QLatin1String("&quot;");
            else
                out += c;
            break;
        default:
            out += c;
        }
    }
}

// Whether a link address may go into an href: http, https and mailto, or an
// address without a scheme (written unchanged). Leading controls and blanks,
// and tabs and line breaks inside, are skipped the way browsers skip them.
bool isSendableLink(const QString& address)
{
    QString cleaned;
    cleaned.reserve(address.size());
    bool leading = true;
    // The cleaned copy serves the check alone. Dropping the line break turns "java\nscript:x" into
    // "javascript:x", so its scheme is recognised and refused below.
    for (const QChar c : address) {
        if (leading && c.unicode() <= 0x20)
            continue;
        leading = false;
        if (c == u'\t' || c == u'\n' || c == u'\r')
            continue;
        cleaned += c;
    }
    // Reads a scheme: a letter, then letters, digits, plus, minus or dot. "a.b/c" stops at the
    // slash with no colon and so has no scheme, while "tel:123" has one that is not on the list.
    int i = 0;
    while (i < cleaned.size()) {
        const QChar c = cleaned[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (letter || (i > 0 && other)) {
            ++i;
            continue;
        }
        break;
    }
    if (i == 0 || i >= cleaned.size() || cleaned[i] != u':')
        return true;  // no scheme
    const QString scheme = cleaned.left(i).toLower();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

}  // namespace

// List items carry no format of their own, just a prefix in the text, so the lines are checked as
// well when all characters are plain.
bool RichBodyController::hasFormatting() const
{
    if (std::any_of(m_formats.cbegin(), m_formats.cend(), [](const CharFormat& f) { return !f.isPlain(); }))
        return true;
    const QString& text = m_value.text;
    qsizetype start = 0;
    // The comparison includes the text's size, so an empty last line is visited too; start then
    // becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        if (listPrefixLength(QStringView(text).mid(start, end - start)) > 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Follows the characters of the text, not the registered images, so pictures come in reading order
// and one deleted from the text is left out.
QList<ComposeAttachment> RichBodyController::inlineImages() const
{
    QList<ComposeAttachment> out;
    for (const CharFormat& f : m_formats) {
        if (!f.imageId)
            continue;
        const auto it = m_images.constFind(*f.imageId);
        if (it != m_images.cend())
            out.append(*it);
    }
    return out;
}

QString RichBodyController::plainText() const
{
    const QString& text = m_value.text;
    // Without one format per character an image character cannot be matched to its id, so such
    // characters are dropped rather than named.
    if (!text.contains(kImageChar) || m_formats.size() != text.size()) {
        QString out = text;
        out.remove(kImageChar);
        return out;
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != kImageChar) {
            out += text[i];
            continue;
        }
        const std::optional<QString>& id = m_formats[i].imageId;
        const auto it = id ? m_images.constFind(*id) : m_images.cend();
        // This is the file name form that restoreImages looks for, so an image written out here
        // can be found again. An unregistered image leaves nothing behind.
        if (it != m_images.cend())
            out += QStringLiteral("[image: ") % it->filename % u']';
    }
    return out;
}

// Builds the HTML line by line and returns none when no formatting exists or the formats do not
// fit the text. Two bullet lines followed by a plain one give a single ul with two li elements,
// then a div.
std::optional<QString> RichBodyController::toHtml() const
{
    const QString& text = m_value.text;
    if (m_formats.size() != text.size() || !hasFormatting())
        return std::nullopt;
    QString out;
    out.reserve(text.size() * 2 + 64);
    out += QLatin1String("<div dir=\"ltr\">");
    QLatin1String openList;
    const auto closeList = [&] {
        if (openList.size() > 0) {
            out += QLatin1String("</") % openList % u'>';
            openList = QLatin1String();
        }
    };
    int a = 0;
    // The comparison includes the text's size so that a trailing line break yields a last empty
    // line: "a\n" gives two div elements.
    while (a <= text.size()) {
        int lineEnd = int(text.indexOf(u'\n', a));
        if (lineEnd < 0)
            lineEnd = int(text.size());
        const QStringView line = QStringView(text).mid(a, lineEnd - a);
        const int prefix = listPrefixLength(line);
        const QLatin1String kind = prefix == 0 ? QLatin1String()
                                   : line.startsWith(u'\u2022') ? QLatin1String("ul")
                                                                : QLatin1String("ol");
        // Neighbouring lines of the same kind share a list. Any change closes the open list first,
        // and a plain line, whose kind is empty, opens none.
        if (kind != openList) {
            closeList();
            if (kind.size() > 0) {
                out += u'<' % kind % u'>';
                openList = kind;
            }
        }
        out += prefix > 0 ? QLatin1String("<li>") : QLatin1String("<div>");
        const qsizetype before = out.size();
        // Starts behind the prefix, as the list element draws its own bullet or number.
        for (const RichBodyRun& run : runs(a + prefix, lineEnd)) {
            const CharFormat& f = run.format;
            const auto image = f.imageId ? m_images.constFind(*f.imageId) : m_images.cend();
            if (image != m_images.cend()) {
                const std::optional<QSizeF> size = pixelSize(image->bytes);
                // A picture 1200 pixels wide is written as 400 and one of 120 as 120. pixelSize
                // reads PNG headers, so for other types the width is 400.
                const qint64 width = size ? std::min<qint64>(qint64(size->width()), 400) : 400;
                out += QLatin1String("<img src=\"cid:") % *f.imageId % QLatin1String("\" alt=\"");
                appendEscaped(out, image->filename, true);
                out += QLatin1String("\" width=\"") % QString::number(width)
                       % QLatin1String("\" style=\"max-width:100%;height:auto\">");
                continue;
            }
            // A refused address loses its link, but its text is still written.
            const bool linked = f.link && isSendableLink(*f.link);
            if (linked) {
                out += QLatin1String("<a href=\"");
                appendEscaped(out, *f.link, true);
                out += QLatin1String("\">");
            }
            // Each run opens and closes its own tags, in reverse order at the end, so they stay
            // properly nested where formats overlap from run to run.
            if (f.bold)
                out += QLatin1String("<b>");
            if (f.italic)
                out += QLatin1String("<i>");
            if (f.underline)
                out += QLatin1String("<u>");
            appendEscaped(out, QStringView(text).mid(run.start, run.end - run.start), false);
            if (f.underline)
                out += QLatin1String("</u>");
            if (f.italic)
                out += QLatin1String("</i>");
            if (f.bold)
                out += QLatin1String("</b>");
            if (linked)
                out += QLatin1String("</a>");
        }
        if (prefix > 0) {
            out += QLatin1String("</li>");
        } else {
            // A div without content has no height, so an empty line would vanish without the
            // break.
            if (out.size() == before)
                out += QLatin1String("<br>");
            out += QLatin1String("</div>");
        }
        a = lineEnd + 1;
    }
    closeList();
    out += QLatin1String("</div>");
    return out;
}

// Tries the content id of each attachment before its file name, since names may repeat. An
// attachment is registered once its placeholder is found; the others are returned to the caller.
QList<ComposeAttachment> RichBodyController::restoreImages(const QList<ComposeAttachment>& attachments)
{
    QList<ComposeAttachment> unplaced;
    int searchStart = 0;
    for (const ComposeAttachment& attachment : attachments) {
        QStringList candidates;
        if (attachment.contentId)
            candidates << QStringLiteral("[image: cid:") % *attachment.contentId % u']';
        candidates << QStringLiteral("[image: ") % attachment.filename % u']';
        const QString& text = m_value.text;
        int b = -1;
        int n = 0;
        for (const QString& candidate : candidates) {
            // Looks behind the last placed image first, which pairs attachments with placeholders
            // in the order of the text, and then through the whole text in case the orders differ.
            qsizetype at = searchStart <= text.size() ? text.indexOf(candidate, searchStart) : -1;
            if (at < 0)
                at = text.indexOf(candidate);
            if (at >= 0) {
                b = int(at);
                n = int(candidate.size());
                break;
            }
        }
        if (b < 0) {
            unplaced.append(attachment);
            continue;
        }
        const QString id = registerImage(attachment);
        RichBodyValue next = m_value;
        next.text = text.left(b) + kImageChar + text.mid(b + n);
        next.composingStart = next.composingEnd = -1;
        if (next.hasSelection()) {
            // The placeholder's n characters shrink to one. With b = 5 and n = 10, offset 3 stays,
            // 9 inside the placeholder becomes 6, just after the image, and 20 becomes 11.
            const auto shift = [b, n](int o) { return o <= b ? o : o < b + n ? b + 1 : o + 1 - n; };
            next.selectionBase = shift(next.selectionBase);
            next.selectionExtent = shift(next.selectionExtent);
        }
        // setValue moves the formats along with the text but is not told which image the new
        // character stands for. The image format can therefore be set just afterwards, when index
        // b counts in the new text.
        setValue(std::move(next));
        if (b < m_formats.size())
            m_formats[b] = CharFormat::image(id);
        searchStart = b + 1;
    }
    // The image formats were written after setValue, so listeners need this further signal to draw
    // them.
    emit changed();
    return unplaced;
}

QString draftTextWithImages(const QString& fallback, const std::optional<QString>& html)
{
    // A cheap test that spares parsing a draft without inline images. It ignores case, as does the
    // check of each address below.
    if (!html || !html->toLower().contains(QLatin1String("cid:")))
        return fallback;
    // The draft comes from outside: its images are found in the parsed tree,
    // and the placeholders go in as text, never as markup.
    HtmlDocument document = HtmlDocument::parse(*html);
    for (HtmlNode* image : document.root()->querySelectorAll(u"img")) {
        const std::optional<QString> src = image->attribute(u"src");
        if (!src || !src->startsWith(QLatin1String("cid:"), Qt::CaseInsensitive))
            continue;
        // Skips the four characters of "cid:", so "CID:abc" becomes "[image: cid:abc]", the form
        // restoreImages builds from a content id.
        const QString id = src->mid(4);
        if (id.isEmpty() || id.contains(u'"') || id.contains(u'\''))
            continue;
        image->replaceWith(HtmlNode::createText(QStringLiteral("[image: cid:") % id % u']'));
    }
    const QString text = EmailBodyCleaner::html(document.root()->innerHtml(), false).trimmed();
    // A draft whose HTML holds no text after trimming would otherwise open as an empty body.
    return text.isEmpty() ? fallback : text;
}
