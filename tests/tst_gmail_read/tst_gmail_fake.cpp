// The reading side of the Gmail client against the in-process fake Gmail
// server holding realistic mail.
#include "fake_gmail.h"
#include "fake_gmail_samples.h"
#include "fake_google_server.h"
#include "fake_oauth.h"
#include "fast_clock.h"
#include "test_async.h"

#include "platform/google_endpoints.h"
#include "platform/workers.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "storage/thread_store.h"

#include <QJsonDocument>
#include <QMap>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

// QtTest stores the columns of a data-driven test by metatype, so FakeFault must be declared as
// one before addColumn<FakeFault>() and QFETCH can use it.
Q_DECLARE_METATYPE(FakeFault)

namespace {

const QString kAccount = QStringLiteral("ada@example.com");

// Session provider without storage or token refresh: it hands back whatever the test put in
// stored, and validSession() returns its argument unchanged. Tests switch the client to another
// account by replacing stored.
class TokenSessions final : public GoogleSessionProvider
{
public:
    QList<GoogleAuthSession> stored;
    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        QList<GoogleAuthSession> copy = stored;
        co_return copy;
    }
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override { co_return session; }
};

}  // namespace

// QtTest calls init() before and cleanup() after each test function, and around each data row, so
// every test starts with its own server, quota budget, thread store and sample mail. Tests change
// mail directly on the server side, read it through m_gmail, and then compare both the result and
// the server's request log.
class TstGmailFake : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeGoogleServer> m_server;
    std::unique_ptr<FastClock> m_clock;  // the quota budget refills fast
    std::unique_ptr<GmailQuotaBudget> m_budget;
    std::unique_ptr<Workers> m_workers;
    TokenSessions m_sessions;
    // Constructed from m_sessions, *m_clock and *m_budget, and given a store built on *m_workers.
    // It is declared after all of them so that it is destroyed before them; cleanup() also resets
    // it before the next init() replaces them.
    std::unique_ptr<GmailService> m_gmail;
    std::map<QString, QString> m_threads;  // sample name -> thread id

    // Returns a reference to the server's own mailbox, so an edit made through it is what the
    // client's next request meets.
    FakeGmail::Mailbox& box() { return m_server->gmail().mailbox(kAccount); }
    // Needs a non-empty stored list; init() puts exactly one session there.
    GoogleAuthSession session() const { return m_sessions.stored.first(); }
    // Returns null when the list does not hold the sample's thread. A sample name that was not
    // added is a different case: at() throws, so a misspelt name cannot pass for a missing thread.
    MailThreadPtr threadIn(const QList<MailThreadPtr>& threads, const QString& sample)
    {
        for (const MailThreadPtr& t : threads) {
            if (t->id == m_threads.at(sample))
                return t;
        }
        return nullptr;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<FakeGoogleServer>();
        QVERIFY(m_server->listen());
        // The endpoints are a process-wide setting, built from the base URL of the server that has
        // just started listening. cleanup() has to put the production ones back.
        GoogleEndpoints::setCurrent(GoogleEndpoints::local(m_server->baseUrl()));
        m_server->addAccount(kAccount, QStringLiteral("Ada Lovelace"));
        GoogleAuthSession s;
        s.email = kAccount;
        s.name = QStringLiteral("Ada Lovelace");
        // The token is granted by the same server that will receive it, for the account added just
        // above.
        s.accessToken = m_server->oauth().grant(kAccount).accessToken;
        m_sessions.stored = {s};
        m_clock = std::make_unique<FastClock>(50);
        m_budget = std::make_unique<GmailQuotaBudget>(*m_clock);
        m_workers = std::make_unique<Workers>();
        // The transport is the network one, so requests travel over HTTP to the local server. The
        // client shares its clock with the budget, so both measure waiting time alike.
        m_gmail = std::make_unique<GmailService>(
            m_sessions, std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>(), *m_clock,
                                                                 *m_budget));
        // The store lives in this test's own temporary directory. Threads kept by an earlier test
        // would otherwise be reused here and upset the exact counts of thread reads.
        m_gmail->setThreadStore(std::make_shared<ThreadStore>(m_dir->path(), Clock::system(), *m_workers));
        FakeGmailSamples samples(m_server->gmail(), kAccount);
        m_threads = samples.addAll();
        // Added on top of the samples; loadsTheMailbox() expects this label as the last folder.
        m_server->gmail().addLabel(kAccount, QStringLiteral("Projects"));
        // Leaves out anything logged during setup, so that request counts and first() in the tests
        // refer to the test's own requests.
        m_server->clearLog();
    }

    void cleanup()
    {
        // The client goes first, while the server it talks to still exists. The endpoints come
        // next, ahead of the check, because a failing QVERIFY returns at once and would leave the
        // process pointed at this test's server.
        m_gmail.reset();
        GoogleEndpoints::setCurrent(GoogleEndpoints::production());
        // Fails a test whose client sent a request the server could not match, even if the test's
        // own checks passed.
        QVERIFY(m_server->unmatchedRequests().isEmpty());
        m_server.reset();
    }

    // The plain load: ten sample threads fit on one page, so there is no token for a next one, and
    // the threads arrive in full.
    void loadsTheMailbox()
    {
        const MailAccount account = waitTask(m_gmail->loadAccount(session()));
        QCOMPARE(account.name, QStringLiteral("Ada Lovelace"));
        QCOMPARE(account.threads.size(), 10);
        QCOMPARE(account.folders.first().id, QStringLiteral("INBOX"));
        QCOMPARE(account.folders.last().name, QStringLiteral("Projects"));
        QVERIFY(!account.nextPageToken);

        // Newest first, as Gmail lists them: the reminder came last.
        QCOMPARE(account.threads[0]->id, m_threads.at("reminder"));
        QCOMPARE(account.threads[0]->label, QStringLiteral("reminder"));
        QCOMPARE(account.threads[0]->messages.size(), 2);

        const MailThreadPtr latin = threadIn(account.threads, "windows1252");
        // The guillemets lie outside ASCII, so a body decoded with the wrong character set would
        // not contain this text.
        QVERIFY(latin->messages[0]->body().contains(QStringLiteral("« Je pense, donc je suis »")));
        const MailThreadPtr news = threadIn(account.threads, "newsletter");
        QVERIFY(news->unsubscribe && news->unsubscribe->canOneClick());
        QVERIFY(news->messages[0]->htmlBody());
        const MailThreadPtr invite = threadIn(account.threads, "invitation");
        QVERIFY(invite->hasInvites());
        for (const MailThreadPtr& t : account.threads)
            QVERIFY(!t->partial);
        // One read per thread: full content must not cost a second request for the same thread.
        QCOMPARE(m_server->requestCount("gmail.users.threads.get"), 10);
    }

    // Checks the mail generator in three steps: the mailbox has the requested numbers, a second
    // mailbox made with equal arguments has equal mail, and the client can load the result.
    // Separate accounts keep the ten samples of init() out of the counts.
    void generatedMailboxHasItsShapeAndLoads()
    {
        const QString big = QStringLiteral("big@example.com");
        const QString twin = QStringLiteral("twin@example.com");
        m_server->addAccount(big, QStringLiteral("Big Box"));
        m_server->addAccount(twin);
        const QDateTime base(QDate(2026, 3, 2), QTime(8, 0), Qt::UTC);
        const int threads = FakeGmailSamples(m_server->gmail(), big, base).addGenerated(600, 7, 50);
        QCOMPARE(FakeGmailSamples(m_server->gmail(), twin, base).addGenerated(600, 7, 50), threads);

        FakeGmail::Mailbox& mailbox = m_server->gmail().mailbox(big);
        // 600 messages belong to Inbox threads and 50 to each of three labels: 600 + 3 * 50 = 750.
        QCOMPARE(mailbox.messagesTotal(), 600 + 3 * 50);
        QCOMPARE(mailbox.threadsTotal(), threads);
        int sent = 0, html = 0;
        QMap<QString, int> perLabel;  // messages of the threads that the first message files there
        QStringList subjects;
        for (const auto& [id, thread] : mailbox.threads) {
            QVERIFY(thread.messageIds.size() >= 1 && thread.messageIds.size() <= 5);
            // A thread is filed where its first message is, and that one must be received mail.
            // Later messages may be sent replies without the label, so the whole thread is
            // credited to the first one's labels: a thread of three that starts in INBOX adds 3 to
            // INBOX.
            const QStringList filed = mailbox.message(thread.messageIds.first())->labelIds;
            QVERIFY(!filed.contains(QStringLiteral("SENT")));
            for (const QString& label : filed)
                perLabel[label] += int(thread.messageIds.size());
            for (const QString& messageId : thread.messageIds) {
                const FakeGmail::Message& message = *mailbox.message(messageId);
                sent += message.labelIds.contains(QStringLiteral("SENT"));
                // The raw message is searched undecoded, and quoted-printable writes an equals
                // sign as =3D.
                html += message.raw.contains("<img src=3D\"https://images.news.example/");
                // Takes 40 bytes from the header name on: 9 for "Subject: " and 31 after it. A
                // short subject runs on into whatever follows, which does no harm because the
                // twin's mail is cut the same way.
                subjects.append(QString::fromUtf8(message.raw.mid(message.raw.indexOf("Subject: "), 40)));
            }
        }
        QVERIFY(sent > 0);
        // A loose range, 61 to 299 of the 750 messages, so that the HTML share is noticeable
        // without being pinned to one number. The message prints the actual count on failure.
        QVERIFY2(html > 60 && html < 300, qPrintable(QString::number(html)));
        QCOMPARE(perLabel.value(QStringLiteral("INBOX")), 600);
        for (const char* name : {"Projects", "Receipts", "Travel"}) {
            // Messages carry label ids, not names, so the id is looked up by name before the count
            // can be read.
            const auto label = std::find_if(mailbox.labels.begin(), mailbox.labels.end(),
                                            [&](const FakeGmail::Label& l) { return l.name == QLatin1String(name); });
            QVERIFY(label != mailbox.labels.end());
            QCOMPARE(perLabel.value(label->id), 50);
        }
        // The same seed makes the same mail.
        QStringList twinSubjects;
        const FakeGmail::Mailbox& other = m_server->gmail().mailbox(twin);
        for (const auto& [id, message] : other.messages)
            twinSubjects.append(QString::fromUtf8(message.raw.mid(message.raw.indexOf("Subject: "), 40)));
        // One list was gathered thread by thread and the other message by message, so they are
        // sorted before they are compared.
        subjects.sort();
        twinSubjects.sort();
        QCOMPARE(twinSubjects, subjects);

        // The client reads it: the Inbox newest first, the digests as HTML.
        GoogleAuthSession s;
        s.email = big;
        s.name = QStringLiteral("Big Box");
        s.accessToken = m_server->oauth().grant(big).accessToken;
        // loadAccount() gets the session directly; the provider is changed too, so that a lookup
        // through it yields the same account.
        m_sessions.stored = {s};
        const MailAccount account = waitTask(m_gmail->loadAccount(s));
        QVERIFY(!account.threads.isEmpty());
        // A thread has at most 5 messages, so 600 Inbox messages make at least 120 threads, well
        // over a page of 25.
        QVERIFY(account.nextPageToken);
        QCOMPARE(account.folders.last().name, QStringLiteral("Travel"));
        bool sawDigest = false;
        for (int i = 0; i < account.threads.size(); ++i) {
            const MailThreadPtr& t = account.threads[i];
            // Must come before the comparison, which dereferences the optional date; the previous
            // thread's date was checked on the previous turn. Equal dates are allowed.
            QVERIFY(t->date);
            if (i > 0)
                QVERIFY(*t->date <= *account.threads[i - 1]->date);
            if (t->subject.startsWith(QStringLiteral("Photo report"))) {
                sawDigest = true;
                QVERIFY(t->messages.last()->htmlBody());
            }
        }
        // Without this the loop would also pass on a page that holds no digest at all.
        QVERIFY(sawDigest);
    }

    // The third argument of loadAccount() asks for headers only: threads are marked partial and
    // have no HTML body, even for samples that carry one.
    void headersOnlyFirstDisplay()
    {
        const MailAccount account = waitTask(m_gmail->loadAccount(session(), QStringLiteral("INBOX"), true));
        for (const MailThreadPtr& t : account.threads) {
            QVERIFY(t->partial);
            QVERIFY(!t->messages.last()->htmlBody());
        }
        const FakeLogEntry get = m_server->requestsTo("gmail.users.threads.get").first();
        QCOMPARE(get.request.queryValue("format"), QStringLiteral("metadata"));
        // metadataHeaders is repeated once per requested name, so all its values are collected.
        // The number is exact: adding or removing a name in the client's request changes it.
        QCOMPARE(get.request.query.allQueryItemValues("metadataHeaders").size(), 16);
    }

    void headersOnlyReadsEverySpelling()
    {
        // Many mail servers write "Message-Id", Outlook writes "CC"; the
        // stand-in matches each requested name exactly as written.
        const QString id = m_server->gmail().addMessage(
            kAccount, "From: Jane <jane@example.com>\r\nTo: ada@example.com\r\nCC: Bo <bo@example.com>\r\n"
                      "Subject: Spellings\r\nDate: Tue, 3 Mar 2026 09:00:00 +0100\r\n"
                      "Message-Id: <orig@example.com>\r\nReferences: <root@example.com>\r\n\r\nHello\r\n");
        // addMessage() gives a message id, while the loaded account is searched by thread id.
        const QString threadId = box().message(id)->threadId;
        const MailAccount account = waitTask(m_gmail->loadAccount(session(), QStringLiteral("INBOX"), true));
        MailThreadPtr thread;
        // Keeps the match once found and stays null without one. threadIn() does not serve here,
        // as it knows sample names only.
        for (const MailThreadPtr& t : account.threads)
            thread = t->id == threadId ? t : thread;
        QVERIFY(thread && thread->partial);
        QCOMPARE(thread->lastMessageId, std::optional<QString>(QStringLiteral("<orig@example.com>")));
        QCOMPARE(thread->references, std::optional<QString>(QStringLiteral("<root@example.com>")));
        QVERIFY2(thread->messages.last()->cc.contains(QStringLiteral("bo@example.com")),
                 qPrintable(thread->messages.last()->cc));
    }

    void emptyFolderIsEmptyWhateverTheEstimate()
    {
        // Gmail's size estimate of an empty page need not be 0; the stand-in's is not.
        const QString label = m_server->gmail().addLabel(kAccount, QStringLiteral("Nothing here")).id;
        // The label is new and no message carries it, so the page must come back empty and without
        // a token, still naming the label as the selected folder.
        const MailAccount account = waitTask(m_gmail->loadAccount(session(), label));
        QCOMPARE(account.selectedFolderId, label);
        QVERIFY(account.threads.isEmpty());
        QVERIFY(!account.nextPageToken);
    }

    void unchangedThreadsAreNotFetchedAgain()
    {
        MailAccount account = waitTask(m_gmail->loadAccount(session()));
        // From here on the log covers the repeated loads alone.
        m_server->clearLog();
        account = waitTask(m_gmail->loadAccount(session()));
        // No thread is read again, yet all ten are returned below, so their content comes from
        // what the first load kept.
        QCOMPARE(m_server->requestCount("gmail.users.threads.get"), 0);
        QCOMPARE(account.threads.size(), 10);

        // A change gives the thread a new history id: only it is fetched.
        FakeGmail::Message* first = box().message(box().thread(m_threads.at("quoted"))->messageIds.first());
        first->labelIds.removeAll(QStringLiteral("UNREAD"));
        first->labelIds.append(QStringLiteral("STARRED"));
        // The labels were edited in place; touch() is what records the edit as a change to the
        // message.
        box().touch(*first);
        account = waitTask(m_gmail->loadAccount(session()));
        // The log was not cleared again, but the load before this one added no thread reads, so
        // the 1 belongs to the changed thread.
        QCOMPARE(m_server->requestCount("gmail.users.threads.get"), 1);
        QVERIFY(threadIn(account.threads, "quoted")->labelIds.contains(u"STARRED"));
    }

    // Pages read from headers, with invitations asked for in full: only the
    // threads that carry one are read in full, each page asking Gmail for the
    // folder's invitations older than what is shown already.
    void invitationsComeInFullWithHeadersOnlyPages()
    {
        // Dated from February 2026 so that the added invitation lands on the second page. Ten
        // samples, this invitation and 20 more threads make 31: 25 on the first page and 6 on the
        // next.
        FakeGmailSamples more(m_server->gmail(), kAccount, QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC));
        const QString paged = more.invitation();
        more.addRealistic(20);
        m_gmail->setInvitationsInFull(true);
        const auto check = [](const QList<MailThreadPtr>& threads) {
            for (const MailThreadPtr& t : threads) {
                // Exactly one of the two must hold: a thread with an invitation is full, one
                // without is partial. Equal values mean either an invitation left partial or an
                // ordinary thread read in full.
                if (t->partial == t->hasInvites())
                    return false;
            }
            return true;
        };
        MailAccount account = waitTask(m_gmail->loadAccount(session(), QStringLiteral("INBOX"), true));
        QVERIFY(!threadIn(account.threads, "invitation")->partial);
        QVERIFY(check(account.threads));
        QList<FakeLogEntry> lists = m_server->requestsTo("gmail.users.threads.list");
        // One load sends two listings: the search for invitations comes first, then the folder
        // itself.
        QCOMPARE(lists.size(), 2);
        QCOMPARE(lists.at(0).request.queryValue("q"), QStringLiteral("filename:ics"));
        QCOMPARE(lists.at(0).request.queryValue("labelIds"), QStringLiteral("INBOX"));
        QCOMPARE(lists.at(0).request.queryValue("maxResults"), QStringLiteral("25"));

        const MailPage next = waitTask(m_gmail->loadMore(account, true));
        const auto found = std::find_if(next.threads.begin(), next.threads.end(),
                                        [&](const MailThreadPtr& t) { return t->id == paged; });
        QVERIFY(found != next.threads.end());
        QVERIFY(!(*found)->partial);
        QVERIFY(check(next.threads));
        lists = m_server->requestsTo("gmail.users.threads.list");
        // The log still holds the two listings of the first page, so index 2 is the invitation
        // search of the second.
        QCOMPARE(lists.size(), 4);
        const qint64 last = account.threads.last()->date->secsSinceEpoch();
        // The bound is one second past the last thread shown, so an invitation from that same
        // second is not cut off: a last date of 1000 gives before:1001. A space may arrive encoded
        // as a plus sign, which is turned back before comparing.
        QCOMPARE(lists.at(2).request.queryValue("q").replace(u'+', u' '),
                 QStringLiteral("filename:ics before:%1").arg(last + 1));

        // Off, or for a full page, nothing more is asked.
        m_server->clearLog();
        m_gmail->setInvitationsInFull(false);
        waitTask(m_gmail->loadAccount(session(), QStringLiteral("INBOX"), true));
        QCOMPARE(m_server->requestsTo("gmail.users.threads.list").size(), 1);
        m_gmail->setInvitationsInFull(true);
        waitTask(m_gmail->loadAccount(session()));
        // The total covers both loads since the log was cleared: one listing with the setting off
        // and one for the full page with it on. A needless invitation search would make it 3.
        QCOMPARE(m_server->requestsTo("gmail.users.threads.list").size(), 2);
    }

    // Ten samples and 20 more threads make 30: a first page of 25 with a token, then 5 without
    // one. loadMore() continues from the account it is given, so that must be the result of the
    // first load.
    void pagesFollowTheToken()
    {
        FakeGmailSamples more(m_server->gmail(), kAccount, QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC));
        more.addRealistic(20);
        MailAccount account = waitTask(m_gmail->loadAccount(session()));
        QCOMPARE(account.threads.size(), 25);
        QVERIFY(account.nextPageToken);
        const MailPage next = waitTask(m_gmail->loadMore(account));
        QCOMPARE(next.threads.size(), 5);
        QVERIFY(!next.nextPageToken);
    }

    void trashSearchNeedsTheFlag()
    {
        FakeGmail::Thread* quoted = box().thread(m_threads.at("quoted"));
        for (const QString& id : quoted->messageIds) {
            FakeGmail::Message* m = box().message(id);
            // Replaces all labels, INBOX included, on every message of the thread, so that it can
            // be found in the trash alone.
            m->labelIds = {QStringLiteral("TRASH")};
            box().touch(*m);
        }
        // Without includeSpamTrash Gmail finds nothing in the trash.
        QVERIFY(m_server->gmail().findThreads(box(), QStringLiteral("in:trash"), {}, false).isEmpty());

        const MailPage page = waitTask(m_gmail->searchThreads(kAccount, QStringLiteral("from:carl in:trash")));
        QCOMPARE(page.threads.size(), 1);
        QCOMPARE(page.threads[0]->id, quoted->id);
        // Search results come from headers, like a first display, and a search asks for 10 threads
        // where a folder page asks for 25.
        QVERIFY(page.threads[0]->partial);
        const FakeLogEntry list = m_server->requestsTo("gmail.users.threads.list").first();
        QCOMPARE(list.request.queryValue("includeSpamTrash"), QStringLiteral("true"));
        QCOMPARE(list.request.queryValue("maxResults"), QStringLiteral("10"));
    }

    void fullThreadAndAttachmentData()
    {
        const MailThreadPtr t = waitTask(m_gmail->loadThread(kAccount, m_threads.at("attachments")));
        QVERIFY(!t->partial);
        const MailAttachment pdf = t->messages[0]->attachments[0];
        QCOMPARE(pdf.filename, QStringLiteral("computable numbers.pdf"));
        // The part's content comes from the attachments endpoint.
        HttpRequest r;
        // The request is written by hand but sent through the service's own client, so it passes
        // the same rate limiting. The test has to add the Authorization header itself.
        r.url = QUrl(m_server->baseUrl().toString() + "/gmail/v1/users/me/messages/" + pdf.messageId + "/attachments/"
                     + pdf.id);
        r.headers = {{"Authorization", "Bearer " + session().accessToken.toUtf8()}};
        const HttpResponse answer = waitTask(m_gmail->client().send(r));
        QCOMPARE(answer.status, 200);
        const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        // Gmail sends content as base64url, with - and _ in place of + and /. Qt's default
        // decoding would skip those characters and yield wrong bytes.
        const QByteArray data = QByteArray::fromBase64(body.value("data").toString().toLatin1(), QByteArray::Base64UrlEncoding);
        QVERIFY(data.startsWith("%PDF-1.4"));
        QCOMPARE(body.value("size").toInt(), data.size());
        // The size listed with the message must agree with the bytes actually delivered, not just
        // with the size in the reply.
        QCOMPARE(pdf.size, data.size());
    }

    // A message whose only text is an inline text file (kept behind an
    // attachment id, as Gmail keeps every part with a file name) shows the
    // file as its body, and still lists it as an attachment.
    void inlineTextFileIsTheBody()
    {
        // Byte E9 is é in windows-1252 and is not valid UTF-8 before a space, so the body is right
        // only if the part's charset is applied to the fetched content. The space also ends the
        // hex escape in the source; a hex digit there would be read as part of it.
        const QByteArray raw = "From: Carl <carl@x.example>\r\nTo: ada@example.com\r\nSubject: Notes\r\n"
                               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                               "--b1\r\nContent-Type: text/plain; charset=windows-1252; name=\"notes.txt\"\r\n"
                               "Content-Disposition: inline; filename=\"notes.txt\"\r\n\r\n"
                               "Notes for Monday: caf\xe9 at ten\r\n--b1--\r\n";
        const QString id = m_server->gmail().addMessage(kAccount, raw);
        const QString threadId = box().message(id)->threadId;
        const MailThreadPtr t = waitTask(m_gmail->loadThread(kAccount, threadId));
        QCOMPARE(t->messages[0]->body(), QStringLiteral("Notes for Monday: café at ten"));
        QCOMPARE(t->messages[0]->attachments.size(), 1);
        QCOMPARE(t->messages[0]->attachments[0].filename, QStringLiteral("notes.txt"));
        // The text is fetched once, although it serves as both body and attachment.
        QCOMPARE(m_server->requestsTo("gmail.users.messages.attachments.get").size(), 1);
    }

    void inboxReads()
    {
        const GmailService::InboxPage page = waitTask(m_gmail->inboxPage(kAccount));
        QVERIFY(!page.nextPageToken);
        // inboxPage() returns messages, not threads, and a thread can hold several. The expected
        // number is therefore counted from the server's mailbox.
        int inboxMessages = 0;
        for (const auto& [id, m] : box().messages)
            inboxMessages += m.labelIds.contains(QStringLiteral("INBOX")) ? 1 : 0;
        QCOMPARE(page.messages.size(), inboxMessages);
        QCOMPARE(m_server->requestsTo("gmail.users.messages.list").first().status, 200);

        const QString newsThread = m_threads.at("newsletter");
        const QString newsMessage = box().thread(newsThread)->messageIds.first();
        const std::optional<TriageItem> item = waitTask(m_gmail->item(kAccount, newsThread, newsMessage));
        QVERIFY(item);
        QCOMPARE(item->senderEmail, QStringLiteral("news@news.example.com"));
        QCOMPARE(item->listId, QStringLiteral("weekly.news.example.com"));
        QVERIFY(item->unsubscribe && item->unsubscribe->canOneClick());
        // An unknown message id gives an empty result, not an exception, even though the thread
        // exists.
        QVERIFY(!waitTask(m_gmail->item(kAccount, newsThread, QStringLiteral("0000000000000000"))));

        // Ten is the number of threads that loadsTheMailbox() finds in the Inbox.
        QCOMPARE(waitTask(m_gmail->inboxCount(kAccount)), std::optional<int>(10));
        // The server keeps the history id as a number and the client returns it as text.
        QCOMPARE(waitTask(m_gmail->historyIdOf(session())), QString::number(box().historyId));
    }

    void transientFaultsStillShowThePage_data()
    {
        // The column names and types must match the QFETCH calls in the test. The count is how
        // many requests to the route fail before it answers normally again.
        QTest::addColumn<QString>("route");
        QTest::addColumn<FakeFault>("fault");
        QTest::addColumn<int>("count");
        QTest::newRow("503 burst on thread reads") << "gmail.users.threads.get" << FakeFault::serverError(503) << 4;
        QTest::newRow("500 on the listing") << "gmail.users.threads.list" << FakeFault::serverError(500) << 2;
        QTest::newRow("504 on the labels") << "gmail.users.labels.list"
                                           << FakeFault::status(504, "", "text/html") << 1;
        // Here the status reports success and the body is not JSON, so looking at the status alone
        // would accept the page.
        QTest::newRow("HTML with 200 on thread reads") << "gmail.users.threads.get" << FakeFault::htmlPage(200) << 3;
    }

    // One passing fault among a page's reads no longer fails the page: reads
    // are retried with back-off.
    void transientFaultsStillShowThePage()
    {
        QFETCH(QString, route);
        QFETCH(FakeFault, fault);
        QFETCH(int, count);
        m_server->failNext(route, fault, count);
        // Retries wait between attempts, so this load gets an explicit limit of 20 seconds.
        const MailAccount account = waitTask(m_gmail->loadAccount(session()), std::chrono::seconds(20));
        QCOMPARE(account.threads.size(), 10);
        // Shows that the faults were really met. Without it the test would also pass if the client
        // had not called the route often enough.
        QCOMPARE(m_server->pendingFaults(route), 0);
        // Server errors must not be taken for an exhausted quota, which would hold back later
        // requests too.
        QVERIFY(!m_budget->pausedUntil().has_value());
    }

    void serverFailuresAreWorded()
    {
        m_server->failNext("gmail.users.getProfile", FakeFault::unauthorized());
        try {
            waitTask(m_gmail->loadAccount(session()));
            // QFAIL records the failure and returns from the test; it is not an exception that the
            // handler below would catch.
            QFAIL("no failure");
        } catch (const GmailServiceException& e) {
            // The fixed start is checked alone, as further detail follows the colon.
            QVERIFY2(e.message().startsWith(QStringLiteral("Could not load Gmail profile: ")), qPrintable(e.message()));
            QCOMPARE(e.statusCode(), 401);
        }
        // The count of -1 keeps the fault in place until clearFaults(). A limited number could be
        // used up by the retries, and the load would then succeed.
        m_server->failNext("gmail.users.threads.list",
                           FakeFault::status(503, "<html><body>Unavailable</body></html>", "text/html"), -1);
        try {
            waitTask(m_gmail->loadAccount(session()));
            QFAIL("no failure");
        } catch (const GmailServiceException& e) {
            // The message names the folder and the status; the HTML of the error page must not
            // show up in it.
            QCOMPARE(e.message(), QStringLiteral("Could not load Inbox (503)."));
            QCOMPARE(e.statusCode(), 503);
        }
        m_server->clearFaults();
    }
};

// qExec() returns the number of failed tests, which main() adds to the other suites' counts. It
// needs the application object that main() has created by then.
int runGmailFakeTests(int argc, char** argv)
{
    TstGmailFake t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_gmail_fake.moc"
