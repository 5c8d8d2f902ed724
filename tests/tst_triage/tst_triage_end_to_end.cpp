// The triage session and screen against the in-process fake Gmail: a mailbox
// of 300 bulk threads from 20 senders is grouped, "keep newest" leaves only
// the newest conversation of the group in the server's Inbox, and Z brings
// the group back there.
#include "triage_fixture.h"

#include "fake_gmail.h"
#include "fake_gmail_samples.h"
#include "fake_google_server.h"
#include "fake_oauth.h"
#include "fast_clock.h"

#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"
#include "triage/triage_screen.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QTest>
#include <QVBoxLayout>

namespace {

const QString kAccount = QStringLiteral("ada@example.com");

// Hands out the stored sessions and returns them unchanged when asked for a valid one, so the
// access token is never refreshed.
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

// The controller's changes go straight to Gmail, as the outbox would send them.
class GmailOutbox final : public MailChangeOutbox
{
public:
    // Only archive and restoreToInbox reach the service; the other changes complete at once
    // without effect. The service is held by reference and must outlive the outbox.
    explicit GmailOutbox(GmailService& gmail) : m_gmail(gmail) {}
    QCoro::Task<> markRead(QString, QString) override { co_return; }
    QCoro::Task<> markUnread(QString, QString) override { co_return; }
    QCoro::Task<> archive(QString accountId, QString threadId) override
    {
        co_await m_gmail.archive(accountId, threadId);
    }
    QCoro::Task<> restoreToInbox(QString accountId, QString threadId) override
    {
        co_await m_gmail.restoreToInbox(accountId, threadId);
    }
    QCoro::Task<> modifyLabels(QString, QString, QStringList, QStringList) override { co_return; }
    QCoro::Task<> blockSenderAndReportSpam(QString, QString, QString) override { co_return; }
    QCoro::Task<MailFolder> createLabel(QString, QString) override { co_return MailFolder{}; }

private:
    GmailService& m_gmail;
};

}  // namespace

class TstTriageEndToEnd : public QObject
{
    Q_OBJECT

    int inboxThreadsOf(FakeGmail::Mailbox& box, const QSet<QString>& threads)
    {
        // Counts threads, not messages: the first message still labelled INBOX counts its thread
        // and ends the inner loop, so a thread with three such messages adds 1. The ids must exist
        // in the mailbox, since the lookups are dereferenced without a check.
        int n = 0;
        for (const QString& id : threads)
            for (const QString& m : box.thread(id)->messageIds)
                if (box.message(m)->labelIds.contains(QStringLiteral("INBOX"))) {
                    ++n;
                    break;
                }
        return n;
    }

private slots:
    void groupsKeepsNewestAndUndoes()
    {
        FakeGoogleServer server;
        QVERIFY(server.listen());
        // The endpoints are set for the whole process, so they point at the local server before
        // the mail service is built and go back to production at the end.
        GoogleEndpoints::setCurrent(GoogleEndpoints::local(server.baseUrl()));
        server.addAccount(kAccount, QStringLiteral("Ada Lovelace"));
        TokenSessions sessions;
        GoogleAuthSession s;
        s.email = kAccount;
        s.name = QStringLiteral("Ada Lovelace");
        s.accessToken = server.oauth().grant(kAccount, FakeOAuth::allScopes()).accessToken;
        sessions.stored = {s};
        // The quota budget and the rate-limited client share this clock, apart from the manual
        // clock that drives the session, controller and toasts.
        FastClock fast(50);
        GmailQuotaBudget budget(fast);
        GmailService gmail(sessions, std::make_unique<GmailRateLimitedClient>(std::make_shared<NetworkHttpTransport>(),
                                                                              fast, budget));
        FakeGmailSamples samples(server.gmail(), kAccount);
        // The 300 threads rotate through 20 senders, 15 each, oldest first, so the last 20 ids are
        // the newest of each sender. The check further down relies on this: a newest thread at
        // index 287 gives 280 + 287 % 20 = 287, while an older one at 267 also gives 287 and
        // fails.
        const QStringList threadIds = samples.addBulkInbox(300, 20);

        QTemporaryDir dir;
        Workers workers;
        // Nothing in this test advances this clock, so the changes have to reach the server
        // without its help.
        ManualClock clock;
        TriageStore store(dir.path(), workers);
        GmailOutbox outbox(gmail);
        MailController controller({makeAccount(kAccount)}, outbox, clock);
        // The empty argument is the unsubscribe callback, which keeping the newest and undoing do
        // not need.
        TriageSession session(&controller, TriageSession::gmailSource(&gmail), &store, {}, clock);

        QWidget window;
        window.resize(1200, 760);
        auto* layout = new QVBoxLayout(&window);
        auto* navigator = new Navigator(&window);
        layout->addWidget(navigator);
        ToastHost toasts(&window, clock);
        navigator->push(new QWidget);
        session.markViewed();
        auto* screen = new TriageScreen(&session);
        navigator->push(screen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The test never calls scan() itself, so this also shows that opening the screen is enough
        // to start one. The scan reads through the real client over local HTTP, hence the long
        // limit.
        QTRY_VERIFY_WITH_TIMEOUT(session.complete(), 60000);
        QVERIFY(!session.error());
        QCOMPARE(session.total(), 300);
        QCOMPARE(session.groups().size(), 20);
        for (const TriageGroup& g : session.groups())
            QCOMPARE(g.items().size(), 15);

        // Keep newest on the selected group: 14 leave the server's Inbox.
        const TriageGroup group = *screen->selected();
        // The ids come from a copy of the group, taken before the key press removes it from the
        // session, so they stay usable for the later server checks.
        QSet<QString> groupThreads;
        for (const TriageItem& item : group.items())
            groupThreads.insert(item.threadId);
        // A reference, so each later count sees the mailbox as the server has it at that moment.
        FakeGmail::Mailbox& box = server.gmail().mailbox(kAccount);
        QCOMPARE(inboxThreadsOf(box, groupThreads), 15);
        screen->setFocus();
        QTest::keyClick(screen, Qt::Key_N);
        // Checked without a retry: the group must leave the session at once, while the server
        // follows asynchronously and is polled below.
        QCOMPARE(session.groups().size(), 19);
        QTRY_COMPARE_WITH_TIMEOUT(inboxThreadsOf(box, groupThreads), 1, 20000);
        // A group's items run newest first. The count of 1 above does not say which thread stayed,
        // so this one is checked by itself.
        const QString newest = group.items().first().threadId;
        QCOMPARE(inboxThreadsOf(box, {newest}), 1);
        // The newest one is the group's newest on the server too.
        QCOMPARE(newest, threadIds.at(threadIds.size() - 20 + threadIds.indexOf(newest) % 20));

        // Z brings the group back, on screen and in the server's Inbox.
        QTest::keyClick(screen, Qt::Key_Z);
        // Undo also shows in the session at once; the 14 archived threads return to the server's
        // Inbox later, taking the count from 1 back to 15.
        QCOMPARE(session.groups().size(), 20);
        QTRY_COMPARE_WITH_TIMEOUT(inboxThreadsOf(box, groupThreads), 15, 20000);
        // The inbox suite runs after this one in the same process and must not inherit the local
        // address.
        GoogleEndpoints::setCurrent(GoogleEndpoints::production());
    }
};

// The runner sees the suite only as a QObject and takes ownership of it.
QObject* newTriageEndToEndTests()
{
    return new TstTriageEndToEnd;
}

#include "tst_triage_end_to_end.moc"
