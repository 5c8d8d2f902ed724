// The reading side of the Gmail client against a scripted transport: the
// exact requests of folders, pages, searches, threads and the Inbox reads,
// the two thread caches, and the wording of failures.
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "platform/app_exception.h"
#include "platform/workers.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "storage/thread_store.h"
#include "theme/mail_colors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <map>

namespace {

const QString kAccount = QStringLiteral("ada@example.com");
// The handler cuts this prefix from a request URL and looks up the rest, so route keys and the
// lists from sent() leave it out.
const QString kBase = QStringLiteral("https://gmail.googleapis.com/gmail/v1/users/me/");

// An in-memory session provider that makes token handling visible: validSession puts in a token
// that differs from the stored one, so the header of a request tells whether the session was
// validated before it was sent.
class Sessions final : public GoogleSessionProvider
{
public:
    QList<GoogleAuthSession> stored;
    // Raised by each validSession call, so a test can tell one check from repeated ones.
    int validations = 0;

    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        QList<GoogleAuthSession> copy = stored;
        co_return copy;
    }
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override
    {
        // The session comes in by value, so the entry in stored keeps its old token and a later
        // lookup finds the same starting state.
        ++validations;
        session.accessToken = QStringLiteral("ya29.fresh");
        co_return session;
    }
};

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A one-message thread resource.
QByteArray threadBody(const QString& id, const QString& historyId, const QString& subject = QStringLiteral("Hello"))
{
    const QJsonObject payload{
        {"mimeType", "text/plain"},
        {"headers", QJsonArray{QJsonObject{{"name", "From"}, {"value", "Ann Example <ann@x.example>"}},
                               QJsonObject{{"name", "Subject"}, {"value", subject}}}},
        {"body", QJsonObject{{"size", 2}, {"data", "aGk"}}}};
    // The message id is built from the thread id: thread t1 holds message t1-m. The UNREAD label
    // and the date are the same for every thread made here.
    const QJsonObject message{{"id", id + "-m"}, {"threadId", id}, {"labelIds", QJsonArray{"INBOX", "UNREAD"}},
                              {"snippet", "hi"}, {"internalDate", "1772438400000"}, {"payload", payload}};
    QJsonObject t{{"id", id}, {"messages", QJsonArray{message}}};
    // An empty history id leaves the key out altogether, as opposed to sending an empty string.
    // The tests use this for answers that cannot be matched with a later listing.
    if (!historyId.isEmpty())
        t.insert("historyId", historyId);
    return json(t);
}

// {"threads":[{"id","historyId"}...], "nextPageToken"}
QByteArray listing(const QList<QPair<QString, QString>>& threads, const QString& next = QString())
{
    QJsonArray list;
    for (const auto& [id, history] : threads) {
        QJsonObject t{{"id", id}, {"snippet", "hi"}};
        // As in threadBody, an empty id means no key, so {"t1", ""} becomes an entry that names a
        // thread without saying which state it is in.
        if (!history.isEmpty())
            t.insert("historyId", history);
        list.append(t);
    }
    // The estimate is the number of entries given, so an empty call yields an empty threads array
    // with an estimate of 0, which reads as an empty folder.
    QJsonObject o{{"threads", list}, {"resultSizeEstimate", int(list.size())}};
    if (!next.isEmpty())
        o.insert("nextPageToken", next);
    return json(o);
}

// The query of a headers-only thread fetch. Routes match the whole URL as text, so the order of
// the names and their exact case count: Message-ID, Message-Id and Message-id are three separate
// parameters, and dropping one makes the route miss.
QString pageHeadersQuery()
{
    QString q = QStringLiteral("format=metadata");
    for (const char* h : {"From", "To", "Cc", "CC", "Subject", "Date", "Message-ID", "Message-Id", "Message-id",
                          "References", "List-Unsubscribe", "List-Unsubscribe-Post", "Authentication-Results",
                          "X-Mirl-Mail-Reminder", "X-Vesk-Mail-Reminder", "X-Mirl-Mail-Receipt"})
        q += QStringLiteral("&metadataHeaders=") + QLatin1String(h);
    return q;
}

// A complete Gmail service over a scripted transport, a manual clock and a store in a temporary
// directory. Members are destroyed in reverse order, so the ticker stops before the clock its slot
// advances, and the service goes before the sessions, budget and workers it was built on. Keep
// that in mind when moving a member.
struct Rig
{
    QTemporaryDir dir;
    ManualClock clock{Timestamp::local(2026, 3, 2, 9, 0)};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>(&clock);
    GmailQuotaBudget budget{clock};
    Workers workers{true};
    Sessions sessions;
    std::shared_ptr<ThreadStore> store;
    std::unique_ptr<GmailService> gmail;
    // The key is the complete encoded path with its query, so parameter order and escaping are
    // part of what a test checks. There is no matching by prefix or pattern.
    std::map<QString, ScriptedReply> routes;  // URL after the users/me/ base -> reply
    QTimer ticker;

    Rig()
    {
        GoogleAuthSession s;
        s.email = kAccount;
        s.name = QStringLiteral("Ada Lovelace");
        // Never expected in a request: a header with this token would mean that validSession was
        // skipped.
        s.accessToken = QStringLiteral("stale");
        s.refreshToken = QStringLiteral("r");
        sessions.stored.append(s);
        auto client = std::make_unique<GmailRateLimitedClient>(transport, clock, budget);
        // A constant in place of chance keeps whatever the client derives from it the same from
        // run to run.
        client->setRandomSource([] { return 0.5; });
        gmail = std::make_unique<GmailService>(sessions, std::move(client));
        store = std::make_shared<ThreadStore>(dir.path(), clock, workers);
        gmail->setThreadStore(store);
        gmail->setReadClock(clock);
        // The lambda holds a pointer to this rig, so a rig must stay where it was built while its
        // transport is in use.
        transport->handler = [this](const HttpRequest& r) -> std::optional<ScriptedReply> {
            // The fully encoded form keeps escapes such as %2F and %3A, so a route checks the
            // bytes sent and not a decoded reading of them.
            const QString url = r.url.toString(QUrl::FullyEncoded);
            if (!url.startsWith(kBase))
                return std::nullopt;
            const auto it = routes.find(url.mid(kBase.size()));
            // A URL without a route gets no scripted reply. Tests that depend on the exact URL
            // also check that the transport noted nothing unexpected.
            if (it == routes.end())
                return std::nullopt;
            return it->second;
        };
    }

    // Full threads cost 100 quota units each: let the budget refill while
    // a big page waits for it.
    void keepTimeMoving()
    {
        // Each tick adds 250 ms to the manual clock, so four ticks make one simulated second.
        // Ticks arrive through the event loop, which has to run while a test waits.
        QObject::connect(&ticker, &QTimer::timeout, [this] { clock.advance(std::chrono::milliseconds(250)); });
        ticker.start(1);
    }
    void route(const QString& path, const QByteArray& body, int status = 200)
    {
        // A second call for the same path replaces the first reply. Tests rely on this to change
        // what the server answers between two reads of one URL; a plain insert would keep the old
        // answer.
        routes.insert_or_assign(path, ScriptedReply::json(status, body));
    }
    // Routes the two requests that loadAccount sends before it lists threads. The listing itself
    // has to be routed by the test, since its URL depends on the folder.
    void standardAccount(const QByteArray& labels = R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})")
    {
        route("profile", R"({"emailAddress":"ada@example.com","historyId":"500"})");
        route("labels", labels);
    }
    GoogleAuthSession session() const { return sessions.stored.first(); }
    // The URLs requested, after the users/me/ base.
    QStringList sent() const
    {
        // The strings have the same form as the route keys, in the order sent, so one comparison
        // checks both the URLs and their sequence.
        QStringList out;
        for (const HttpRequest& r : transport->requests)
            out.append(r.url.toString(QUrl::FullyEncoded).mid(kBase.size()));
        return out;
    }
    // Counts fetches of single threads since the rig was built. The slash sets them apart:
    // threads/t1?format=full counts, while the listing threads?maxResults=25 does not. The count
    // is never reset, so tests compare running totals.
    int threadFetches() const
    {
        int n = 0;
        for (const QString& s : sent())
            n += s.startsWith(QStringLiteral("threads/")) ? 1 : 0;
        return n;
    }
};

// Runs the task and hands back its Gmail failure by value, so message and status can be compared
// outside a catch block. An exception of an unrelated type passes through to the caller.
template<typename T>
GmailServiceException failureOf(QCoro::Task<T> task)
{
    try {
        waitTask(std::move(task));
    } catch (const GmailServiceException& e) {
        return e;
    }
    // A task that succeeds yields this marker, so the caller's comparison of the message fails and
    // shows what happened.
    return GmailServiceException(QStringLiteral("no failure"));
}

}  // namespace

// The tests build their own rigs, so routes, sessions and stored threads do not carry over from
// one to the next. Slots ending in _data fill the rows for the slot of the same name, which then
// runs once per row.
class TstGmailPages : public QObject
{
    Q_OBJECT

private slots:
    // The labels arrive shuffled so that the order of the result must come from the service.
    // System folders follow a fixed sequence with spam and trash last, and user labels come after
    // them.
    void accountWithFoldersInOrder()
    {
        Rig rig;
        rig.standardAccount(R"({"labels":[)"
            R"({"id":"Label_2","name":"Work","type":"user"},)"
            R"({"id":"SPAM","name":"SPAM","type":"system"},)"
            R"({"id":"Label_3","name":"alpha","type":"user"},)"
            R"({"id":"TRASH","name":"TRASH","type":"system"},)"
            R"({"id":"CATEGORY_SOCIAL","name":"CATEGORY_SOCIAL","type":"system"},)"
            R"({"id":"UNREAD","name":"UNREAD","type":"system"},)"
            R"({"id":"Label_9","type":"user"},)"
            R"({"id":"","name":"no id"},)"
            R"({"name":"no id either"},)"
            R"({"id":"DRAFT","name":"DRAFT","type":"system"},)"
            R"({"id":"CHAT","name":"CHAT","type":"system"},)"
            R"({"id":"SENT","name":"SENT","type":"system"},)"
            R"({"id":"IMPORTANT","name":"IMPORTANT","type":"system"},)"
            R"({"id":"Label_1","name":"Zeta","type":"user"},)"
            R"({"id":"STARRED","name":"STARRED","type":"system"},)"
            R"({"id":"INBOX","name":"INBOX","type":"system"}]})");
        // The listing is empty, so no thread is fetched and the list of sent requests stays at
        // three.
        rig.route("threads?maxResults=25&labelIds=Label_2", listing({}));
        GoogleAuthSession session = rig.session();
        // Stray spaces are skipped and the first two words give the initials: ada and king make
        // AK, and lovelace is not used.
        session.name = QStringLiteral("  ada   king lovelace ");
        const MailAccount account = waitTask(rig.gmail->loadAccount(session, QStringLiteral("Label_2")));

        QStringList ids, names;
        for (const MailFolder& f : account.folders) {
            ids << f.id;
            names << f.name;
        }
        // Entries with an empty or missing id are dropped. __ALL_MAIL__ is in no answer of the
        // server; the service adds it between the drafts and Unread.
        QCOMPARE(ids, (QStringList{"INBOX", "STARRED", "IMPORTANT", "SENT", "DRAFT", "__ALL_MAIL__", "UNREAD", "CHAT",
                                   "CATEGORY_SOCIAL", "SPAM", "TRASH", "Label_9", "Label_2", "Label_1", "Label_3"}));
        // A label without a name shows its id, as Label_9 does. User labels sort by that shown
        // name with case counting: L comes before W and Z, and the lower-case alpha comes last,
        // after Zeta.
        QCOMPARE(names, (QStringList{"Inbox", "Starred", "Important", "Sent", "Drafts", "All Mail", "Unread", "Chats",
                                     "Social", "Spam", "Trash", "Label_9", "Work", "Zeta", "alpha"}));
        // Index 5 is the added All Mail folder, which counts as a system folder although Gmail did
        // not list it.
        QVERIFY(account.folders[5].system);
        QVERIFY(!account.folders.last().system);
        QCOMPARE(account.selectedFolderId, QStringLiteral("Label_2"));
        QCOMPARE(account.id, kAccount);
        QCOMPARE(account.email, kAccount);
        QCOMPARE(account.initials, QStringLiteral("AK"));
        QCOMPARE(account.subtitle, QStringLiteral("Work"));
        QCOMPARE(account.accent, MailColors::mint().rgba());
        // Profile and labels are read before the listing, because the labels decide whether the
        // wanted folder exists.
        QCOMPARE(rig.sent(), (QStringList{"profile", "labels", "threads?maxResults=25&labelIds=Label_2"}));
        // The session is checked directly, without a lookup by id.
        QCOMPARE(rig.sessions.validations, 1);
        const HttpRequest& first = rig.transport->requests.first();
        // The fresh token proves that the request was built from the session validSession returned
        // and not from the one passed in.
        QCOMPARE(first.header("Authorization"), QByteArray("Bearer ya29.fresh"));
        QCOMPARE(first.header("Accept"), QByteArray("application/json"));
    }

    // The wanted label is not among the labels of the account, so both the selection and the
    // listing request move to INBOX. A request for Label_77 would have no route.
    void missingFolderFallsBackToInbox()
    {
        Rig rig;
        rig.standardAccount();
        rig.route("threads?maxResults=25&labelIds=INBOX", listing({}));
        const MailAccount account = waitTask(rig.gmail->loadAccount(rig.session(), QStringLiteral("Label_77")));
        QCOMPARE(account.selectedFolderId, QStringLiteral("INBOX"));
        QVERIFY(account.threads.isEmpty());
        // A listing without nextPageToken leaves the account without one, which marks the end of
        // the folder.
        QVERIFY(!account.nextPageToken);
    }

    void consumerAccountAndInitials_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::addColumn<QString>("subtitle");
        // The domain is compared without regard to case, so GMAIL.COM counts as a consumer
        // account.
        QTest::newRow("consumer in capitals") << "Ada@GMAIL.COM" << "Ada" << "A" << "Personal";
        // A name made of spaces counts as missing, and the first letter of the address takes its
        // place: zed gives Z.
        QTest::newRow("blank name") << "zed@corp.example" << "   " << "Z" << "Work";
        // The whole domain has to match. notgmail.com ends in gmail.com, and a test of the ending
        // alone would call it Personal.
        QTest::newRow("lookalike domain") << "a@notgmail.com" << "Ann Bee" << "AB" << "Work";
    }
    void consumerAccountAndInitials()
    {
        QFETCH(QString, email);
        QFETCH(QString, name);
        QFETCH(QString, subtitle);
        // QTEST reads the expected value from the named column itself, so initials needs no
        // QFETCH.
        QTEST(GmailService::initials(name, email), "initials");
        Rig rig;
        rig.standardAccount();
        rig.route("threads?maxResults=25&labelIds=INBOX", listing({}));
        GoogleAuthSession session = rig.session();
        // The stored session keeps the address of kAccount. The load still works because
        // loadAccount uses the session it is given.
        session.email = email;
        session.name = name;
        const MailAccount account = waitTask(rig.gmail->loadAccount(session));
        QCOMPARE(account.subtitle, subtitle);
        // The accent follows the kind of account: peach for personal ones, mint for the others.
        QCOMPARE(account.accent, subtitle == u"Personal" ? MailColors::peach().rgba() : MailColors::mint().rgba());
    }

    void pageQueries_data()
    {
        QTest::addColumn<QString>("search");  // null: load All Mail
        QTest::addColumn<QString>("expected");
        // All Mail is no label, so the request carries a query in place of labelIds: -in:spam
        // -in:trash, with the colon sent as %3A and the space as a plus sign. Folder pages ask for
        // 25 threads, searches for 10.
        QTest::newRow("all mail") << QString() << "threads?maxResults=25&q=-in%3Aspam+-in%3Atrash";
        QTest::newRow("trash search") << "from:ann in:trash"
                                      << "threads?maxResults=10&q=from%3Aann+in%3Atrash&includeSpamTrash=true";
        // The word has to end after spam. spammy only starts with it, so spam and trash stay
        // excluded.
        QTest::newRow("label word") << "label:spammy" << "threads?maxResults=10&q=label%3Aspammy";
        // The operator is recognised in any case, but the query is sent as typed.
        QTest::newRow("any case") << "IN:Anywhere report" << "threads?maxResults=10&q=IN%3AAnywhere+report&includeSpamTrash=true";
        QTest::newRow("label spam") << "label:spam" << "threads?maxResults=10&q=label%3Aspam&includeSpamTrash=true";
        // within:trash contains in:trash, but not at the start of a word, so it does not bring in
        // the trash.
        QTest::newRow("inside a word") << "within:trash" << "threads?maxResults=10&q=within%3Atrash";
    }
    void pageQueries()
    {
        QFETCH(QString, search);
        QFETCH(QString, expected);
        Rig rig;
        rig.standardAccount(R"({"labels":[]})");
        rig.route(expected, listing({}));
        // Null and empty strings are different here: a null search picks the branch for All Mail,
        // which goes through loadAccount.
        if (search.isNull())
            waitTask(rig.gmail->loadAccount(rig.session(), QStringLiteral("__ALL_MAIL__")));
        else
            waitTask(rig.gmail->searchThreads(kAccount, search));
        // For All Mail the listing comes after profile and labels, so the last request is the one
        // to compare.
        QCOMPARE(rig.sent().last(), expected);
        QVERIFY(rig.transport->unexpected.isEmpty());
    }

    void searchPageTokenAndHeadersOnly()
    {
        Rig rig;
        // The token p/2 has to arrive as p%2F2, and it stands before the query. The answer lists
        // one thread, whose details are then fetched.
        rig.route("threads?maxResults=10&pageToken=p%2F2&q=invoice", listing({{"t1", "7"}}, "p3"));
        // Only the headers-only URL of t1 is routed, so a search that asked for the full format
        // would get no scripted reply.
        rig.route("threads/t1?" + pageHeadersQuery(), threadBody("t1", "7"));
        const MailPage page = waitTask(rig.gmail->searchThreads(kAccount, QStringLiteral("invoice"), QStringLiteral("p/2")));
        QCOMPARE(page.threads.size(), 1);
        QVERIFY(page.threads[0]->partial);
        QCOMPARE(page.nextPageToken, QStringLiteral("p3"));
    }

    // The token is looked at before the session. For this account a lookup would fail, so an empty
    // page without an exception shows that loadMore returned before it.
    void loadMoreWithoutTokenSendsNothing()
    {
        Rig rig;
        MailAccount account;
        account.id = account.email = QStringLiteral("nobody@example.com");  // no session either
        // A null string counts as having no next page.
        account.nextPageToken = QString();
        const MailPage page = waitTask(rig.gmail->loadMore(account));
        QVERIFY(page.threads.isEmpty());
        QVERIFY(!page.nextPageToken);
        QVERIFY(rig.transport->requests.isEmpty());
    }

    // Follows one thread through the store and the cache of parsed threads. A listing names a
    // thread with its history id, and a copy held under the same id is used without a fetch. The
    // fetch count goes 1, 1, 1, then 2 and 3 when the id is missing or new.
    void unchangedHistoryIdIsServedWithoutRequest()
    {
        Rig rig;
        rig.standardAccount();
        // The history id in the listing and the one in the thread body must agree, otherwise the
        // next listing would not match the stored copy.
        rig.route("threads?maxResults=25&labelIds=INBOX", listing({{"t1", "100"}}, "p2"));
        rig.route("threads/t1?format=full", threadBody("t1", "100"));
        const MailAccount account = waitTask(rig.gmail->loadAccount(rig.session()));
        QCOMPARE(rig.threadFetches(), 1);
        QVERIFY(!account.threads[0]->partial);

        // The account still holds token p2, so each loadMore below sends this same URL. The test
        // varies the answer by replacing this route.
        rig.route("threads?maxResults=25&pageToken=p2&labelIds=INBOX", listing({{"t1", "100"}}, "p2"));
        const MailPage fromStore = waitTask(rig.gmail->loadMore(account));
        QCOMPARE(rig.threadFetches(), 1);
        QCOMPARE(fromStore.threads[0]->subject, QStringLiteral("Hello"));
        const MailPage fromCache = waitTask(rig.gmail->loadMore(account));
        QCOMPARE(rig.threadFetches(), 1);
        // A fresh copy each time, sharing the parsed messages.
        QVERIFY(fromCache.threads[0] != fromStore.threads[0]);
        // Equal message pointers show that the second page reused the parse of the first. The
        // thread objects around them differ, so a change to one page's thread object leaves the
        // other's alone.
        QCOMPARE(fromCache.threads[0]->messages[0], fromStore.threads[0]->messages[0]);

        // A listing without history id, or with a new one, always fetches.
        rig.route("threads?maxResults=25&pageToken=p2&labelIds=INBOX", listing({{"t1", ""}}));
        // Without a history id there is nothing to compare with the stored 100, so the thread is
        // fetched even though it did not change.
        waitTask(rig.gmail->loadMore(account));
        QCOMPARE(rig.threadFetches(), 2);
        rig.route("threads?maxResults=25&pageToken=p2&labelIds=INBOX", listing({{"t1", "101"}}));
        // The body has to change along with the listing: it carries 101 and a new subject, which
        // shows that the new answer is used and not the copy kept under 100.
        rig.route("threads/t1?format=full", threadBody("t1", "101", QStringLiteral("Changed")));
        const MailPage changed = waitTask(rig.gmail->loadMore(account));
        QCOMPARE(rig.threadFetches(), 3);
        QCOMPARE(changed.threads[0]->subject, QStringLiteral("Changed"));
    }

    void formatsOfStoredCopies()
    {
        Rig rig;
        waitTask(rig.store->ready(kAccount));
        // The last argument tells whether the body is a full thread. Here it is true, and the copy
        // comes back as not partial; the next entry is stored with false and comes back as
        // partial.
        rig.store->put(kAccount, "full", "10", QString::fromUtf8(threadBody("full", "10")), true);
        rig.store->put(kAccount, "meta", "20", QString::fromUtf8(threadBody("meta", "20")), false);
        // A headers-only search takes the full copy as it is.
        rig.route("threads?maxResults=10&q=x", listing({{"full", "10"}, {"meta", "20"}}));
        const MailPage search = waitTask(rig.gmail->searchThreads(kAccount, QStringLiteral("x")));
        // Both copies match their listed history ids, and either format is enough for a search, so
        // the listing is the only request.
        QCOMPARE(rig.threadFetches(), 0);
        QVERIFY(!search.threads[0]->partial);
        QVERIFY(search.threads[1]->partial);

        // A full page does not take the headers-only copy.
        MailAccount account;
        account.id = account.email = kAccount;
        // The account is put together by hand without a selected folder, and the page request then
        // goes to INBOX.
        account.nextPageToken = QStringLiteral("n");
        rig.route("threads?maxResults=25&pageToken=n&labelIds=INBOX", listing({{"full", "10"}, {"meta", "20"}}));
        rig.route("threads/meta?format=full", threadBody("meta", "20"));
        const MailPage page = waitTask(rig.gmail->loadMore(account));
        QCOMPARE(rig.sent().last(), QStringLiteral("threads/meta?format=full"));
        // One fetch for two listed threads: the full copy is served from the store, while the
        // headers-only one is fetched again despite its matching history id.
        QCOMPARE(rig.threadFetches(), 1);
        QVERIFY(!page.threads[1]->partial);
        QVERIFY(rig.store->current(kAccount, "meta", QStringLiteral("20"), false));
    }

    // Stored bodies can be unusable in two ways: t3 is not JSON at all, and t4 is valid JSON with
    // no messages. Both have a matching history id, yet each is fetched again and the page comes
    // out complete.
    void damagedStoredBodyIsFetchedAgain()
    {
        Rig rig;
        waitTask(rig.store->ready(kAccount));
        rig.store->put(kAccount, "t3", "30", QStringLiteral("{not json"), true);
        rig.store->put(kAccount, "t4", "40", QStringLiteral(R"({"id":"t4","messages":[]})"), true);
        rig.route("threads?maxResults=10&q=y", listing({{"t3", "30"}, {"t4", "40"}}));
        rig.route("threads/t3?" + pageHeadersQuery(), threadBody("t3", "30"));
        rig.route("threads/t4?" + pageHeadersQuery(), threadBody("t4", "40"));
        const MailPage page = waitTask(rig.gmail->searchThreads(kAccount, QStringLiteral("y")));
        QCOMPARE(rig.threadFetches(), 2);
        QCOMPARE(page.threads.size(), 2);
        // A headers-only answer never replaces a full entry of the same history id.
        QCOMPARE(rig.store->current(kAccount, "t3", QStringLiteral("30"), false)->body, QStringLiteral("{not json"));

        MailAccount account;
        account.id = account.email = kAccount;
        account.nextPageToken = QStringLiteral("n");
        rig.route("threads?maxResults=25&pageToken=n&labelIds=INBOX", listing({{"t3", "30"}}));
        // A full page asks for t3 in full format, and that answer may replace the damaged entry
        // even though the history id is still 30.
        rig.route("threads/t3?format=full", threadBody("t3", "30"));
        waitTask(rig.gmail->loadMore(account));
        QCOMPARE(rig.store->current(kAccount, "t3", QStringLiteral("30"), false)->body,
                 QString::fromUtf8(threadBody("t3", "30")));
    }

    // A stored copy is found again by its history id. An answer without one could never be
    // matched, so the thread is returned to the caller but not kept.
    void responseWithoutHistoryIdIsNotStored()
    {
        Rig rig;
        rig.route("threads/t5?format=full", threadBody("t5", QString()));
        const MailThreadPtr t = waitTask(rig.gmail->loadThread(kAccount, QStringLiteral("t5")));
        QCOMPARE(t->id, QStringLiteral("t5"));
        QVERIFY(rig.store->all(kAccount).isEmpty());
    }

    // Opening a single thread has no listing to compare with, so the stored copy is passed over.
    // loadFullThread asks again even when the thread it is given is already full, which makes two
    // fetches.
    void singleThreadsAlwaysFetchFull()
    {
        Rig rig;
        waitTask(rig.store->ready(kAccount));
        rig.store->put(kAccount, "t6", "60", QString::fromUtf8(threadBody("t6", "60")), true);
        rig.route("threads/t6?format=full", threadBody("t6", "61"));
        auto stale = waitTask(rig.gmail->loadThread(kAccount, QStringLiteral("t6")));
        const MailThreadPtr full = waitTask(rig.gmail->loadFullThread(kAccount, stale));
        QCOMPARE(rig.threadFetches(), 2);
        QVERIFY(full != stale);
        // The answer carried 61 while the store held 60. Finding 61 shows that a single read
        // updates the store as well.
        QVERIFY(rig.store->current(kAccount, "t6", QStringLiteral("61"), false));
    }

    void storedThreadsReuseParses()
    {
        Rig rig;
        // The first read of an account with nothing stored gives an empty list, not a failure.
        QVERIFY(waitTask(rig.gmail->storedThreads(kAccount)).isEmpty());
        rig.store->put(kAccount, "a", "1", QString::fromUtf8(threadBody("a", "1")), true);
        // Puts a and b at different times. Without this step their order by last use would not be
        // determined.
        rig.clock.advance(std::chrono::milliseconds(5));
        rig.store->put(kAccount, "b", "2", QString::fromUtf8(threadBody("b", "2")), false);
        // Valid JSON, but an array and not a thread. It is left out, so three stored entries give
        // two threads.
        rig.store->put(kAccount, "bad", "3", QStringLiteral("[]"), true);
        const QList<MailThreadPtr> first = waitTask(rig.gmail->storedThreads(kAccount));
        QCOMPARE(first.size(), 2);
        QCOMPARE(first[0]->id, QStringLiteral("b"));  // most recently used first
        QVERIFY(first[0]->partial);
        QVERIFY(!first[1]->partial);
        // Unlike pages from loadMore, which get fresh copies, this call returns the cached objects
        // themselves. A change made through one list would show in the other.
        const QList<MailThreadPtr> second = waitTask(rig.gmail->storedThreads(kAccount));
        QCOMPARE(second[0], first[0]);  // the cached object itself
        QCOMPARE(second[1], first[1]);

        waitTask(rig.gmail->forgetStoredThreads(kAccount));
        // The threads were already parsed, so an empty list shows that forgetting clears the
        // parsed copies along with the stored ones.
        QVERIFY(waitTask(rig.gmail->storedThreads(kAccount)).isEmpty());
        QVERIFY(rig.transport->requests.isEmpty());
    }

    void serviceGoneWhileParsingEndsTheRead()
    {
        // The background parse finishes after the service was destroyed: the
        // read must end with a failure instead of touching the dead service.
        Rig rig;
        rig.store->put(kAccount, "a", "1", QString::fromUtf8(threadBody("a", "1")), true);
        // The pool is held busy until the service is gone, so the parse cannot
        // finish first on a loaded machine.
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // Shared: a blocker that starts late must still find its gate.
        auto gate = std::make_shared<QSemaphore>();
        // One blocker for each thread of the pool. With fewer, a free thread could run the parse
        // before the service is destroyed.
        for (int i = 0; i < threads; ++i)
            pool->start([gate] { gate->acquire(); });
        // A QCoro task starts running at the call, so the read is under way and its parse waits
        // behind the blockers when the service is destroyed on the next line.
        QCoro::Task<QList<MailThreadPtr>> read = rig.gmail->storedThreads(kAccount);
        rig.gmail.reset();
        // Each blocker takes one permit, so as many are released as were started. One permit less
        // would leave a blocker waiting, and waitForDone would not return.
        gate->release(threads);
        QVERIFY_THROWS_EXCEPTION(GmailServiceException, waitTask(std::move(read)));
        // Leaves the shared pool idle, so no blocker still occupies a thread when the next test
        // starts.
        pool->waitForDone();
    }

    // Two rigs for two promises of a page: the threads come back in the order of the listing
    // however their fetches are grouped, and one failed thread fails the whole load.
    void pageKeepsOrderAcrossBatchesAndFailsAsWhole()
    {
        Rig rig;
        rig.keepTimeMoving();
        rig.standardAccount();
        QList<QPair<QString, QString>> listed;
        for (int i = 0; i < 14; ++i) {
            const QString id = QStringLiteral("t%1").arg(i);
            listed.append({id, QString::number(100 + i)});
            // The id serves as the subject, so position i must hold subject t followed by i.
            // History ids run from 100 for t0 to 113 for t13, the same in listing and body.
            rig.route("threads/" + id + "?format=full", threadBody(id, QString::number(100 + i), id));
        }
        rig.route("threads?maxResults=25&labelIds=INBOX", listing(listed));
        const MailAccount account = waitTask(rig.gmail->loadAccount(rig.session()));
        QCOMPARE(account.threads.size(), 14);
        for (int i = 0; i < 14; ++i)
            QCOMPARE(account.threads[i]->subject, QStringLiteral("t%1").arg(i));

        Rig failing;
        failing.standardAccount();
        // The failing thread stands in the middle, so there is one good thread before it and one
        // after it to look for in the store.
        failing.route("threads?maxResults=25&labelIds=INBOX", listing({{"ok", "1"}, {"gone", "2"}, {"late", "3"}}));
        failing.route("threads/ok?format=full", threadBody("ok", "1"));
        failing.route("threads/gone?format=full",
                      R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})", 404);
        failing.route("threads/late?format=full", threadBody("late", "3"));
        const GmailServiceException e = failureOf(failing.gmail->loadAccount(failing.session()));
        QCOMPARE(e.message(), QStringLiteral("Could not load email thread: Requested entity was not found."));
        // The HTTP status of the one failed thread becomes the status of the whole load.
        QCOMPARE(e.statusCode(), 404);
        // The batch ran to its end; what it fetched stays stored.
        QVERIFY(failing.store->current(kAccount, "ok", QStringLiteral("1"), false));
        QVERIFY(failing.store->current(kAccount, "late", QStringLiteral("3"), false));
    }

    void errorWording_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // A JSON error supplies the text after the colon. The reason and status fields do not
        // appear in the message.
        QTest::newRow("401 with message")
            << 401
            << QByteArray(R"({"error":{"code":401,"message":"Invalid Credentials","errors":[{"reason":"authError"}],"status":"UNAUTHENTICATED"}})")
            << "Could not load Gmail profile: Invalid Credentials";
        // A body that is not JSON is not quoted. The status code in parentheses stands in for the
        // missing text.
        QTest::newRow("503 html") << 503 << QByteArray("<html><body>Service Unavailable</body></html>")
                                  << "Could not load Gmail profile (503).";
    }
    void errorWording()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Rig rig;
        rig.keepTimeMoving();  // a read failing with 5xx is retried first
        // The profile is the first request of a load, so its failure ends the load and no other
        // route is needed.
        rig.route("profile", body, status);
        const GmailServiceException e = failureOf(rig.gmail->loadAccount(rig.session()));
        QTEST(e.message(), "message");
        QCOMPARE(e.statusCode(), status);
    }

    void listingFailuresNameTheFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        // The Inbox has a name of its own in the message. The next two rows show the plain id: the
        // label is called Five, yet the text says Label_5.
        QTest::newRow("inbox") << "INBOX" << "threads?maxResults=25&labelIds=INBOX" << "Could not load Inbox (500).";
        QTest::newRow("user label") << "Label_5" << "threads?maxResults=25&labelIds=Label_5" << "Could not load Label_5 (500).";
        QTest::newRow("all mail") << "__ALL_MAIL__" << "threads?maxResults=25&q=-in%3Aspam+-in%3Atrash"
                                  << "Could not load __ALL_MAIL__ (500).";
    }
    void listingFailuresNameTheFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        Rig rig;
        rig.keepTimeMoving();  // a read failing with 5xx is retried first
        // Label_5 has to be listed here, otherwise the load would fall back to the Inbox and never
        // ask for the failing path.
        rig.standardAccount(R"({"labels":[{"id":"Label_5","name":"Five","type":"user"}]})");
        rig.route(path, "", 500);
        const GmailServiceException e = failureOf(rig.gmail->loadAccount(rig.session(), folder));
        QTEST(e.message(), "message");

        // A failed search has its own wording, which names no folder and leaves out the query.
        rig.route("threads?maxResults=10&q=z", "", 500);
        QCOMPARE(failureOf(rig.gmail->searchThreads(kAccount, QStringLiteral("z"))).message(),
                 QStringLiteral("Could not search Gmail (500)."));
    }

    // A list that only looks like one fails; an empty folder as Gmail gives it reads as empty.
    void threadListShapes_data()
    {
        QTest::addColumn<QByteArray>("labels");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("readable");
        const QByteArray inbox = R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"}]})";
        QTest::newRow("empty folder") << inbox << QByteArray(R"({"resultSizeEstimate":0})") << true;
        QTest::newRow("empty list") << inbox << QByteArray(R"({"threads":[],"resultSizeEstimate":0})") << true;
        // An estimate, not a count: a page without threads and without a next page is empty.
        QTest::newRow("empty page, estimate not 0") << inbox << QByteArray(R"({"resultSizeEstimate":36})") << true;
        // The counterpart of the row above: a next page is promised but no threads are given.
        // Reading that as empty would hide mail, so it is an error.
        QTest::newRow("threads left out of a page with more")
            << inbox << QByteArray(R"({"resultSizeEstimate":36,"nextPageToken":"25"})") << false;
        // With neither threads nor an estimate nothing says that the folder is empty, so the
        // answer is not taken for a list.
        QTest::newRow("nothing at all") << inbox << QByteArray("{}") << false;
        QTest::newRow("estimate as text") << inbox << QByteArray(R"({"resultSizeEstimate":"0"})") << false;
        QTest::newRow("threads as text") << inbox << QByteArray(R"({"threads":"36","resultSizeEstimate":36})") << false;
        // Field types are checked inside the entries too: a history id in a listing must be text.
        // The profile is more lenient, as historyIdOf accepts a number there.
        QTest::newRow("history id as number")
            << inbox << QByteArray(R"({"threads":[{"id":"t1","historyId":7}],"resultSizeEstimate":1})") << false;
        QTest::newRow("token as number")
            << inbox << QByteArray(R"({"resultSizeEstimate":0,"nextPageToken":25})") << false;
        // The labels are held to the same rule. The listing in this row is a good one, so the
        // failure has to come from the labels.
        QTest::newRow("labels left out") << QByteArray("{}") << QByteArray(R"({"resultSizeEstimate":0})") << false;
        QTest::newRow("labels as text") << QByteArray(R"({"labels":"INBOX"})") << QByteArray(R"({"resultSizeEstimate":0})")
                                        << false;
    }
    void threadListShapes()
    {
        QFETCH(QByteArray, labels);
        QFETCH(QByteArray, list);
        QFETCH(bool, readable);
        Rig rig;
        rig.standardAccount(labels);
        rig.route("threads?maxResults=25&labelIds=INBOX", list);
        // A misshapen list raises FormatException, which failureOf does not look for, so both
        // outcomes are handled here. The flag decides which is right: returning normally on an
        // unreadable row fails the test, and so does throwing on a readable one.
        try {
            const MailAccount account = waitTask(rig.gmail->loadAccount(rig.session()));
            QVERIFY2(readable, "an unreadable list must fail the load");
            QVERIFY(account.threads.isEmpty());
        } catch (const FormatException& e) {
            QVERIFY2(!readable, qPrintable(e.message()));
            QVERIFY(e.message().startsWith(QStringLiteral("Gmail sent a ")));
        }
        // Holds for the failing rows as well: the row with the numeric history id does name t1,
        // but the list is rejected before t1 is fetched.
        QCOMPARE(rig.threadFetches(), 0);
    }

    void unknownAccountHasNoSession()
    {
        Rig rig;
        // Accounts are looked up with case counting, so ADA does not find the session stored for
        // ada. The message repeats the id as it was asked for.
        const GmailServiceException e = failureOf(rig.gmail->searchThreads(QStringLiteral("ADA@example.com"), "x"));
        QCOMPARE(e.message(), QStringLiteral("No saved Google session for ADA@example.com."));
        QVERIFY(rig.transport->requests.isEmpty());
    }

    void historyIdOf_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("historyId");
        // The value is too large for 32 bits and must come back with all its digits, not shortened
        // or in exponent form.
        QTest::newRow("number") << QByteArray(R"({"historyId":123456789012})") << "123456789012";
        QTest::newRow("text") << QByteArray(R"({"historyId":"42"})") << "42";
        QTest::newRow("missing") << QByteArray(R"({"emailAddress":"a"})") << QString();
        QTest::newRow("not an object") << QByteArray("[1]") << QString();
    }
    void historyIdOf()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, historyId);
        Rig rig;
        rig.route("profile", body);
        const std::optional<QString> id = waitTask(rig.gmail->historyIdOf(rig.session()));
        QCOMPARE(id.value_or(QString()), historyId);
        // QString compares null and empty as equal, so the line above cannot tell a missing id
        // from an empty one. This check does: a null expectation means no value at all.
        QCOMPARE(id.has_value(), !historyId.isNull());
    }

    // Text that is not JSON fails, whereas valid JSON of the wrong kind, such as [1] above, gives
    // no id.
    void historyIdOfGarbage()
    {
        Rig rig;
        rig.route("profile", "<html>");
        QVERIFY_THROWS_EXCEPTION(FormatException, waitTask(rig.gmail->historyIdOf(rig.session())));
    }

    void inboxPage()
    {
        Rig rig;
        // Decoded, the field list reads messages(id,threadId),nextPageToken. The page token comes
        // last here, unlike in the thread listings, where it follows maxResults.
        rig.route("messages?labelIds=INBOX&maxResults=500&fields=messages%28id%2CthreadId%29%2CnextPageToken&pageToken=n1",
                  R"({"messages":[{"id":"m1","threadId":"t1"},{"id":"m2"},7,{"id":"m3","threadId":"t3"}],"nextPageToken":"n2"})");
        const GmailService::InboxPage page = waitTask(rig.gmail->inboxPage(kAccount, QStringLiteral("n1")));
        // Four entries give two messages: m2 has no threadId and 7 is not an object, so both are
        // skipped without failing the page. m3 therefore stands at index 1.
        QCOMPARE(page.messages.size(), 2);
        QCOMPARE(page.messages[1].id, QStringLiteral("m3"));
        QCOMPARE(page.messages[1].threadId, QStringLiteral("t3"));
        QCOMPARE(page.nextPageToken, QStringLiteral("n2"));
        QVERIFY(rig.transport->unexpected.isEmpty());
    }

    void triageItem()
    {
        Rig rig;
        // List-Id is asked for in two spellings. The path holds the message id alone; the thread
        // id given to item() is not part of the request.
        const QString path = QStringLiteral(
            "messages/m1?format=metadata&metadataHeaders=From&metadataHeaders=Subject&metadataHeaders=Date"
            "&metadataHeaders=List-Id&metadataHeaders=List-ID&metadataHeaders=List-Unsubscribe&metadataHeaders=List-Unsubscribe-Post"
            "&metadataHeaders=Authentication-Results&metadataHeaders=DKIM-Signature");
        rig.route(path, R"({"id":"m1","threadId":"t1","labelIds":["INBOX","UNREAD","CATEGORY_PROMOTIONS"],)"
            R"("snippet":"Big &amp; bold","internalDate":"1700000000000","payload":{"headers":[)"
            R"({"name":"From","value":"Shop <deals@shop.example>"},{"name":"Subject","value":"  Deals  "},)"
            R"({"name":"List-Id","value":"Shop deals < deals.shop.example >"},)"
            "{\"name\":\"List-Unsubscribe\",\"value\":\"<https://shop.example/u>\"}]}}");
        const std::optional<TriageItem> item = waitTask(rig.gmail->item(kAccount, "t1", "m1"));
        QVERIFY(item);
        QCOMPARE(item->accountId, kAccount);
        QCOMPARE(item->threadId, QStringLiteral("t1"));
        QCOMPARE(item->messageId, QStringLiteral("m1"));
        QCOMPARE(item->sender, QStringLiteral("Shop"));
        QCOMPARE(item->senderEmail, QStringLiteral("deals@shop.example"));
        // The spaces around the header value are trimmed.
        QCOMPARE(item->subject, QStringLiteral("Deals"));
        // Gmail escapes snippets as HTML, so &amp; has to become a plain ampersand before the text
        // is shown.
        QCOMPARE(item->snippet, QStringLiteral("Big & bold"));
        // The internal date is in milliseconds since 1970: 1700000000000 is 1700000000 seconds,
        // which is 22:13:20 UTC on 14 November 2023. The item holds it in local time.
        QCOMPARE(item->date, Timestamp::utc(2023, 11, 14, 22, 13, 20).toLocal());
        // The id is the part between the angle brackets, trimmed. The descriptive words before
        // them are dropped.
        QCOMPARE(item->listId, QStringLiteral("deals.shop.example"));
        QVERIFY(item->unread());
        QCOMPARE(item->labelIds.size(), 3);
        QVERIFY(item->unsubscribe);
        QCOMPARE(item->unsubscribe->webUrl, QStringLiteral("https://shop.example/u"));
    }

    void triageItemEdges()
    {
        Rig rig;
        rig.keepTimeMoving();  // a read failing with 5xx is retried first
        const QString query = QStringLiteral(
            "?format=metadata&metadataHeaders=From&metadataHeaders=Subject&metadataHeaders=Date"
            "&metadataHeaders=List-Id&metadataHeaders=List-ID&metadataHeaders=List-Unsubscribe&metadataHeaders=List-Unsubscribe-Post"
            "&metadataHeaders=Authentication-Results&metadataHeaders=DKIM-Signature");
        rig.route("messages/gone" + query,
                  R"({"error":{"code":404,"message":"Requested entity was not found.","status":"NOT_FOUND"}})", 404);
        // A message that no longer exists is an ordinary outcome, so a 404 gives no item where
        // other failures throw.
        QVERIFY(!waitTask(rig.gmail->item(kAccount, "t", "gone")));

        // This message has no internalDate, so the date has to come from its Date header. It has
        // no From header either, which leaves both sender fields empty.
        rig.route("messages/plain" + query, R"({"id":"plain","payload":{"headers":[)"
            R"({"name":"List-Id","value":"deals.shop.example"},{"name":"Date","value":"2024-05-01T10:00:00Z"}]}})");
        const std::optional<TriageItem> item = waitTask(rig.gmail->item(kAccount, "t", "plain"));
        QVERIFY(item);
        // Without angle brackets the header value is not accepted as a list id, even though the
        // text looks like one.
        QVERIFY(!item->listId);
        QCOMPARE(item->sender, QString());
        QCOMPARE(item->senderEmail, QString());
        QCOMPARE(item->date, Timestamp::utc(2024, 5, 1, 10).toLocal());
        QVERIFY(!item->unsubscribe);

        // A server error says nothing about whether the message exists, so it must surface as a
        // failure and not look like a missing message.
        rig.route("messages/broken" + query, "", 500);
        QCOMPARE(failureOf(rig.gmail->item(kAccount, "t", "broken")).message(),
                 QStringLiteral("Could not read an email (500)."));
    }

    void inboxCount_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");  // -1: none
        QTest::newRow("whole") << QByteArray(R"({"threadsTotal":42})") << 42;
        // The fraction is cut off, not rounded: 7.9 gives 7.
        QTest::newRow("fraction") << QByteArray(R"({"threadsTotal":7.9})") << 7;
        // 3000000000 is above 2147483647, the largest 32-bit int. The result is no count, not a
        // wrapped or clipped number.
        QTest::newRow("beyond int") << QByteArray(R"({"threadsTotal":3e9})") << -1;
        QTest::newRow("missing") << QByteArray("{}") << -1;
    }
    void inboxCount()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        Rig rig;
        rig.route("labels/INBOX?fields=threadsTotal", body);
        const std::optional<int> n = waitTask(rig.gmail->inboxCount(kAccount));
        // No real count is negative, so -1 can stand for a missing value in the table.
        QCOMPARE(n.value_or(-1), count);
    }
};

// Returns the result of qExec, which is 0 when every test passed. The test object lives on the
// stack for the length of the run.
int runGmailPagesTests(int argc, char** argv)
{
    TstGmailPages t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_gmail_pages.moc"
