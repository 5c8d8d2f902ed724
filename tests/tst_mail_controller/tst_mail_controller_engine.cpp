/*
 * Runs the real mail controller, outbox engine and local store in a temporary folder, with HTTP
 * replies taken from a script and time from a manual clock. A controller action becomes a queued
 * change in the engine, and the engine turns it into an HTTP request that the test reads back from
 * the transport. The second test goes the other way: a damaged outbox file is loaded by the engine
 * and must reach the user as one notice from the controller. The engine works asynchronously, so
 * requests and signals are polled for, and the queue must be idle before the next action is
 * judged.
 */
#include "fake_file_ops.h"
#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "controller/mail_controller.h"
#include "platform/workers.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "google/google_session_provider.h"
#include "storage/mail_local_store.h"
#include "mail/mail_sync_engine.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Supplies one fixed signed-in account, so the service has a token without any sign-in.
// validSession hands back the session it was given and therefore never refreshes a token.
class OneSession final : public GoogleSessionProvider
{
public:
    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        GoogleAuthSession s;
        s.email = u"ana@x.org"_s;
        s.accessToken = u"ya29.token"_s;
        s.refreshToken = u"refresh"_s;
        co_return QList<GoogleAuthSession>{s};
    }
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override { co_return session; }
};

}  // namespace

// The controller over the real outbox engine, Gmail answered by a script.
class MailControllerEngineTests : public QObject
{
    Q_OBJECT

private slots:
    void changesReachGmailThroughTheEngine()
    {
        const QString base = u"https://gmail.googleapis.com/gmail/v1/users/me/"_s;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        ManualClock clock;
        auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
        GmailQuotaBudget budget{clock};
        OneSession sessions;
        auto client = std::make_unique<GmailRateLimitedClient>(transport, clock, budget);
        // A constant in place of random numbers makes whatever the client derives from them the
        // same in each run.
        client->setRandomSource([] { return 0.5; });
        GmailService gmail(sessions, std::move(client));
        FakeFileOps fileOps;
        Workers workers(true);
        MailLocalStore store(dir.path(), clock, fileOps, workers);
        MailSyncEngine engine(gmail, store, clock);
        waitTask(engine.initialize());

        // This reply serves two requests in the test, the archive and the later label change,
        // while the label creation below is asked for once.
        transport->on("POST", base + u"threads/t1/modify"_s, ScriptedReply::json(200, "{}"), true);
        transport->on("POST", base + u"labels"_s,
                      ScriptedReply::json(200, R"({"id":"Label_5","name":"Trips"})"));

        MailAccount account;
        account.id = account.email = u"ana@x.org"_s;
        account.threads = {std::make_shared<MailThread>(u"t1"_s, u"Bo"_s, u"bo@y.org"_s, u"Hi"_s, u""_s,
                                                        u""_s, u"9:00 AM"_s)};
        MailController controller({account}, engine, clock);
        const MailThreadPtr t1 = controller.accounts()[0].threads[0];

        controller.archive(t1);
        QTRY_COMPARE(transport->requests.size(), 1);
        QCOMPARE(transport->requests[0].url.toString(), base + u"threads/t1/modify"_s);
        const QJsonObject archiveBody = QJsonDocument::fromJson(transport->requests[0].body).object();
        QCOMPARE(archiveBody.value(u"removeLabelIds").toArray(), QJsonArray{u"INBOX"_s});
        // The queue has to be empty and the flush over before the next action, because the checks
        // below pick requests by their position in the log.
        QTRY_VERIFY(engine.queue().isEmpty() && !engine.isFlushing());

        waitTask(controller.createLabel(t1, u"Trips"_s));
        QCOMPARE(controller.accounts()[0].folders.last().id, u"Label_5"_s);
        // The count is cumulative: request 0 archived the thread, request 1 created the label, and
        // request 2 puts the new label on the thread.
        QTRY_COMPARE(transport->requests.size(), 3);
        const QJsonObject labelBody = QJsonDocument::fromJson(transport->requests[2].body).object();
        QCOMPARE(labelBody.value(u"addLabelIds").toArray(), QJsonArray{u"Label_5"_s});
        QTRY_VERIFY(engine.queue().isEmpty() && !engine.isFlushing());
        QVERIFY(transport->unexpected.isEmpty());
        QVERIFY(!controller.takeActionError());
    }

    void unreadableOutboxIsReportedOnce_data()
    {
        QTest::addColumn<bool>("loadedFirst");  // the load ended before the controller was made
        QTest::newRow("loaded before") << true;
        QTest::newRow("loaded after") << false;
    }

    void unreadableOutboxIsReportedOnce()
    {
        QFETCH(bool, loadedFirst);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.path() + u"/mirl_mail"_s));
        QFile damaged(dir.path() + u"/mirl_mail/mail_outbox_v1.json"_s);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        // The JSON breaks off inside the operations array, so it cannot be parsed.
        damaged.write("{\"version\":1,\"operations\":[");
        damaged.close();

        ManualClock clock;
        auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
        GmailQuotaBudget budget{clock};
        OneSession sessions;
        GmailService gmail(sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget));
        FakeFileOps fileOps;
        Workers workers(true);
        MailLocalStore store(dir.path(), clock, fileOps, workers);
        MailSyncEngine engine(gmail, store, clock);
        if (loadedFirst)
            waitTask(engine.initialize());

        MailAccount account;
        account.id = account.email = u"ana@x.org"_s;
        MailController controller({account}, engine, clock);
        // In the "loaded before" row the load is over by now, so the signal must come after the
        // constructor returns for this spy to count it.
        QSignalSpy changed(&controller, &MailController::changed);
        if (!loadedFirst)
            waitTask(engine.initialize());
        QTRY_COMPARE(changed.count(), 1);
        // Told as it is: a local file, never a Gmail failure.
        QCOMPARE(controller.takeNotice(),
                 std::optional(u"Some queued changes could not be read and were set aside."_s));
        // Taking the notice also clears it, so a second call finds nothing.
        QVERIFY(!controller.takeNotice());
        QVERIFY(!controller.takeActionError());

        // Told once: a second controller over the same engine hears nothing.
        MailController later({account}, engine, clock);
        QSignalSpy laterChanged(&later, &MailController::changed);
        // Pending events are run first; otherwise a late signal would slip past the zero count.
        drainEvents();
        QCOMPARE(laterChanged.count(), 0);
        QVERIFY(!later.takeActionError());
        QVERIFY(transport->requests.isEmpty());
    }
};

QObject* newMailControllerEngineTests()
{
    return new MailControllerEngineTests;
}

#include "tst_mail_controller_engine.moc"
