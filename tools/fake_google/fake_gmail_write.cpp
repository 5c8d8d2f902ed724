/*
 * Answers the writing half of a Gmail-like HTTP API from in-memory mailboxes: label changes, new
 * labels, filters, drafts and sending. The constructor binds URL patterns to handlers, and each
 * handler first resolves the caller against a list of scopes, then validates the request, and only
 * then changes state. Messages, threads and labels live in the mailbox shared with the server's
 * gmail() object, while drafts and filters are kept here per account email. A draft is only a pair
 * of ids pointing at a mailbox message labelled DRAFT, so draft handlers have to keep both sides
 * in step. Sends and draft saves share one parser that accepts JSON, simple upload and multipart
 * upload bodies.
 */
#include "fake_gmail_write.h"

#include "fake_gmail.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

QString str(const char* text) { return QString::fromUtf8(text); }

const QString kScopePrefix = QStringLiteral("https://www.googleapis.com/auth/");

FakeResponse badRequest(const QString& message)
{
    return FakeResponse::googleError(400, message, str("INVALID_ARGUMENT"), str("invalidArgument"));
}

// Reads a JSON array of strings. A missing member or a value that is not an array gives an empty
// list, so callers can treat an absent "addLabelIds" as nothing to add. An element that is not a
// string becomes an empty string rather than being skipped.
QStringList textsOf(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& v : value.toArray())
        out.append(v.toString());
    return out;
}

// The unknown label among `ids`, or empty when all exist.
QString unknownLabel(FakeGmail::Mailbox& box, const QStringList& ids)
{
    for (const QString& id : ids) {
        if (!box.label(id))
            return id;
    }
    return {};
}

// Adds before it removes, so a label named in both lists ends up absent. An id already present is
// not added twice, which keeps labelIds free of duplicates. touch() runs even when the label set
// comes out unchanged. Callers check the ids with unknownLabel() or pass fixed system labels.
void changeLabels(FakeGmail::Mailbox& box, FakeGmail::Message& message, const QStringList& add,
                  const QStringList& remove)
{
    for (const QString& id : add) {
        if (!message.labelIds.contains(id))
            message.labelIds.append(id);
    }
    for (const QString& id : remove)
        message.labelIds.removeAll(id);
    box.touch(message);
}

// Gmail takes "raw" as base64url, padded or not.
std::optional<QByteArray> decodeRaw(const QJsonValue& raw)
{
    if (!raw.isString() || raw.toString().isEmpty())
        return std::nullopt;
    QByteArray text = raw.toString().toLatin1();
    // Pads to a multiple of four, so unpadded input decodes like padded input: 6 characters get
    // "==" and 8 characters get nothing.
    while (text.size() % 4 != 0)
        text.append('=');
    // Without AbortOnBase64DecodingErrors Qt skips characters outside the alphabet and returns
    // whatever is left, so a damaged "raw" would be stored as a damaged message instead of being
    // refused.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding
                                                                  | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

FakeResponse missingRaw()
{
    return badRequest(str("'raw' RFC822 payload message string or uploading message via /upload/* URL required"));
}

// The most an upload URI of send and drafts takes ("Maximum file size: 35MB").
constexpr qsizetype kUploadLimit = 35 * 1024 * 1024;

// Compares only the start of the type, ignoring case and outer blanks, so "Message/RFC822;
// charset=utf-8" passes and "text/plain" does not.
bool isMessageMedia(const QByteArray& contentType)
{
    return contentType.trimmed().toLower().startsWith("message/");
}

FakeResponse unsupportedMedia(const QByteArray& contentType)
{
    return badRequest(str("Media type '") + QString::fromLatin1(contentType)
                      + str("' is not supported. Valid media types: [message/*]"));
}

// The message of a send or draft request and its metadata (a Message for a
// send, a Draft for the drafts). On the metadata URI the message is the
// base64url "raw" in the JSON body; on the upload URI it is the media of a
// multipart upload (a JSON part, then a message/* part) or of a simple
// upload (uploadType=media, the message alone).
struct Submission
{
    QJsonObject metadata;
    QByteArray mime;
    // When this is set the caller must return it and ignore the other two fields, which may be
    // partly filled. When it is unset, mime is not empty on the upload URI.
    std::optional<FakeResponse> refusal;
};

// The draft flag matters only on the metadata URI, where a draft wraps its message in a "message"
// member and a send has "raw" at the top level. The metadata is handed back whole in either case,
// so the caller looks up threadId at the depth that fits its own request.
Submission submissionOf(const FakeRequest& request, bool draft)
{
    Submission s;
    if (!request.path.startsWith(str("/upload/"))) {
        s.metadata = request.jsonBody();
        const QJsonObject message = draft ? s.metadata.value(str("message")).toObject() : s.metadata;
        const std::optional<QByteArray> raw = decodeRaw(message.value(str("raw")));
        if (raw)
            s.mime = *raw;
        else
            s.refusal = missingRaw();
        return s;
    }
    // The limit applies to the whole request body, so in a multipart upload the boundaries, part
    // headers and JSON count towards it too. A body of exactly kUploadLimit bytes is accepted.
    if (request.body.size() > kUploadLimit) {
        s.refusal = FakeResponse::entityTooLarge();
        return s;
    }
    const QString uploadType = request.queryValue(str("uploadType"));
    // A simple upload has no place for JSON, so metadata stays empty and the caller finds no
    // threadId in it.
    if (uploadType == u"media") {
        if (!isMessageMedia(request.header("Content-Type")))
            s.refusal = unsupportedMedia(request.header("Content-Type"));
        s.mime = request.body;
    } else if (uploadType == u"multipart") {
        const QList<FakePart> parts = request.relatedParts();
        // Exactly two parts are needed because they are told apart by position: the JSON first,
        // the message second.
        if (parts.size() != 2) {
            s.refusal = badRequest(str("Bad multipart upload: a metadata part and a media part are required."));
            return s;
        }
        QJsonParseError error{};
        const QJsonDocument metadata = QJsonDocument::fromJson(parts[0].body, &error);
        // The type, the parse result and the top-level shape are all checked, since a JSON array
        // or a bare value parses without error but has no members to read.
        if (!parts[0].header("Content-Type").trimmed().toLower().startsWith("application/json")
            || error.error != QJsonParseError::NoError || !metadata.isObject()) {
            s.refusal = badRequest(str("Bad multipart upload: the metadata part is not a JSON object."));
            return s;
        }
        if (!isMessageMedia(parts[1].header("Content-Type"))) {
            s.refusal = unsupportedMedia(parts[1].header("Content-Type"));
            return s;
        }
        s.metadata = metadata.object();
        s.mime = parts[1].body;
    } else {
        s.refusal = badRequest(str("Invalid uploadType: ") + uploadType);
        return s;
    }
    // Covers both upload kinds. A refusal already set for a wrong media type is kept, so an empty
    // body with the wrong type reports the type and not the missing message.
    if (s.mime.isEmpty() && !s.refusal)
        s.refusal = missingRaw();
    return s;
}

// Removes a message together with its place in its thread, and drops the thread once no message is
// left, so that no empty thread stays in the mailbox. An unknown id does nothing. The caller must
// deal with any draft that still points at the message.
void removeMessage(FakeGmail::Mailbox& box, const QString& messageId)
{
    const auto it = box.messages.find(messageId);
    if (it == box.messages.end())
        return;
    // Copied before the erase, because the string belongs to the map entry that is about to be
    // destroyed.
    const QString threadId = it->second.threadId;
    box.messages.erase(it);
    if (FakeGmail::Thread* thread = box.thread(threadId)) {
        thread->messageIds.removeAll(messageId);
        if (thread->messageIds.isEmpty())
            box.threads.erase(threadId);
    }
}

// The short form that write calls answer with: the ids and the current labels, without headers or
// body. Build it after the label changes so that it shows the new state.
QJsonObject minimalMessage(const FakeGmail::Message& message)
{
    QJsonArray labels;
    for (const QString& l : message.labelIds)
        labels.append(l);
    return QJsonObject{{str("id"), message.id}, {str("threadId"), message.threadId}, {str("labelIds"), labels}};
}

}  // namespace

QJsonObject FakeGmailWrite::Filter::toJson() const
{
    return QJsonObject{{str("id"), id}, {str("criteria"), criteria}, {str("action"), action}};
}

// The handlers capture this, so the object must stay at the same address for as long as the server
// can dispatch to these routes.
FakeGmailWrite::FakeGmailWrite(FakeGoogleServer& server) : m_server(server)
{
    // The user is the first capture and a thread or draft id the second, which is why handlers
    // read request.arg(2). They take the mailbox from the resolved caller and not from the user in
    // the path.
    const QString user = str("/gmail/v1/users/([^/]+)");
    // Send and the draft writes have an upload URI too, the same method under "/upload".
    const QString either = str("(?:/upload)?") + user;
    server.addRoute(str("gmail.users.threads.modify"), "POST", user + str("/threads/([^/]+)/modify"),
                    [this](FakeRequest& r) { return modifyThread(r); });
    server.addRoute(str("gmail.users.messages.batchModify"), "POST", user + str("/messages/batchModify"),
                    [this](FakeRequest& r) { return batchModify(r); });
    server.addRoute(str("gmail.users.messages.send"), "POST", either + str("/messages/send"),
                    [this](FakeRequest& r) { return sendMessage(r); });
    server.addRoute(str("gmail.users.labels.create"), "POST", user + str("/labels"),
                    [this](FakeRequest& r) { return createLabel(r); });
    server.addRoute(str("gmail.users.settings.filters.list"), "GET", user + str("/settings/filters"),
                    [this](FakeRequest& r) { return listFilters(r); });
    server.addRoute(str("gmail.users.settings.filters.create"), "POST", user + str("/settings/filters"),
                    [this](FakeRequest& r) { return createFilter(r); });
    server.addRoute(str("gmail.users.drafts.list"), "GET", user + str("/drafts"),
                    [this](FakeRequest& r) { return listDrafts(r); });
    server.addRoute(str("gmail.users.drafts.create"), "POST", either + str("/drafts"),
                    [this](FakeRequest& r) { return createDraft(r); });
    server.addRoute(str("gmail.users.drafts.send"), "POST", user + str("/drafts/send"),
                    [this](FakeRequest& r) { return sendDraft(r); });
    server.addRoute(str("gmail.users.drafts.get"), "GET", user + str("/drafts/([^/]+)"),
                    [this](FakeRequest& r) { return getDraft(r); });
    server.addRoute(str("gmail.users.drafts.update"), "PUT", either + str("/drafts/([^/]+)"),
                    [this](FakeRequest& r) { return updateDraft(r); });
    server.addRoute(str("gmail.users.drafts.delete"), "DELETE", user + str("/drafts/([^/]+)"),
                    [this](FakeRequest& r) { return deleteDraft(r); });
}

QStringList FakeGmailWrite::composeScopes()
{
    return FakeGmail::modifyScopes() << kScopePrefix + str("gmail.compose");
}

QStringList FakeGmailWrite::filterReadScopes()
{
    return FakeGmail::modifyScopes() << kScopePrefix + str("gmail.readonly") << kScopePrefix + str("gmail.settings.basic");
}

// Narrower than filterReadScopes(): neither gmail.readonly nor the modify scopes are added here,
// so listing and creating filters ask for different grants.
QStringList FakeGmailWrite::filterWriteScopes() { return {kScopePrefix + str("gmail.settings.basic")}; }

// Uses find() so that asking about an unknown account creates no entry for it. The pointer leads
// into the stored list and can dangle once a draft is added to or erased from that account.
const FakeGmailWrite::Draft* FakeGmailWrite::draft(const QString& email, const QString& id) const
{
    const auto it = m_drafts.find(email);
    if (it == m_drafts.end())
        return nullptr;
    for (const Draft& d : it->second) {
        if (d.id == id)
            return &d;
    }
    return nullptr;
}

// Stores a filter without checking it; createFilter() does the checks for requests. The reference
// is good only until the next filter is added for the same account, since the vector may then
// reallocate.
FakeGmailWrite::Filter& FakeGmailWrite::addFilter(const QString& email, const QJsonObject& criteria,
                                                  const QJsonObject& action)
{
    Filter f;
    // The counter is shared by all accounts and padded to ten digits: when it reaches 7 the id is
    // "ANe1Bm0000000007".
    f.id = str("ANe1Bm") + QString::number(++m_nextFilter).rightJustified(10, u'0');
    f.criteria = criteria;
    f.action = action;
    std::vector<Filter>& list = m_filters[email];
    list.push_back(f);
    return list.back();
}

// -------------------------------------------------------------- label changes

FakeResponse FakeGmailWrite::modifyThread(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, FakeGmail::modifyScopes());
    if (!c)
        return c.error;
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    FakeGmail::Thread* thread = box.thread(request.arg(2));
    if (!thread)
        return FakeGmail::notFound();
    const QJsonObject body = request.jsonBody();
    const QStringList add = textsOf(body.value(str("addLabelIds")));
    const QStringList remove = textsOf(body.value(str("removeLabelIds")));
    // Both lists are checked before the first message is touched, so one bad label leaves the
    // entire thread as it was.
    const QString unknown = unknownLabel(box, add + remove);
    if (!unknown.isEmpty())
        return badRequest(str("Invalid label: ") + unknown);
    QJsonArray messages;
    for (const QString& id : thread->messageIds) {
        if (FakeGmail::Message* message = box.message(id)) {
            changeLabels(box, *message, add, remove);
            messages.append(minimalMessage(*message));
        }
    }
    return FakeResponse::json(QJsonObject{{str("id"), thread->id}, {str("messages"), messages}});
}

FakeResponse FakeGmailWrite::batchModify(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, FakeGmail::modifyScopes());
    if (!c)
        return c.error;
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    const QJsonObject body = request.jsonBody();
    const QStringList ids = textsOf(body.value(str("ids")));
    if (ids.isEmpty())
        return badRequest(str("No message ids specified."));
    // 1000 ids pass and 1001 are refused before anything changes.
    if (ids.size() > 1000)
        return badRequest(str("Too many messages in one request: at most 1000 ids."));
    const QStringList add = textsOf(body.value(str("addLabelIds")));
    const QStringList remove = textsOf(body.value(str("removeLabelIds")));
    const QString unknown = unknownLabel(box, add + remove);
    if (!unknown.isEmpty())
        return badRequest(str("Invalid label: ") + unknown);
    // Ids that are not in the mailbox are passed over and the call still succeeds. An id given
    // twice ends with the same labels as if given once.
    for (const QString& id : ids) {
        if (FakeGmail::Message* message = box.message(id))
            changeLabels(box, *message, add, remove);
    }
    return FakeResponse::empty(204);
}

FakeResponse FakeGmailWrite::createLabel(FakeRequest& request)
{
    const FakeGoogleServer::Caller c =
        m_server.gmail().caller(request, FakeGmail::modifyScopes() << kScopePrefix + str("gmail.labels"));
    if (!c)
        return c.error;
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    const QJsonObject body = request.jsonBody();
    const QString name = body.value(str("name")).toString().trimmed();
    if (name.isEmpty())
        return badRequest(str("Invalid label name"));
    // Names clash regardless of case, after trimming, so " work " is refused when "Work" exists.
    // The loop covers all labels in the box, whatever their kind.
    for (const FakeGmail::Label& existing : box.labels) {
        if (existing.name.compare(name, Qt::CaseInsensitive) == 0)
            return FakeResponse::googleError(409, str("Label name exists or conflicts"), str("ALREADY_EXISTS"),
                                             str("duplicate"));
    }
    // The label is created first and then adjusted through the reference, so a visibility left out
    // of the request keeps the value addLabel() gave it.
    FakeGmail::Label& label = m_server.gmail().addLabel(c.account->email, name);
    if (body.contains(str("labelListVisibility")))
        label.labelListVisibility = body.value(str("labelListVisibility")).toString();
    if (body.contains(str("messageListVisibility")))
        label.messageListVisibility = body.value(str("messageListVisibility")).toString();
    return FakeResponse::json(FakeGmail::labelJson(box, label, false));
}

// -------------------------------------------------------------------- filters

FakeResponse FakeGmailWrite::listFilters(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, filterReadScopes());
    if (!c)
        return c.error;
    QJsonArray list;
    for (const Filter& f : filters(c.account->email))
        list.append(f.toJson());
    // Gmail leaves the member out when there is no filter.
    return FakeResponse::json(list.isEmpty() ? QJsonObject() : QJsonObject{{str("filter"), list}});
}

FakeResponse FakeGmailWrite::createFilter(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, filterWriteScopes());
    if (!c)
        return c.error;
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    const QJsonObject body = request.jsonBody();
    const QJsonObject criteria = body.value(str("criteria")).toObject();
    const QJsonObject action = body.value(str("action")).toObject();
    if (criteria.isEmpty())
        return badRequest(str("Filter doesn't have any criteria"));
    // Forwarding alone is enough of an action, so a filter without label changes is accepted if
    // "forward" is present.
    if (textsOf(action.value(str("addLabelIds"))).isEmpty() && textsOf(action.value(str("removeLabelIds"))).isEmpty()
        && !action.contains(str("forward")))
        return badRequest(str("Filter doesn't have any actions"));
    const QString unknown =
        unknownLabel(box, textsOf(action.value(str("addLabelIds"))) + textsOf(action.value(str("removeLabelIds"))));
    if (!unknown.isEmpty())
        return badRequest(str("Invalid label ") + unknown + str(" in AddLabelIds"));
    // QJsonObject equality ignores the order of members but not the order inside arrays, so the
    // same two label ids listed the other way round make a different filter. Unlike a duplicate
    // label, which gets 409, a duplicate filter gets 400.
    for (const Filter& f : filters(c.account->email)) {
        if (f.criteria == criteria && f.action == action)
            return FakeResponse::googleError(400, str("Filter already exists"), str("FAILED_PRECONDITION"),
                                             str("failedPrecondition"));
    }
    return FakeResponse::json(addFilter(c.account->email, criteria, action).toJson());
}

// --------------------------------------------------------- drafts and sending

FakeResponse FakeGmailWrite::sendMessage(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(
        request, composeScopes() << kScopePrefix + str("gmail.send"));
    if (!c)
        return c.error;
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    const Submission sent = submissionOf(request, false);
    if (sent.refusal)
        return *sent.refusal;
    FakeGmail::NewMessage options;
    // For a send the metadata is the message itself, so threadId sits at the top level. The drafts
    // look one level deeper, under "message".
    options.threadId = sent.metadata.value(str("threadId")).toString();
    // An unknown thread is refused before addMessage() runs, so a failed send leaves nothing in
    // the mailbox.
    if (!options.threadId.isEmpty() && !box.thread(options.threadId))
        return FakeGmail::notFound();
    options.onlyReplies = true;
    options.labelIds = {str("SENT")};
    const QString id = m_server.gmail().addMessage(c.account->email, sent.mime, options);
    return FakeResponse::json(minimalMessage(*box.message(id)));
}

FakeResponse FakeGmailWrite::listDrafts(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, composeScopes() << FakeGmail::readScopes());
    if (!c)
        return c.error;
    const FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    // A copy on purpose: the search below erases from it, and the account's stored drafts must not
    // shrink because someone searched them.
    std::vector<Draft> all = drafts(c.account->email);
    if (request.hasQueryItem(str("q"))) {
        // Only drafts whose message matches the search.
        const QStringList hits = m_server.gmail().findMessages(box, request.queryValue(str("q")), {}, true);
        std::erase_if(all, [&](const Draft& d) { return !hits.contains(d.messageId); });
    }
    bool ok = true;
    // Without maxResults a page holds 100 drafts. Zero, negative or unreadable values also give
    // 100, and 900 is cut to 500.
    qsizetype size = request.hasQueryItem(str("maxResults")) ? request.queryValue(str("maxResults")).toLongLong(&ok) : 100;
    if (!ok || size <= 0)
        size = 100;
    size = std::min<qsizetype>(size, 500);
    qsizetype offset = 0;
    if (request.hasQueryItem(str("pageToken"))) {
        // The page token is simply the decimal offset of the next draft in the filtered list. With
        // 250 drafts and the default size the tokens are "100" and "200", and the third page holds
        // 50 and carries no token. An offset equal to the list size is accepted and gives an empty
        // page.
        offset = request.queryValue(str("pageToken")).toLongLong(&ok);
        if (!ok || offset < 0 || offset > qsizetype(all.size()))
            return badRequest(str("Invalid pageToken"));
    }
    QJsonArray list;
    for (qsizetype i = offset; i < qsizetype(all.size()) && i < offset + size; ++i) {
        const auto it = box.messages.find(all[size_t(i)].messageId);
        const QString threadId = it != box.messages.end() ? it->second.threadId : QString();
        list.append(QJsonObject{{str("id"), all[size_t(i)].id},
                                {str("message"), QJsonObject{{str("id"), all[size_t(i)].messageId},
                                                             {str("threadId"), threadId}}}});
    }
    QJsonObject json;
    if (!list.isEmpty())
        json.insert(str("drafts"), list);
    if (offset + size < qsizetype(all.size()))
        json.insert(str("nextPageToken"), QString::number(offset + size));
    // Counts the drafts left after the search, not just those on this page.
    json.insert(str("resultSizeEstimate"), int(all.size()));
    return FakeGmail::answer(request, json);
}

FakeResponse FakeGmailWrite::createDraft(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, composeScopes());
    if (!c)
        return c.error;
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    const Submission saved = submissionOf(request, true);
    if (saved.refusal)
        return *saved.refusal;
    FakeGmail::NewMessage options;
    options.threadId = saved.metadata.value(str("message")).toObject().value(str("threadId")).toString();
    if (!options.threadId.isEmpty() && !box.thread(options.threadId))
        return FakeGmail::notFound();
    options.onlyReplies = true;
    options.labelIds = {str("DRAFT")};
    const QString messageId = m_server.gmail().addMessage(c.account->email, saved.mime, options);
    // The LL suffix makes the sum 64-bit, which the base needs. A counter that becomes 1 gives
    // "r5000000000000000001". This id belongs to the draft and is separate from the message id,
    // which changes when the draft is updated.
    Draft d{str("r") + QString::number(5000000000000000000LL + ++m_nextDraft), messageId};
    drafts(c.account->email).push_back(d);
    return FakeResponse::json(
        QJsonObject{{str("id"), d.id}, {str("message"), minimalMessage(*box.message(messageId))}});
}

FakeResponse FakeGmailWrite::getDraft(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, composeScopes() << FakeGmail::readScopes());
    if (!c)
        return c.error;
    const Draft* d = draft(c.account->email, request.arg(2));
    if (!d)
        return FakeGmail::notFound();
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    // A draft stores only the message id, so the content is looked up at each request, and a draft
    // whose message has gone is answered as not found.
    const FakeGmail::Message* message = box.message(d->messageId);
    if (!message)
        return FakeGmail::notFound();
    const QString format = request.hasQueryItem(str("format")) ? request.queryValue(str("format")) : str("full");
    return FakeGmail::answer(request, QJsonObject{{str("id"), d->id},
                                                  {str("message"), m_server.gmail().messageJson(box, *message, format)}});
}

FakeResponse FakeGmailWrite::updateDraft(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, composeScopes());
    if (!c)
        return c.error;
    std::vector<Draft>& list = drafts(c.account->email);
    // The iterator is used again after the message has been replaced, so nothing in between may
    // add to or erase from this list.
    const auto it = std::find_if(list.begin(), list.end(), [&](const Draft& d) { return d.id == request.arg(2); });
    if (it == list.end())
        return FakeGmail::notFound();
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    const Submission saved = submissionOf(request, true);
    if (saved.refusal)
        return *saved.refusal;
    FakeGmail::NewMessage options;
    // The thread comes only from this request; the thread of the old message is not carried over
    // when threadId is left out.
    options.threadId = saved.metadata.value(str("message")).toObject().value(str("threadId")).toString();
    if (!options.threadId.isEmpty() && !box.thread(options.threadId))
        return FakeGmail::notFound();
    options.onlyReplies = true;
    options.labelIds = {str("DRAFT")};
    // Comes after every refusal, so a rejected update leaves the old message in place. The message
    // is replaced, not edited: the draft keeps its own id and takes the message id that
    // addMessage() returns.
    removeMessage(box, it->messageId);
    it->messageId = m_server.gmail().addMessage(c.account->email, saved.mime, options);
    return FakeResponse::json(
        QJsonObject{{str("id"), it->id}, {str("message"), minimalMessage(*box.message(it->messageId))}});
}

FakeResponse FakeGmailWrite::deleteDraft(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, composeScopes());
    if (!c)
        return c.error;
    std::vector<Draft>& list = drafts(c.account->email);
    const auto it = std::find_if(list.begin(), list.end(), [&](const Draft& d) { return d.id == request.arg(2); });
    if (it == list.end())
        return FakeGmail::notFound();
    // The message goes first because its id is read through the iterator, which the erase below
    // makes invalid.
    removeMessage(m_server.gmail().mailbox(c.account->email), it->messageId);
    list.erase(it);
    return FakeResponse::empty(204);
}

FakeResponse FakeGmailWrite::sendDraft(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.gmail().caller(request, composeScopes());
    if (!c)
        return c.error;
    // Only the draft id is read; the content sent is what was last saved.
    const QString id = request.jsonBody().value(str("id")).toString();
    if (id.isEmpty())
        return badRequest(str("Invalid draft id"));
    std::vector<Draft>& list = drafts(c.account->email);
    const auto it = std::find_if(list.begin(), list.end(), [&](const Draft& d) { return d.id == id; });
    // Gmail forgets a draft once it is sent.
    if (it == list.end())
        return FakeGmail::notFound();
    FakeGmail::Mailbox& box = m_server.gmail().mailbox(c.account->email);
    // Looked up before the erase, since afterwards the iterator can no longer supply the message
    // id. The pointer leads into the mailbox, so removing the draft entry does not affect it.
    FakeGmail::Message* message = box.message(it->messageId);
    list.erase(it);
    if (!message)
        return FakeGmail::notFound();
    // Sending relabels the existing message instead of adding one, so its id and thread stay the
    // same: labels DRAFT and STARRED would become STARRED and SENT.
    changeLabels(box, *message, {str("SENT")}, {str("DRAFT")});
    return FakeResponse::json(minimalMessage(*message));
}
