/*
 * Builds the HTML page that shows one mail. For a message, the inline attachments are picked out,
 * those that carry data are turned into data URLs in the image map, and the map and the mail's
 * HTML are set into a fixed frame of policy, style and script. The map is a list searched by key,
 * not a hash, so its order, and with it the page text, depends only on the input. The page script
 * later reads the map and puts the URLs into the mail's images.
 */
#include "email_document.h"

#include "email_page_scripts.h"
#include "content/email_fonts.h"
#include "mail/email_prefetch_cache.h"

#include <QRegularExpression>

namespace {

// The !important rules win over the mail's own styles. The two mirl-mail ids are the boxes that
// the page script measures and scales: the origin 0 0 keeps scaled content at the top left, and
// flow-root keeps floats and margins inside the measured height. The page script puts the
// needs-gutter class on the body when text lies less than 8 px from a side.
const char* const kStyle =
    "html, body { margin: 0 !important; padding: 0 !important; width: 100% !important; "
    "min-height: 0 !important; overflow-x: hidden !important; background: #ffffff !important; "
    "color: #222222; color-scheme: light; font-family: Arial, Helvetica, sans-serif; font-size: small; "
    "line-height: 1.5; -webkit-text-size-adjust: 100%; word-wrap: break-word; }\n"
    "html { overflow-y: hidden !important; -webkit-overflow-scrolling: touch; }\n"
    "body { overflow-y: visible !important; padding-bottom: 14px !important; }\n"
    "html:root, html:root > body { height: auto !important; }\n"
    "#mirl-mail-fit { overflow: hidden; }\n"
    "#mirl-mail-content { transform-origin: 0 0; display: flow-root; }\n"
    "#mirl-mail-content { will-change: transform; }\n"
    "img:not([style*=\"max-width\" i]), video { max-width: 100% !important; }\n"
    "img[style*=\"max-width\" i] { max-width: 100%; }\n"
    "img[width], video { height: auto !important; }\n"
    "img[src^=\"cid:\" i] { display: none !important; }\n"
    "img[data-mirl-cid] { max-width: min(400px, 100%) !important; height: auto !important; cursor: zoom-in; }\n"
    "body.mirl-mail-needs-gutter { box-sizing: border-box !important; padding: 10px 12px 12px !important; }\n"
    "pre { white-space: pre-wrap; }\n";

// Overwrites in place, so a later value for a known key does not move it and the order stays that
// of first insertion.
void setKeepingPlace(EmailImageMap& map, const QString& key, const QString& value)
{
    for (auto& entry : map) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    map.append({key, value});
}

bool holds(const EmailImageMap& map, const QString& key)
{
    for (const auto& entry : map)
        if (entry.first == key)
            return true;
    return false;
}

// Lower case because the page script looks an image source up in lower case first. An absent id
// gives an empty string, which the callers take as no key.
QString normalisedId(const MailAttachment& attachment)
{
    return attachment.contentId ? attachment.contentId->trimmed().toLower() : QString();
}

// Case is kept, unlike for ids: the page script also tries the source exactly as the mail wrote
// it.
QString normalisedLocation(const MailAttachment& attachment)
{
    return attachment.contentLocation ? attachment.contentLocation->trimmed() : QString();
}

}  // namespace

QString lightOnlyEmailHtml(const QString& html)
{
    // Spaces around the colon are allowed for, so "prefers-color-scheme : DARK" is caught too. The
    // replacement is a value that no browser knows, so the media query is false. The whole text is
    // searched, not just style blocks.
    static const QRegularExpression dark(QStringLiteral("prefers-color-scheme\\s*:\\s*dark"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    return out.replace(dark, QStringLiteral("prefers-color-scheme: mirl-light-only"));
}

// Built on the first call and then shared. It is the same for every mail, since the policy depends
// on the page script and not on the message.
const QByteArray& emailDocumentHead()
{
    // First in the head, before anything of the mail: the policy covers all of it.
    static const QByteArray head = QByteArrayLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\">")
                                   + QByteArrayLiteral("<meta http-equiv=\"Content-Security-Policy\" content=\"")
                                   + emailContentSecurityPolicy().toUtf8() + QByteArrayLiteral("\">");
    return head;
}

QString buildRichEmailDocument(const QString& html, const EmailImageMap& images)
{
    QString out;
    // The extra room only saves reallocations; a page with large data URLs outgrows it and the
    // string grows as usual.
    out.reserve(html.size() + 16384);
    static const QString head = QString::fromUtf8(emailDocumentHead());
    out += head;
    out += QStringLiteral(
        "<meta name=\"color-scheme\" content=\"light\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1, maximum-scale=1\">");
    out += QStringLiteral("<style>\n") + QString::fromUtf8(kStyle) + QStringLiteral("</style>");
    // The map rides in a data block (never run), so the page script stays one fixed text.
    out += QStringLiteral("<script type=\"application/json\" id=\"mirl-mail-images\">");
    out += imageMapScriptJson(images);
    out += QStringLiteral("</script></head><body><div id=\"mirl-mail-fit\"><div id=\"mirl-mail-content\"><br>\n");
    out += lightOnlyEmailHtml(html);
    out += QStringLiteral("\n<br></div></div><script>");
    // Nothing may be added between the script tags and this text, not even a line break: the
    // policy admits the script by the hash of its exact bytes, and the browser would refuse a
    // changed one.
    out += emailPageScript();
    out += QStringLiteral("</script></body></html>\n");
    return out;
}

EmailImageMap initialEmailImages(const QList<MailAttachment>& attachments, const EmailImageMap& images)
{
    EmailImageMap map = images;
    for (const MailAttachment& attachment : attachments) {
        if (!attachment.embeddedData || attachment.embeddedData->isEmpty())
            continue;
        QByteArray data = attachment.embeddedData->toLatin1();
        // Accepts the URL form of base64 as well: '-' and '_' become '+' and '/', and the padding
        // that form often drops is put back. A text of 7 characters gets one '=', one of 6 gets
        // two.
        data.replace('-', '+').replace('_', '/');
        while (data.size() % 4 != 0)
            data.append('=');
        // With this option a stray character makes the result false instead of being passed over,
        // so a damaged picture gets no entry.
        const auto decoded =
            QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            continue;
        // Encoded anew, so the URL holds plain padded base64 however the data came. A key already
        // in the given map takes this value instead.
        addInlineImageAliases(map, attachment,
                              QStringLiteral("data:") + attachment.mimeType + QStringLiteral(";base64,")
                                  + QString::fromLatin1(decoded.decoded.toBase64()));
    }
    return map;
}

void addInlineImageAliases(EmailImageMap& map, const MailAttachment& attachment, const QString& url)
{
    const QString id = normalisedId(attachment);
    if (!id.isEmpty()) {
        // The id "Logo@X" gives the keys "logo@x" and "cid:logo@x", so a source is found with or
        // without its prefix.
        setKeepingPlace(map, id, url);
        setKeepingPlace(map, QStringLiteral("cid:") + id, url);
    }
    const QString location = normalisedLocation(attachment);
    if (!location.isEmpty())
        setKeepingPlace(map, location, url);
}

bool hasInlineImage(const EmailImageMap& map, const MailAttachment& attachment)
{
    // Either form of the id is enough. The location is tried only when the id is absent or not in
    // the map, and an attachment with neither is never resolved.
    const QString id = normalisedId(attachment);
    if (!id.isEmpty() && (holds(map, id) || holds(map, QStringLiteral("cid:") + id)))
        return true;
    const QString location = normalisedLocation(attachment);
    if (!location.isEmpty())
        return holds(map, location);
    return false;
}

QString emailDocumentForMessage(const MailMessage& message, const EmailImageMap& images)
{
    QList<MailAttachment> inlineAttachments;
    for (const MailAttachment& attachment : message.attachments)
        if (attachment.isInline())
            inlineAttachments.append(attachment);
    // A message without an HTML body counts as empty text.
    const QString html = emailFonts().embed(message.htmlBody().value_or(QString()));
    return buildRichEmailDocument(html, initialEmailImages(inlineAttachments, images));
}
