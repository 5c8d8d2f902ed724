/*
 * Builds reply drafts from a mail thread, and writes drafts with their attachments as JSON and
 * reads them back. A draft writes itself into a JsonWriter and hands the same writer to each
 * attachment, so the nested objects land in one document; toJson() wraps this with a writer of its
 * own. Reading mirrors writing key by key, so a key changed on one side must change on the other.
 * Attachment bytes travel as Base64 text and are checked strictly on the way in.
 */
#include "models/compose_draft.h"

#include "models/mail_models.h"
#include "models/record_json.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QSet>

using namespace recordjson;

namespace {

bool isBase64Char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')
           || u == u'+' || u == u'/' || u == u'-' || u == u'_';
}

// Standard or URL-safe Base64 with its "=" padding; none for anything else.
std::optional<QByteArray> decodePaddedBase64(const QString& text)
{
    // Padded Base64 comes in groups of four characters. An empty text passes and gives empty
    // bytes, so an attachment without content can be read back.
    if (text.size() % 4 != 0)
        return std::nullopt;
    const qsizetype n = text.size();
    QByteArray ascii;
    ascii.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'=') {
            // Padding only as the last one or two characters.
            if (i < n - 2 || (i == n - 2 && text[n - 1] != u'='))
                return std::nullopt;
        } else if (!isBase64Char(c)) {
            // Refused here because fromBase64 by default skips characters it does not know, which
            // would turn damaged text into wrong bytes without notice.
            return std::nullopt;
        }
        // fromBase64 expects the standard alphabet by default, so the two URL-safe characters are
        // mapped to it. The cast loses nothing, as only ASCII gets this far.
        ascii.append(c == u'-' ? '+' : c == u'_' ? '/' : char(c.unicode()));
    }
    return QByteArray::fromBase64(ascii);
}

// An unset value leaves its key out, while an empty text is still written, so the two stay
// distinct in the JSON.
void writeIfSet(JsonWriter& out, QStringView key, const std::optional<QString>& v)
{
    if (v)
        out.field(key, *v);
}

}  // namespace

// ---- ComposeAttachment ----

ComposeAttachment ComposeAttachment::fromJson(const QJsonObject& json)
{
    ComposeAttachment a;
    a.filename = requiredString(json, u"filename");
    a.mimeType = requiredString(json, u"mimeType");
    const auto bytes = decodePaddedBase64(requiredString(json, u"bytes"));
    // The dereference below relies on fail() not returning.
    if (!bytes)
        fail(u"bytes", u"Base64 text");
    a.bytes = *bytes;
    a.contentId = optionalString(json, u"contentId");
    return a;
}

void ComposeAttachment::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"filename", filename)
        .field(u"mimeType", mimeType)
        .field(u"bytes", QString::fromLatin1(bytes.toBase64()));
    writeIfSet(out, u"contentId", contentId);
    out.endObject();
}

QByteArray ComposeAttachment::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}

// ---- reply builders ----

ReplyAllRecipients replyAllRecipients(const MailThread& thread, const QString& ownAddress)
{
    // The result lists cc before to, here and at the end.
    if (thread.messages.isEmpty())
        return {QString(), thread.senderEmail};
    const MailMessage& last = *thread.messages.last();

    // Starting with the user's own address keeps it out of both lists. The set is shared by the
    // two keep() calls, and To goes first, so an address in both stays in To only. With own
    // address A, sender B, To "A, C" and Cc "C, D", the reply goes to "B, C" with Cc "D".
    QSet<QString> seen{ecma::trim(ownAddress).toLower()};
    // Keeps each address once, compared by its bare lower-cased address, in
    // the form first met.
    auto keep = [&seen](const QStringList& candidates) {
        QStringList kept;
        for (const QString& candidate : candidates) {
            const QString text = ecma::trim(candidate);
            if (text.isEmpty())
                continue;
            const QString key = addressEmail(candidate).toLower();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            kept.append(text);
        }
        return kept;
    };

    QStringList toCandidates;
    // When the user wrote the last message, the reply goes on to the people it was sent to.
    if (!last.isMine)
        toCandidates.append(last.senderEmail);
    toCandidates += splitAddresses(last.to);
    QStringList to = keep(toCandidates);
    const QStringList cc = keep(splitAddresses(last.cc));
    // Nobody is left when, for example, the user's last message went only to themselves. The
    // thread's sender is then used without a check against the addresses seen.
    if (to.isEmpty())
        to = QStringList{thread.senderEmail};
    return {cc.join(QStringLiteral(", ")), to.join(QStringLiteral(", "))};
}

ComposeDraft ComposeDraft::reply(const MailThread& thread, const QString& body,
                                 const ComposeReplyOptions& options)
{
    ComposeDraft d;
    // The option both asks for a reply to all and carries the user's own address; without it only
    // the thread's sender is addressed and Cc stays empty.
    if (options.replyAllFrom) {
        const ReplyAllRecipients r = replyAllRecipients(thread, *options.replyAllFrom);
        d.to = r.to;
        d.cc = r.cc;
    } else {
        d.to = thread.senderEmail;
    }
    // The prefix is matched in any case, so "RE: Lunch" stays as it is and "Lunch" becomes "Re:
    // Lunch".
    d.subject = thread.subject.toLower().startsWith(u"re:")
                    ? thread.subject
                    : QStringLiteral("Re: ") + thread.subject;
    d.body = body;
    d.htmlBody = options.htmlBody;
    d.attachments = options.attachments;
    d.threadId = thread.id;
    d.inReplyTo = thread.lastMessageId;
    // The earlier chain comes first and the message being answered last: "<a> <b>" and "<c>" give
    // "<a> <b> <c>". Blank parts are skipped so no stray blanks are joined in. With no parts the
    // field is set to an empty text, not left unset.
    QStringList refs;
    for (const std::optional<QString>& part : {thread.references, thread.lastMessageId}) {
        if (part && !ecma::trim(*part).isEmpty())
            refs.append(*part);
    }
    d.references = refs.join(u' ');
    d.accountId = options.accountId;
    return d;
}

ComposeDraft ComposeDraft::withReceiptId(std::optional<QString> receiptId) const
{
    ComposeDraft d = *this;
    d.receiptId = std::move(receiptId);
    return d;
}

// ---- JSON ----

ComposeDraft ComposeDraft::fromJson(const QJsonObject& json)
{
    ComposeDraft d;
    d.to = requiredString(json, u"to");
    d.cc = stringOr(json, u"cc");
    d.bcc = stringOr(json, u"bcc");
    d.subject = requiredString(json, u"subject");
    d.body = requiredString(json, u"body");
    d.htmlBody = optionalString(json, u"htmlBody");
    const QJsonValue attachments = json.value(u"attachments");
    // A draft without the key has no attachments, but a value of another type, or one bad
    // attachment, fails the whole draft.
    if (!isAbsent(attachments)) {
        if (!attachments.isArray())
            fail(u"attachments", u"a list");
        for (const QJsonValue& e : attachments.toArray()) {
            if (!e.isObject())
                fail(u"attachments", u"a list of objects");
            d.attachments.append(ComposeAttachment::fromJson(e.toObject()));
        }
    }
    d.threadId = optionalString(json, u"threadId");
    d.inReplyTo = optionalString(json, u"inReplyTo");
    d.references = optionalString(json, u"references");
    d.accountId = optionalString(json, u"accountId");
    d.receiptId = optionalString(json, u"receiptId");
    d.discardDraftId = optionalString(json, u"discardDraftId");
    return d;
}

void ComposeDraft::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"to", to)
        .field(u"cc", cc)
        .field(u"bcc", bcc)
        .field(u"subject", subject)
        .field(u"body", body);
    writeIfSet(out, u"htmlBody", htmlBody);
    // Written even when empty, unlike the optional fields around it.
    out.key(u"attachments").beginArray();
    for (const ComposeAttachment& a : attachments)
        a.writeJson(out);
    out.endArray();
    writeIfSet(out, u"threadId", threadId);
    writeIfSet(out, u"inReplyTo", inReplyTo);
    writeIfSet(out, u"references", references);
    writeIfSet(out, u"accountId", accountId);
    writeIfSet(out, u"receiptId", receiptId);
    writeIfSet(out, u"discardDraftId", discardDraftId);
    out.endObject();
}

QByteArray ComposeDraft::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}
