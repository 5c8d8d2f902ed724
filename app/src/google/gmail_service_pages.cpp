/*
 * Reads a mailbox from Gmail: labels, pages of threads, single threads, search results and the
 * Inbox data used for triage. A page begins as a listing of thread ids with their history ids;
 * each id then goes through loadThread, which tries the parsed copy in memory, then the stored
 * body, then the network. Decoding of thread bodies runs on a worker, while parsedThreads and the
 * thread store are used from the service's coroutines. The service may be destroyed while a
 * coroutine is suspended, so code that returns to it afterwards relies on ensureAlive having
 * passed since that suspension.
 */
#include "gmail_service.h"

#include "platform/app_exception.h"
#include "platform/app_paths.h"
#include "platform/ecma_regex.h"
#include "platform/number_conversions.h"
#include "platform/workers.h"
#include "content/email_body_cleaner.h"
#include "content/gmail_message_parser.h"
#include "content/parse_unsubscribe_info.h"
#include "storage/thread_store.h"
#include "theme/mail_colors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <vector>

namespace {

// Threads of one page loaded at the same time.
constexpr int kBatchSize = 6;
constexpr int kAccountPageSize = 25;
constexpr int kSearchPageSize = 10;
// Work longer than this gives the event loop a turn before going on.
constexpr qint64 kPageSliceNs = 3'000'000;
// Used while stored threads are parsed. Like the page slice it is measured in elapsed time since
// the last turn, so time spent waiting for a worker counts too.
constexpr qint64 kStoredSliceNs = 4'000'000;

// Serves both as the label filter in requests and as the folder loadAccount falls back to when the
// wanted one no longer exists.
const QString kInbox = QStringLiteral("INBOX");

// Lets the event loop run everything already waiting (input, paint, other
// replies) and resumes after it, like a zero-delay timer.
struct EventLoopTurn
{
    // Without an application object there is no event loop to post to, so the coroutine goes
    // straight on instead of suspending with nobody to resume it.
    bool await_ready() const noexcept { return QCoreApplication::instance() == nullptr; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // The queued connection matters: a direct call would resume the coroutine inside
        // await_suspend and the events already waiting would get no turn.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Returns the top-level object or throws FormatException. An empty body fails as invalid JSON,
// while a valid `[]` fails as an unexpected shape, so the message tells the two apart.
QJsonObject decodeObject(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatException(QStringLiteral("Gmail sent a reply that is not JSON: ") + error.errorString());
    if (!doc.isObject())
        throw FormatException(QStringLiteral("Gmail sent a reply of an unexpected shape."));
    return doc.object();
}

// Keeps a missing or wrongly typed field apart from an empty one: `"historyId": ""` gives an empty
// string, `"historyId": 12` gives nullopt.
std::optional<QString> optionalText(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// The headers that a first display and a search need.
QStringList pageMetadataHeaders()
{
    // The 13 names grow to 16 on the way out, since Cc gains one other spelling and Message-ID
    // two. A header the parser reads has to be named here, or a metadata reply will not carry it.
    return GmailService::metadataHeaderNames({QStringLiteral("From"),
            QStringLiteral("To"),
            QStringLiteral("Cc"),
            QStringLiteral("Subject"),
            QStringLiteral("Date"),
            QStringLiteral("Message-ID"),
            QStringLiteral("References"),
            QStringLiteral("List-Unsubscribe"),
            QStringLiteral("List-Unsubscribe-Post"),
            QStringLiteral("Authentication-Results"),
            QStringLiteral("X-Mirl-Mail-Reminder"),
            QStringLiteral("X-Vesk-Mail-Reminder"),
            QStringLiteral("X-Mirl-Mail-Receipt")});
}

QStringList triageMetadataHeaders()
{
    // These are the headers item() works from. DKIM-Signature and Authentication-Results are there
    // for parseUnsubscribeInfo; dropping either would leave it with empty lists.
    return GmailService::metadataHeaderNames({QStringLiteral("From"),
            QStringLiteral("Subject"),
            QStringLiteral("Date"),
            QStringLiteral("List-Id"),
            QStringLiteral("List-Unsubscribe"),
            QStringLiteral("List-Unsubscribe-Post"),
            QStringLiteral("Authentication-Results"),
            QStringLiteral("DKIM-Signature")});
}

// Gmail leaves Spam and Trash out of a search unless asked.
bool searchesSpamOrTrash(const QString& query)
{
    // The word boundaries let `in:spam` and `LABEL:Trash` match but not `in:spammer`. A negated
    // `-in:spam` matches too; that only widens the search, and the query's own minus still leaves
    // Spam out.
    static const QRegularExpression re =
        ecma::regex(QStringLiteral("\\b(?:in|label):(?:spam|trash|anywhere)\\b"), ecma::IgnoreCase);
    return re.match(query).hasMatch();
}

// The first character of `text` (a whole surrogate pair when it is one).
QString firstCharacter(const QString& text)
{
    if (text.isEmpty())
        return {};
    // QString counts UTF-16 units, so an emoji needs two of them, while a lone high surrogate at
    // the end of the text is taken as one.
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

// The path segments and query of one request. Built here, outside the
// coroutines: GCC 12 destroys braced lists and temporaries in coroutine
// bodies more than once.
struct Request
{
    QStringList segments;
    // Each key holds a list of values, which is how metadataHeaders carries many header names
    // under one key.
    GoogleQuery query;
};

Request profileRequest() { return {{QStringLiteral("profile")}, {}}; }

Request labelsRequest() { return {{QStringLiteral("labels")}, {}}; }

// A search takes the place of the folder filter: once `search` is set, even to an empty string,
// folderId plays no part in the request.
Request threadListRequest(int pageSize, const std::optional<QString>& pageToken, const QString& folderId,
                          const std::optional<QString>& search, const QString& allMailId)
{
    Request r{{QStringLiteral("threads")}, {{QStringLiteral("maxResults"), {QString::number(pageSize)}}}};
    if (pageToken)
        r.query.append({QStringLiteral("pageToken"), {*pageToken}});
    if (!search) {
        // All Mail is an id made up by this service, not a Gmail label, so it cannot be sent as
        // labelIds. It is expressed as a query for everything outside Spam and Trash.
        if (folderId == allMailId)
            r.query.append({QStringLiteral("q"), {QStringLiteral("-in:spam -in:trash")}});
        else
            r.query.append({QStringLiteral("labelIds"), {folderId}});
    } else {
        r.query.append({QStringLiteral("q"), {*search}});
        if (searchesSpamOrTrash(*search))
            r.query.append({QStringLiteral("includeSpamTrash"), {QStringLiteral("true")}});
    }
    return r;
}

// The folder's threads with a calendar file (an invitation's .ics), from
// before `olderThan` when given: Gmail's search, within the folder.
Request invitationListRequest(int pageSize, const QString& folderId, const std::optional<Timestamp>& olderThan,
                              const QString& allMailId)
{
    QString q = QStringLiteral("filename:ics");
    // secsSinceEpoch drops the fraction of a second, so one is added: a thread dated 1000.7 s
    // gives `before:1001`, which still takes in mail from that last second.
    if (olderThan)
        q += QStringLiteral(" before:") + QString::number(olderThan->secsSinceEpoch() + 1);
    Request r{{QStringLiteral("threads")}, {{QStringLiteral("maxResults"), {QString::number(pageSize)}}}};
    // The exclusions are joined to the file search in one string, because q is sent as a single
    // parameter further down.
    if (folderId == allMailId)
        q = QStringLiteral("-in:spam -in:trash ") + q;
    else
        r.query.append({QStringLiteral("labelIds"), {folderId}});
    r.query.append({QStringLiteral("q"), {q}});
    return r;
}

Request threadRequest(const QString& threadId, bool headersOnly)
{
    Request r{{QStringLiteral("threads"), threadId}, {}};
    // The metadata format brings the named headers without the bodies, which keeps a list page
    // small. The full format needs no header names, as it returns them all.
    if (headersOnly)
        r.query = {{QStringLiteral("format"), {QStringLiteral("metadata")}},
                   {QStringLiteral("metadataHeaders"), pageMetadataHeaders()}};
    else
        r.query = {{QStringLiteral("format"), {QStringLiteral("full")}}};
    return r;
}

Request inboxListRequest(const std::optional<QString>& pageToken)
{
    // The fields filter trims each entry to the two ids inboxPage reads. nextPageToken has to stay
    // in the filter, or the listing would look finished after its first 500 messages.
    Request r{{QStringLiteral("messages")},
              {{QStringLiteral("labelIds"), {kInbox}},
               {QStringLiteral("maxResults"), {QStringLiteral("500")}},
               {QStringLiteral("fields"), {QStringLiteral("messages(id,threadId),nextPageToken")}}}};
    if (pageToken)
        r.query.append({QStringLiteral("pageToken"), {*pageToken}});
    return r;
}

Request messageMetadataRequest(const QString& messageId)
{
    return {{QStringLiteral("messages"), messageId},
            {{QStringLiteral("format"), {QStringLiteral("metadata")}},
             {QStringLiteral("metadataHeaders"), triageMetadataHeaders()}}};
}

Request inboxCountRequest()
{
    // Asks for one label and one number of it, so the count costs a tiny reply instead of a walk
    // through the message list.
    return {{QStringLiteral("labels"), kInbox}, {{QStringLiteral("fields"), {QStringLiteral("threadsTotal")}}}};
}

// One thread body decoded and parsed, with the history id it states.
struct ParsedBody
{
    MailThreadPtr thread;
    // Empty when the body states no history id. loadThread then does not store the body, since it
    // could never be matched against a listing.
    std::optional<QString> historyId;
    QList<GmailMessageParser::TextFile> textFiles;  // bodies still to fetch
};

// Decoding and parsing run on a worker: one long designed mail costs more
// than a frame, and the page must not hold the UI thread that long. Only
// plain values cross; the palette and the time are read here, on the UI thread.
QCoro::Task<ParsedBody> parseInBackground(QString threadId, QString account, QByteArray body, QString storedBody,
                                          const Clock& clock)
{
    const GmailMessageParser::TagColors colors = GmailMessageParser::TagColors::current();
    const Timestamp now = clock.now();
    // The job owns everything it uses through moves and copies. It runs on another thread, where a
    // reference to the caller's strings or to the clock could outlive what it points to.
    auto job = [threadId = std::move(threadId), account = std::move(account), body = std::move(body),
                storedBody = std::move(storedBody), colors, now]() {
        // Null, not merely empty, selects the stored text. Callers fill one of the two inputs and
        // leave the other default-made; if both turn out empty, decodeObject throws.
        const QJsonObject json = decodeObject(body.isNull() ? storedBody.toUtf8() : body);
        ParsedBody parsed;
        parsed.thread = GmailMessageParser::parseThread(threadId, account, json, colors, now);
        parsed.historyId = optionalText(json, QLatin1StringView("historyId"));
        // The worker only notes which messages have their text in a separate file. Fetching needs
        // the service's transport, so fillTextFileBodies does it after the job has come back.
        for (const QJsonValue& message : json.value(QLatin1StringView("messages")).toArray()) {
            if (auto file = GmailMessageParser::textFileBody(message.toObject()))
                parsed.textFiles.append(*file);
        }
        return parsed;
    };
    // This function is no coroutine itself: it has read the palette and the clock by the time it
    // returns, and hands the worker's task to the caller. That is why taking the clock by
    // reference is enough.
    return Workers::shared().run(std::move(job));
}

// A thread list that only looks like one (a proxy's rewrite, a field gone)
// must fail rather than read as an empty folder and replace the mailbox.
// Gmail leaves out "threads" only for an empty page, which has no next page
// either; its size estimate is only an estimate and need not be 0 then.
void checkThreadList(const QJsonObject& body)
{
    static const QString unreadable = QStringLiteral("Gmail sent a thread list that could not be read.");
    const QJsonValue threads = body.value(QLatin1StringView("threads"));
    const QJsonValue estimate = body.value(QLatin1StringView("resultSizeEstimate"));
    const QJsonValue token = body.value(QLatin1StringView("nextPageToken"));
    // The estimate may be missing when threads are listed, but when present it has to be a number;
    // the same holds for the token as a string.
    if (!estimate.isUndefined() && !estimate.isDouble())
        throw FormatException(unreadable);
    if (!token.isUndefined() && !token.isString())
        throw FormatException(unreadable);
    // With no "threads" the estimate has to vouch for the reply. `{"resultSizeEstimate": 0}`
    // passes as an empty page, `{}` throws, and an estimate together with a next page token throws
    // as well.
    if (threads.isUndefined()) {
        if (!estimate.isDouble() || !token.isUndefined())
            throw FormatException(unreadable);
        return;
    }
    if (!threads.isArray())
        throw FormatException(unreadable);
    for (const QJsonValue& entry : threads.toArray()) {
        // A missing history id is accepted, as loadThread can do without one. An entry that is not
        // an object also gets past this test; loadThreadPage rejects it when it finds no id.
        const QJsonValue historyId = entry.toObject().value(QLatin1StringView("historyId"));
        if (!historyId.isUndefined() && !historyId.isString())
            throw FormatException(unreadable);
    }
}

bool hasFolder(const QList<MailFolder>& folders, const QString& id)
{
    return std::any_of(folders.begin(), folders.end(), [&](const MailFolder& f) { return f.id == id; });
}

}  // namespace

// folderRank repeats this literal in its table. If the two drifted apart, All Mail would get the
// default rank and move behind Unread.
const QString GmailService::kAllMailFolderId = QStringLiteral("__ALL_MAIL__");

// Puts each name's other spellings right after it, so Cc becomes Cc, CC. The lookup is exact:
// asking for CC would not add Cc.
QStringList GmailService::metadataHeaderNames(const QStringList& names)
{
    // Spellings common in mail as sent (Message-Id from many mail servers, CC
    // from Outlook); Gmail keeps each header as written.
    static const QHash<QString, QStringList> variants{
        {QStringLiteral("Cc"), {QStringLiteral("CC")}},
        {QStringLiteral("Message-ID"), {QStringLiteral("Message-Id"), QStringLiteral("Message-id")}},
        {QStringLiteral("List-Id"), {QStringLiteral("List-ID")}},
    };
    QStringList out;
    for (const QString& name : names)
        out << name << variants.value(name);
    return out;
}

// ------------------------------------------------------------------ folders

QString GmailService::folderName(const QString& labelId, const QString& fallback)
{
    static const QHash<QString, QString> names{
        {QStringLiteral("INBOX"), QStringLiteral("Inbox")},
        {QStringLiteral("STARRED"), QStringLiteral("Starred")},
        {QStringLiteral("IMPORTANT"), QStringLiteral("Important")},
        {QStringLiteral("SENT"), QStringLiteral("Sent")},
        {QStringLiteral("DRAFT"), QStringLiteral("Drafts")},
        {QStringLiteral("UNREAD"), QStringLiteral("Unread")},
        {QStringLiteral("SPAM"), QStringLiteral("Spam")},
        {QStringLiteral("TRASH"), QStringLiteral("Trash")},
        {QStringLiteral("CHAT"), QStringLiteral("Chats")},
        {QStringLiteral("CATEGORY_PERSONAL"), QStringLiteral("Personal")},
        {QStringLiteral("CATEGORY_SOCIAL"), QStringLiteral("Social")},
        {QStringLiteral("CATEGORY_PROMOTIONS"), QStringLiteral("Promotions")},
        {QStringLiteral("CATEGORY_UPDATES"), QStringLiteral("Updates")},
        {QStringLiteral("CATEGORY_FORUMS"), QStringLiteral("Forums")},
    };
    // User labels are not in the table and come back as the fallback, which is the label's own
    // name in loadFolders and the bare id in loadThreadPage's error text.
    return names.value(labelId, fallback);
}

int GmailService::folderRank(const QString& labelId)
{
    static const QHash<QString, int> ranks{
        {QStringLiteral("INBOX"), 0},     {QStringLiteral("STARRED"), 1}, {QStringLiteral("IMPORTANT"), 2},
        {QStringLiteral("SENT"), 3},      {QStringLiteral("DRAFT"), 4},   {QStringLiteral("__ALL_MAIL__"), 5},
        {QStringLiteral("UNREAD"), 6},    {QStringLiteral("SPAM"), 90},   {QStringLiteral("TRASH"), 91},
    };
    // The default of 50 sits in the gap between Unread at 6 and Spam at 90, so system labels
    // without a rank, such as the categories, come after the main folders but before Spam and
    // Trash.
    return ranks.value(labelId, 50);
}

QString GmailService::initials(const QString& name, const QString& email)
{
    static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));
    // Trimming and skipping empty parts make a name of blanks yield no pieces, which selects the
    // first character of the address instead. If that is empty too, the result is empty.
    QStringList pieces = ecma::trim(name).split(spaces, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return firstCharacter(email).toUpper();
    QString out;
    // At most two words count, so "jo van dam" gives "JV" and a single word gives one letter.
    for (qsizetype i = 0; i < std::min<qsizetype>(2, pieces.size()); ++i)
        out += firstCharacter(pieces.at(i)).toUpper();
    return out;
}

// Returns Gmail's labels plus the added All Mail entry, sorted for display. Callers test a folder
// id against this result, so All Mail has to be in it to be selectable.
QCoro::Task<QList<MailFolder>> GmailService::loadFolders(HttpHeaders headers, QuotaPriority priority)
{
    const Request request = labelsRequest();
    const QUrl url = gmailUrl(request.segments, request.query);
    const HttpResponse response = co_await getWithHeaders(url, headers, priority);
    ensureSuccess(response, QStringLiteral("load Gmail folders"));
    const QJsonObject body = decodeObject(response.body);
    // Without its list the answer would replace every folder with All Mail alone.
    const QJsonValue labels = body.value(QLatin1StringView("labels"));
    if (!labels.isArray())
        throw FormatException(QStringLiteral("Gmail sent a label list that could not be read."));
    QList<MailFolder> folders;
    for (const QJsonValue& entry : labels.toArray()) {
        const QJsonObject label = entry.toObject();
        // An entry that is not an object reads as an empty one, gets no id and is skipped; a label
        // without an id could not be requested later.
        const QString id = optionalText(label, QLatin1StringView("id")).value_or(QString());
        if (id.isEmpty())
            continue;
        MailFolder folder;
        folder.id = id;
        // The built-in name wins for known ids. Other labels show the name Gmail gives, or their
        // id when it gives none.
        folder.name = folderName(id, optionalText(label, QLatin1StringView("name")).value_or(id));
        folder.system = label.value(QLatin1StringView("type")).toString() == u"system";
        folders.append(folder);
    }
    MailFolder allMail;
    allMail.id = kAllMailFolderId;
    allMail.name = QStringLiteral("All Mail");
    allMail.system = true;
    folders.append(allMail);
    // System folders come first as a block, so Trash at rank 91 still precedes user labels at 50.
    // All Mail, rank 5, lands between Drafts and Unread. User labels share one rank and are
    // ordered by name, where "Zoo" comes before "apple" because capitals have lower code units.
    std::stable_sort(folders.begin(), folders.end(), [](const MailFolder& a, const MailFolder& b) {
        if (a.system != b.system)
            return a.system;
        const int ra = folderRank(a.id);
        const int rb = folderRank(b.id);
        if (ra != rb)
            return ra < rb;
        return a.name < b.name;  // code unit by code unit
    });
    co_return folders;
}

// Parses at once on the calling thread, unlike the coroutines here, which go through
// parseInBackground. A long thread therefore holds up the caller.
MailThreadPtr GmailService::parseThread(const QString& threadId, const QString& accountEmail,
                                        const QJsonObject& thread) const
{
    return GmailMessageParser::parseThread(threadId, accountEmail, thread, *m_readClock);
}

// ------------------------------------------------------------------ accounts

QCoro::Task<MailAccount> GmailService::loadAccount(GoogleAuthSession session, QString folderId, bool headersOnly,
                                                  QuotaPriority priority)
{
    // Taken before the first suspension, because m_alive is itself a member and must not be read
    // once the service could be gone.
    const std::weak_ptr<const bool> alive = m_alive;
    // The session that comes back replaces the one passed in: its token signs the requests below,
    // and its address, name and picture fill the account.
    const GoogleAuthSession valid = co_await m_renewal.validSession(session);
    ensureAlive(alive);
    const HttpHeaders h = headers(valid.accessToken);
    const Request profile = profileRequest();
    const QUrl profileUrl = gmailUrl(profile.segments, profile.query);
    // Only the status of this reply is used. A failure ends the load here, before folders and
    // threads are requested.
    const HttpResponse profileResponse = co_await getWithHeaders(profileUrl, h, priority);
    ensureAlive(alive);
    ensureSuccess(profileResponse, QStringLiteral("load Gmail profile"));
    const QList<MailFolder> folders = co_await loadFolders(h, priority);
    ensureAlive(alive);
    // A remembered folder may have been deleted since. The Inbox then takes its place, and
    // selectedFolderId below records the folder really loaded, so that loadMore continues in the
    // same one.
    const QString folder = hasFolder(folders, folderId) ? folderId : kInbox;
    const std::optional<QString> noToken;
    const std::optional<QString> noSearch;
    MailPage page = co_await loadThreadPage(valid.email, folder, h, kAccountPageSize, headersOnly, noToken, noSearch,
                                            priority);

    MailAccount account;
    account.id = valid.email;
    account.email = valid.email;
    account.name = valid.name;
    account.initials = initials(valid.name, valid.email);
    // The domain alone decides: an address ending in @gmail.com in any letter case gets the
    // Personal look, others the Work look.
    const bool consumer = valid.email.toLower().endsWith(QStringLiteral("@gmail.com"));
    account.accent = consumer ? MailColors::peach().rgba() : MailColors::mint().rgba();
    account.subtitle = consumer ? QStringLiteral("Personal") : QStringLiteral("Work");
    account.pictureUrl = valid.pictureUrl;
    account.threads = std::move(page.threads);
    account.nextPageToken = page.nextPageToken;
    account.folders = folders;
    account.selectedFolderId = folder;
    co_return account;
}

QCoro::Task<MailPage> GmailService::loadMore(MailAccount account, bool headersOnly)
{
    // No token means the last page has been reached. The empty page returned has no token either,
    // so asking again stays harmless and sends nothing.
    if (!account.nextPageToken || account.nextPageToken->isEmpty()) {
        MailPage empty;
        co_return empty;
    }
    const std::weak_ptr<const bool> alive = m_alive;
    const GoogleAuthSession session = co_await sessionFor(account.id);
    ensureAlive(alive);
    const HttpHeaders h = headers(session.accessToken);
    // The next page is older than the last thread shown.
    std::optional<Timestamp> olderThan;
    // This bound only narrows the invitation search; the listing itself continues by its token.
    // With no threads shown it stays unset, and that search starts from the newest mail.
    if (!account.threads.isEmpty())
        olderThan = account.threads.last()->date;
    const std::optional<QString> noSearch;
    co_return co_await loadThreadPage(account.email, account.selectedFolderId, h, kAccountPageSize, headersOnly,
                                      account.nextPageToken, noSearch, QuotaPriority::foreground, olderThan);
}

QCoro::Task<MailPage> GmailService::searchThreads(QString accountId, QString query, std::optional<QString> pageToken)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const GoogleAuthSession session = co_await sessionFor(accountId);
    ensureAlive(alive);
    const HttpHeaders h = headers(session.accessToken);
    // A set search makes the listing ignore the folder and skips the invitation lookup. Results
    // are read from headers alone, and loadFullThread can fetch the rest of one.
    const std::optional<QString> search = query;
    co_return co_await loadThreadPage(session.email, kAllMailFolderId, h, kSearchPageSize, true, pageToken, search);
}

QCoro::Task<MailThreadPtr> GmailService::loadThread(QString accountId, QString threadId)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const GoogleAuthSession session = co_await sessionFor(accountId);
    ensureAlive(alive);
    const HttpHeaders h = headers(session.accessToken);
    // Stored copies can only be matched by history id, so leaving it out makes this a fresh read
    // from Gmail.
    const std::optional<QString> noHistoryId;
    co_return co_await loadThread(threadId, session.email, h, noHistoryId);
}

QCoro::Task<MailThreadPtr> GmailService::loadFullThread(QString accountId, MailThreadPtr thread,
                                                        QuotaPriority priority)
{
    // Only the id is needed; the thread passed in is left unchanged and the full one comes back as
    // a separate object.
    const QString threadId = thread->id;
    const std::weak_ptr<const bool> alive = m_alive;
    const GoogleAuthSession session = co_await sessionFor(accountId);
    ensureAlive(alive);
    const HttpHeaders h = headers(session.accessToken);
    const std::optional<QString> noHistoryId;
    // The false asks for whole messages instead of headers. With no history id, a stored copy is
    // not considered.
    co_return co_await loadThread(threadId, session.email, h, noHistoryId, false, priority);
}

// ------------------------------------------------------------------- pages

QCoro::Task<MailPage> GmailService::loadThreadPage(QString account, QString folderId, HttpHeaders headers,
                                                   int pageSize, bool headersOnly, std::optional<QString> pageToken,
                                                   std::optional<QString> search, QuotaPriority priority,
                                                   std::optional<Timestamp> olderThan)
{
    // Asked at the same time as the listing: the rows wait for one round trip, not two.
    std::optional<QCoro::Task<QSet<QString>>> invitations;
    // The extra search is worth its request only for a folder page read from headers, where an
    // invitation's calendar file would be missing. A full read has it already.
    if (headersOnly && !search && m_invitationsInFull)
        invitations.emplace(invitationThreadIds(folderId, headers, pageSize, olderThan, priority));
    const Request request = threadListRequest(pageSize, pageToken, folderId, search, kAllMailFolderId);
    const QUrl url = gmailUrl(request.segments, request.query);
    const HttpResponse response = co_await getWithHeaders(url, headers, priority);
    ensureSuccess(response,
                  search ? QStringLiteral("search Gmail") : QStringLiteral("load ") + folderName(folderId, folderId));
    const QJsonObject body = decodeObject(response.body);
    // Runs before any entry is read, since a missing array would otherwise loop zero times and
    // pass for an empty folder.
    checkThreadList(body);

    struct Listed
    {
        QString id;
        std::optional<QString> historyId;
    };
    std::vector<Listed> listed;
    for (const QJsonValue& entry : body.value(QLatin1StringView("threads")).toArray()) {
        const QJsonObject thread = entry.toObject();
        const auto id = optionalText(thread, QLatin1StringView("id"));
        // One bad entry fails the whole page, because dropping it would quietly hide a thread from
        // the mailbox.
        if (!entry.isObject() || !id)
            throw FormatException(QStringLiteral("Gmail listed a thread without an id."));
        Listed item;
        item.id = *id;
        item.historyId = optionalText(thread, QLatin1StringView("historyId"));
        listed.push_back(item);
    }

    // The member can still be read here: getWithHeaders checked that the service was alive just
    // before it returned, and nothing has suspended since.
    const std::weak_ptr<const bool> alive = m_alive;
    QSet<QString> inFull;
    if (invitations) {
        // Needed before the first batch, because it decides for each thread whether headers are
        // enough.
        inFull = co_await std::move(*invitations);
        ensureAlive(alive);
    }
    // loadThread asks the store for its current copy without waiting, so the store has to be ready
    // before the first batch starts.
    co_await threadStore().ready(account);
    ensureAlive(alive);

    MailPage page;
    page.nextPageToken = optionalText(body, QLatin1StringView("nextPageToken"));
    const EventLoopTurn turn;
    QElapsedTimer slice;
    slice.start();
    // A page of 25 runs as four batches of six and one of a single thread; a search page of ten as
    // six and four. The next batch starts only when the one before it has finished.
    for (size_t start = 0; start < listed.size(); start += kBatchSize) {
        if (slice.nsecsElapsed() > kPageSliceNs) {
            co_await turn;
            ensureAlive(alive);
            slice.restart();
        }
        const size_t end = std::min(listed.size(), start + kBatchSize);
        // Tasks start at once; awaiting them in order keeps the page order.
        std::vector<QCoro::Task<MailThreadPtr>> batch;
        batch.reserve(end - start);
        // On a headers-only page where inFull holds B, thread A is read from headers and B in
        // full. When headersOnly is false, every thread is read in full and inFull is empty.
        for (size_t i = start; i < end; ++i)
            batch.push_back(loadThread(listed[i].id, account, headers, listed[i].historyId,
                                       headersOnly && !inFull.contains(listed[i].id), priority));
        // A failure is kept until the rest of the batch has been awaited, so no task is still
        // running when the error leaves the function. Only the first error is reported.
        std::exception_ptr firstError;
        for (auto& task : batch) {
            try {
                MailThreadPtr thread = co_await std::move(task);
                page.threads.append(std::move(thread));
            } catch (...) {
                if (!firstError)
                    firstError = std::current_exception();
            }
        }
        ensureAlive(alive);
        // One failed thread fails the page, including threads from earlier batches. A shorter page
        // would look complete to the caller.
        if (firstError)
            std::rethrow_exception(firstError);
    }
    co_return page;
}

// An optional extra to the page: a refused, failed or unreadable answer yields an empty set, and
// the page loads without it. The ids need not match the page exactly, as loadThreadPage only looks
// up its own threads in the set.
QCoro::Task<QSet<QString>> GmailService::invitationThreadIds(QString folderId, HttpHeaders headers, int pageSize,
                                                             std::optional<Timestamp> olderThan, QuotaPriority priority)
{
    QSet<QString> ids;
    const Request request = invitationListRequest(pageSize, folderId, olderThan, kAllMailFolderId);
    const QUrl url = gmailUrl(request.segments, request.query);
    try {
        const HttpResponse response = co_await getWithHeaders(url, headers, priority);
        if (response.status != 200)
            co_return ids;
        const QJsonObject body = decodeObject(response.body);
        for (const QJsonValue& entry : body.value(QLatin1StringView("threads")).toArray()) {
            if (const auto id = optionalText(entry.toObject(), QLatin1StringView("id")))
                ids.insert(*id);
        }
    } catch (const std::exception&) {
        // Without the answer the page is read from headers alone; its cards
        // come with the full reads that follow.
        ids.clear();
    }
    co_return ids;
}

// ------------------------------------------------------------------ threads

QCoro::Task<MailThreadPtr> GmailService::loadThread(QString threadId, QString account, HttpHeaders headers,
                                                    std::optional<QString> historyId, bool headersOnly,
                                                    QuotaPriority priority)
{
    const std::weak_ptr<const bool> alive = m_alive;
    // The history id changes when the thread does, so it is what proves a kept copy current.
    // Without one, both the memory and the store are passed over.
    if (historyId && !historyId->isEmpty()) {
        if (const std::optional<StoredThread> stored = threadStore().current(account, threadId, *historyId, headersOnly)) {
            {
                // The inner block ends this reference before the next co_await. Other coroutines
                // may insert into parsedThreads during a suspension, and a rehash would leave the
                // reference dangling.
                const QHash<QString, ParsedThreadEntry>& cache = parsedThreads[account];
                const auto cached = cache.constFind(threadId);
                // Fullness has to match as well as the history id, or a headers-only parse could
                // stand in for a stored full body. The caller receives a copy, apart from the
                // cached object.
                if (cached != cache.constEnd() && cached->historyId == stored->historyId && cached->full == stored->full)
                    co_return cached->thread->copy();
            }
            // The outcome is carried in a flag because a co_await is not allowed inside a catch
            // handler, and the text files and the network read both come after it.
            bool parsedOk = false;
            ParsedBody parsed;
            try {
                const QByteArray noBytes;
                // The null byte array tells the parser to use the stored text.
                parsed = co_await parseInBackground(threadId, account, noBytes, stored->body, *m_readClock);
                parsedOk = true;
            } catch (const std::exception&) {
                // A damaged stored body is fetched again below.
            }
            ensureAlive(alive);
            if (parsedOk && !parsed.textFiles.isEmpty()) {
                co_await fillTextFileBodies(parsed.thread, parsed.textFiles, headers, priority);
                ensureAlive(alive);
            }
            if (parsedOk) {
                parsed.thread->partial = !stored->full;
                ParsedThreadEntry entry;
                entry.full = stored->full;
                entry.historyId = stored->historyId;
                entry.thread = parsed.thread;
                // The account's map is looked up again here, after the suspensions, instead of
                // keeping the earlier reference. The entry takes its history id and fullness from
                // the stored body, the pair the cache test compares.
                parsedThreads[account].insert(threadId, entry);
                co_return parsed.thread->copy();
            }
        }
    }

    // Reached when nothing usable was kept: no history id, no current stored body, or one that
    // would not parse.
    const Request request = threadRequest(threadId, headersOnly);
    const QUrl url = gmailUrl(request.segments, request.query);
    const HttpResponse response = co_await getWithHeaders(url, headers, priority);
    ensureSuccess(response, QStringLiteral("load email thread"));
    const QString noText;
    // Unlike a damaged stored body, a network reply that cannot be parsed throws to the caller, as
    // there is no further source to try.
    const ParsedBody parsed = co_await parseInBackground(threadId, account, response.body, noText, *m_readClock);
    ensureAlive(alive);
    if (!parsed.textFiles.isEmpty()) {
        co_await fillTextFileBodies(parsed.thread, parsed.textFiles, headers, priority);
        ensureAlive(alive);
    }
    parsed.thread->partial = headersOnly;
    // Stored only after it has parsed, so an unreadable reply never replaces a good body. The raw
    // JSON is kept without the fetched text files, which are fetched again when loadThread parses
    // it from the store. This path does not fill parsedThreads.
    if (parsed.historyId)
        threadStore().put(account, threadId, *parsed.historyId, QString::fromUtf8(response.body), !headersOnly);
    co_return parsed.thread;
}

// A message whose only text is an inline text file shows that file as its
// body; when it cannot be fetched the body stays as it was.
QCoro::Task<> GmailService::fillTextFileBodies(MailThreadPtr thread, QList<GmailMessageParser::TextFile> files,
                                               HttpHeaders headers, QuotaPriority priority)
{
    const std::weak_ptr<const bool> alive = m_alive;
    for (const GmailMessageParser::TextFile& file : files) {
        MailMessagePtr message;
        // Matches by Gmail's message id, since the files were collected apart from the parsed
        // messages. A file with no matching message is skipped.
        for (const MailMessagePtr& m : thread->messages) {
            if (m->gmailId == file.messageId)
                message = m;
        }
        if (!message)
            continue;
        QString text;
        try {
            // Gmail serves the content of a file separately from the message, under the ids of
            // both.
            const QUrl url = gmailUrl(
                {QStringLiteral("messages"), file.messageId, QStringLiteral("attachments"), file.attachmentId});
            const HttpResponse response = co_await getWithHeaders(url, headers, priority);
            ensureAlive(alive);
            if (response.status != 200)
                continue;
            // A reply that is not JSON or has no data ends up as an empty string here instead of
            // an error; the blank test below then keeps the old body.
            const QString data = QJsonDocument::fromJson(response.body).object().value(u"data").toString();
            text = EmailBodyCleaner::plainText(GmailMessageParser::decodeShownBody(data, file.charset, false),
                                               file.forwarded);
        } catch (...) {
            // A failed file is passed over and the next one tried, but not when the service is
            // gone: going on would use its members, so that error has to leave the loop.
            if (alive.expired())
                throw;
            continue;
        }
        // A file of nothing but blanks must not wipe out what the message already shows.
        if (!ecma::trim(text).isEmpty())
            message->setBody(ecma::trim(text));
    }
}

QCoro::Task<QList<MailThreadPtr>> GmailService::storedThreads(QString accountId)
{
    const std::weak_ptr<const bool> alive = m_alive;
    co_await threadStore().ready(accountId);
    ensureAlive(alive);
    QList<MailThreadPtr> threads;
    // Collects each id found in the store, including those that fail to parse, for clearing the
    // cache at the end.
    QSet<QString> met;
    const EventLoopTurn turn;
    QElapsedTimer slice;
    slice.start();
    // Named: the loop suspends, and GCC 12 would not keep a temporary range alive.
    const QList<StoredThread> entries = threadStore().all(accountId);
    for (const StoredThread& stored : entries) {
        met.insert(stored.id);
        {
            const QHash<QString, ParsedThreadEntry>& cache = parsedThreads[accountId];
            const auto cached = cache.constFind(stored.id);
            if (cached != cache.constEnd() && cached->historyId == stored.historyId && cached->full == stored.full) {
                // The cached object itself is handed out here, not a copy as in loadThread, so the
                // caller shares it with parsedThreads.
                threads.append(cached->thread);
                continue;
            }
        }
        // Tested only before a parse; cached threads are passed through quickly without giving up
        // the thread.
        if (slice.nsecsElapsed() > kStoredSliceNs) {
            co_await turn;
            ensureAlive(alive);
            slice.restart();
        }
        bool parsedOk = false;
        ParsedBody parsed;
        try {
            const QByteArray noBytes;
            parsed = co_await parseInBackground(stored.id, accountId, noBytes, stored.body, *m_readClock);
            parsedOk = true;
        } catch (const std::exception&) {
            // Left out and not cached; the next fetch of the thread replaces it.
        }
        ensureAlive(alive);
        if (parsedOk) {
            parsed.thread->partial = !stored.full;
            ParsedThreadEntry entry;
            entry.full = stored.full;
            entry.historyId = stored.historyId;
            entry.thread = parsed.thread;
            parsedThreads[accountId].insert(stored.id, entry);
            threads.append(parsed.thread);
        }
    }
    // Drops parsed threads the store no longer lists, so the cache cannot outgrow it. No
    // suspension follows, so the reference stays valid. An entry added while the loop was
    // suspended may go as well, which costs one more parse.
    QHash<QString, ParsedThreadEntry>& cache = parsedThreads[accountId];
    for (auto it = cache.begin(); it != cache.end();) {
        if (met.contains(it.key()))
            ++it;
        else
            it = cache.erase(it);
    }
    co_return threads;
}

QCoro::Task<> GmailService::forgetStoredThreads(QString accountId)
{
    // Memory is cleared before the suspension and the service is not touched after it, so this
    // coroutine needs no ensureAlive.
    parsedThreads.remove(accountId);
    co_await threadStore().remove(accountId);
}

ThreadStore& GmailService::threadStore()
{
    // The default store is made on first use, so a store given through setThreadStore beforehand
    // prevents it from being created.
    if (!m_threadStore)
        m_threadStore = std::make_shared<ThreadStore>(AppPaths::standard().applicationSupport, Clock::system(),
                                                      Workers::shared());
    return *m_threadStore;
}

// Passing null is allowed: the next call of threadStore then creates the default store.
// parsedThreads is not cleared by the change.
void GmailService::setThreadStore(std::shared_ptr<ThreadStore> store) { m_threadStore = std::move(store); }

// Only the address is kept, so the clock has to outlive the service or be replaced before it goes.
void GmailService::setReadClock(Clock& clock) { m_readClock = &clock; }

// -------------------------------------------------------------- Inbox reads

QCoro::Task<std::optional<QString>> GmailService::historyIdOf(GoogleAuthSession session)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const GoogleAuthSession valid = co_await m_renewal.validSession(session);
    ensureAlive(alive);
    const Request request = profileRequest();
    const QUrl url = gmailUrl(request.segments, request.query);
    const HttpHeaders h = headers(valid.accessToken);
    const HttpResponse response = co_await getWithHeaders(url, h, QuotaPriority::background);
    ensureSuccess(response, QStringLiteral("load Gmail profile"));
    // Decoded here instead of through decodeObject because valid JSON of another shape means "no
    // history id" to this caller, while text that is not JSON still throws.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatException(QStringLiteral("Gmail sent a reply that is not JSON: ") + error.errorString());
    if (!doc.isObject())
        co_return std::nullopt;
    const QJsonValue id = doc.object().value(QLatin1StringView("historyId"));
    if (id.isString())
        co_return id.toString();
    if (id.isDouble()) {
        if (const std::optional<qint64> n = truncatedInteger(id.toDouble()))
            co_return QString::number(id.toInteger(*n));
    }
    co_return std::nullopt;
}

QCoro::Task<GmailService::InboxPage> GmailService::inboxPage(QString accountId, std::optional<QString> pageToken)
{
    const Request request = inboxListRequest(pageToken);
    const QUrl url = gmailUrl(request.segments, request.query);
    const QByteArray method = QByteArrayLiteral("GET");
    const HttpResponse response = co_await sendRequest(accountId, method, url, std::nullopt, QuotaPriority::background);
    ensureSuccess(response, QStringLiteral("read the Inbox"));
    const QJsonObject body = decodeObject(response.body);
    InboxPage page;
    for (const QJsonValue& entry : body.value(QLatin1StringView("messages")).toArray()) {
        const QJsonObject message = entry.toObject();
        const auto id = optionalText(message, QLatin1StringView("id"));
        const auto threadId = optionalText(message, QLatin1StringView("threadId"));
        // An entry lacking either id is left out, not treated as an error as in loadThreadPage. A
        // reply without "messages" gives an empty page.
        if (id && threadId)
        {
            InboxMessage ref;
            ref.id = *id;
            ref.threadId = *threadId;
            page.messages.append(ref);
        }
    }
    page.nextPageToken = optionalText(body, QLatin1StringView("nextPageToken"));
    co_return page;
}

QCoro::Task<std::optional<TriageItem>> GmailService::item(QString accountId, QString threadId, QString messageId)
{
    const std::weak_ptr<const bool> alive = m_alive;
    const Request request = messageMetadataRequest(messageId);
    const QUrl url = gmailUrl(request.segments, request.query);
    const QByteArray method = QByteArrayLiteral("GET");
    const HttpResponse response = co_await sendRequest(accountId, method, url, std::nullopt, QuotaPriority::background);
    ensureAlive(alive);  // the item's date reads the service's clock
    // The message can be deleted between the listing and this read. That is reported as no item,
    // while other failures throw.
    if (response.status == 404)
        co_return std::nullopt;
    ensureSuccess(response, QStringLiteral("read an email"));
    const QJsonObject message = decodeObject(response.body);
    const QJsonObject payload = message.value(QLatin1StringView("payload")).toObject();
    // The names looked up below are in lower case, so they do not depend on how the sender spelled
    // them.
    const QHash<QString, QString> headerMap = GmailMessageParser::headerMap(payload);

    TriageItem item;
    item.accountId = accountId;
    item.threadId = threadId;
    item.messageId = messageId;
    const GmailMessageParser::Address from = GmailMessageParser::parseAddress(headerMap.value(QStringLiteral("from")));
    item.sender = from.name;
    item.senderEmail = from.email;
    item.subject = ecma::trim(headerMap.value(QStringLiteral("subject")));
    item.snippet = GmailMessageParser::cleanSnippet(optionalText(message, QLatin1StringView("snippet")).value_or(QString()));
    // Stays unset when the header is missing, so that messageDate can tell this from a header that
    // is present but empty.
    std::optional<QString> dateHeader;
    if (headerMap.contains(QStringLiteral("date")))
        dateHeader = headerMap.value(QStringLiteral("date"));
    item.date = GmailMessageParser::messageDate(message, dateHeader, m_readClock->now());
    const QString listId = headerMap.value(QStringLiteral("list-id"));
    // Takes the part between the angle brackets: in `Weekly news <weekly.list>` they are at 12 and
    // 24, so 11 characters from 13 give `weekly.list`. With no opening bracket both positions are
    // -1, and with no closing one the second is -1, so neither passes the test below.
    const qsizetype open = listId.indexOf(u'<');
    const qsizetype close = open >= 0 ? listId.indexOf(u'>', open + 1) : -1;
    if (close > open) {
        const QString inner = ecma::trim(listId.mid(open + 1, close - open - 1));
        if (!inner.isEmpty())
            item.listId = inner;
    }
    for (const QJsonValue& id : message.value(QLatin1StringView("labelIds")).toArray()) {
        if (id.isString())
            item.labelIds.insert(id.toString());
    }
    // Both authentication headers can occur several times in one mail, so their values are passed
    // as lists; the map holds a single value for each name.
    item.unsubscribe =
        parseUnsubscribeInfo(GmailMessageParser::headerValues(payload, QStringLiteral("authentication-results")),
                             GmailMessageParser::headerValues(payload, QStringLiteral("dkim-signature")), headerMap);
    co_return item;
}

QCoro::Task<std::optional<int>> GmailService::inboxCount(QString accountId)
{
    const Request request = inboxCountRequest();
    const QUrl url = gmailUrl(request.segments, request.query);
    const QByteArray method = QByteArrayLiteral("GET");
    const HttpResponse response = co_await sendRequest(accountId, method, url, std::nullopt, QuotaPriority::background);
    ensureSuccess(response, QStringLiteral("count the Inbox"));
    const QJsonValue total = decodeObject(response.body).value(QLatin1StringView("threadsTotal"));
    // A missing total becomes nullopt, so that an unknown count is not shown as an Inbox of zero.
    if (!total.isDouble())
        co_return std::nullopt;
    co_return truncatedInteger<int>(total.toDouble());
}

// Returns replies of whatever status; callers either call ensureSuccess or test the status
// themselves, as invitationThreadIds does.
QCoro::Task<HttpResponse> GmailService::getWithHeaders(QUrl url, HttpHeaders headers, QuotaPriority priority)
{
    HttpRequest request;
    request.method = QByteArrayLiteral("GET");
    request.url = std::move(url);
    request.headers = std::move(headers);
    // Background reads take their own lane, apart from the requests someone is waiting for.
    HttpTransport& lane = priority == QuotaPriority::background ? m_client->backgroundLane() : *m_client;
    const std::weak_ptr<const bool> alive = m_alive;
    HttpResponse response = co_await m_renewal.send(lane, std::move(request));
    // Callers depend on this check: loadThreadPage reads m_alive right after this returns, and
    // loadFolders makes no check of its own.
    ensureAlive(alive);
    co_return response;
}
