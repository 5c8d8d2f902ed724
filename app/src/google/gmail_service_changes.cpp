// Thread label changes, sender blocking, filters and labels.

#include "google/gmail_service.h"

#include "models/mail_filter.h"
#include "models/mail_models.h"
#include "platform/app_exception.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// Named, like every other operand of a co_await: GCC 12 rejects a string
// literal there and can destroy a temporary there twice.
const QByteArray kGET = QByteArrayLiteral("GET");
const QByteArray kPOST = QByteArrayLiteral("POST");
const QString kInbox = QStringLiteral("INBOX");
const QString kUnread = QStringLiteral("UNREAD");
const QString kSpam = QStringLiteral("SPAM");
// Stands for the side of a label change that stays empty.
const QStringList kNone;

// Gmail refuses to list more than this many ids in one batchModify.
constexpr qsizetype kBatchSize = 1000;
// One applyFilter call stops asking for further pages past this many ids.
constexpr qsizetype kApplyLimit = 5000;

// Both keys are written even when a list is empty: marking a thread read gives
// {"addLabelIds":[],"removeLabelIds":["UNREAD"]}.
QByteArray labelChangeBody(const QStringList& addLabelIds, const QStringList& removeLabelIds)
{
    JsonWriter w;
    w.beginObject();
    w.key(u"addLabelIds").beginArray();
    for (const QString& id : addLabelIds)
        w.value(id);
    w.endArray();
    w.key(u"removeLabelIds").beginArray();
    for (const QString& id : removeLabelIds)
        w.value(id);
    w.endArray();
    w.endObject();
    return w.bytes();
}

// Fails with a FormatException that names no action, unlike ensureJsonAnswer. Callers check the
// status first, so an error page is reported as a refusal and not as unreadable JSON.
QJsonObject objectOf(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        throw FormatException(QStringLiteral("Gmail returned an answer that is not a JSON object."));
    return doc.object();
}

// A filter that sends the sender's mail to the trash, written by any device.
bool blocks(const QJsonValue& entry, const QString& sender)
{
    if (!entry.isObject())
        return false;
    const QJsonObject filter = entry.toObject();
    const QString from = filter.value(u"criteria").toObject().value(u"from").toString();
    if (from.toLower() != sender)
        return false;
    const QJsonArray added = filter.value(u"action").toObject().value(u"addLabelIds").toArray();
    return added.contains(QJsonValue(QStringLiteral("TRASH")));
}

}  // namespace

// Takes a token instead of an account, so that an operation of several requests looks its session
// up once and passes the same token to each step. The status is left for the caller to judge,
// since some refusals have a meaning of their own there, such as 409 in createLabel.
QCoro::Task<HttpResponse> GmailService::sendWithToken(QString accessToken, QByteArray method, QUrl url,
                                                      std::optional<QByteArray> jsonBody, bool jsonContentType)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = headers(accessToken);
    if (jsonBody || jsonContentType)
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    if (jsonBody)
        request.body = std::move(*jsonBody);
    // Every call of ours goes through here: past it, a service that is gone is not touched.
    const std::weak_ptr<const bool> alive = m_alive;
    HttpResponse response = co_await m_renewal.send(client(), std::move(request));
    ensureAlive(alive);
    co_return response;
}

// The shared end of the label changes on a thread. Additions and removals travel in one request,
// so a move such as Inbox to Spam is not split into two calls of which one could fail.
QCoro::Task<> GmailService::modifyThread(QString accountId, QString threadId, QStringList addLabelIds,
                                         QStringList removeLabelIds)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    const QUrl url = gmailUrl({QStringLiteral("threads"), threadId, QStringLiteral("modify")});
    const QByteArray body = labelChangeBody(addLabelIds, removeLabelIds);
    const HttpResponse response = co_await sendWithToken(session.accessToken, kPOST, url, body);
    // A thread that is gone keeps its 404 so the outbox can tell.
    ensureJsonAnswer(response, QStringLiteral("update email"));
}

QCoro::Task<> GmailService::markRead(QString accountId, QString threadId)
{
    const QStringList remove{kUnread};
    co_await modifyThread(std::move(accountId), std::move(threadId), kNone, remove);
}

QCoro::Task<> GmailService::markUnread(QString accountId, QString threadId)
{
    const QStringList add{kUnread};
    co_await modifyThread(std::move(accountId), std::move(threadId), add, kNone);
}

QCoro::Task<> GmailService::archive(QString accountId, QString threadId)
{
    // Archiving only takes the Inbox label away; an unread thread stays unread.
    const QStringList remove{kInbox};
    co_await modifyThread(std::move(accountId), std::move(threadId), kNone, remove);
}

QCoro::Task<> GmailService::restoreToInbox(QString accountId, QString threadId)
{
    // Only adds the Inbox label. This request does not ask for the removal of others, such as the
    // SPAM label that blockSenderAndReportSpam sets.
    const QStringList add{kInbox};
    co_await modifyThread(std::move(accountId), std::move(threadId), add, kNone);
}

QCoro::Task<> GmailService::modifyLabels(QString accountId, QString threadId, QStringList addLabelIds,
                                         QStringList removeLabelIds)
{
    // Returns before the session is looked up, so an empty change succeeds even for an account
    // that has no stored session.
    if (addLabelIds.isEmpty() && removeLabelIds.isEmpty())
        co_return;
    co_await modifyThread(std::move(accountId), std::move(threadId), std::move(addLabelIds),
                          std::move(removeLabelIds));
}

bool GmailService::looksLikeEmail(const QString& text)
{
    static const QRegularExpression address =
        ecma::regex(QStringLiteral("^[^@\\s<>]+@[^@\\s<>]+\\.[^@\\s<>]+$"));
    // In Qt's regular expressions a dollar sign can also match just before a final line feed, so
    // line breaks are ruled out here and not left to the pattern.
    if (text.contains(u'\r') || text.contains(u'\n'))
        return false;
    return address.match(text).hasMatch();
}

bool GmailService::isScopeRefusal(const QByteArray& body)
{
    // Searches the raw body, so it works whether the words stand in the message or in a reason
    // code. The words alone prove little; createFilter asks only once the status is 403.
    const QString lowered = QString::fromUtf8(body).toLower();
    return lowered.contains(u"insufficient") || lowered.contains(u"scope");
}

QCoro::Task<> GmailService::blockSenderAndReportSpam(QString accountId, QString threadId, QString senderEmail)
{
    // Normalised once for three uses: the address check, the comparison in blocks(), which needs
    // lower case, and the criterion of the new filter.
    const QString sender = ecma::trim(senderEmail).toLower();
    if (!looksLikeEmail(sender))
        throw GmailServiceException(QStringLiteral("The sender address is invalid."));

    const GoogleAuthSession session = co_await sessionFor(accountId);
    const QUrl filtersUrl = gmailUrl({QStringLiteral("settings"), QStringLiteral("filters")});

    // The last argument adds the JSON content type although this GET has no body.
    const HttpResponse listed = co_await sendWithToken(session.accessToken, kGET, filtersUrl, std::nullopt, true);
    if (listed.status == 403) {
        GoogleRefusal refusal = GoogleRefusal::read(listed.status, listed.body);
        // A rate limit that outlasted the client's retries is only a wait.
        if (!refusal.isRateLimit()) {
            const QString text = QStringLiteral("Reconnect this Google account once to enable sender blocking.");
            // Only the wording is replaced; the rest of what was read from Google's answer travels
            // on in the exception.
            refusal.message = text;
            throw GmailServiceException(text, std::move(refusal));
        }
    }
    // A 403 that is a rate limit gets this far and fails here as an ordinary refusal, without the
    // advice to reconnect.
    ensureSuccess(listed, QStringLiteral("check blocked senders"));

    bool blocked = false;
    // An answer without a "filter" member yields an empty array, which means that no filter exists
    // yet.
    for (const QJsonValue& entry : objectOf(listed.body).value(u"filter").toArray()) {
        if (blocks(entry, sender)) {
            blocked = true;
            break;
        }
    }

    if (!blocked) {
        JsonWriter w;
        w.beginObject();
        w.key(u"criteria").beginObject().field(u"from", sender).endObject();
        w.key(u"action").beginObject();
        w.key(u"addLabelIds").beginArray().value(QStringLiteral("TRASH")).endArray();
        w.key(u"removeLabelIds").beginArray().value(QStringLiteral("INBOX")).endArray();
        w.endObject();
        w.endObject();
        const QByteArray body = w.bytes();
        const HttpResponse created = co_await sendWithToken(session.accessToken, kPOST, filtersUrl, body);
        ensureSuccess(created, QStringLiteral("block ") + sender);
    }

    // Only once the filter is in place; a retry then finds it and makes no second one.
    const QStringList add{kSpam};
    const QStringList remove{kInbox};
    co_await modifyThread(std::move(accountId), std::move(threadId), add, remove);
}

QCoro::Task<> GmailService::createFilter(QString accountId, MailFilter filter)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    const QUrl url = gmailUrl({QStringLiteral("settings"), QStringLiteral("filters")});
    const QByteArray body = filter.toGmailJson();
    const HttpResponse response = co_await sendWithToken(session.accessToken, kPOST, url, body);
    // A 400 counts as done only when its text says that the filter exists, which makes repeating
    // the call harmless. Any other 400 falls through to ensureSuccess and is thrown.
    if (response.status == 400 && QString::fromUtf8(response.body).toLower().contains(u"filter already exists"))
        co_return;
    if (response.status == 403 && isScopeRefusal(response.body))
        throw MailFilterPermissionException(accountId);
    ensureSuccess(response, QStringLiteral("create the filter"));
}

QCoro::Task<QSet<QString>> GmailService::applyFilter(QString accountId, MailFilter filter)
{
    // Checked before the session is read, so an incomplete filter sends no search and changes no
    // mail.
    if (!filter.hasCriteria() || !filter.hasAction())
        co_return QSet<QString>();

    const GoogleAuthSession session = co_await sessionFor(accountId);
    QStringList messageIds;
    QSet<QString> threadIds;
    std::optional<QString> pageToken;
    // Collects all ids before changing any message: the search may depend on the very labels that
    // are removed below, and changing them midway could shift later pages.
    do {
        GoogleQuery query{{QStringLiteral("q"), {filter.applyQuery()}},
                          {QStringLiteral("maxResults"), {QStringLiteral("500")}},
                          {QStringLiteral("fields"), {QStringLiteral("messages(id,threadId),nextPageToken")}}};
        if (pageToken)
            query.append({QStringLiteral("pageToken"), {*pageToken}});
        const QUrl url = gmailUrl({QStringLiteral("messages")}, query);
        const HttpResponse response = co_await sendWithToken(session.accessToken, kGET, url);
        ensureSuccess(response, QStringLiteral("find the matching mail"));
        const QJsonObject page = objectOf(response.body);
        for (const QJsonValue& entry : page.value(u"messages").toArray()) {
            const QJsonObject message = entry.toObject();
            const QJsonValue id = message.value(u"id");
            const QJsonValue threadId = message.value(u"threadId");
            // An entry needs both ids, so that each thread reported as changed has at least one
            // message in the batches.
            if (!id.isString() || !threadId.isString())
                continue;
            messageIds.append(id.toString());
            threadIds.insert(threadId.toString());
        }
        const QJsonValue next = page.value(u"nextPageToken");
        // An empty token counts as the end, like a missing one. The limit is tested between pages
        // and does not trim the list: after 4,900 ids one more page is read, which can bring the
        // total to 5,400.
        pageToken = next.isString() && !next.toString().isEmpty() ? std::optional(next.toString()) : std::nullopt;
    } while (pageToken && messageIds.size() < kApplyLimit);

    const QStringList removeLabelIds = filter.removeLabelIds();
    const QUrl batchUrl = gmailUrl({QStringLiteral("messages"), QStringLiteral("batchModify")});
    // With 2,300 ids the batches start at 0, 1000 and 2000, and the last holds 300 because mid()
    // stops at the end of the list. With no ids nothing is sent.
    for (qsizetype start = 0; start < messageIds.size(); start += kBatchSize) {
        JsonWriter w;
        w.beginObject();
        w.key(u"ids").beginArray();
        for (const QString& id : messageIds.mid(start, kBatchSize))
            w.value(id);
        w.endArray();
        w.key(u"removeLabelIds").beginArray();
        for (const QString& id : removeLabelIds)
            w.value(id);
        w.endArray();
        w.endObject();
        const QByteArray body = w.bytes();
        const HttpResponse response = co_await sendWithToken(session.accessToken, kPOST, batchUrl, body);
        // A failure here ends the call with an exception: batches already accepted stay applied,
        // and the caller gets no thread ids for them.
        ensureSuccess(response, QStringLiteral("apply the filter"));
    }
    co_return threadIds;
}

QCoro::Task<MailFolder> GmailService::createLabel(QString accountId, QString name)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    JsonWriter w;
    w.beginObject()
        .field(u"name", name)
        .field(u"labelListVisibility", QStringLiteral("labelShow"))
        .field(u"messageListVisibility", QStringLiteral("show"))
        .endObject();
    const QUrl url = gmailUrl({QStringLiteral("labels")});
    const QByteArray body = w.bytes();
    const HttpResponse response = co_await sendWithToken(session.accessToken, kPOST, url, body);

    if (response.status == 409) {
        // The name is taken: it is the user's own label in other letters, if any.
        const HttpHeaders plain = headers(session.accessToken);
        const QList<MailFolder> folders = co_await loadFolders(plain, QuotaPriority::foreground);
        const QString wanted = name.toLower();
        for (const MailFolder& folder : folders) {
            // System folders are passed over, so a name that clashes only with one of those is not
            // answered with it. When no folder matches, the 409 reaches ensureSuccess below and is
            // thrown.
            if (!folder.system && folder.name.toLower() == wanted)
                co_return folder;
        }
    }
    ensureSuccess(response, QStringLiteral("create label"));

    const QJsonObject label = objectOf(response.body);
    MailFolder folder;
    folder.id = label.value(u"id").toString();
    const QJsonValue answeredName = label.value(u"name");
    // Gmail's own spelling of the name wins; the requested one is used only when the answer holds
    // no name.
    folder.name = answeredName.isString() ? answeredName.toString() : name;
    folder.system = false;
    co_return folder;
}
