// Drafts, sending, the reminder-reply check and the push watch.

#include "google/gmail_service.h"

#include "models/mail_invite.h"
#include "models/mail_models.h"
#include "models/reminder_record.h"
#include "platform/app_exception.h"
#include "platform/ecma_regex.h"
#include "platform/number_conversions.h"
#include "platform/json_writer.h"
#include "content/email_message_encoder.h"
#include "content/gmail_message_parser.h"
#include "google/read_receipts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Named, like every other operand of a co_await: GCC 12 rejects a string
// literal there and can destroy a temporary there twice.
const QByteArray kGET = QByteArrayLiteral("GET");
const QByteArray kPOST = QByteArrayLiteral("POST");
const QByteArray kPUT = QByteArrayLiteral("PUT");
const QByteArray kDELETE = QByteArrayLiteral("DELETE");

// A Gmail watch lasts a week when the answer does not say.
constexpr qint64 kDefaultWatchSeconds = 604800;

// Throws when the body is not an object. A plain parse would give an empty object, and the
// searches below would then take an unreadable answer for "no draft" or "no reply".
QJsonObject objectOf(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        throw FormatException(QStringLiteral("Gmail returned an answer that is not a JSON object."));
    return doc.object();
}

// The JSON part of a draft upload: the Draft without its message's content.
QByteArray draftMetadata(const std::optional<QString>& draftId, const std::optional<QString>& threadId)
{
    // With only a thread id "t1" this gives {"message":{"threadId":"t1"}}, with neither id it
    // gives {}. A new draft passes no draft id; an update passes its own.
    JsonWriter w;
    w.beginObject();
    if (draftId)
        w.field(u"id", *draftId);
    if (threadId)
        w.key(u"message").beginObject().field(u"threadId", *threadId).endObject();
    w.endObject();
    return w.bytes();
}

// The JSON part of a send upload: the Message without its content.
QByteArray messageMetadata(const std::optional<QString>& threadId)
{
    // Here the thread id stands at the top level, because a send takes the message itself and not
    // a draft wrapped around it.
    JsonWriter w;
    w.beginObject();
    if (threadId)
        w.field(u"threadId", *threadId);
    w.endObject();
    return w.bytes();
}

// The MIME bytes of an encoder's raw message.
QByteArray mimeOf(const QString& raw) { return QByteArray::fromBase64(raw.toLatin1(), QByteArray::Base64UrlEncoding); }

// Missing, empty and whitespace-only text count alike. A false result also tells the caller that
// the optional holds a value and may be dereferenced.
bool isBlank(const std::optional<QString>& text) { return !text || ecma::trim(*text).isEmpty(); }

// The message with a Message-ID header put first; the encoder leaves the
// header to Gmail, but a send that may be retried names its draft itself.
QByteArray withMessageId(QByteArray mime, const std::optional<QString>& messageId)
{
    if (isBlank(messageId))
        return mime;
    QString id = ecma::trim(*messageId);
    // Trimming only cleans the ends. A line break left inside the id would end the header early
    // and turn the rest into a line of its own.
    id.remove(u'\r');
    id.remove(u'\n');
    return "Message-ID: " + id.toUtf8() + "\r\n" + mime;
}

// The value of the last query item named `key`, decoded as a form value
// ("+" read as a blank).
std::optional<QString> queryValue(const QUrl& url, QStringView key)
{
    std::optional<QString> found;
    // The query is split while still encoded, so an escaped "&" (%26) inside a value does not act
    // as a separator.
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& pair : query.split('&')) {
        // An item without "=" counts as present with an empty value, which differs from a missing
        // item; the callers treat both as blank.
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs are replaced before the percent decoding. "a+b%2Bc" thus becomes "a b+c"; in
        // the other order the escaped plus would be lost as a blank too.
        name.replace('+', ' ');
        value.replace('+', ' ');
        if (QUrl::fromPercentEncoding(name) == key)
            found = QUrl::fromPercentEncoding(value);
    }
    return found;
}

// An integer given as JSON number or decimal text.
std::optional<qint64> integerOf(const QJsonValue& value)
{
    // Text must be a whole decimal number within 64 bits: "12" gives 12, while "12.5" or an empty
    // text gives nothing.
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().toLongLong(&ok);
        return ok ? std::optional(n) : std::nullopt;
    }
    if (value.isDouble()) {
        const double d = value.toDouble();
        const std::optional<qint64> n = truncatedInteger(d);
        // Comparing with the original number rejects fractions: 12.5 is cut to 12, and 12.0
        // differs from 12.5. A JSON 12.0 passes as 12.
        if (n && d == double(*n))
            return n;
    }
    return std::nullopt;
}

// Text is passed on unchanged, whether or not it is a number; values that are neither text nor
// number give an empty string.
QString textOf(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    // Whole numbers are tried before the general number format, which keeps six significant digits
    // and would turn 1234567 into "1.23457e+06".
    if (const std::optional<qint64> n = integerOf(value))
        return QString::number(*n);
    if (value.isDouble())
        return QString::number(value.toDouble());
    return {};
}

// Built outside the coroutine: GCC 12 can destroy braced lists there twice.
GoogleQuery replyCheckQuery()
{
    // The metadata format leaves the message bodies out of the answer. The two headers asked for
    // are the ones hasReceivedReplySince reads, so a further check there needs its header added
    // here.
    return {{QStringLiteral("format"), {QStringLiteral("metadata")}},
            {QStringLiteral("metadataHeaders"),
             GmailService::metadataHeaderNames({QStringLiteral("From"), QStringLiteral("Message-ID")})}};
}

}  // namespace

// Only the address is kept, so the clock must outlive its use by this service. It dates the
// encoded messages and gives the fallback expiry in watchInbox.
void GmailService::setWriteClock(Clock& clock) { m_writeClock = &clock; }

// Gives no receipt when no receipt service is set or when it hands out no new id; the message is
// then encoded without one.
std::optional<MailReceipt> GmailService::receiptFor(const QString& accountId,
                                                    const std::optional<QString>& receiptId) const
{
    if (!readReceipts)
        return std::nullopt;
    // An id the caller already has is reused, so the pixel address is built from that id and no
    // new one is requested.
    const std::optional<QString> id = receiptId ? receiptId : readReceipts->newReceiptId(accountId);
    if (!id)
        return std::nullopt;
    return MailReceipt{*id, readReceipts->pixelUrl(*id).toString(QUrl::FullyEncoded)};
}

// Shared by creating, updating and sending. The response is returned unchecked, because each
// caller reports a failure with its own description.
QCoro::Task<HttpResponse> GmailService::uploadMessage(QString accessToken, QByteArray method, QStringList segments,
                                                      QByteArray metadata, QByteArray mime)
{
    // The message goes as it is on the upload URI: Gmail refuses a JSON body
    // much above 5 MB, and base64 would make it a third larger.
    MultipartUpload upload =
        multipartUpload(metadata, QByteArrayLiteral("message/rfc822"), mime, QByteArrayLiteral("mirl-mail-upload"));
    // The upload body now holds the message, so this copy is dropped before the wait instead of
    // being kept in memory for the whole transfer.
    mime = QByteArray();
    HttpRequest request;
    request.method = std::move(method);
    request.url = gmailUploadUrl(segments);
    request.headers = headers(accessToken);
    // The content type names the boundary that separates the parts, so it has to come from the
    // same upload as the body.
    request.headers.append({QByteArrayLiteral("Content-Type"), upload.contentType});
    request.body = std::move(upload.body);
    co_return co_await m_renewal.send(client(), std::move(request));
}

// Common last step of createDraft and createReplyDraft: it uploads finished MIME bytes and returns
// the id under which the draft can later be updated, sent or deleted.
QCoro::Task<QString> GmailService::createDraftRaw(QString accessToken, QByteArray mime, std::optional<QString> threadId)
{
    const QStringList segments{QStringLiteral("drafts")};
    const QByteArray metadata = draftMetadata(std::nullopt, threadId);
    const HttpResponse response = co_await uploadMessage(accessToken, kPOST, segments, metadata, std::move(mime));
    ensureSuccess(response, QStringLiteral("save draft"));
    // A success status alone is not enough. Without a usable id the caller could not address the
    // draft again, so a missing or empty one is an error.
    const QJsonValue id = QJsonDocument::fromJson(response.body).object().value(u"id");
    if (!id.isString() || id.toString().isEmpty())
        throw GmailServiceException(QStringLiteral("Gmail did not return a draft ID."));
    co_return id.toString();
}

// Sends at once without a stored draft, for reminders, unsubscribe mails and invitation answers.
// Nothing is returned; failure shows only as an exception.
QCoro::Task<> GmailService::sendRaw(QString accessToken, QByteArray mime, std::optional<QString> threadId)
{
    const QStringList segments{QStringLiteral("messages"), QStringLiteral("send")};
    const QByteArray metadata = messageMetadata(threadId);
    const HttpResponse response = co_await uploadMessage(accessToken, kPOST, segments, metadata, std::move(mime));
    ensureSuccess(response, QStringLiteral("send email"));
}

// A caller that passes a messageId can later look the draft up with findDraft, for instance when
// it never learned whether the creation succeeded.
QCoro::Task<QString> GmailService::createDraft(QString accountId, ComposeDraft draft, bool toSend,
                                              std::optional<QString> messageId)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    // A draft saved while writing never carries a receipt; only the one made to be sent does.
    const std::optional<MailReceipt> receipt = toSend ? receiptFor(accountId, draft.receiptId) : std::nullopt;
    // The encoder returns base64url text, so it is decoded first; the Message-ID line can only be
    // put in front of the plain MIME bytes.
    QByteArray mime = withMessageId(mimeOf(EmailMessageEncoder::encodeDraft(draft, accountId, receipt, *m_writeClock,
                                                                           session.name)),
                                    messageId);
    co_return co_await createDraftRaw(session.accessToken, std::move(mime), draft.threadId);
}

// The upload replaces the stored message as a whole, so everything to be kept must be in the draft
// passed in. No receipt is added on this path.
QCoro::Task<> GmailService::updateDraft(QString accountId, QString draftId, ComposeDraft draft)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    QByteArray mime =
        mimeOf(EmailMessageEncoder::encodeDraft(draft, accountId, std::nullopt, *m_writeClock, session.name));
    const QStringList segments{QStringLiteral("drafts"), draftId};
    // The thread id is sent again with each update, since the replaced message would otherwise
    // carry no link to its conversation.
    const QByteArray metadata = draftMetadata(draftId, draft.threadId);
    const HttpResponse response =
        co_await uploadMessage(session.accessToken, kPUT, segments, metadata, std::move(mime));
    ensureSuccess(response, QStringLiteral("save draft"));
}

QCoro::Task<> GmailService::deleteDraft(QString accountId, QString draftId)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    const QUrl url = gmailUrl({QStringLiteral("drafts"), draftId});
    const HttpResponse response = co_await sendWithToken(session.accessToken, kDELETE, url);
    // This test must come before ensureSuccess, which would turn the 404 into an error. It makes
    // deleting the same draft twice harmless.
    if (response.status == 404)
        co_return;  // already sent or discarded
    ensureSuccess(response, QStringLiteral("discard draft"));
}

// Only the draft's id is sent, so what goes out is the content last saved on the server.
QCoro::Task<> GmailService::sendDraft(QString accountId, QString draftId)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    JsonWriter w;
    w.beginObject().field(u"id", draftId).endObject();
    const QUrl url = gmailUrl({QStringLiteral("drafts"), QStringLiteral("send")});
    // A 404 stays an error with its status: the callers take it as already sent.
    const QByteArray body = w.bytes();
    const HttpResponse response = co_await sendWithToken(session.accessToken, kPOST, url, body);
    ensureJsonAnswer(response, QStringLiteral("send scheduled email"));
}

// Finds the draft by its message id, or failing that by its thread. An exact match returns at
// once, while thread matches are only collected until the last page has been read.
QCoro::Task<std::optional<QString>> GmailService::draftIdForMessage(QString accountId, QString threadId,
                                                                   QString messageId)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    QStringList ofThread;
    std::optional<QString> pageToken;
    // The thread fallback needs all pages: a later one may still hold the exact message or a
    // second draft of the same thread.
    do {
        GoogleQuery query{{QStringLiteral("maxResults"), {QStringLiteral("100")}}};
        if (pageToken)
            query.append({QStringLiteral("pageToken"), {*pageToken}});
        const QUrl url = gmailUrl({QStringLiteral("drafts")}, query);
        const HttpResponse response =
            co_await sendWithToken(session.accessToken, kGET, url);
        ensureSuccess(response, QStringLiteral("find draft"));
        const QJsonObject page = objectOf(response.body);
        for (const QJsonValue& entry : page.value(u"drafts").toArray()) {
            const QJsonObject draft = entry.toObject();
            const QJsonObject message = draft.value(u"message").toObject();
            const QJsonValue id = draft.value(u"id");
            const QJsonValue ofMessage = message.value(u"id");
            const QJsonValue inThread = message.value(u"threadId");
            // Once the message matches, the search is over, even if the entry has no usable draft
            // id; the thread is then not consulted.
            if (ofMessage.isString() && ofMessage.toString() == messageId)
                co_return id.isString() ? std::optional(id.toString()) : std::nullopt;
            if (inThread.isString() && inThread.toString() == threadId && id.isString())
                ofThread.append(id.toString());
        }
        const QJsonValue next = page.value(u"nextPageToken");
        // A missing, empty or non-text token clears the value, which ends the loop.
        pageToken = next.isString() && !next.toString().isEmpty() ? std::optional(next.toString()) : std::nullopt;
    } while (pageToken);

    // The thread decides only when it has exactly one draft. With two, picking either could hit
    // the wrong one, so the answer is none.
    if (ofThread.size() == 1)
        co_return ofThread.first();
    co_return std::nullopt;
}

QCoro::Task<QString> GmailService::createReplyDraft(QString accountId, MailThreadPtr thread, QString body,
                                                    std::optional<QString> receiptId,
                                                    std::optional<QString> messageId)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);

    QString subject = thread->subject;
    // The test ignores case, so "RE: Hello" stays as it is while "Hello" becomes "Re: Hello".
    if (!subject.toLower().startsWith(u"re:"))
        subject = QStringLiteral("Re: ") + subject;

    // The chain is the earlier references followed by the message being answered: "<a> <b>" and
    // "<c>" become "<a> <b> <c>". Blank parts are skipped so that the join adds no stray spaces.
    QStringList references;
    if (!isBlank(thread->references))
        references.append(*thread->references);
    if (!isBlank(thread->lastMessageId))
        references.append(*thread->lastMessageId);

    // Every header value, the ids taken from received mail included, is put
    // on one line by the encoder.
    const QString from = mailboxOf(session.name, accountId);
    QByteArray mime = withMessageId(mimeOf(encodeMimeMessage(body, from, thread->lastMessageId,
                                                             receiptFor(accountId, receiptId), references.join(u' '),
                                                             subject, thread->senderEmail, {}, *m_writeClock)),
                                    messageId);
    const std::optional<QString> threadId = thread->id;
    co_return co_await createDraftRaw(session.accessToken, std::move(mime), threadId);
}

// Looks up a draft by the Message-ID header that createDraft and createReplyDraft can write, not
// by Gmail's own message id as draftIdForMessage does.
QCoro::Task<std::optional<QString>> GmailService::findDraft(QString accountId, QString messageId)
{
    QString bare = ecma::trim(messageId);
    // The search takes the id without its angle brackets: "<abc>" has five characters, and the
    // three from position 1 give "abc".
    if (bare.startsWith(u'<') && bare.endsWith(u'>'))
        bare = bare.mid(1, bare.size() - 2);
    // Reached for a blank id and for "<>". Returning here avoids a search with no id to look for.
    if (bare.isEmpty())
        co_return std::nullopt;
    const GoogleAuthSession session = co_await sessionFor(accountId);
    const GoogleQuery query{{QStringLiteral("q"), {QStringLiteral("rfc822msgid:") + bare}},
                            {QStringLiteral("maxResults"), {QStringLiteral("10")}}};
    const QUrl url = gmailUrl({QStringLiteral("drafts")}, query);
    const HttpResponse response = co_await sendWithToken(session.accessToken, kGET, url);
    ensureSuccess(response, QStringLiteral("find draft"));
    // The first entry with a usable id is taken; one page of at most ten results is read.
    for (const QJsonValue& entry : objectOf(response.body).value(u"drafts").toArray()) {
        const QJsonValue id = entry.toObject().value(u"id");
        if (id.isString() && !id.toString().isEmpty())
            co_return id.toString();
    }
    co_return std::nullopt;
}

// The thread id goes into the upload's metadata to place the reminder in the conversation it is
// about.
QCoro::Task<> GmailService::sendReminder(ReminderRecord record)
{
    const GoogleAuthSession session = co_await sessionFor(record.accountId);
    QByteArray mime = mimeOf(encodeReminderMessage(record));
    const std::optional<QString> threadId = record.threadId;
    co_await sendRaw(session.accessToken, std::move(mime), threadId);
}

// Walks the thread in the order of the answer and looks for a message from someone else after the
// one the reminder refers to. If that message is not in the thread, the result is false.
QCoro::Task<bool> GmailService::hasReceivedReplySince(ReminderRecord record)
{
    // Without a message to count from, "since" has no meaning, so the answer is false and no
    // request is made.
    const QString reference = ecma::trim(record.lastMessageId.value_or(QString()));
    if (reference.isEmpty())
        co_return false;

    const GoogleAuthSession session = co_await sessionFor(record.accountId);
    const GoogleQuery query = replyCheckQuery();
    const QUrl url = gmailUrl({QStringLiteral("threads"), record.threadId}, query);
    const HttpResponse response = co_await sendWithToken(session.accessToken, kGET, url);
    ensureSuccess(response, QStringLiteral("check reminder replies"));

    // Compared in lower case, so that the user's own follow-ups do not count as replies however
    // the address is written.
    const QString own = record.accountId.toLower();
    bool met = false;
    for (const QJsonValue& entry : objectOf(response.body).value(u"messages").toArray()) {
        const QJsonObject payload = entry.toObject().value(u"payload").toObject();
        const QHash<QString, QString> headerMap = GmailMessageParser::headerMap(payload);
        // Checked before the flag is set below, so the reference message cannot count as its own
        // reply. With the reference first, then an own message, then a foreign one, the third
        // returns true.
        if (met) {
            const QString from = GmailMessageParser::parseAddress(headerMap.value(QStringLiteral("from"))).email;
            if (!from.isEmpty() && from.toLower() != own)
                co_return true;
        }
        // Blanks around the id are ignored, but the id itself must match exactly, including case.
        if (ecma::trim(headerMap.value(QStringLiteral("message-id"))) == reference)
            met = true;
    }
    co_return false;
}

// The link is checked before a session is requested, so an unusable one fails without any network
// traffic.
QCoro::Task<> GmailService::sendUnsubscribeEmail(QString accountId, QString mailtoLink)
{
    const QUrl link(mailtoLink, QUrl::TolerantMode);
    if (!link.isValid() || link.scheme().toLower() != u"mailto")
        throw GmailServiceException(QStringLiteral("The unsubscribe email is invalid."));
    // The recipient is the path of a mailto link. It is decoded before the check, so an "@"
    // written as %40 is accepted.
    const QString recipient = ecma::trim(link.path(QUrl::FullyDecoded));
    if (!looksLikeEmail(recipient))
        throw GmailServiceException(QStringLiteral("The unsubscribe recipient is invalid."));

    const GoogleAuthSession session = co_await sessionFor(accountId);
    const std::optional<QString> subjectValue = queryValue(link, u"subject");
    const std::optional<QString> bodyValue = queryValue(link, u"body");
    // A missing subject and one of blanks only both become "unsubscribe", and the body follows the
    // same rule, so neither goes out empty.
    const QString subject = isBlank(subjectValue) ? QStringLiteral("unsubscribe") : ecma::trim(*subjectValue);
    const QString body = isBlank(bodyValue) ? QStringLiteral("unsubscribe") : ecma::trim(*bodyValue);

    QByteArray mime = mimeOf(EmailMessageEncoder::encode(body, accountId, subject, recipient, std::nullopt,
                                                         std::nullopt, std::nullopt, *m_writeClock));
    // The mail starts a conversation of its own; with no thread id its metadata is just {}.
    const std::optional<QString> noThread;
    co_await sendRaw(session.accessToken, std::move(mime), noThread);
}

QCoro::Task<> GmailService::sendInviteReply(QString accountId, MailThreadPtr thread, MailMessagePtr message,
                                            QString answer, QString displayName)
{
    // The later dereference of the invite relies on this test. It also stops an answer that would
    // have no valid organizer address to go to.
    if (!message->invite || !looksLikeEmail(message->invite->organizerEmail))
        throw GmailServiceException(QStringLiteral("This invitation has no organizer to answer."));

    const GoogleAuthSession session = co_await sessionFor(accountId);
    // The last message id and the references tie the answer to the conversation in its headers,
    // while the thread id below does so in Gmail.
    QByteArray mime = mimeOf(EmailMessageEncoder::encodeInviteReply(accountId, thread->lastMessageId, *message->invite,
                                                                    displayName, m_writeClock->now(), answer,
                                                                    thread->references));
    const std::optional<QString> threadId = thread->id;
    co_await sendRaw(session.accessToken, std::move(mime), threadId);
}

QCoro::Task<GmailService::InboxWatch> GmailService::watchInbox(QString accountId, QString topicName)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    JsonWriter w;
    w.beginObject().field(u"topicName", topicName);
    // Together with INCLUDE below, this limits the alerts to changes in the inbox; other labels do
    // not trigger them.
    w.key(u"labelIds").beginArray().value(QStringLiteral("INBOX")).endArray();
    w.field(u"labelFilterBehavior", QStringLiteral("INCLUDE")).endObject();
    const QUrl url = gmailUrl({QStringLiteral("watch")});
    const QByteArray body = w.bytes();
    const HttpResponse response = co_await sendWithToken(session.accessToken, kPOST, url, body);
    ensureSuccess(response, QStringLiteral("start new-mail alerts"));

    const QJsonObject answer = objectOf(response.body);
    InboxWatch watch;
    // The expiry is read as milliseconds, given as text or as a number. A missing, fractional or
    // unrepresentable value leaves expiresAt empty.
    const std::optional<qint64> expiration = integerOf(answer.value(u"expiration"));
    const std::optional<Timestamp> expiresAt = expiration ? Timestamp::fromMillisChecked(*expiration) : std::nullopt;
    // The fallback adds 604,800 seconds, or 7 times 86,400, to the present time, so the watch has
    // an expiry in either case.
    watch.expiresAt = expiresAt ? *expiresAt : m_writeClock->now().addSecs(kDefaultWatchSeconds);
    // Kept as text whichever way it arrives; a missing history id becomes an empty string and does
    // not fail the call.
    watch.historyId = textOf(answer.value(u"historyId"));
    co_return watch;
}
