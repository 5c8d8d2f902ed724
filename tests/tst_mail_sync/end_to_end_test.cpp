/*
 * Runs the sync engine, Gmail client and file store against an in-process fake Google server, and
 * checks the outcome in the engine's queue, in the outbox file and in the server's own mailbox. A
 * test builds a ServerRig, puts mail on the server, plants a fault for a named Gmail method and
 * then calls the engine. The awaited call returns once the change is queued while the run to Gmail
 * goes on, so the tests await flush() or poll until the engine is idle. Retries are timed by the
 * rig's manual clock, so they come due when a test advances it. A fault has to be planted before
 * the call it is meant to hit.
 */
#include "mail_sync_test.h"

#include "mail_sync_rig.h"

#include "fake_gmail.h"
#include "fake_gmail_write.h"
#include "fake_google_fixture.h"
#include "fake_google_server.h"
#include "fake_oauth.h"

#include "platform/google_endpoints.h"
#include "platform/http_transport.h"

#include "controller/mail_controller.h"

#include <QTest>

#include <algorithm>
#include <cerrno>

namespace {

// Serves as both the mail address and the account id: the server's account, the session and the
// engine's calls must all use the same string to meet in one mailbox.
const QString me = QStringLiteral("me@example.com");

// Stored sessions whose tokens the fake server issued.
class ServerSessions final : public GoogleSessionProvider
{
public:
    explicit ServerSessions(FakeGoogleServer& server) : m_server(server) {}

    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        // The access token stays empty here; validSession() fills it in from the fake's own OAuth
        // part, so the server knows it.
        GoogleAuthSession s;
        s.email = me;
        s.name = me;
        s.refreshToken = QStringLiteral("refresh");
        QList<GoogleAuthSession> list{s};
        co_return list;
    }
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override
    {
        session.accessToken = m_server.oauth().grant(session.email).accessToken;
        co_return session;
    }

private:
    FakeGoogleServer& m_server;
};

// The real Gmail client and store under the engine, against the in-process
// fake Google server; the engine's retries run on a manual clock.
struct ServerRig : FakeGoogleFixture
{
    ServerSessions sessions{server};
    std::unique_ptr<GmailService> gmail;
    SupportFolder folder;
    ManualClock clock;
    // Setting `failAlways` on this makes the store's writes fail from then on, until it is set
    // back to FileOps::Ok.
    FakeFileOps fileOps;
    Workers workers{true};
    std::unique_ptr<MailLocalStore> store;
    // Declared last and so destroyed first, since it works on the client and the store by
    // reference.
    std::unique_ptr<MailSyncEngine> engine;

    // `clientOnRigClock`: the client's back-off and lock-outs run on the manual clock too.
    explicit ServerRig(bool clientOnRigClock = false)
    {
        server.addAccount(me, QStringLiteral("Me"));
        // Without `clientOnRigClock` the client does not get the manual clock, so advancing the
        // rig moves the engine's retries but not the client's own waits.
        gmail = std::make_unique<GmailService>(sessions, clientOnRigClock ? client(clock) : client());
        gmail->setWriteClock(clock);
        store = std::make_unique<MailLocalStore>(folder.base, clock, fileOps, workers);
        engine = std::make_unique<MailSyncEngine>(*gmail, *store, clock);
        // Awaited so that a test starts with an engine that has finished initializing and can
        // queue changes straight away.
        waitTask(engine->initialize());
    }

    // The server's live state, not a copy: a test may read it to see what reached Gmail, or edit
    // it to play a change made elsewhere.
    FakeGmail::Mailbox& box() { return server.gmail().mailbox(me); }

    // A received message in the Inbox; gives its thread id.
    QString receive(const QString& from, const QString& subject, const QString& messageId = QStringLiteral("first"))
    {
        const QString text = QStringLiteral("From: ") + from + QStringLiteral("\r\nTo: ") + me
                             + QStringLiteral("\r\nSubject: ") + subject
                             + QStringLiteral("\r\nMessage-ID: <") + messageId
                             + QStringLiteral("@example.com>\r\nDate: Mon, 2 Mar 2026 09:00:00 +0100\r\n"
                                              "Content-Type: text/plain; charset=UTF-8\r\n\r\nHello\r\n");
        // The server answers with a message id, but the engine's calls take a thread id, so that
        // is looked up here.
        const QString id = server.gmail().addMessage(me, text.toUtf8());
        return box().message(id)->threadId;
    }

    // Joins the labels of all messages in the thread, so a missing INBOX means that no message of
    // it is left in the Inbox. The thread must exist on the server.
    QStringList labelsOf(const QString& threadId)
    {
        QStringList labels;
        for (const QString& id : box().thread(threadId)->messageIds)
            labels.append(box().message(id)->labelIds);
        labels.removeDuplicates();
        return labels;
    }

    // Reads the file from disk and not the engine's memory, to show what was really saved. A file
    // that cannot be opened gives an empty array, just like a file with no operations; a test that
    // must tell the two apart checks QFile::exists as well.
    QJsonArray outboxOperations() const
    {
        QFile f(folder.data(QStringLiteral("mail_outbox_v1.json")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object().value(u"operations").toArray();
    }
};

}  // namespace

// Follows one archive through all its stages: saved in the file while the request is held up, then
// applied on the server, then gone from both queue and file.
void MailSyncTest::archiveReachesServer()
{
    ServerRig rig;
    const QString thread = rig.receive(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("Plans"));
    QVERIFY(rig.labelsOf(thread).contains(u"INBOX"));
    // A slow answer, so the file is read while the change is still queued.
    rig.server.failNext(QStringLiteral("gmail.users.threads.modify"), FakeFault::slow(std::chrono::milliseconds(300)));

    waitTask(rig.engine->archive(me, thread));
    // Saved before the enqueue returned; the run is under way.
    const QJsonArray operations = rig.outboxOperations();
    QCOMPARE(operations.size(), 1);
    QCOMPARE(operations.at(0).toObject().value(u"type").toString(), QStringLiteral("archive"));
    QCOMPARE(operations.at(0).toObject().value(u"threadId").toString(), thread);

    // Called while the slow request is still open, so this waits for that answer. The single
    // request counted below shows that it did not send the change a second time.
    waitTask(rig.engine->flush());
    QVERIFY(!rig.labelsOf(thread).contains(u"INBOX"));
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.threads.modify")), 1);
    QVERIFY(rig.engine->queue().isEmpty());
    // The file has to be emptied too, not just the queue in memory.
    QCOMPARE(rig.outboxOperations(), QJsonArray());
}

// A send whose answer is lost leaves the engine unsure whether the mail went out. The test shows
// that the retry settles this through the draft id, without a second mail.
void MailSyncTest::replySentOnceDespiteDroppedConnection()
{
    ServerRig rig;
    const QString threadId = rig.receive(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("Lunch"));
    auto thread = makeThread(threadId);
    thread->subject = QStringLiteral("Lunch");
    // Must equal the Message-ID that receive() wrote, brackets included: the In-Reply-To header
    // checked at the end is made from it.
    thread->lastMessageId = QStringLiteral("<first@example.com>");
    // Gmail sends the draft, but the answer never arrives whole.
    rig.server.failNext(QStringLiteral("gmail.users.drafts.send"), FakeFault::dropConnection());

    waitTask(rig.engine->sendReply(me, thread, QStringLiteral("See you at noon"), std::nullopt));
    // Polls in real time while the manual clock stands still, so the retry cannot start before the
    // checks below have looked at the failed state.
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isFlushing(), 10000);
    // Checked before first() is used: a failed QCOMPARE leaves the test, so first() is not called
    // on an empty list.
    QCOMPARE(rig.engine->queue().size(), 1);
    QCOMPARE(rig.engine->queue().first().attempts, 1);
    // The draft id is kept with the queued operation, which lets the retry send the same draft
    // instead of making another.
    const QString draftId = rig.engine->queue().first().payload.value(u"gmailDraftId").toString();
    QVERIFY(!draftId.isEmpty());
    QCOMPARE(rig.engine->outgoingThreads(me).first()->storedTimeLabel(), QStringLiteral("Retrying"));

    // Long enough for the first retry to come due.
    rig.clock.advance(std::chrono::seconds(10));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isFlushing(), 10000);
    QVERIFY(rig.engine->queue().isEmpty());
    QCOMPARE(rig.outboxOperations(), QJsonArray());

    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.drafts.create")), 1);
    const QList<FakeLogEntry> sends = rig.server.requestsTo(QStringLiteral("gmail.users.drafts.send"));
    QCOMPARE(sends.size(), 2);
    // The draft went away when the first attempt sent it, so its id is unknown now. The 404 counts
    // as done: the queue is empty above and just one sent message is found below.
    QCOMPARE(sends.at(1).status, 404);  // already sent by the first attempt
    QCOMPARE(sends.at(0).request.jsonBody().value(u"id").toString(), draftId);
    // The reply must go by way of a draft. A direct send repeated after a lost answer would have
    // no draft whose absence shows that the mail is already out.
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.messages.send")), 0);

    int sent = 0;
    for (const auto& [id, message] : rig.box().messages) {
        if (message.labelIds.contains(u"SENT")) {
            ++sent;
            QCOMPARE(message.threadId, threadId);
            QVERIFY(QString::fromUtf8(message.raw).contains(u"In-Reply-To: <first@example.com>"));
        }
        // Holds for the received message as well as the reply, so the loop also proves that no
        // draft was left behind.
        QVERIFY(!message.labelIds.contains(u"DRAFT"));
    }
    QCOMPARE(sent, 1);
}

// The same sender written in two cases, blocked from two threads: both threads must be reported,
// yet one filter is enough.
void MailSyncTest::blockingFromTwoThreadsReportsBoth()
{
    ServerRig rig;
    const QString first = rig.receive(QStringLiteral("Spam <spam@example.com>"), QStringLiteral("Offer"));
    const QString second = rig.receive(QStringLiteral("Spam <SPAM@example.com>"), QStringLiteral("Offer again"),
                                       QStringLiteral("second"));
    // Guards the setup: if the server had put both messages in one thread, the checks below would
    // pass without testing a second report.
    QVERIFY(first != second);
    // Both blocks are queued before either has run.
    rig.server.failNext(QStringLiteral("gmail.users.settings.filters.list"),
                        FakeFault::slow(std::chrono::milliseconds(200)));
    waitTask(rig.engine->blockSenderAndReportSpam(me, first, QStringLiteral("spam@example.com")));
    waitTask(rig.engine->blockSenderAndReportSpam(me, second, QStringLiteral("SPAM@example.com")));
    // Two entries although the address is the same, because each carries its own thread to report.
    // Merging them would leave one thread in the Inbox.
    QCOMPARE(rig.engine->queue().size(), 2);

    waitTask(rig.engine->flush());
    QVERIFY(rig.engine->queue().isEmpty());
    QCOMPARE(rig.server.gmailWrite().filters(me).size(), size_t(1));
    for (const QString& thread : {first, second}) {
        QVERIFY(rig.labelsOf(thread).contains(u"SPAM"));
        QVERIFY(!rig.labelsOf(thread).contains(u"INBOX"));
    }
}

// Sending a message must also clear away the draft that was autosaved for it, or the user would
// find an old copy in Drafts.
void MailSyncTest::sentMessageTakesItsAutosavedDraft()
{
    ServerRig rig;
    ComposeDraft draft;
    draft.to = QStringLiteral("bob@example.com");
    draft.subject = QStringLiteral("Plans");
    draft.body = QStringLiteral("Fri");
    // What the composer's autosaver left in Drafts while the user typed.
    const QString autosaved = waitTask(rig.gmail->createDraft(me, draft, false));
    QCOMPARE(rig.server.gmailWrite().drafts(me).size(), size_t(1));
    draft.body = QStringLiteral("Friday?");
    // Ties the send to the autosaved draft. The body was changed just before, so the stored draft
    // is now older than the text to be sent.
    draft.discardDraftId = autosaved;
    waitTask(rig.engine->sendMessage(me, draft));
    // Waits for an empty queue and an ended run together, so that nothing is still on its way when
    // the mailbox is read.
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->queue().isEmpty() && !rig.engine->isFlushing(), 10000);
    QVERIFY(rig.server.gmailWrite().drafts(me).empty());
    int sent = 0;
    for (const auto& [id, message] : rig.box().messages) {
        QVERIFY(!message.labelIds.contains(u"DRAFT"));
        sent += message.labelIds.contains(u"SENT");
    }
    QCOMPARE(sent, 1);
}

// Here the answer to the draft's creation is lost, one step earlier than in the reply test. No
// draft id is known, so the retry has to find the draft by its Message-ID.
void MailSyncTest::lostDraftAnswerLeavesNoSecondDraft()
{
    ServerRig rig;
    // Gmail makes the draft, but the answer is cut off.
    rig.server.failNext(QStringLiteral("gmail.users.drafts.create"), FakeFault::dropConnection());
    ComposeDraft draft;
    draft.to = QStringLiteral("bob@example.com");
    draft.subject = QStringLiteral("Plans");
    draft.body = QStringLiteral("Friday?");
    waitTask(rig.engine->sendMessage(me, draft));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isFlushing(), 10000);
    QCOMPARE(rig.engine->queue().size(), 1);
    const QJsonObject payload = rig.engine->queue().first().payload;
    // With the answer cut off, the Message-ID in the payload is the only link left to the draft
    // that the server does hold, as the next checks show.
    QVERIFY(!payload.contains(u"gmailDraftId"));
    const QString messageId = payload.value(u"messageId").toString();
    QCOMPARE(rig.server.gmailWrite().drafts(me).size(), size_t(1));

    rig.clock.advance(std::chrono::seconds(10));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isFlushing(), 10000);
    QVERIFY(rig.engine->queue().isEmpty());
    // Still one creation after two attempts: the retry searched first and used the draft it found.
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.drafts.create")), 1);
    const QList<FakeLogEntry> searches = rig.server.requestsTo(QStringLiteral("gmail.users.drafts.list"));
    QCOMPARE(searches.size(), 1);
    // The search term takes the id without its angle brackets: for "<a@b>", five characters long,
    // mid(1, 3) gives "a@b".
    QCOMPARE(searches.first().request.queryValue(QStringLiteral("q")),
             QStringLiteral("rfc822msgid:") + messageId.mid(1, messageId.size() - 2));
    QVERIFY(rig.server.gmailWrite().drafts(me).empty());

    int sent = 0;
    for (const auto& [id, message] : rig.box().messages) {
        QVERIFY(!message.labelIds.contains(u"DRAFT"));
        if (message.labelIds.contains(u"SENT")) {
            ++sent;
            // The sent message carries the Message-ID kept in the payload, so the draft found by
            // the search is the one that went out.
            QVERIFY(QString::fromUtf8(message.raw).startsWith(QStringLiteral("Message-ID: ") + messageId + QStringLiteral("\r\n")));
        }
    }
    QCOMPARE(sent, 1);
}

namespace {

int sentCount(ServerRig& rig)
{
    int sent = 0;
    for (const auto& [id, message] : rig.box().messages)
        sent += message.labelIds.contains(u"SENT") ? 1 : 0;
    return sent;
}

}  // namespace

// A label deleted on the web while a label change, an archive and a send wait:
// Gmail refuses the label change for good; it is undone on screen and told
// once, and the archive and the send still go through.
void MailSyncTest::deletedLabelDoesNotHoldTheQueue()
{
    ServerRig rig;
    const QString report = rig.receive(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("Quarterly report"));
    const QString plans = rig.receive(QStringLiteral("Bob <bob@example.com>"), QStringLiteral("Plans"),
                                      QStringLiteral("plans"));
    const QString labelId = rig.server.gmail().addLabel(me, QStringLiteral("Finance")).id;
    auto reportThread = makeThread(report);
    reportThread->subject = QStringLiteral("Quarterly report");
    auto plansThread = makeThread(plans);
    // The controller shares these thread objects with the test, so what it changes on screen can
    // be read from `reportThread` directly.
    MailController controller({makeAccount(me, {reportThread, plansThread})}, *rig.engine, rig.clock);
    QStringList told;
    QObject::connect(rig.engine.get(), &MailSyncEngine::changeRefused, &controller,
                     [&](const PendingMailOperation& op, const QString& reason) {
                         // The undo runs first, as an argument, and its result goes into the text.
                         // Both happen once per refusal, so the size of `told` counts the
                         // refusals.
                         told.append(MailSyncEngine::refusalText(op, controller.undoRefusedChange(op), reason));
                     });
    // Gmail on the web deletes the label; the change is made before the list shows it.
    auto& labels = rig.box().labels;
    // remove_if only moves the labels to keep to the front; erase then cuts off the rest.
    labels.erase(std::remove_if(labels.begin(), labels.end(), [&](const FakeGmail::Label& l) { return l.id == labelId; }),
                 labels.end());

    controller.changeLabels(reportThread, {labelId});
    // The label shows at once, before Gmail has answered. Without this check, its absence at the
    // end would not prove that it was undone.
    QVERIFY(reportThread->labelIds.contains(labelId));
    controller.archive(plansThread);
    ComposeDraft draft;
    draft.to = QStringLiteral("bob@example.com");
    draft.subject = QStringLiteral("Lunch");
    draft.body = QStringLiteral("Noon");
    waitTask(rig.engine->sendMessage(me, draft));
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->queue().isEmpty() && !rig.engine->isFlushing(), 10000);

    QCOMPARE(told, QStringList{QStringLiteral("Couldn't label \"Quarterly report\": Gmail refused it (Invalid label: ")
                               + labelId + QStringLiteral(").")});
    QVERIFY(!reportThread->labelIds.contains(labelId));
    QVERIFY(!rig.labelsOf(plans).contains(u"INBOX"));
    QCOMPARE(sentCount(rig), 1);
    // A refused change is dropped and not put off, so no timer may be left waiting for it.
    QVERIFY(!rig.engine->isRetryArmed());
    // One request for the refused label change and one for the archive; a third would mean that
    // the refusal was tried again.
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.threads.modify")), 2);
}

// A thread change answered with an HTML page and status 200 has not reached
// Gmail: it stays queued and is applied by the retry.
void MailSyncTest::htmlPageOnThreadChangeIsRetried()
{
    ServerRig rig;
    const QString thread = rig.receive(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("Plans"));
    rig.server.failNext(QStringLiteral("gmail.users.threads.modify"), FakeFault::htmlPage(200));
    waitTask(rig.engine->archive(me, thread));
    // The run ends although the change failed; the operation is kept for a later retry and does
    // not block the wait.
    waitTask(rig.engine->flush());
    QCOMPARE(rig.engine->queue().size(), 1);
    QCOMPARE(rig.engine->queue().first().attempts, 1);
    QVERIFY(rig.labelsOf(thread).contains(u"INBOX"));
    rig.clock.advance(std::chrono::seconds(10));
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->queue().isEmpty() && !rig.engine->isFlushing(), 10000);
    QVERIFY(!rig.labelsOf(thread).contains(u"INBOX"));
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.threads.modify")), 2);
}

// A send Gmail keeps failing (500s, a page of HTML) for a minute is seen:
// "Retrying" on its row at once, one notice with the reason after a minute.
void MailSyncTest::sendFailingForAMinuteIsSeen()
{
    ServerRig rig;
    QStringList notices;
    QObject::connect(rig.engine.get(), &MailSyncEngine::notice, rig.engine.get(),
                     [&](const QString& text) { notices.append(text); });
    const QString send = QStringLiteral("gmail.users.drafts.send");
    // The faults are used up in order: two HTML pages, then a 500 for each later send until
    // clearFaults(), as -1 sets no limit.
    rig.server.failNext(send, FakeFault::htmlPage(200), 2);
    rig.server.failNext(send, FakeFault::serverError(500), -1);
    ComposeDraft draft;
    draft.to = QStringLiteral("bob@example.com");
    draft.subject = QStringLiteral("Lunch");
    draft.body = QStringLiteral("Noon");
    waitTask(rig.engine->sendMessage(me, draft));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isFlushing() && rig.engine->queue().first().attempts == 1, 10000);
    QCOMPARE(rig.engine->outgoingThreads(me).first()->storedTimeLabel(), QStringLiteral("Retrying"));
    // Each wait is twice the one before. The attempts fall at 0, 10, 30 and 70 seconds, so the
    // fourth is the first one past the minute.
    for (int seconds : {10, 20, 40}) {
        rig.clock.advance(std::chrono::seconds(seconds));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isFlushing() && rig.server.requestsTo(send).size() >= 2, 10000);
        drainEvents();
    }
    QTRY_COMPARE(rig.server.requestCount(send), 4);
    // Comparing the whole list also proves that there was just one notice. Its reason is that of
    // the 500s, which the later attempts met, and not of the HTML pages.
    QCOMPARE(notices, QStringList{QStringLiteral("Still trying to send \"Lunch\" (Internal error encountered). It "
                                                 "stays in the outbox and goes out once Gmail takes it.")});
    QCOMPARE(sentCount(rig), 0);
    rig.server.clearFaults(send);
    // The next wait in the doubling row, after 40 seconds.
    rig.clock.advance(std::chrono::seconds(80));
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->queue().isEmpty() && !rig.engine->isFlushing(), 10000);
    QCOMPARE(sentCount(rig), 1);
    QCOMPARE(notices.size(), 1);
}

// Gmail's lock-out ("Retry after <time>" in the message): nothing of the
// account goes to Gmail until then; the change goes out after.
void MailSyncTest::lockoutOnTheServerIsHeldUntilItsTime()
{
    // The lock-out is kept by the client as well, so the client must run on the manual clock too,
    // or advancing it would not bring the end of the lock-out nearer.
    ServerRig rig(true);
    const QString thread = rig.receive(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("Plans"));
    const QString modify = QStringLiteral("gmail.users.threads.modify");
    // Counted from the manual clock's time and not the real time, as that is what the rig measures
    // the lock-out against.
    const QDateTime until = rig.clock.nowUtc().addSecs(1200).toQDateTime();
    rig.server.failNext(modify, FakeFault::lockedOut(until));
    waitTask(rig.engine->archive(me, thread));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isFlushing() && rig.engine->queue().first().attempts == 1, 10000);
    QCOMPARE(rig.server.requestCount(modify), 1);
    // Not knocked again by the client's back-off, nor by the outbox's retries.
    for (int i = 0; i < 11; ++i) {
        // Eleven steps of 100 seconds make 1100, still short of the 1200 of the lock-out. Going in
        // steps and draining events gives any retry that comes due on the way its chance to show
        // up in the request count.
        rig.clock.advance(std::chrono::seconds(100));
        drainEvents();
    }
    QCOMPARE(rig.server.requestCount(modify), 1);
    QVERIFY(rig.labelsOf(thread).contains(u"INBOX"));
    // This step reaches 1200 seconds, the end of the lock-out.
    rig.clock.advance(std::chrono::seconds(100));
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->queue().isEmpty() && !rig.engine->isFlushing(), 10000);
    QCOMPARE(rig.server.requestCount(modify), 2);
    QVERIFY(!rig.labelsOf(thread).contains(u"INBOX"));
}

// A full disk or a read-only data folder: every change and send still
// reaches Gmail from memory, once each; the user is told while it lasts, and
// the files catch up once they can be written.
void MailSyncTest::changesGoWhileTheOutboxCannotBeSaved_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("full disk") << ENOSPC << QStringLiteral("The disk is full.");
    QTest::newRow("read-only folder") << EROFS << QStringLiteral("The data folder is read-only.");
}

void MailSyncTest::changesGoWhileTheOutboxCannotBeSaved()
{
    QFETCH(int, error);
    QFETCH(QString, words);
    ServerRig rig;
    const QString thread = rig.receive(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("Plans"));
    const QString spam = rig.receive(QStringLiteral("Spam <spam@x.com>"), QStringLiteral("Win"), QStringLiteral("second"));
    QList<bool> shown;  // the notice's state at each change of it
    QObject::connect(rig.engine.get(), &MailSyncEngine::changed, [&] {
        // `changed` is also emitted for other reasons, so a state is noted only when it differs
        // from the last one.
        const bool now = rig.engine->saveProblem().has_value();
        if (shown.isEmpty() || shown.last() != now)
            shown.append(now);
    });
    // Set after the rig is initialized, so the failures begin with the first change made below.
    rig.fileOps.failAlways = 1000 + error;

    waitTask(rig.engine->archive(me, thread));
    // Kept as a copy, to check later that the same notice is still up after all the changes have
    // gone out.
    const std::optional<QString> told = rig.engine->saveProblem();
    QVERIFY(told);
    QVERIFY2(told->startsWith(words + QStringLiteral(" ")), qPrintable(*told));
    QVERIFY(told->contains(QStringLiteral("still go to Gmail")));
    QVERIFY(!told->contains(u'/'));  // no path
    ComposeDraft draft;
    draft.to = QStringLiteral("bob@example.com");
    draft.subject = QStringLiteral("Offline disk");
    draft.body = QStringLiteral("Still goes");
    // Queued, never refused: the save failing is no failure of the send.
    waitTask(rig.engine->sendMessage(me, draft));
    // Blocking also changes the blocked senders list, so a second file besides the outbox is now
    // waiting to be written.
    waitTask(rig.engine->blockSenderAndReportSpam(me, spam, QStringLiteral("spam@x.com")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.engine->queue().isEmpty() && !rig.engine->isFlushing(), 10000);

    QVERIFY(!rig.labelsOf(thread).contains(u"INBOX"));
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.drafts.send")), 1);
    QCOMPARE(rig.server.gmailWrite().filters(me).size(), size_t(1));
    QVERIFY(rig.engine->blockedSenders().value(me).contains(QStringLiteral("spam@x.com")));
    // An empty queue does not end the notice: the files are still behind what the engine holds in
    // memory.
    QCOMPARE(rig.engine->saveProblem(), told);
    QVERIFY(!QFile::exists(rig.folder.data(QStringLiteral("mail_outbox_v1.json"))));

    // Room again: the timed retry writes both files and the notice goes.
    rig.fileOps.failAlways = FileOps::Ok;
    // Uses the engine's own constant, so the test keeps step if the interval changes. No new
    // change is made here, so the write can only come from the timer.
    rig.clock.advance(MailSyncEngine::kSaveRetry);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->saveProblem(), 10000);
    // The inner parentheses keep the macro from taking the comma in the braces as one between its
    // arguments.
    QCOMPARE(shown, (QList<bool>{true, false}));  // told once, for as long as it lasted
    QVERIFY(QFile::exists(rig.folder.data(QStringLiteral("mail_outbox_v1.json"))));
    QCOMPARE(rig.outboxOperations(), QJsonArray());
    QFile blocked(rig.folder.data(QStringLiteral("blocked_senders_v1.json")));
    QVERIFY(blocked.open(QIODevice::ReadOnly));
    QVERIFY(blocked.readAll().contains("spam@x.com"));

    // Another run after the files have caught up must find nothing to do: an operation that
    // already went out may not come back and be sent twice.
    waitTask(rig.engine->flush());
    QCOMPARE(rig.server.requestCount(QStringLiteral("gmail.users.drafts.send")), 1);
    QCOMPARE(sentCount(rig), 1);
}
