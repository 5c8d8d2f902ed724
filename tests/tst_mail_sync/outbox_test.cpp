/*
 * Drives the mail engine through its public calls and checks what it queues, what it saves in the
 * outbox file, what reaches a fake Gmail and when the next retry is due. Tests build an EngineRig
 * over a support folder and a ManualClock, so a restart is a second rig on the same folder and
 * waiting is an advance of the clock. A typical test holds one Gmail call, enqueues changes behind
 * it, checks queue and file, opens the gate, settles the run and checks again. Failures are thrown
 * by a failWith callback. The list of transports outlives a rig, so cleanup() checks and clears
 * it.
 */
#include "mail_sync_test.h"

#include "mail_sync_rig.h"
#include "linked_file.h"

#include "theme/mail_colors.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <optional>

namespace {

// Also used as the account id. Message-IDs made for this account are expected to end in its
// domain, so another domain here breaks the checks in retriedSendFindsItsDraft() and
// replyPayloadReachesDraft().
const QString me = QStringLiteral("me@example.com");
const QString other = QStringLiteral("other@example.com");

// failure(500) reads "Could not update email (500)." and carries 500 as its status. The tests use
// 500, 503 and 429 for failures that keep a change queued, and 404 for a thread that is gone.
GmailServiceException failure(int status)
{
    return GmailServiceException(QStringLiteral("Could not update email (%1).").arg(status), status);
}

// "type threadId" of each queued operation.
QStringList describe(const QList<PendingMailOperation>& queue)
{
    // An operation without a thread shows as "-", so it still takes its place in the list and the
    // order can be compared.
    QStringList out;
    for (const PendingMailOperation& op : queue)
        out.append(pendingMailOperationTypeName(op.type) + u' ' + op.threadId.value_or(QStringLiteral("-")));
    return out;
}

// Set against the overload for saved JSON below, this shows that memory and file hold the same
// operations in the same order.
QStringList ids(const QList<PendingMailOperation>& queue)
{
    QStringList out;
    for (const PendingMailOperation& op : queue)
        out.append(op.id);
    return out;
}

// A record without an id gives an empty string instead of being skipped, so it shows up as a
// difference.
QStringList ids(const QJsonArray& operations)
{
    QStringList out;
    for (const QJsonValue& op : operations)
        out.append(op.toObject().value(u"id").toString());
    return out;
}

// Waits until the engine's run has ended (without starting one).
void settle(const MailSyncEngine& engine)
{
    // QTRY_VERIFY runs the event loop while it waits, which lets the engine's coroutines go on.
    // The manual clock does not move meanwhile, so a retry armed by the run stays pending until
    // the test advances the clock.
    QTRY_VERIFY(!engine.isFlushing());
}

// Fields not set here keep their defaults; a test that needs more, such as discardDraftId, sets it
// on the result.
ComposeDraft draftTo(const QString& to, const QString& subject, const QString& body)
{
    ComposeDraft d;
    d.to = to;
    d.subject = subject;
    d.body = body;
    return d;
}

// Apart from the last case, the kinds are spelled like the fake Gmail's call names, so one string
// can choose the change to enqueue and the call to hold or fail. The last return takes what is
// left over, which is how "block" gets there. The label change has both lists filled because one
// with two empty lists is not queued.
QCoro::Task<> enqueueKind(MailSyncEngine& engine, QString kind, QString thread)
{
    if (kind == u"archive")
        return engine.archive(me, thread);
    if (kind == u"restoreToInbox")
        return engine.restoreToInbox(me, thread);
    if (kind == u"markRead")
        return engine.markRead(me, thread);
    if (kind == u"markUnread")
        return engine.markUnread(me, thread);
    if (kind == u"modifyLabels")
        return engine.modifyLabels(me, thread, {QStringLiteral("Label_1")}, {QStringLiteral("INBOX")});
    return engine.blockSenderAndReportSpam(me, thread, QStringLiteral("spam@example.com"));
}

}  // namespace

void MailSyncTest::cleanup()
{
    // Gmail is replaced by a fake above the HTTP layer, so a request recorded by a transport means
    // that a call went past the fake.
    for (const auto& transport : transports())
        QVERIFY2(transport->requests.isEmpty(), "the outbox reached the network");
    // Without this, transports of finished tests would be checked again after the next one.
    transports().clear();
}

// Ten calls leave eight operations: the restore takes the place of the archive on t2, and the
// empty label change is dropped. The held markRead t0 keeps the run from draining the queue before
// this can be seen.
void MailSyncTest::queuesInOrderAndCoalesces()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    QSignalSpy changed(&e, &MailSyncEngine::changed);
    // The first change runs and waits at Gmail; the rest queue behind it.
    rig.gmail->holdName = QStringLiteral("markRead");
    waitTask(e.markRead(me, QStringLiteral("t0")));
    waitTask(e.archive(me, QStringLiteral("t1")));
    waitTask(e.markRead(me, QStringLiteral("t1")));
    waitTask(e.archive(me, QStringLiteral("t2")));
    // Archive and restore of one thread replace each other. This operation gets number 5, which
    // shows that the archive it replaces had taken 4.
    waitTask(e.restoreToInbox(me, QStringLiteral("t2")));
    waitTask(e.modifyLabels(me, QStringLiteral("t3"), {QStringLiteral("Label_1")}, {}));
    // Label changes are not merged, even when the second cancels the first: both stay and are sent
    // in this order.
    waitTask(e.modifyLabels(me, QStringLiteral("t3"), {}, {QStringLiteral("Label_1")}));
    // With nothing to add and nothing to remove no operation is made and no number is used: the
    // label changes took 6 and 7, and the block below gets 8.
    waitTask(e.modifyLabels(me, QStringLiteral("t3"), {}, {}));
    // The address is trimmed and put in lower case before it is stored, so this and the
    // differently written one on t5 are the same sender.
    waitTask(e.blockSenderAndReportSpam(me, QStringLiteral("t4"), QStringLiteral(" Spam@Example.com ")));
    // A sender who is blocked already still gets a second operation, since this one deals with
    // another thread.
    waitTask(e.blockSenderAndReportSpam(me, QStringLiteral("t5"), QStringLiteral("spam@example.COM")));

    const QStringList queued{"markRead t0",      "archive t1",      "markRead t1",
                             "restoreToInbox t2", "modifyLabels t3", "modifyLabels t3",
                             "blockSenderAndReportSpam t4", "blockSenderAndReportSpam t5"};
    QCOMPARE(describe(e.queue()), queued);
    QCOMPARE(ids(rig.outboxOperations()), ids(e.queue()));
    // An id is a prefix, the clock's microseconds and a running number. The clock stands still
    // here, so the number alone keeps the ids of one test apart.
    const QString micros = QString::number(clock.now().microsSinceEpoch());
    QCOMPARE(e.queue().first().id, QStringLiteral("markRead:") + micros + QStringLiteral(":1"));
    QCOMPARE(e.queue().at(3).id, QStringLiteral("restoreToInbox:") + micros + QStringLiteral(":5"));
    QCOMPARE(e.queue().at(4).id, QStringLiteral("labels:") + micros + QStringLiteral(":6"));
    QCOMPARE(e.queue().at(6).id, QStringLiteral("block:") + micros + QStringLiteral(":8"));
    QCOMPARE(e.queue().at(6).payload.value(u"senderEmail").toString(), QStringLiteral("spam@example.com"));
    QCOMPARE(e.queue().at(4).payload.value(u"add").toArray(), QJsonArray{QStringLiteral("Label_1")});
    QCOMPARE(e.queue().at(4).payload.value(u"remove").toArray(), QJsonArray{});
    QVERIFY(changed.count() >= 9);  // the load, one per saved enqueue, the run's start

    rig.gmail->gate.open();
    settle(e);
    QCOMPARE(rig.gmail->names(),
             (QStringList{"markRead t0", "archive t1", "markRead t1", "restoreToInbox t2", "modifyLabels t3",
                          "modifyLabels t3", "block t4", "block t5"}));
    // The empty second argument is the empty list of labels to remove.
    QCOMPARE(rig.gmail->calls.at(4).args, (QStringList{"Label_1", ""}));
    QCOMPARE(rig.gmail->calls.at(6).args, QStringList{"spam@example.com"});
    QVERIFY(e.queue().isEmpty());
    QCOMPARE(rig.outboxOperations(), QJsonArray());
    QVERIFY(!e.isRetryArmed());
}

// The operation on the wire has number 1, and 2 and then 3 replace it in the queue. When call 1
// succeeds, its id is no longer there, so the run must not take number 3 for done although it has
// the same type and thread. It sends that one too, which gives two markRead calls.
void MailSyncTest::changeReplacedWhileRunningIsNotSettled()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    rig.gmail->holdName = QStringLiteral("markRead");
    waitTask(e.markRead(me, QStringLiteral("t1")));
    waitTask(e.markUnread(me, QStringLiteral("t1")));
    waitTask(e.markRead(me, QStringLiteral("t1")));
    QCOMPARE(describe(e.queue()), QStringList{"markRead t1"});
    // Number 3 shows that the entry is the newest change and not the first one left in place.
    QVERIFY(e.queue().first().id.endsWith(u":3"));

    rig.gmail->gate.open();
    settle(e);
    QCOMPARE(rig.gmail->names(), (QStringList{"markRead t1", "markRead t1"}));
    QVERIFY(e.queue().isEmpty());
}

void MailSyncTest::failingHeadHoldsQueueAndRetriesWithGrowingDelay()
{
    // The delay is 5 s doubled once per attempt, up to 300 s: 5 * 2^6 would be 320 s, so 6 already
    // gives the ceiling. A negative count is taken as 0, and a large one such as 40 still gives
    // the ceiling.
    QCOMPARE(MailSyncEngine::retryDelay(-1), std::chrono::milliseconds(5000));
    QCOMPARE(MailSyncEngine::retryDelay(0), std::chrono::milliseconds(5000));
    QCOMPARE(MailSyncEngine::retryDelay(6), std::chrono::milliseconds(300000));
    QCOMPARE(MailSyncEngine::retryDelay(40), std::chrono::milliseconds(300000));

    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    FakeGmailService& g = *rig.gmail;
    g.failWith = [](const FakeGmailService::Call& call) {
        if (call.name == u"archive")
            throw failure(500);
    };
    // The first archive is held so that markRead t2 is queued behind it before the failure. One
    // open() is enough for the test: the later archive calls pass the gate as well.
    g.holdName = QStringLiteral("archive");
    waitTask(e.archive(me, QStringLiteral("t1")));
    waitTask(e.markRead(me, QStringLiteral("t2")));
    g.gate.open();
    settle(e);

    // Seconds to wait after attempts 1 to 8, that is retryDelay(attempts): 5 * 2^1 = 10 up to 5 *
    // 2^5 = 160, then the ceiling of 300.
    const int delays[] = {10, 20, 40, 80, 160, 300, 300, 300};
    int attempts = 0;
    for (int seconds : delays) {
        ++attempts;
        QCOMPARE(g.count(QStringLiteral("archive")), attempts);
        // The change on t2 could succeed by itself, but it must not overtake the failing head.
        QCOMPARE(g.count(QStringLiteral("markRead")), 0);
        QCOMPARE(e.queue().first().attempts, attempts);
        // The count is saved after each failure, so the file keeps up with the queue in memory.
        QCOMPARE(rig.outboxOperations().at(0).toObject().value(u"attempts").toInt(), attempts);
        QVERIFY(e.isRetryArmed());
        QCOMPARE(clock.msUntilNextTimer(), qint64(seconds) * 1000);
        // Stops one millisecond short, at 9999 ms in the first round, to show that the timer does
        // not fire early. The next millisecond sets it off.
        clock.advance(std::chrono::milliseconds(seconds * 1000 - 1));
        QCOMPARE(g.count(QStringLiteral("archive")), attempts);
        clock.advance(std::chrono::milliseconds(1));
        settle(e);
    }

    // Gmail takes it at last: the queue behind it runs in the same run.
    g.failWith = [](const FakeGmailService::Call&) {};
    clock.advance(std::chrono::seconds(300));
    settle(e);
    // The last round of the loop ended with a ninth attempt that attempts does not count, and the
    // one that succeeds is the tenth: 8 + 2.
    QCOMPARE(g.count(QStringLiteral("archive")), attempts + 2);
    QCOMPARE(g.names().last(), QStringLiteral("markRead t2"));
    QVERIFY(e.queue().isEmpty());
    QVERIFY(!e.isRetryArmed());
}

// In both rows the second change undoes the first on the same thread, so it replaces the first in
// the queue.
void MailSyncTest::changeReplacedWhileFailingIsRetried_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("unread, then read") << "markUnread" << "markRead";
    QTest::newRow("archive, then restore") << "archive" << "restoreToInbox";
}

// Here the call for the replaced change fails instead of succeeding. The run then finds no entry
// with the failed id, yet it must still arm a retry, or the newer change would wait with nothing
// to start it.
void MailSyncTest::changeReplacedWhileFailingIsRetried()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    FakeGmailService& g = *rig.gmail;
    // The first change is on the wire when the newer one of the same key replaces it.
    g.holdName = first;
    g.failWith = [first](const FakeGmailService::Call& call) {
        if (call.name == first)
            throw failure(500);
    };
    waitTask(enqueueKind(e, first, QStringLiteral("t1")));
    waitTask(enqueueKind(e, second, QStringLiteral("t1")));
    // The newer change alone is queued while the older call is still held at the gate.
    QCOMPARE(describe(e.queue()), QStringList{second + QStringLiteral(" t1")});
    g.gate.open();
    settle(e);

    // Gmail refused the first: the newer change waits for a retry, not for the user.
    QCOMPARE(g.names(), QStringList{first + QStringLiteral(" t1")});
    QCOMPARE(describe(e.queue()), QStringList{second + QStringLiteral(" t1")});
    QVERIFY(e.isRetryArmed());
    // 10 s is the delay after one failure, so the failed call slows down the newer change although
    // that one has not been sent yet.
    QCOMPARE(clock.msUntilNextTimer(), qint64(10000));
    clock.advance(std::chrono::seconds(10));
    settle(e);
    QCOMPARE(g.names(), (QStringList{first + QStringLiteral(" t1"), second + QStringLiteral(" t1")}));
    QVERIFY(e.queue().isEmpty());
    QVERIFY(!e.isRetryArmed());
}

// The retry must depend on the queue in memory and not on a successful save. Otherwise a full disk
// at the wrong moment would leave the change waiting with no timer.
void MailSyncTest::failedRunWhoseSaveFailsStillRetries()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    FakeGmailService& g = *rig.gmail;
    g.holdName = QStringLiteral("archive");
    g.failWith = [](const FakeGmailService::Call& call) {
        if (call.name == u"archive")
            throw failure(503);
    };
    // This save still works, so the file holds the operation with 0 attempts before the disk
    // fails.
    waitTask(e.archive(me, QStringLiteral("t1")));
    // The disk fills up while Gmail refuses: the save after the failure fails too.
    rig.fileOps.failAlways = 1000 + 28;  // ENOSPC
    g.gate.open();
    settle(e);
    // Memory has counted the failure, while the file keeps the last state that could be written,
    // with 0 attempts. After a restart the change would still be there, just with a lower count.
    QCOMPARE(e.queue().first().attempts, 1);
    QCOMPARE(rig.outboxOperations().at(0).toObject().value(u"attempts").toInt(), 0);
    QVERIFY(e.isRetryArmed());
    QCOMPARE(clock.msUntilNextTimer(), qint64(10000));

    // With the disk working again, the second attempt both succeeds and removes the operation from
    // the file.
    rig.fileOps.failAlways = FileOps::Ok;
    g.failWith = [](const FakeGmailService::Call&) {};
    clock.advance(std::chrono::seconds(10));
    settle(e);
    QCOMPARE(g.count(QStringLiteral("archive")), 2);
    QVERIFY(e.queue().isEmpty());
    QCOMPARE(rig.outboxOperations(), QJsonArray());
}

void MailSyncTest::archiveThenUndoLeavesOneRestoreInFile()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    rig.gmail->holdName = QStringLiteral("markRead");
    waitTask(e.markRead(me, QStringLiteral("t0")));
    waitTask(e.archive(me, QStringLiteral("t1")));
    waitTask(e.restoreToInbox(me, QStringLiteral("t1")));

    const QJsonArray operations = rig.outboxOperations();
    // The two entries are the held markRead, which stays in the file until Gmail has answered, and
    // the restore. The archive has left the file too, so a restart could not bring it back.
    QCOMPARE(operations.size(), 2);
    // The whole object is compared, so a field that is added, dropped or renamed fails here; a
    // later start has to read this form. The number 3 comes from the third enqueue, and createdAt
    // is the manual clock's time in UTC with milliseconds.
    const QJsonObject restore{{"id", QStringLiteral("restoreToInbox:%1:3").arg(clock.now().microsSinceEpoch())},
                              {"accountId", me},
                              {"type", "restoreToInbox"},
                              {"createdAt", "2026-03-02T08:00:00.000Z"},
                              {"threadId", "t1"},
                              {"payload", QJsonObject()},
                              {"attempts", 0}};
    QCOMPARE(operations.at(1).toObject(), restore);
    QCOMPARE(rig.outboxFile().value(u"version").toInt(), 1);

    rig.gmail->gate.open();
    settle(e);
    QCOMPARE(rig.gmail->names(), (QStringList{"markRead t0", "restoreToInbox t1"}));
}

// A blank address is ignored without an error, while text that is not an address throws to the
// caller. Both are settled before anything is stored.
void MailSyncTest::blankOrInvalidBlockQueuesNothing()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    waitTask(rig.engine->blockSenderAndReportSpam(me, QStringLiteral("t1"), QStringLiteral(" \t ")));
    // Gmail would refuse it on every retry, holding the queue behind it.
    try {
        waitTask(rig.engine->blockSenderAndReportSpam(me, QStringLiteral("t2"), QStringLiteral("Mailer Daemon")));
        // Reached only when the call above did not throw.
        QFAIL("an address Gmail refuses was queued");
    } catch (const GmailServiceException& e) {
        QCOMPARE(e.message(), QStringLiteral("The sender address is invalid."));
    }
    // The refusal comes before the list of blocked senders is touched, so neither the queue nor
    // that list changes and neither file is created.
    QVERIFY(rig.engine->queue().isEmpty());
    QVERIFY(rig.engine->blockedSenders().isEmpty());
    QVERIFY(!QFile::exists(rig.folder->data(QStringLiteral("blocked_senders_v1.json"))));
    QVERIFY(!QFile::exists(rig.folder->data(QStringLiteral("mail_outbox_v1.json"))));
    QVERIFY(rig.gmail->calls.isEmpty());
}

// An operation that lacks what its type needs is treated like a failed attempt: it is neither
// dropped nor sent.
void MailSyncTest::operationWithoutThreadStaysAtHead()
{
    ManualClock clock;
    auto folder = std::make_shared<SupportFolder>();
    {
        EngineRig first(folder, clock);
        PendingMailOperation broken;
        // threadId is left unset on purpose. The operation is written through the store because
        // the engine's own archive() takes a thread.
        broken.id = QStringLiteral("archive:1:1");
        broken.accountId = me;
        broken.type = PendingMailOperationType::archive;
        broken.createdAt = clock.nowUtc();
        waitTask(first.store->saveOperations({broken}));
    }
    EngineRig rig(folder, clock);
    QCOMPARE(rig.engine->queue().size(), 1);
    waitTask(rig.engine->flush());
    // The attempt fails before Gmail is called, yet it is counted and the usual 10 s for one
    // failure are armed.
    QVERIFY(rig.gmail->calls.isEmpty());
    QCOMPARE(rig.engine->queue().first().attempts, 1);
    QCOMPARE(clock.msUntilNextTimer(), qint64(10000));
}

// The first rig is a program that stops in the middle of a send, and the second one on the same
// folder is its next start. The second has a fake Gmail of its own, so its list of calls begins
// empty.
void MailSyncTest::restartResumesSendWithItsDraft()
{
    ManualClock clock;
    auto folder = std::make_shared<SupportFolder>();
    {
        EngineRig first(folder, clock);
        first.gmail->holdName = QStringLiteral("sendDraft");
        waitTask(first.engine->sendMessage(me, draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"),
                                                       QStringLiteral("Hello Bob"))));
        // One waiting call means that sendDraft has reached the gate. By then the draft has been
        // created and its id saved, which the checks below rely on.
        QTRY_COMPARE(first.gmail->gate.waiting(), 1);
        QCOMPARE(first.gmail->names(), (QStringList{"createDraft d1", "sendDraft d1"}));
        QCOMPARE(first.gmail->calls.first().args,
                 (QStringList{"bob@example.com", "Hi", "Hello Bob", "toSend"}));
        // The draft id is on disk before the send goes out.
        const QJsonObject payload = first.outboxOperations().at(0).toObject().value(u"payload").toObject();
        QCOMPARE(payload.value(u"gmailDraftId").toString(), QStringLiteral("d1"));
        QCOMPARE(payload.value(u"draft").toObject().value(u"to").toString(), QStringLiteral("bob@example.com"));
        // The application quits mid-send; the call ends after the engine is gone.
        first.engine.reset();
        // The gate opens only after the engine is destroyed, so the held call ends with nobody to
        // report to. drainEvents() lets that ending run while the rest of the rig is still alive.
        first.gmail->gate.open();
        drainEvents();
    }

    EngineRig rig(folder, clock);
    QCOMPARE(rig.engine->queue().size(), 1);
    waitTask(rig.engine->flush());
    // No createDraft is seen: the saved id d1 is used again, where a new creation would leave a
    // second draft at Gmail.
    QCOMPARE(rig.gmail->names(), QStringList{"sendDraft d1"});
    QVERIFY(rig.engine->queue().isEmpty());
    QCOMPARE(rig.outboxOperations(), QJsonArray());
}

void MailSyncTest::autosavedDraftGoesWithTheSend()
{
    // The composer's autosaved draft is deleted by the queued send itself:
    // a stop right after the send still leaves it for the next start.
    ManualClock clock;
    auto folder = std::make_shared<SupportFolder>();
    ComposeDraft draft = draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"), QStringLiteral("Hello"));
    // Names the draft to delete once the message has gone out. It is kept with the operation, so
    // it survives a restart.
    draft.discardDraftId = QStringLiteral("auto1");
    {
        EngineRig first(folder, clock);
        first.gmail->holdName = QStringLiteral("sendDraft");
        waitTask(first.engine->sendMessage(me, draft));
        QTRY_COMPARE(first.gmail->gate.waiting(), 1);
        // Gmail sends, but the program is gone before it hears so.
        first.engine.reset();
        first.gmail->gate.open();
        drainEvents();
        // The deletion follows the answer to the send, and with the engine gone nobody acts on
        // that answer.
        QVERIFY(!first.gmail->names().contains(QStringLiteral("deleteDraft auto1")));
    }
    EngineRig rig(folder, clock);
    QCOMPARE(rig.engine->queue().size(), 1);
    waitTask(rig.engine->flush());
    // The new start cannot know that the send went through, so it sends d1 again and then deletes
    // auto1, whose id it read from the file.
    QCOMPARE(rig.gmail->names(), (QStringList{"sendDraft d1", "deleteDraft auto1"}));
    QVERIFY(rig.engine->queue().isEmpty());

    // A draft that cannot be deleted does not hold the queue.
    EngineRig failing(std::make_shared<SupportFolder>(), clock);
    failing.gmail->failWith = [](const FakeGmailService::Call& call) {
        if (call.name == u"deleteDraft")
            throw GmailServiceException(QStringLiteral("Forbidden (403)."), 403);
    };
    // Here the send succeeds and the deletion is refused with 403. The message is out by then, so
    // keeping the operation would only send it again.
    waitTask(failing.engine->sendMessage(me, draft));
    settle(*failing.engine);
    QVERIFY(failing.engine->queue().isEmpty());
    QVERIFY(failing.gmail->names().contains(QStringLiteral("deleteDraft auto1")));
}

// Gmail removes a draft when it is sent, so a 404 for a draft with a known id is taken to mean
// that it has gone out already. Counted as a failure, it would be retried without end and hold the
// changes behind it.
void MailSyncTest::sendOfGoneDraftCountsAsDelivered()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    rig.gmail->failWith = [](const FakeGmailService::Call& call) {
        if (call.name == u"sendDraft")
            throw GmailServiceException(QStringLiteral("Could not send scheduled email (404)."), 404);
    };
    waitTask(rig.engine->sendMessage(me, draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"), {})));
    settle(*rig.engine);
    QCOMPARE(rig.gmail->names(), (QStringList{"createDraft d1", "sendDraft d1"}));
    QVERIFY(rig.engine->queue().isEmpty());
    QVERIFY(!rig.engine->isRetryArmed());
    QCOMPARE(rig.outboxOperations(), QJsonArray());
}

// The rows differ in what Gmail knows after the lost answer. Where the draft exists, the retry
// must find it; where it was never made, the retry must create it.
void MailSyncTest::retriedSendFindsItsDraft_data()
{
    QTest::addColumn<bool>("reply");
    QTest::addColumn<bool>("made");  // Gmail made the draft before the answer was lost
    QTest::newRow("message, draft made") << false << true;
    QTest::newRow("reply, draft made") << true << true;
    QTest::newRow("message, draft never made") << false << false;
}

// When the creation times out, the engine cannot tell whether a draft was made. It therefore fixes
// a Message-ID beforehand, keeps it with the operation and searches for it on the retry before it
// creates anything.
void MailSyncTest::retriedSendFindsItsDraft()
{
    QFETCH(bool, reply);
    QFETCH(bool, made);
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    FakeGmailService& g = *rig.gmail;
    const QString create = reply ? QStringLiteral("createReplyDraft") : QStringLiteral("createDraft");
    // The answer to the draft's creation never arrives.
    g.failWith = [create](const FakeGmailService::Call& call) {
        // The fake has stored the draft by the time this is thrown, which is the same as a server
        // that did the work but whose answer was lost.
        if (call.name == create)
            throw HttpTransportException(HttpTransportException::Kind::Timeout, QStringLiteral("Request timed out."));
    };
    if (reply)
        waitTask(e.sendReply(me, makeThread(QStringLiteral("t1")), QStringLiteral("Sure"), std::nullopt));
    else
        waitTask(e.sendMessage(me, draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"), {})));
    settle(e);
    QCOMPARE(g.count(create), 1);
    const QString messageId = g.calls.first().messageId;
    QVERIFY(messageId.startsWith(u'<') && messageId.endsWith(u"@example.com>"));
    // The Message-ID is kept with the operation; no draft id is known.
    const QJsonObject payload = rig.outboxOperations().at(0).toObject().value(u"payload").toObject();
    QCOMPARE(payload.value(u"messageId").toString(), messageId);
    QVERIFY(!payload.contains(u"gmailDraftId"));
    // Removing the stored draft turns this into the case where the request never took effect.
    if (!made)
        g.drafts.clear();

    g.failWith = [](const FakeGmailService::Call&) {};
    clock.advance(std::chrono::seconds(10));
    settle(e);
    // A search that finds nothing is logged as "findDraft " with no id after it. The creation that
    // follows gets d2, since the fake has already given out d1.
    const QStringList expected = made ? QStringList{create + " d1", "findDraft d1", "sendDraft d1"}
                                      : QStringList{create + " d1", "findDraft ", create + " d2", "sendDraft d2"};
    QCOMPARE(g.names(), expected);
    // The search and a second creation use the same Message-ID.
    for (const FakeGmailService::Call& call : g.calls) {
        // sendDraft is left out because it goes by the draft's id and not by the Message-ID.
        if (call.name != u"sendDraft")
            QCOMPARE(call.messageId, messageId);
    }
    QVERIFY(e.queue().isEmpty());
    QCOMPARE(rig.outboxOperations(), QJsonArray());
}

void MailSyncTest::unreadableOutboxIsReportedOnce()
{
    ManualClock clock;
    auto folder = std::make_shared<SupportFolder>();
    {
        EngineRig first(folder, clock);
        // Saving an empty list creates the data folder, which the QFile below needs because it
        // does not create folders itself.
        waitTask(first.store->saveOperations({}));
        QVERIFY(!first.engine->takeLoadProblem());
    }
    QFile damaged(folder->data(QStringLiteral("mail_outbox_v1.json")));
    QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The text ends inside the first operation, so nothing can be recovered from it and the queue
    // starts empty.
    damaged.write("{\"version\":1,\"operations\":[{\"id\":");
    damaged.close();

    EngineRig rig(folder, clock);
    QVERIFY(rig.engine->queue().isEmpty());
    QCOMPARE(rig.engine->takeLoadProblem(),
             std::optional<QString>(QStringLiteral("Some queued changes could not be read and were set aside.")));
    QVERIFY(!rig.engine->takeLoadProblem());
    // The damaged file is set aside before the next write replaces it.
    waitTask(rig.engine->markRead(me, QStringLiteral("t1")));
    QFile aside(folder->data(QStringLiteral("mail_outbox_v1.json.corrupt")));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // The bytes are kept exactly as they were, not in a repaired form.
    QCOMPARE(aside.readAll(), QByteArray("{\"version\":1,\"operations\":[{\"id\":"));
    settle(*rig.engine);
}

// What could be read of a damaged outbox is queued (a send included); the
// user hears once how many changes were set aside, or that some were.
void MailSyncTest::damagedStoreFilesAreToldOnce_data()
{
    QTest::addColumn<QByteArray>("outbox");   // "<link>": a link to a sound outbox elsewhere
    QTest::addColumn<QByteArray>("blocked");
    QTest::addColumn<QStringList>("queued");
    QTest::addColumn<QString>("told");
    // Builds a complete operation with an empty payload; only id, type and thread differ between
    // the rows.
    const auto op = [](const char* id, const char* type, const char* thread) {
        return QStringLiteral(R"({"id":"%1","accountId":"me@example.com","type":"%2",)"
                              R"("createdAt":"2026-03-02T07:00:00.000Z","threadId":"%3","payload":{}})")
            .arg(QLatin1String(id), QLatin1String(type), QLatin1String(thread))
            .toUtf8();
    };
    // Valid JSON, but without accountId and createdAt it is no usable operation and counts as one
    // that could not be read.
    const QByteArray bad = R"({"id":"x","type":"archive"})";
    const QByteArray sound = "{\"operations\":[" + op("a:1", "archive", "t1") + ',' + op("s:1", "sendMessage", "t2") +
                             ',' + op("r:1", "markRead", "t3") + "]}";
    const QByteArray oneBad = "{\"operations\":[" + op("a:1", "archive", "t1") + ',' + op("s:1", "sendMessage", "t2") +
                              ',' + bad + ',' + op("r:1", "markRead", "t3") + "]}";
    // The bare 7 is not even an object but is still counted: with the bad operation before it,
    // that makes 2.
    const QByteArray twoBad = "{\"operations\":[" + bad + ',' + op("s:1", "sendMessage", "t2") + ",7]}";
    const QByteArray goodBlock = R"({"accounts":{"me@example.com":["spam@x.com"]}})";
    const QStringList three{"archive t1", "sendMessage t2", "markRead t3"};
    QTest::newRow("one bad change among four")
        << oneBad << goodBlock << three << "1 queued change could not be read and was set aside.";
    QTest::newRow("two bad changes")
        << twoBad << goodBlock << QStringList{"sendMessage t2"} << "2 queued changes could not be read and were set aside.";
    // The cut falls inside the third operation, just before its id, so two whole ones are left.
    // How many the missing end held cannot be known, hence "Some" and no number.
    QTest::newRow("truncated") << sound.left(sound.indexOf("r:1")) << goodBlock
                               << QStringList{"archive t1", "sendMessage t2"}
                               << "Some queued changes could not be read and were set aside.";
    // A file that exists but has no content is reported as damage and not read as an empty queue.
    QTest::newRow("zero bytes") << QByteArray() << goodBlock << QStringList{}
                                << "Some queued changes could not be read and were set aside.";
    // The link is not followed: its target is a readable outbox, and still the user is told that
    // changes could not be read.
    QTest::newRow("a link") << QByteArray("<link>") << goodBlock << QStringList{}
                            << "Some queued changes could not be read and were set aside.";
    // The 1 among the addresses is not a string. The outbox is sound, so its three changes are
    // queued and the blocked senders alone are mentioned.
    QTest::newRow("blocked senders damaged")
        << sound << QByteArray(R"({"accounts":{"me@example.com":["spam@x.com",1]}})") << three
        << "Some blocked senders could not be read and were set aside.";
    // Damage in both files gives one text, the outbox first and the blocked senders after a space.
    QTest::newRow("both") << oneBad << QByteArray("{") << three
                          << "1 queued change could not be read and was set aside. "
                             "Some blocked senders could not be read and were set aside.";
}

void MailSyncTest::damagedStoreFilesAreToldOnce()
{
    QFETCH(QByteArray, outbox);
    QFETCH(QByteArray, blocked);
    QFETCH(QStringList, queued);
    QFETCH(QString, told);
    ManualClock clock;
    auto folder = std::make_shared<SupportFolder>();
    const QString path = folder->data(QStringLiteral("mail_outbox_v1.json"));
    // QFile does not create missing folders, and no rig has written to this one yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Declared outside the branch so that the object behind the link lives until the engine has
    // loaded.
    std::optional<LinkedFile> linked;
    if (outbox == "<link>") {
        linked.emplace(path, "{\"operations\":[]}");
        QVERIFY(linked->planted());
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(outbox);
    }
    QFile block(folder->data(QStringLiteral("blocked_senders_v1.json")));
    QVERIFY(block.open(QIODevice::WriteOnly));
    block.write(blocked);
    // This file object is still in scope when the rig reads the folder, so it is closed here to
    // get buffered bytes to disk. The outbox file above is closed by the end of its block.
    block.close();

    EngineRig rig(folder, clock);
    // Compared straight after the load, before a run could take anything off the queue.
    QCOMPARE(describe(rig.engine->queue()), queued);
    QCOMPARE(rig.engine->takeLoadProblem(), std::optional<QString>(told));
    QVERIFY(!rig.engine->takeLoadProblem());
}

// The newest outbox could not be read at all, and the previous generation
// read in its place lost one change of its own: the user hears that some
// changes were lost, not a count of one.
void MailSyncTest::unreadableNewestOutboxIsNotCountedAsOneChange()
{
    ManualClock clock;
    auto folder = std::make_shared<SupportFolder>();
    const QString path = folder->data(QStringLiteral("mail_outbox_v1.json"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray previous = R"({"operations":[{"id":"a:1","accountId":"me@example.com","type":"archive",)"
                                R"("createdAt":"2026-03-02T07:00:00.000Z","threadId":"t1","payload":{}},)"
                                R"({"id":"x","type":"archive"}]})";
    // The newest file ends inside its first operation and gives neither an operation nor a count.
    // The .prev file has one good operation and one without accountId, and each file is closed at
    // the end of its round.
    for (const auto& [name, bytes] : {std::pair{path, QByteArray("{\"operations\":[{\"id\"")},
                                      {path + QStringLiteral(".prev"), previous}}) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    EngineRig rig(folder, clock);
    QCOMPARE(describe(rig.engine->queue()), QStringList{"archive t1"});
    // Counting the one bad entry in .prev would give "1 queued change", but what the newest file
    // held beyond that is unknown.
    QCOMPARE(rig.engine->takeLoadProblem(),
             std::optional<QString>(QStringLiteral("Some queued changes could not be read and were set aside.")));
    settle(*rig.engine);
}

// A damaged file that could not be moved (a read-only data folder) is told
// as unreadable, never as set aside; once the folder takes writes again the
// next save moves it.
void MailSyncTest::damageNotMovedIsNotToldAsSetAside()
{
    ManualClock clock;
    auto folder = std::make_shared<SupportFolder>();
    const QString path = folder->data(QStringLiteral("mail_outbox_v1.json"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"operations\":[{\"id\"");
    file.close();

    // The error code is handed to the constructor because the engine already tries to move the
    // damaged file while loading; set afterwards, it would come too late.
    EngineRig rig(folder, clock, 1000 + EROFS);
    QCOMPARE(rig.engine->takeLoadProblem(), std::optional<QString>(QStringLiteral("Some queued changes could not be read.")));
    // The failed move alone is enough to raise the save problem, with no change queued.
    QVERIFY(rig.engine->saveProblem());
    QVERIFY(!QFile::exists(path + QStringLiteral(".corrupt")));

    rig.fileOps.failAlways = FileOps::Ok;
    // Nothing is enqueued here, so the save comes from the timer alone. It moves the damaged file
    // away and writes an empty list in its place.
    clock.advance(MailSyncEngine::kSaveRetry);
    settle(*rig.engine);
    QVERIFY(!rig.engine->saveProblem());
    QVERIFY(QFile::exists(path + QStringLiteral(".corrupt")));
    QCOMPARE(rig.outboxOperations(), QJsonArray());
}

// A 404 means that the thread no longer exists, so there is nothing left to change and a retry
// could not succeed. 500 and 429 say nothing about the thread, so those changes stay queued.
void MailSyncTest::goneThreadCountsAsDone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("done");
    QTest::newRow("archive gone") << "archive" << 404 << true;
    QTest::newRow("restore gone") << "restoreToInbox" << 404 << true;
    QTest::newRow("read gone") << "markRead" << 404 << true;
    QTest::newRow("unread gone") << "markUnread" << 404 << true;
    QTest::newRow("labels gone") << "modifyLabels" << 404 << true;
    QTest::newRow("block gone") << "block" << 404 << true;
    QTest::newRow("block refused") << "block" << 500 << false;
    QTest::newRow("archive refused") << "archive" << 500 << false;
    QTest::newRow("labels rate-limited") << "modifyLabels" << 429 << false;
}

void MailSyncTest::goneThreadCountsAsDone()
{
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(bool, done);
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    rig.gmail->failWith = [kind, status](const FakeGmailService::Call& call) {
        if (call.name == kind)
            throw failure(status);
    };
    // The held call gives the test time to queue a send behind the change, and that send shows
    // afterwards whether the queue went on.
    rig.gmail->holdName = kind;
    waitTask(enqueueKind(e, kind, QStringLiteral("t1")));
    waitTask(e.sendMessage(me, draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"), {})));
    rig.gmail->gate.open();
    settle(e);
    if (done) {
        QVERIFY(e.queue().isEmpty());
        QCOMPARE(rig.gmail->count(QStringLiteral("sendDraft")), 1);
        QVERIFY(!e.isRetryArmed());
    } else {
        QCOMPARE(e.queue().size(), 2);
        QCOMPARE(e.queue().first().attempts, 1);
        // Creating the draft is the first step of a send, so a count of 0 means that the send was
        // not even begun behind the failing head.
        QCOMPARE(rig.gmail->count(QStringLiteral("createDraft")), 0);
        QVERIFY(e.isRetryArmed());
    }
}

void MailSyncTest::replyPayloadReachesDraft()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    auto thread = makeThread(QStringLiteral("t1"));
    thread->subject = QStringLiteral("Lunch");
    thread->lastMessageId = QStringLiteral("<m1@example.com>");
    // Holding the draft's creation keeps the operation in the file long enough to read it.
    rig.gmail->holdName = QStringLiteral("createReplyDraft");
    waitTask(rig.engine->sendReply(me, thread, QStringLiteral("Sure"), QStringLiteral("abc")));

    const QJsonObject op = rig.outboxOperations().at(0).toObject();
    QCOMPARE(op.value(u"type").toString(), QStringLiteral("sendReply"));
    QCOMPARE(op.value(u"threadId").toString(), QStringLiteral("t1"));
    QVERIFY(op.value(u"id").toString().startsWith(u"reply:"));
    // The draft's Message-ID is fixed and saved before the draft is made.
    const QString messageId = op.value(u"payload").toObject().value(u"messageId").toString();
    // The part after the @ is the domain of the account's own address.
    QVERIFY2(QRegularExpression(QStringLiteral("^<[0-9a-f]{32}@example\\.com>$")).match(messageId).hasMatch(),
             qPrintable(messageId));
    // The thread's data is copied into the payload, so a later start can build the reply without
    // the thread. Missing references are written as null and not left out. The messageId is taken
    // from the file, since only its form is checked above.
    const QJsonObject payload{{"sender", "Ann"},
                              {"senderEmail", "ann@example.com"},
                              {"subject", "Lunch"},
                              {"lastMessageId", "<m1@example.com>"},
                              {"references", QJsonValue::Null},
                              {"body", "Sure"},
                              {"receiptId", "abc"},
                              {"messageId", messageId}};
    QCOMPARE(op.value(u"payload").toObject(), payload);

    rig.gmail->gate.open();
    settle(*rig.engine);
    QCOMPARE(rig.gmail->names(), (QStringList{"createReplyDraft d1", "sendDraft d1"}));
    // The "-" is how the fake logs the missing references; the other values arrive as they were
    // saved.
    QCOMPARE(rig.gmail->calls.first().args,
             (QStringList{"t1", "ann@example.com", "Lunch", "<m1@example.com>", "-", "Sure", "abc"}));
    QCOMPARE(rig.gmail->calls.first().messageId, messageId);
    QVERIFY(rig.engine->queue().isEmpty());
}

void MailSyncTest::outgoingThreads()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    rig.gmail->failWith = [](const FakeGmailService::Call& call) {
        if (call.name == u"createReplyDraft")
            throw failure(503);
    };
    // With the reply held at the head, the operations behind it stay queued and each can be looked
    // at as a row.
    rig.gmail->holdName = QStringLiteral("createReplyDraft");
    auto thread = makeThread(QStringLiteral("t1"));
    thread->subject = QStringLiteral("Lunch");
    waitTask(e.sendReply(me, thread, QStringLiteral("Sure"), std::nullopt));
    // Spaces around the addresses, a second recipient and an empty subject: the row is expected to
    // show the first address, trimmed, and "(No subject)".
    waitTask(e.sendMessage(me, draftTo(QStringLiteral(" a@example.com , b@example.com"), QString(),
                                       QStringLiteral("Hi all"))));
    waitTask(e.sendMessage(other, draftTo(QStringLiteral("c@example.com"), QStringLiteral("Elsewhere"), {})));
    waitTask(e.archive(me, QStringLiteral("t2")));

    QList<MailThreadPtr> rows = e.outgoingThreads(me);
    // Five lines of work are narrowed to two rows: the send of the other account and the archive
    // are left out.
    QCOMPARE(rows.size(), 2);
    // The newest comes first, the reverse of the queue: row 0 is the message at position 1, and
    // row 1 is the reply at the head.
    const MailThread& message = *rows.at(0);
    QCOMPARE(message.id, QStringLiteral("outgoing:") + e.queue().at(1).id);
    QCOMPARE(message.sender, QStringLiteral("To: a@example.com"));
    QCOMPARE(message.senderEmail, QStringLiteral("a@example.com"));
    QCOMPARE(message.subject, QStringLiteral("(No subject)"));
    QCOMPARE(message.snippet, QStringLiteral("Hi all"));
    QCOMPARE(message.summary, QStringLiteral("Hi all"));
    QCOMPARE(message.storedTimeLabel(), QStringLiteral("Sending"));
    QVERIFY(!message.unread);
    QCOMPARE(message.label, QStringLiteral("sending"));
    QCOMPARE(message.labelColor, MailColors::lavender().rgba());
    QCOMPARE(message.messages.size(), 1);
    const MailMessage& m = *message.messages.first();
    QCOMPARE(m.sender, QStringLiteral("Me"));
    QCOMPARE(m.senderEmail, QString());
    QCOMPARE(m.recipients, QStringLiteral("a@example.com"));
    QCOMPARE(m.storedTimeLabel(), QStringLiteral("Now"));
    QCOMPARE(m.body(), QStringLiteral("Hi all"));
    // An empty gmailId marks a message that Gmail does not know yet.
    QVERIFY(m.isMine && !m.isNew && !m.isDraft && m.attachments.isEmpty() && m.gmailId.isEmpty());

    const MailThread& reply = *rows.at(1);
    QCOMPARE(reply.subject, QStringLiteral("Re: Lunch"));
    QCOMPARE(reply.sender, QStringLiteral("To: ann@example.com"));
    QCOMPARE(reply.storedTimeLabel(), QStringLiteral("Sending"));

    // The reply's first attempt fails: it shows as retrying.
    rig.gmail->gate.open();
    settle(e);
    // The rows are asked for again because the state is worked out from the attempts at the time
    // of the call. The reply has one failure and shows as retrying; the message behind it has not
    // been tried and still shows as sending.
    rows = e.outgoingThreads(me);
    QCOMPARE(rows.at(1)->storedTimeLabel(), QStringLiteral("Retrying"));
    QCOMPARE(rows.at(1)->label, QStringLiteral("retrying"));
    QCOMPARE(rows.at(1)->labelColor, MailColors::danger().rgba());
    QCOMPARE(rows.at(0)->storedTimeLabel(), QStringLiteral("Sending"));
    QCOMPARE(e.outgoingThreads(other).size(), 1);
}

void MailSyncTest::removeAccountDropsItsChanges()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    waitTask(e.cacheAccounts({makeAccount(me, {makeThread(QStringLiteral("t1"))}),
                              makeAccount(other, {makeThread(QStringLiteral("t5"))})}));
    // The archive of the account to be removed is held on the wire, so the removal takes place in
    // the middle of a run.
    rig.gmail->holdName = QStringLiteral("archive");
    waitTask(e.archive(me, QStringLiteral("t1")));
    waitTask(e.sendMessage(me, draftTo(QStringLiteral("bob@example.com"), QStringLiteral("Hi"), {})));
    waitTask(e.blockSenderAndReportSpam(me, QStringLiteral("t2"), QStringLiteral("spam@example.com")));
    // Both accounts block the same address, so the checks below show that removal goes by account
    // and not by sender.
    waitTask(e.blockSenderAndReportSpam(other, QStringLiteral("t6"), QStringLiteral("spam@example.com")));
    waitTask(e.markRead(other, QStringLiteral("t5")));

    QSignalSpy changed(&e, &MailSyncEngine::changed);
    waitTask(e.removeAccount(me));
    // Queue, blocked senders and cached accounts all change, but listeners are told once.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(describe(e.queue()), (QStringList{"blockSenderAndReportSpam t6", "markRead t5"}));
    // The file must lose the operations too, or the next start would bring back changes of a
    // removed account.
    QCOMPARE(ids(rig.outboxOperations()), ids(e.queue()));
    QVERIFY(e.outgoingThreads(me).isEmpty());
    QCOMPARE(e.blockedSenders().keys(), QStringList{other});
    QCOMPARE(rig.readJson(QStringLiteral("blocked_senders_v1.json")).value(u"accounts").toObject().keys(),
             QStringList{other});
    const QList<MailAccount> cached = waitTask(e.loadCachedAccounts());
    QCOMPARE(cached.size(), 1);
    QCOMPARE(cached.first().id, other);

    // The running archive ends unfound; the run goes on with the rest.
    rig.gmail->gate.open();
    settle(e);
    // The archive was already on the wire and cannot be called back, but the queued send and block
    // of the removed account do not reach Gmail.
    QCOMPARE(rig.gmail->names(), (QStringList{"archive t1", "block t6", "markRead t5"}));
    QVERIFY(e.queue().isEmpty());
}

// The caller needs the folder with the id that Gmail gives it, so this call waits for the answer
// instead of being queued, and no outbox file is written.
void MailSyncTest::createLabelGoesStraightToGmail()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    const MailFolder folder = waitTask(rig.engine->createLabel(me, QStringLiteral("Work")));
    QCOMPARE(folder.id, QStringLiteral("Label_Work"));
    QCOMPARE(rig.gmail->names(), QStringList{"createLabel Work"});
    QVERIFY(rig.engine->queue().isEmpty());
    QVERIFY(!QFile::exists(rig.folder->data(QStringLiteral("mail_outbox_v1.json"))));
}

// Supplies main() with the application object that the event loop needs. A program has one main(),
// so the sources with the other slots of this class must not have this macro as well.
QTEST_MAIN(MailSyncTest)
