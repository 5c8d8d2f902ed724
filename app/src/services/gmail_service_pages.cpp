/*
 * Reads mail from Gmail: folders, pages of threads, single threads, and the lighter Inbox listing
 * and message details used for triage. A page load first asks for thread ids with their history
 * ids, then runs loadThread for them in small batches. loadThread answers from the thread store
 * when the history id still fits, and otherwise fetches the thread and stores the reply. Parsed
 * threads are kept per account beside the store, so an unchanged body is not parsed twice. The
 * store must be ready for an account before it is asked, and long loops give the event loop a turn
 * between pieces of work.
 */
#include "gmail_service.h"

#include "platform/app_exception.h"
#include "platform/ecma_regex.h"
#include "services/gmail_message_parser.h"
#include "services/parse_unsubscribe_info.h"
#if __has_include("services/thread_store.h")
#include "services/thread_store.h"
// Switches on the account, page and thread functions below; the folder functions and the Inbox
// reads are built without it.
#define MIRL_HAVE_THREAD_STORE 1
#endif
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
// Sent to Gmail as maxResults. A full page of 25 threads is loaded as batches of 6, 6, 6, 6 and 1.
constexpr int kAccountPageSize = 25;
constexpr int kSearchPageSize = 10;
// Work longer than this gives the event loop a turn before going on.
constexpr qint64 kPageSliceNs = 3'000'000;
// In nanoseconds, so 4 ms of parsing in storedThreads between two turns of the event loop.
constexpr qint64 kStoredSliceNs = 4'000'000;

const QString kInbox = QStringLiteral("INBOX");

// Lets the event loop run everything already waiting (input, paint, other
// replies) and resumes after it, like a zero-delay timer.
struct EventLoopTurn
{
    // Without an application object there is no event queue to post to, so the coroutine goes on
    // without suspending.
    bool await_ready() const noexcept { return QCoreApplication::instance() == nullptr; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        // The queued call lands behind the events already posted, and the coroutine resumes in the
        // thread of the application object.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Both failures throw FormatException. A reply of "[]" is valid JSON and passes the first check,
// but fails the second because it is not an object.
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

// Keeps a missing key or a value of another type apart from empty text: {"id": 5} gives nullopt,
// {"id": ""} gives an empty string.
std::optional<QString> optionalText(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

// The headers that a first display and a search need.
[[maybe_unused]] QStringList pageMetadataHeaders()
{
    // buildUrl repeats the metadataHeaders parameter once per name. A metadata reply leaves out
    // headers that were not asked for, so a header the parser needs for a partial thread has to be
    // listed here.
    return {QStringLiteral("From"),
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
            QStringLiteral("X-Mirl-Mail-Receipt")};
}

// Must cover the headers that item() reads; one missing here would look there as if the message
// did not have it.
QStringList triageMetadataHeaders()
{
    return {QStringLiteral("From"),
            QStringLiteral("Subject"),
            QStringLiteral("Date"),
            QStringLiteral("List-Id"),
            QStringLiteral("List-Unsubscribe"),
            QStringLiteral("List-Unsubscribe-Post"),
            QStringLiteral("Authentication-Results"),
            QStringLiteral("DKIM-Signature")};
}

// Gmail leaves Spam and Trash out of a search unless asked.
[[maybe_unused]] bool searchesSpamOrTrash(const QString& query)
{
    // Compiled once and reused. "label:Trash invoice" matches whatever its letter case, "in:inbox"
    // does not.
    static const QRegularExpression re =
        ecma::regex(QStringLiteral("\\b(?:in|label):(?:spam|trash|anywhere)\\b"), ecma::IgnoreCase);
    return re.match(query).hasMatch();
}

// The first character of `text` (a whole surrogate pair when it is one).
QString firstCharacter(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The size check covers a lone high surrogate at the end of the text, which is returned as one
    // unit.
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

}  // namespace

// Not a Gmail label: loadThreadPage turns it into a search instead of sending it as a labelId.
const QString GmailService::kAllMailFolderId = QStringLiteral("__ALL_MAIL__");

// ------------------------------------------------------------------ folders

QString GmailService::folderName(const QString& labelId, const QString& fallback)
{
    // Labels outside this table keep the fallback, so folderName("Label_7", "Receipts") gives
    // "Receipts".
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
    return names.value(labelId, fallback);
}

int GmailService::folderRank(const QString& labelId)
{
    // Unlisted labels get 50, which puts them after UNREAD (6) and before SPAM (90). The
    // "__ALL_MAIL__" text repeats kAllMailFolderId and has to stay equal to it.
    static const QHash<QString, int> ranks{
        {QStringLiteral("INBOX"), 0},     {QStringLiteral("STARRED"), 1}, {QStringLiteral("IMPORTANT"), 2},
        {QStringLiteral("SENT"), 3},      {QStringLiteral("DRAFT"), 4},   {QStringLiteral("__ALL_MAIL__"), 5},
        {QStringLiteral("UNREAD"), 6},    {QStringLiteral("SPAM"), 90},   {QStringLiteral("TRASH"), 91},
    };
    return ranks.value(labelId, 50);
}

// Takes the first character of at most two words: "one two three" gives "OT". A blank name falls
// back to the first character of the address, and with both empty the result is empty.
QString GmailService::initials(const QString& name, const QString& email)
{
    static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));
    QStringList pieces = ecma::trim(name).split(spaces, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return firstCharacter(email).toUpper();
    QString out;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, pieces.size()); ++i)
        out += firstCharacter(pieces.at(i)).toUpper();
    return out;
}

// Takes ready headers, so loadAccount can use one valid token for its whole series of requests.
QCoro::Task<QList<MailFolder>> GmailService::loadFolders(HttpHeaders headers)
{
    const QUrl url = gmailUrl({QStringLiteral("labels")});
    const HttpResponse response = co_await getWithHeaders(url, headers);
    ensureSuccess(response, QStringLiteral("load Gmail folders"));
    const QJsonObject body = decodeObject(response.body);
    QList<MailFolder> folders;
    // A reply without a "labels" array loops zero times, and the list then holds just the All Mail
    // entry.
    for (const QJsonValue& entry : body.value(QLatin1StringView("labels")).toArray()) {
        const QJsonObject label = entry.toObject();
        const QString id = optionalText(label, QLatin1StringView("id")).value_or(QString());
        if (id.isEmpty())
            continue;
        MailFolder folder;
        folder.id = id;
        // The name comes from the built-in table first, then from Gmail's own label name, and last
        // from the id.
        folder.name = folderName(id, optionalText(label, QLatin1StringView("name")).value_or(id));
        folder.system = label.value(QLatin1StringView("type")).toString() == u"system";
        folders.append(folder);
    }
    // Added before the sort so that its rank of 5 places it between Drafts (4) and Unread (6).
    folders.append(MailFolder{kAllMailFolderId, QStringLiteral("All Mail"), true});
    // System folders come first, then lower ranks, then names. The category labels share rank 50
    // and so end up by name, Forums before Personal.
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

MailThreadPtr GmailService::parseThread(const QString& threadId, const QString& accountEmail,
                                        const QJsonObject& thread) const
{
    return GmailMessageParser::parseThread(threadId, accountEmail, thread, *m_readClock);
}

// The rest needs the raw-thread cache.
#ifdef MIRL_HAVE_THREAD_STORE

// ------------------------------------------------------------------ accounts

QCoro::Task<MailAccount> GmailService::loadAccount(GoogleAuthSession session, QString folderId, bool headersOnly)
{
    // The session is validated once and its token serves the profile, the folders and the thread
    // page.
    const GoogleAuthSession valid = co_await m_auth.validSession(session);
    const HttpHeaders h = headers(valid.accessToken);
    const QUrl profileUrl = gmailUrl({QStringLiteral("profile")});
    const HttpResponse profile = co_await getWithHeaders(profileUrl, h);
    ensureSuccess(profile, QStringLiteral("load Gmail profile"));
    const QList<MailFolder> folders = co_await loadFolders(h);
    // The folders have to be loaded before the page, because a remembered folder that is no longer
    // in the account falls back to the Inbox here.
    const bool known = std::any_of(folders.begin(), folders.end(), [&](const MailFolder& f) { return f.id == folderId; });
    const QString folder = known ? folderId : kInbox;
    MailPage page = co_await loadThreadPage(valid.email, folder, h, kAccountPageSize, headersOnly);

    MailAccount account;
    account.id = valid.email;
    account.email = valid.email;
    account.name = valid.name;
    account.initials = initials(valid.name, valid.email);
    // The "@" is part of the suffix, so an address at notgmail.com does not count as a consumer
    // account.
    const bool consumer = valid.email.toLower().endsWith(QStringLiteral("@gmail.com"));
    account.accent = consumer ? MailColors::peach().rgba() : MailColors::mint().rgba();
    account.subtitle = consumer ? QStringLiteral("Personal") : QStringLiteral("Work");
    account.pictureUrl = valid.pictureUrl;
    account.threads = std::move(page.threads);
    account.nextPageToken = page.nextPageToken;
    account.folders = folders;
    // Holds the folder really loaded, after the fallback, because loadMore continues the page
    // token in this folder.
    account.selectedFolderId = folder;
    co_return account;
}

QCoro::Task<MailPage> GmailService::loadMore(MailAccount account)
{
    // A missing or empty token means the last page was reached; the answer is an empty page and no
    // request is sent.
    if (!account.nextPageToken || account.nextPageToken->isEmpty())
        co_return MailPage{};
    const GoogleAuthSession session = co_await sessionFor(account.id);
    co_return co_await loadThreadPage(account.email, account.selectedFolderId, headers(session.accessToken),
                                      kAccountPageSize, false, account.nextPageToken);
}

QCoro::Task<MailPage> GmailService::searchThreads(QString accountId, QString query, std::optional<QString> pageToken)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    // With a search text the folder id has no influence on the request. The results are loaded
    // with headers alone and are marked partial.
    co_return co_await loadThreadPage(session.email, kAllMailFolderId, headers(session.accessToken), kSearchPageSize,
                                      true, pageToken, query);
}

QCoro::Task<MailThreadPtr> GmailService::loadThread(QString accountId, QString threadId)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    // Without a history id the stored copy is not consulted, so this fetches the thread from Gmail
    // in full.
    co_return co_await loadThread(threadId, session.email, headers(session.accessToken), std::nullopt);
}

// Uses the given thread for its id and leaves it unchanged; the full version comes back as a new
// object.
QCoro::Task<MailThreadPtr> GmailService::loadFullThread(QString accountId, MailThreadPtr thread)
{
    const QString threadId = thread->id;
    const GoogleAuthSession session = co_await sessionFor(accountId);
    co_return co_await loadThread(threadId, session.email, headers(session.accessToken), std::nullopt);
}

// ------------------------------------------------------------------- pages

QCoro::Task<MailPage> GmailService::loadThreadPage(QString account, QString folderId, HttpHeaders headers,
                                                   int pageSize, bool headersOnly, std::optional<QString> pageToken,
                                                   std::optional<QString> search)
{
    GoogleQuery query{{QStringLiteral("maxResults"), {QString::number(pageSize)}}};
    if (pageToken)
        query.append({QStringLiteral("pageToken"), {*pageToken}});
    // A search replaces the folder filter. All Mail is itself expressed as a query that leaves out
    // Spam and Trash, while other folders are filtered by label id.
    if (!search) {
        if (folderId == kAllMailFolderId)
            query.append({QStringLiteral("q"), {QStringLiteral("-in:spam -in:trash")}});
        else
            query.append({QStringLiteral("labelIds"), {folderId}});
    } else {
        query.append({QStringLiteral("q"), {*search}});
        if (searchesSpamOrTrash(*search))
            query.append({QStringLiteral("includeSpamTrash"), {QStringLiteral("true")}});
    }
    const QUrl url = gmailUrl({QStringLiteral("threads")}, query);
    const HttpResponse response = co_await getWithHeaders(url, headers);
    // The folder's display name goes into the error, as in "Could not load Inbox (500)."; an
    // unknown folder is named by its id.
    ensureSuccess(response,
                  search ? QStringLiteral("search Gmail") : QStringLiteral("load ") + folderName(folderId, folderId));
    const QJsonObject body = decodeObject(response.body);

    struct Listed
    {
        QString id;
        std::optional<QString> historyId;
    };
    std::vector<Listed> listed;
    for (const QJsonValue& entry : body.value(QLatin1StringView("threads")).toArray()) {
        const QJsonObject thread = entry.toObject();
        const auto id = optionalText(thread, QLatin1StringView("id"));
        // One entry without an id fails the whole page, so a page is never returned with a thread
        // silently left out.
        if (!entry.isObject() || !id)
            throw FormatException(QStringLiteral("Gmail listed a thread without an id."));
        // The history id may be missing; loadThread then skips the store and fetches the thread.
        listed.push_back({*id, optionalText(thread, QLatin1StringView("historyId"))});
    }

    // loadThread asks the store without waiting for it, so the store has to be ready for this
    // account before the first batch starts.
    co_await threadStore().ready(account);

    MailPage page;
    page.nextPageToken = optionalText(body, QLatin1StringView("nextPageToken"));
    const EventLoopTurn turn;
    QElapsedTimer slice;
    slice.start();
    for (size_t start = 0; start < listed.size(); start += kBatchSize) {
        // Threads answered from the store finish without suspending, so several such batches in a
        // row would hold up the event loop without this pause. The time is checked between
        // batches, not inside one.
        if (slice.nsecsElapsed() > kPageSliceNs) {
            co_await turn;
            slice.restart();
        }
        // For 25 threads the last batch starts at 24 and ends at min(25, 30) = 25.
        const size_t end = std::min(listed.size(), start + kBatchSize);
        // Tasks start at once; awaiting them in order keeps the page order.
        std::vector<QCoro::Task<MailThreadPtr>> batch;
        batch.reserve(end - start);
        for (size_t i = start; i < end; ++i)
            batch.push_back(loadThread(listed[i].id, account, headers, listed[i].historyId, headersOnly));
        std::exception_ptr firstError;
        // Every task of the batch is awaited even after a failure, so none is dropped while still
        // running. The error kept is the first in page order, not in time: if the second and fifth
        // threads fail, the second one's error is thrown.
        for (auto& task : batch) {
            try {
                MailThreadPtr thread = co_await std::move(task);
                page.threads.append(std::move(thread));
            } catch (...) {
                if (!firstError)
                    firstError = std::current_exception();
            }
        }
        // Thrown after the batch has finished; the threads gathered so far are given up and no
        // further batch starts.
        if (firstError)
            std::rethrow_exception(firstError);
    }
    co_return page;
}

// ------------------------------------------------------------------ threads

QCoro::Task<MailThreadPtr> GmailService::loadThread(QString threadId, QString account, HttpHeaders headers,
                                                    std::optional<QString> historyId, bool headersOnly)
{
    // The history id from the listing tells whether the stored copy is still current, so without
    // one the thread is fetched.
    if (historyId && !historyId->isEmpty()) {
        if (const std::optional<StoredThread> stored = threadStore().current(account, threadId, *historyId, headersOnly)) {
            // Nothing is awaited between taking this reference and the last use of it, so no other
            // code can change the map and invalidate it.
            QHash<QString, ParsedThreadEntry>& cache = parsedThreads[account];
            const auto cached = cache.constFind(threadId);
            // The history id alone is not enough: a thread parsed from headers has to give way
            // once the store holds the full body.
            if (cached != cache.constEnd() && cached->historyId == stored->historyId && cached->full == stored->full)
                co_return cached->thread->copy();
            try {
                MailThreadPtr thread = parseThread(threadId, account, decodeObject(stored->body.toUtf8()));
                thread->partial = !stored->full;
                cache.insert(threadId, ParsedThreadEntry{stored->full, stored->historyId, thread});
                // The caller gets a copy, so changes it makes do not reach the cached thread.
                co_return thread->copy();
            } catch (const std::exception&) {
                // A damaged stored body is fetched again below.
            }
        }
    }

    GoogleQuery query;
    // The metadata format brings the listed headers without message bodies; the full format brings
    // the bodies too.
    if (headersOnly)
        query = {{QStringLiteral("format"), {QStringLiteral("metadata")}},
                 {QStringLiteral("metadataHeaders"), pageMetadataHeaders()}};
    else
        query = {{QStringLiteral("format"), {QStringLiteral("full")}}};
    const QUrl url = gmailUrl({QStringLiteral("threads"), threadId}, query);
    const HttpResponse response = co_await getWithHeaders(url, headers);
    ensureSuccess(response, QStringLiteral("load email thread"));
    const QJsonObject body = decodeObject(response.body);
    MailThreadPtr thread = parseThread(threadId, account, body);
    thread->partial = headersOnly;
    // Stored under the history id of this reply, not the listed one, because the thread may have
    // changed in between. Without an id nothing is stored. The parsed thread is not cached here; a
    // later read parses the stored body.
    if (const auto responseHistoryId = optionalText(body, QLatin1StringView("historyId")))
        threadStore().put(account, threadId, *responseHistoryId, QString::fromUtf8(response.body), !headersOnly);
    co_return thread;
}

// Sends no Gmail request. It returns the threads of the store in the store's order and reuses the
// parsed ones that still match.
QCoro::Task<QList<MailThreadPtr>> GmailService::storedThreads(QString accountId)
{
    co_await threadStore().ready(accountId);
    QList<MailThreadPtr> threads;
    QSet<QString> met;
    const EventLoopTurn turn;
    QElapsedTimer slice;
    slice.start();
    for (const StoredThread& stored : threadStore().all(accountId)) {
        // Noted before parsing, so the clean-up at the end keeps the cache entries of all threads
        // the store listed.
        met.insert(stored.id);
        {
            // The reference ends with this block, because the wait below lets other code change
            // the map and could leave it dangling.
            const QHash<QString, ParsedThreadEntry>& cache = parsedThreads[accountId];
            const auto cached = cache.constFind(stored.id);
            if (cached != cache.constEnd() && cached->historyId == stored.historyId && cached->full == stored.full) {
                threads.append(cached->thread);
                continue;
            }
        }
        // Checked after the cache lookup, so threads already parsed pass without a pause and the
        // time is spent on those that need parsing.
        if (slice.nsecsElapsed() > kStoredSliceNs) {
            co_await turn;
            slice.restart();
        }
        try {
            MailThreadPtr thread = parseThread(stored.id, accountId, decodeObject(stored.body.toUtf8()));
            thread->partial = !stored.full;
            // Looked up again: the map may have changed while this waited.
            parsedThreads[accountId].insert(stored.id, ParsedThreadEntry{stored.full, stored.historyId, thread});
            threads.append(thread);
        } catch (const std::exception&) {
            // Left out and not cached; the next fetch of the thread replaces it.
        }
    }
    // Taken again after the last wait. Entries whose threads the store did not list are dropped:
    // with a, b and c cached and a and c stored, b goes.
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
    // Cleared before the wait, so the parsed threads are gone even if removing the stored ones
    // fails.
    parsedThreads.remove(accountId);
    co_await threadStore().remove(accountId);
}

ThreadStore& GmailService::threadStore()
{
    // Made on first use, so a store set before that takes its place. Setting a null store leads to
    // a new default one at the next call.
    if (!m_threadStore)
        m_threadStore = std::make_shared<ThreadStore>();
    return *m_threadStore;
}

void GmailService::setThreadStore(std::shared_ptr<ThreadStore> store) { m_threadStore = std::move(store); }

// Keeps the address alone, so the clock must live as long as the service uses it.
void GmailService::setReadClock(Clock& clock) { m_readClock = &clock; }

#endif

// -------------------------------------------------------------- Inbox reads

QCoro::Task<std::optional<QString>> GmailService::historyIdOf(GoogleAuthSession session)
{
    const GoogleAuthSession valid = co_await m_auth.validSession(session);
    const QUrl url = gmailUrl({QStringLiteral("profile")});
    const HttpResponse response = co_await getWithHeaders(url, headers(valid.accessToken));
    ensureSuccess(response, QStringLiteral("load Gmail profile"));
    // Parsed here and not through decodeObject, because valid JSON that is not an object means "no
    // history id" here and is not an error.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatException(QStringLiteral("Gmail sent a reply that is not JSON: ") + error.errorString());
    if (!doc.isObject())
        co_return std::nullopt;
    const QJsonValue id = doc.object().value(QLatin1StringView("historyId"));
    if (id.isString())
        co_return id.toString();
    // The id may also come as a number. toInteger keeps the digits of a large integer that a
    // double would round; the argument is its fallback for a fraction, so 12.5 gives "12".
    if (id.isDouble())
        co_return QString::number(id.toInteger(qint64(id.toDouble())));
    co_return std::nullopt;
}

QCoro::Task<GmailService::InboxPage> GmailService::inboxPage(QString accountId, std::optional<QString> pageToken)
{
    // Asks for up to 500 messages and limits the reply to ids. nextPageToken has to be named in
    // "fields", or the reply would omit it and paging would stop after the first page.
    GoogleQuery query{{QStringLiteral("labelIds"), {kInbox}},
                      {QStringLiteral("maxResults"), {QStringLiteral("500")}},
                      {QStringLiteral("fields"), {QStringLiteral("messages(id,threadId),nextPageToken")}}};
    if (pageToken)
        query.append({QStringLiteral("pageToken"), {*pageToken}});
    const QUrl url = gmailUrl({QStringLiteral("messages")}, query);
    const HttpResponse response = co_await sendRequest(accountId, QByteArrayLiteral("GET"), url);
    ensureSuccess(response, QStringLiteral("read the Inbox"));
    const QJsonObject body = decodeObject(response.body);
    InboxPage page;
    for (const QJsonValue& entry : body.value(QLatin1StringView("messages")).toArray()) {
        const QJsonObject message = entry.toObject();
        const auto id = optionalText(message, QLatin1StringView("id"));
        const auto threadId = optionalText(message, QLatin1StringView("threadId"));
        // Entries lacking either id are skipped and do not fail the page, unlike in
        // loadThreadPage.
        if (id && threadId)
            page.messages.append(InboxMessage{*id, *threadId});
    }
    page.nextPageToken = optionalText(body, QLatin1StringView("nextPageToken"));
    co_return page;
}

QCoro::Task<std::optional<TriageItem>> GmailService::item(QString accountId, QString threadId, QString messageId)
{
    const GoogleQuery query{{QStringLiteral("format"), {QStringLiteral("metadata")}},
                            {QStringLiteral("metadataHeaders"), triageMetadataHeaders()}};
    const QUrl url = gmailUrl({QStringLiteral("messages"), messageId}, query);
    const HttpResponse response = co_await sendRequest(accountId, QByteArrayLiteral("GET"), url);
    // Checked before ensureSuccess, which would throw: a message that no longer exists is an
    // expected answer and gives nullopt.
    if (response.status == 404)
        co_return std::nullopt;
    ensureSuccess(response, QStringLiteral("read an email"));
    const QJsonObject message = decodeObject(response.body);
    const QJsonObject payload = message.value(QLatin1StringView("payload")).toObject();
    const QHash<QString, QString> headerMap = GmailMessageParser::headerMap(payload);

    TriageItem item;
    item.accountId = accountId;
    item.threadId = threadId;
    item.messageId = messageId;
    // The header map is asked with lower-case names throughout; a missing header yields empty
    // text.
    const GmailMessageParser::Address from = GmailMessageParser::parseAddress(headerMap.value(QStringLiteral("from")));
    item.sender = from.name;
    item.senderEmail = from.email;
    item.subject = ecma::trim(headerMap.value(QStringLiteral("subject")));
    item.snippet = GmailMessageParser::cleanSnippet(optionalText(message, QLatin1StringView("snippet")).value_or(QString()));
    // Stays unset when there is no Date header, so messageDate can tell that from an empty one.
    std::optional<QString> dateHeader;
    if (headerMap.contains(QStringLiteral("date")))
        dateHeader = headerMap.value(QStringLiteral("date"));
    item.date = GmailMessageParser::messageDate(message, dateHeader, m_readClock->now());
    const QString listId = headerMap.value(QStringLiteral("list-id"));
    const qsizetype open = listId.indexOf(u'<');
    // Without "<" both positions are -1, and without a following ">" close is -1, so the test
    // below fails in both cases. "News <news.example.org>" gives "news.example.org", and "<>"
    // leaves listId unset.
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
    // These two headers can occur several times in a message, so they are passed as lists; the map
    // gives one value per name.
    item.unsubscribe =
        parseUnsubscribeInfo(GmailMessageParser::headerValues(payload, QStringLiteral("authentication-results")),
                             GmailMessageParser::headerValues(payload, QStringLiteral("dkim-signature")), headerMap);
    co_return item;
}

// Reads the label's own counter in one request, without paging through the messages. It counts
// threads, so a conversation with five messages adds one.
QCoro::Task<std::optional<int>> GmailService::inboxCount(QString accountId)
{
    const GoogleQuery query{{QStringLiteral("fields"), {QStringLiteral("threadsTotal")}}};
    const QUrl url = gmailUrl({QStringLiteral("labels"), kInbox}, query);
    const HttpResponse response = co_await sendRequest(accountId, QByteArrayLiteral("GET"), url);
    ensureSuccess(response, QStringLiteral("count the Inbox"));
    const QJsonValue total = decodeObject(response.body).value(QLatin1StringView("threadsTotal"));
    // A missing or non-numeric total gives nullopt, which keeps "unknown" apart from an empty
    // Inbox with 0.
    if (!total.isDouble())
        co_return std::nullopt;
    co_return int(total.toDouble());
}

// For callers that already hold a valid token: unlike sendRequest it looks up no session. The
// status is not checked, so callers pass the response to ensureSuccess before reading its body.
QCoro::Task<HttpResponse> GmailService::getWithHeaders(QUrl url, HttpHeaders headers)
{
    co_return co_await m_client->get(std::move(url), std::move(headers));
}
