/*
 * Gathers the links and attachments that a thread offers to the palette. Both functions walk the
 * messages from last to first and skip null entries and drafts. Anchors and bare addresses all
 * pass through one Collector, which cleans them, drops unwanted schemes and repeats, and appends
 * the rest, so the order of the offers decides both the order of the result and whose label is
 * kept.
 */
#include "palette/thread_links.h"

#include "content/links.h"
#include "platform/ecma_regex.h"
#include "platform/html/html_document.h"

#include <QSet>

namespace {

// A bare web address in plain text: the prefix, then anything up to white
// space, an angle bracket or a quote, giving back trailing punctuation.
const QRegularExpression& bareLink()
{
    // The last class forces backtracking: an address ending in "page)." is matched up to "page".
    // At least two characters must follow the prefix.
    static const QRegularExpression pattern =
        ecma::regex(QStringLiteral("\\b(?:https?://|www\\.)[^\\s<>\"']+[^\\s<>\"'.,;:!?)\\]]"), ecma::IgnoreCase);
    return pattern;
}

struct Collector
{
    QList<LinkEntry> links;
    // Cleaned addresses already listed; the first offer of an address wins.
    QSet<QString> seen;

    void offer(const QString& linkText, const QString& labelText)
    {
        QString text = ecma::trim(linkText);
        // Without a scheme QUrl would read this as a relative path and the scheme check below
        // would drop it.
        if (text.toLower().startsWith(QStringLiteral("www.")))
            text.prepend(QStringLiteral("https://"));
        const QUrl written(text);
        if (text.isEmpty() || !written.isValid())
            return;
        // Shown and opened without user information, as openLink opens it.
        const QUrl url = withoutUserInfo(written);
        const QString scheme = url.scheme().toLower();
        // Relative links, fragments and every other scheme stay out.
        if (scheme != u"http" && scheme != u"https" && scheme != u"mailto")
            return;
        // Taken after the user information is removed, so links differing only in that count as
        // one.
        const QString key = url.toString();
        if (seen.contains(key))
            return;
        seen.insert(key);
        static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));
        QString label = labelText;
        label.replace(spaces, QStringLiteral(" "));
        label = ecma::trim(label);
        // A label that merely repeats the written address would still show the removed user
        // information.
        if (url != written && label == ecma::trim(linkText))
            label = key;  // the link written as its own label
        // An anchor without text, such as one around an image, is labelled with its address.
        links.append({label.isEmpty() ? key : label, url});
    }
};

}  // namespace

QList<LinkEntry> threadLinks(const MailThread& thread)
{
    Collector collector;
    for (qsizetype i = thread.messages.size() - 1; i >= 0; --i) {
        const MailMessagePtr& message = thread.messages.at(i);
        if (!message || message->isDraft)
            continue;
        if (message->hasHtmlBody()) {
            const HtmlDocument document = HtmlDocument::parse(*message->htmlBody());
            for (const HtmlNode* anchor : document.root()->querySelectorAll(u"a[href]"))
                collector.offer(anchor->attribute(u"href").value_or(QString()), anchor->textContent());
        }
        // Runs for messages with an HTML body too; addresses already offered as anchors are
        // dropped there and keep the anchor's label.
        QRegularExpressionMatchIterator matches = bareLink().globalMatch(message->body());
        while (matches.hasNext()) {
            const QString found = matches.next().captured(0);
            collector.offer(found, found);
        }
    }
    return collector.links;
}

QList<MailAttachment> threadPaletteAttachments(const MailThread& thread)
{
    QList<MailAttachment> out;
    for (qsizetype i = thread.messages.size() - 1; i >= 0; --i) {
        const MailMessagePtr& message = thread.messages.at(i);
        if (!message || message->isDraft)
            continue;
        // Unlike links, attachments are not compared, so a file sent twice is listed twice.
        for (const MailAttachment& attachment : message->attachments)
            if (!attachment.isInline())
                out.append(attachment);
    }
    return out;
}
