// Refusals for good, sends that keep failing and lock-outs, through the
// outbox over a scripted Gmail.
#include "mail_sync_test.h"

#include "mail_sync_rig.h"

#include "models/google_refusal.h"
#include "platform/http_transport.h"

#include <QTest>

#include <functional>

namespace {

const QString me = QStringLiteral("me@example.com");

struct Refused
{
    QString kind;
    QString reason;
};

// What the engine told: refusals and notices, in order.
struct Told
{
    QList<Refused> refused;
    QStringList notices;

    explicit Told(MailSyncEngine& engine)
    {
        QObject::connect(&engine, &MailSyncEngine::changeRefused, &engine,
                         [this](const PendingMailOperation& op, const QString& reason) {
                             refused.append({pendingMailOperationTypeName(op.type), reason});
                         });
        QObject::connect(&engine, &MailSyncEngine::notice, &engine,
                         [this](const QString& text) { notices.append(text); });
    }
};

void settle(const MailSyncEngine& engine)
{
    QTRY_VERIFY(!engine.isFlushing());
}

ComposeDraft draftTo(const QString& to, const QString& subject)
{
    ComposeDraft d;
    d.to = to;
    d.subject = subject;
    d.body = QStringLiteral("Hello");
    return d;
}

QByteArray googleBody(int code, const QString& message, const QString& reason, const QString& status = {})
{
    QByteArray body = "{\"error\":{\"code\":" + QByteArray::number(code) + ",\"message\":\"" + message.toUtf8() + "\"";
    if (!reason.isEmpty())
        body += ",\"errors\":[{\"domain\":\"global\",\"reason\":\"" + reason.toUtf8() + "\"}]";
    if (!status.isEmpty())
        body += ",\"status\":\"" + status.toUtf8() + "\"";
    return body + "}}";
}

}  // namespace

void MailSyncTest::refusedChangeGivesWay_data()
{
    QTest::addColumn<int>("status");  // 0: no answer at all
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("400 invalid label") << 400 << googleBody(400, "Invalid label: Label_9", "invalidArgument") << true;
    QTest::newRow("400 bad request") << 400 << googleBody(400, "Invalid id value", "badRequest") << true;
    QTest::newRow("403 insufficient permissions")
        << 403 << googleBody(403, "Insufficient Permission", "insufficientPermissions", "PERMISSION_DENIED") << true;
    QTest::newRow("403 forbidden") << 403 << googleBody(403, "Forbidden", "forbidden") << true;
    QTest::newRow("413 too large") << 413 << googleBody(413, "Request Entity Too Large", "") << true;
    QTest::newRow("422 unprocessable") << 422 << googleBody(422, "Unprocessable", "") << true;
    QTest::newRow("403 rate limit") << 403 << googleBody(403, "Rate Limit Exceeded", "rateLimitExceeded") << false;
    QTest::newRow("403 page of a proxy") << 403 << QByteArray("<html><body>Access denied</body></html>") << false;
    QTest::newRow("403 daily limit") << 403 << googleBody(403, "Daily Limit Exceeded", "dailyLimitExceeded") << false;
    QTest::newRow("429") << 429 << googleBody(429, "Too many concurrent requests for user", "rateLimitExceeded",
                                              "RESOURCE_EXHAUSTED")
                         << false;
    QTest::newRow("503") << 503 << googleBody(503, "The service is currently unavailable.", "backendError") << false;
    QTest::newRow("401") << 401 << googleBody(401, "Invalid Credentials", "authError") << false;
    QTest::newRow("network") << 0 << QByteArray() << false;
}

// A change refused for good ends there, told once with Google's reason; the
// queue goes on. Anything that may pass keeps it first, retried.
void MailSyncTest::refusedChangeGivesWay()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, dropped);
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    Told told(e);
    rig.gmail->failWith = [status, body](const FakeGmailService::Call& call) {
        if (call.name != u"modifyLabels")
            return;
        if (status == 0)
            throw HttpTransportException(HttpTransportException::Kind::ConnectionReset, QStringLiteral("reset"));
        GoogleRefusal refusal = GoogleRefusal::read(status, body);
        throw GmailServiceException(QStringLiteral("Could not update email: ") + refusal.message, refusal);
    };
    rig.gmail->holdName = QStringLiteral("modifyLabels");
    waitTask(e.modifyLabels(me, QStringLiteral("t1"), {QStringLiteral("Label_9")}, {}));
    waitTask(e.archive(me, QStringLiteral("t2")));
    waitTask(e.sendMessage(me, draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"))));
    rig.gmail->gate.open();
    settle(e);
    if (dropped) {
        QVERIFY(e.queue().isEmpty());
        QCOMPARE(rig.gmail->names(),
                 (QStringList{"modifyLabels t1", "archive t2", "createDraft d1", "sendDraft d1"}));
        QCOMPARE(told.refused.size(), 1);
        QCOMPARE(told.refused.first().kind, QStringLiteral("modifyLabels"));
        QCOMPARE(told.refused.first().reason, GoogleRefusal::read(status, body).message);
        QCOMPARE(rig.outboxOperations(), QJsonArray());
        QVERIFY(!e.isRetryArmed());
    } else {
        QCOMPARE(e.queue().size(), 3);
        QCOMPARE(e.queue().first().attempts, 1);
        QCOMPARE(rig.gmail->names(), QStringList{"modifyLabels t1"});
        QVERIFY(told.refused.isEmpty());
        QVERIFY(e.isRetryArmed());
    }
    QVERIFY(told.notices.isEmpty());
}

void MailSyncTest::refusalWords_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failing");  // the Gmail call refused
    QTest::addColumn<QString>("subject");  // of the thread, as the screen shows it
    QTest::addColumn<QString>("text");
    QTest::newRow("label") << "modifyLabels" << "modifyLabels" << "Quarterly report"
                           << "Couldn't label \"Quarterly report\": Gmail refused it (Invalid label).";
    QTest::newRow("archive") << "archive" << "archive" << "Plans"
                             << "Couldn't archive \"Plans\": Gmail refused it (Invalid label).";
    QTest::newRow("read, thread not shown") << "markRead" << "markRead" << ""
                                            << "Couldn't mark a conversation as read: Gmail refused it (Invalid label).";
    QTest::newRow("block") << "block" << "block" << "Offer"
                           << "Couldn't block spam@example.com: Gmail refused it (Invalid label).";
    // A draft exists once it was made: the message stays there.
    QTest::newRow("send refused") << "send" << "sendDraft" << ""
                                  << "Couldn't send \"Hi\": Gmail refused it (Invalid label). It's in Drafts.";
    QTest::newRow("draft refused") << "send" << "createDraft" << ""
                                   << "Couldn't send \"Hi\": Gmail refused it (Invalid label). It's back in the composer.";
    QTest::newRow("reply draft refused") << "reply" << "createReplyDraft" << ""
                                         << "Couldn't send \"Re: Lunch\": Gmail refused it (Invalid label). It's back "
                                            "in the composer.";
}

// The words name the change; a send's say where its message is, and a
// refused send's draft is never deleted.
void MailSyncTest::refusalWords()
{
    QFETCH(QString, kind);
    QFETCH(QString, failing);
    QFETCH(QString, subject);
    QFETCH(QString, text);
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    QList<PendingMailOperation> refused;
    QStringList reasons;
    QObject::connect(&e, &MailSyncEngine::changeRefused, &e,
                     [&](const PendingMailOperation& op, const QString& reason) {
                         refused.append(op);
                         reasons.append(reason);
                     });
    rig.gmail->failWith = [failing](const FakeGmailService::Call& call) {
        if (call.name == failing)
            throw GmailServiceException(QStringLiteral("Could not update email: Invalid label."),
                                        GoogleRefusal::read(400, googleBody(400, "Invalid label.", "invalidArgument")));
    };
    if (kind == u"modifyLabels")
        waitTask(e.modifyLabels(me, QStringLiteral("t1"), {QStringLiteral("Label_9")}, {}));
    else if (kind == u"archive")
        waitTask(e.archive(me, QStringLiteral("t1")));
    else if (kind == u"markRead")
        waitTask(e.markRead(me, QStringLiteral("t1")));
    else if (kind == u"block")
        waitTask(e.blockSenderAndReportSpam(me, QStringLiteral("t1"), QStringLiteral("spam@example.com")));
    else if (kind == u"send")
        waitTask(e.sendMessage(me, draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"))));
    else {
        auto thread = makeThread(QStringLiteral("t1"));
        thread->subject = QStringLiteral("Lunch");
        waitTask(e.sendReply(me, thread, QStringLiteral("Yes")));
    }
    settle(e);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(MailSyncEngine::refusalText(refused.first(), subject, reasons.first()), text);
    QVERIFY(e.queue().isEmpty());
    QCOMPARE(rig.gmail->count(QStringLiteral("deleteDraft")), 0);
    // A block Gmail would not make hides that sender's mail no longer.
    QVERIFY(e.blockedSenders().value(me).isEmpty());
}

// A queued send that keeps failing shows "Retrying" and, once it has failed
// for a minute, is told once with the reason.
void MailSyncTest::failingSendIsToldAfterAMinute()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    Told told(e);
    rig.gmail->failWith = [](const FakeGmailService::Call& call) {
        if (call.name == u"sendDraft")
            throw GmailServiceException(QStringLiteral("Could not send scheduled email: Internal error encountered."),
                                        GoogleRefusal::read(500, googleBody(500, "Internal error encountered.",
                                                                            "backendError", "INTERNAL")));
    };
    waitTask(e.sendMessage(me, draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"))));
    settle(e);
    QCOMPARE(e.outgoingThreads(me).first()->storedTimeLabel(), QStringLiteral("Retrying"));
    // Failures at 0, 10 and 30 s: not yet a minute.
    for (int seconds : {10, 20}) {
        clock.advance(std::chrono::seconds(seconds));
        settle(e);
    }
    QCOMPARE(rig.gmail->count(QStringLiteral("sendDraft")), 3);
    QVERIFY(told.notices.isEmpty());
    clock.advance(std::chrono::seconds(40));
    settle(e);
    const QString text = QStringLiteral("Still trying to send \"Hi\" (Internal error encountered). It stays in the "
                                        "outbox and goes out once Gmail takes it.");
    QCOMPARE(told.notices, QStringList{text});
    clock.advance(std::chrono::seconds(80));
    settle(e);
    QCOMPARE(rig.gmail->count(QStringLiteral("sendDraft")), 5);
    QCOMPARE(told.notices, QStringList{text});
    QCOMPARE(rig.gmail->count(QStringLiteral("createDraft")), 1);
    QVERIFY(told.refused.isEmpty());
}

// A lock-out with its end in the message holds the outbox until then, told once.
void MailSyncTest::lockoutHoldsTheOutboxUntilItsEnd()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    Told told(e);
    const Timestamp until = clock.nowUtc().addSecs(900);
    int refusals = 2;
    rig.gmail->failWith = [&](const FakeGmailService::Call& call) {
        if (call.name != u"archive" || refusals-- <= 0)
            return;
        const QString message = QStringLiteral("User-rate limit exceeded.  Retry after ") + until.toIso8601();
        throw GmailServiceException(QStringLiteral("Could not update email: ") + message,
                                    GoogleRefusal::read(429, googleBody(429, message, "rateLimitExceeded",
                                                                        "RESOURCE_EXHAUSTED")));
    };
    waitTask(e.archive(me, QStringLiteral("t1")));
    settle(e);
    QCOMPARE(clock.msUntilNextTimer(), qint64(900000));
    clock.advance(std::chrono::seconds(899));
    QCOMPARE(rig.gmail->count(QStringLiteral("archive")), 1);
    clock.advance(std::chrono::seconds(1));
    settle(e);
    // Answered again with the same end (a clock a little behind Google's): told once still.
    QCOMPARE(rig.gmail->count(QStringLiteral("archive")), 2);
    clock.advance(std::chrono::seconds(20));
    settle(e);
    QVERIFY(e.queue().isEmpty());
    // 09:00 local is 08:00 UTC in Berlin; the end is a quarter of an hour on.
    QCOMPARE(told.notices, QStringList{QStringLiteral("Gmail asked to hold requests from me@example.com until "
                                                      "9:15 AM. Your changes wait and go out then.")});
}
