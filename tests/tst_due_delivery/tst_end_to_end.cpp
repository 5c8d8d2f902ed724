/*
 * Runs the send-later and reminder services of two simulated devices against one fake Google
 * server and checks that a due item is delivered once. `Live` holds the server, the session source
 * and a manual clock. Its `start` builds an `Instance` on a `Disk`, so two disks stand for two
 * devices, and a second start on the same disk stands for a restart. The devices have separate
 * stores and meet through the account's Gmail and Drive data. Tests schedule an item, advance the
 * clock, call `deliverDue` by hand and then read the server's state.
 */
#include "due_delivery_rig.h"

#include "fake_drive.h"
#include "fake_gmail.h"
#include "fake_gmail_write.h"
#include "fake_google_fixture.h"
#include "fake_google_server.h"
#include "fake_oauth.h"

#include "platform/google_endpoints.h"
#include "platform/http_transport.h"

#include <QTest>

namespace {

const QString kMe = QStringLiteral("me@example.com");

// The stored session of the one account, with tokens the fake server issued.
class ServerSessions final : public GoogleSessionProvider
{
public:
    explicit ServerSessions(FakeGoogleServer& server) : m_server(server) {}

    // The session comes without an access token; `validSession` adds one when a request needs it.
    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        GoogleAuthSession s;
        s.email = kMe;
        s.name = kMe;
        s.refreshToken = QStringLiteral("refresh");
        QList<GoogleAuthSession> list{s};
        co_return list;
    }
    // Asks the fake server for a grant on each call, so the token sent is one the server itself
    // issued.
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override
    {
        session.accessToken = m_server.oauth().grant(session.email).accessToken;
        co_return session;
    }

private:
    // Not owned. `Live` inherits the server from its base, which is built before `sessions` and
    // destroyed after it, so the reference stays valid.
    FakeGoogleServer& m_server;
};

QCoro::Task<QStringList> signedInAccounts()
{
    co_return QStringList{kMe};
}

// What survives a restart of one device: its data folder and secure storage.
struct Disk
{
    QTemporaryDir folder;
    MemorySecureStore secure;
    FakeFileOps fileOps;
};

// One running instance of the program on a device.
struct Instance
{
    // Members are destroyed in reverse order, so the services at the end go before the Gmail,
    // Drive and store objects they were built on. Keep the services last when adding members.
    std::unique_ptr<GmailService> gmail;
    std::unique_ptr<DriveAppDataRecords> records;
    std::unique_ptr<ScheduledSendStore> sendStore;
    std::unique_ptr<ReminderStore> reminderStore;
    std::unique_ptr<ScheduledSendService> sends;
    std::unique_ptr<ReminderService> reminders;
};

struct Live : FakeGoogleFixture
{
    ServerSessions sessions{server};
    ManualClock clock;

    Live() { server.addAccount(kMe, QStringLiteral("Me")); }

    // Builds the program's objects anew over whatever the disk already holds. All instances get
    // the same clock and server, so one `advance` moves time for both devices. The disk must
    // outlive the instance, because the stores are built on its members.
    std::unique_ptr<Instance> start(Disk& disk)
    {
        auto i = std::make_unique<Instance>();
        i->gmail = std::make_unique<GmailService>(sessions, client());
        i->gmail->setWriteClock(clock);
        i->records = std::make_unique<DriveAppDataRecords>(sessions, client());
        i->sendStore = std::make_unique<ScheduledSendStore>(disk.folder.path(), disk.secure, disk.fileOps);
        i->reminderStore = std::make_unique<ReminderStore>(disk.secure);
        i->sends = std::make_unique<ScheduledSendService>(*i->gmail, *i->sendStore, signedInAccounts, *i->records, clock);
        i->reminders = std::make_unique<ReminderService>(*i->gmail, *i->reminderStore, signedInAccounts, *i->records, clock);
        return i;
    }

    FakeGmail::Mailbox& box() { return server.gmail().mailbox(kMe); }

    // Messages the account sent with that subject.
    int sentWithSubject(const QString& subject)
    {
        // The subject is compared in its encoded form, up to the closing mark and line end, so a
        // longer subject with the same start does not count. "Report" is looked up as `Subject:
        // =?UTF-8?B?UmVwb3J0?=`. The SENT label keeps out drafts that carry the same subject.
        int n = 0;
        for (const auto& [id, message] : box().messages)
            n += message.labelIds.contains(u"SENT")
                 && message.raw.contains("Subject: =?UTF-8?B?" + subject.toUtf8().toBase64() + "?=\r\n");
        return n;
    }

    // Counts the account's Drive files by name prefix: "send-" for send-later records, "reminder-"
    // for reminders. Zero means that no device can claim such an item from Drive any more.
    int sharedRecords(const QString& prefix)
    {
        int n = 0;
        for (const FakeDrive::File& f : FakeDrive::of(server).files(kMe))
            n += f.name.startsWith(prefix);
        return n;
    }

    // A message from `from` in a thread (a new one when `threadId` is empty), out of the Inbox.
    QString receive(const QString& from, const QString& subject, const QString& messageId,
                    const QString& threadId = QString())
    {
        const QString text = QStringLiteral("From: ") + from + QStringLiteral("\r\nTo: ") + kMe
                             + QStringLiteral("\r\nSubject: ") + subject + QStringLiteral("\r\nMessage-ID: ") + messageId
                             + QStringLiteral("\r\nDate: Mon, 2 Mar 2026 08:00:00 +0100\r\n"
                                              "Content-Type: text/plain; charset=UTF-8\r\n\r\nHello\r\n");
        FakeGmail::NewMessage options;
        options.threadId = threadId;
        // With no labels the message starts outside the Inbox, so a later INBOX label must come
        // from a delivered reminder.
        options.labelIds = {};
        const QString id = server.gmail().addMessage(kMe, text.toUtf8(), options);
        // Returns the thread's id, not the message's; for a new thread this is the id the server
        // gave it, which the test needs to schedule a reminder.
        return box().message(id)->threadId;
    }

    // One message with the INBOX label is enough to bring the whole thread back. The thread must
    // exist on the server.
    bool inInbox(const QString& threadId)
    {
        for (const QString& id : box().thread(threadId)->messageIds)
            if (box().message(id)->labelIds.contains(u"INBOX"))
                return true;
        return false;
    }

    // Reminder mails are recognised by their own header in the raw text, so ordinary messages and
    // replies in the thread do not count.
    int remindersIn(const QString& threadId)
    {
        int n = 0;
        for (const QString& id : box().thread(threadId)->messageIds)
            n += box().message(id)->raw.contains("X-Mirl-Mail-Reminder: v1");
        return n;
    }
};

MailThreadPtr threadOf(const QString& id, const QString& subject, const QString& lastMessageId)
{
    auto t = std::make_shared<MailThread>(id, QStringLiteral("Ann"), QStringLiteral("ann@example.com"), subject,
                                          QStringLiteral("snippet"), QStringLiteral("summary"), QStringLiteral("9:00 AM"));
    // The reply check starts from this Message-ID; a reminder without it is mailed without looking
    // at the thread.
    t->lastMessageId = lastMessageId;
    return t;
}

}  // namespace

class TstDueDeliveryEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void sendLaterGoesOutOnceFromTwoDevices();
    void stoppedDeviceResumesWithoutDuplicate_data();
    void stoppedDeviceResumesWithoutDuplicate();
    void reminderBringsThreadBackUnlessReplied();
};

// Follows one message from scheduling on the laptop to delivery with both devices awake, and then
// checks that nothing is left to send again.
void TstDueDeliveryEndToEnd::sendLaterGoesOutOnceFromTwoDevices()
{
    Live live;
    Disk laptopDisk;
    Disk phoneDisk;
    auto laptop = live.start(laptopDisk);
    auto phone = live.start(phoneDisk);

    ComposeDraft draft = draftTo(QStringLiteral("cy@example.com"), QStringLiteral("Minutes"));
    draft.accountId = kMe;
    waitTask(laptop->sends->schedule(kMe, draft, live.clock.now().addMicros(120'000'000)));
    // Nothing is due yet, so the count is 0, but after this run the entry is shared: one record in
    // Drive and one draft in Gmail.
    QCOMPARE(waitTask(laptop->sends->deliverDue()), 0);
    QCOMPARE(live.sharedRecords(QStringLiteral("send-")), 1);
    QCOMPARE(live.server.gmailWrite().drafts(kMe).size(), size_t(1));
    // The phone has its own empty disk, so the entry it lists after this run can only have come
    // from Drive.
    QCOMPARE(waitTask(phone->sends->deliverDue()), 0);
    QCOMPARE(waitTask(phone->sends->load()).size(), 1);
    QCOMPARE(live.sentWithSubject(QStringLiteral("Minutes")), 0);

    live.clock.advance(std::chrono::seconds(119));
    // At 119 of 120 seconds the message must still wait; the next second makes it due.
    QCOMPARE(waitTask(phone->sends->deliverDue()), 0);
    live.clock.advance(std::chrono::seconds(1));
    // Both devices wake at the due time together.
    auto onLaptop = laptop->sends->deliverDue();
    // QCoro tasks start when called, so both runs are under way before either is waited for.
    // Waiting for the first before starting the second would no longer test the race for the
    // claim.
    auto onPhone = phone->sends->deliverDue();
    const int delivered = waitTask(std::move(onLaptop)) + waitTask(std::move(onPhone));
    // Either device may win the claim, so the sum is checked and not who delivered.
    QCOMPARE(delivered, 1);
    QCOMPARE(live.sentWithSubject(QStringLiteral("Minutes")), 1);
    // Checked besides the mailbox, because a second send request that the server turned down would
    // leave no second message there.
    QCOMPARE(live.server.requestCount(QStringLiteral("gmail.users.drafts.send")), 1);
    QCOMPARE(live.sharedRecords(QStringLiteral("send-")), 0);
    QVERIFY(live.server.gmailWrite().drafts(kMe).empty());

    // A further run on both devices must find nothing: the loser has to forget the entry as well
    // as the winner.
    QCOMPARE(waitTask(laptop->sends->deliverDue()) + waitTask(phone->sends->deliverDue()), 0);
    QCOMPARE(live.sentWithSubject(QStringLiteral("Minutes")), 1);
    QVERIFY(waitTask(laptop->sends->load()).isEmpty());
    QVERIFY(waitTask(phone->sends->load()).isEmpty());
    QVERIFY(live.server.unmatchedRequests().isEmpty());
}

void TstDueDeliveryEndToEnd::stoppedDeviceResumesWithoutDuplicate_data()
{
    QTest::addColumn<bool>("gmailSent");
    // The send reached Gmail but its answer was lost when the device stopped.
    QTest::newRow("after the send") << true;
    // Stopped after the claim, before the send.
    QTest::newRow("before the send") << false;
}

// Stops the laptop between claiming an entry and recording the result, then restarts it. Both rows
// must end with one sent message, whether or not Gmail had already accepted it.
void TstDueDeliveryEndToEnd::stoppedDeviceResumesWithoutDuplicate()
{
    QFETCH(bool, gmailSent);
    Live live;
    Disk laptopDisk;
    Disk phoneDisk;
    auto laptop = live.start(laptopDisk);
    auto phone = live.start(phoneDisk);

    ComposeDraft draft = draftTo(QStringLiteral("cy@example.com"), QStringLiteral("Report"));
    draft.accountId = kMe;
    waitTask(laptop->sends->schedule(kMe, draft, live.clock.now().addMicros(120'000'000)));
    QCOMPARE(waitTask(laptop->sends->deliverDue()), 0);
    live.clock.advance(std::chrono::minutes(2));

    // The laptop claims the entry and goes no further than the send.
    live.server.failNext(QStringLiteral("gmail.users.drafts.send"),
                         gmailSent ? FakeFault::dropConnection() : FakeFault::forbidden());
    // Neither row counts as delivered, since even the send that Gmail carried out brought back no
    // answer.
    QCOMPARE(waitTask(laptop->sends->deliverDue()), 0);
    // Drops the program's objects but keeps `laptopDisk`, so whatever the next start knows of the
    // claim was stored before this point.
    laptop.reset();
    QCOMPARE(live.sentWithSubject(QStringLiteral("Report")), gmailSent ? 1 : 0);
    // The claim took the record out of Drive before the send was tried, so it is gone in both
    // rows.
    QCOMPARE(live.sharedRecords(QStringLiteral("send-")), 0);

    // The record is gone: the phone leaves the entry to the laptop.
    QCOMPARE(waitTask(phone->sends->deliverDue()), 0);

    auto restarted = live.start(laptopDisk);
    // The claimed entry was kept on the laptop's disk; without that, the message would be lost in
    // the "before the send" row.
    QCOMPARE(waitTask(restarted->sends->load()).size(), 1);
    // Counts 1 in both rows. In "after the send" the message was already in the mailbox, so this
    // run settles the entry without adding a second copy, as the next check shows.
    QCOMPARE(waitTask(restarted->sends->deliverDue()), 1);
    QCOMPARE(live.sentWithSubject(QStringLiteral("Report")), 1);
    QVERIFY(waitTask(restarted->sends->load()).isEmpty());
    QCOMPARE(waitTask(restarted->sends->deliverDue()), 0);
    QCOMPARE(live.sentWithSubject(QStringLiteral("Report")), 1);
}

// Schedules two reminders for the same moment and lets one thread get an answer first. The quiet
// thread must return to the Inbox with one reminder mail, while the answered one is left as it
// was.
void TstDueDeliveryEndToEnd::reminderBringsThreadBackUnlessReplied()
{
    Live live;
    Disk laptopDisk;
    Disk phoneDisk;
    auto laptop = live.start(laptopDisk);
    auto phone = live.start(phoneDisk);

    const QString quiet = live.receive(QStringLiteral("Ann <ann@example.com>"), QStringLiteral("Plans"),
                                       QStringLiteral("<a1@example.com>"));
    const QString answered = live.receive(QStringLiteral("Bob <bob@example.com>"), QStringLiteral("Budget"),
                                          QStringLiteral("<b1@example.com>"));
    QVERIFY(!live.inInbox(quiet) && !live.inInbox(answered));
    const Timestamp due = live.clock.now().addMicros(120'000'000);
    waitTask(laptop->reminders->schedule(kMe, due, threadOf(quiet, QStringLiteral("Plans"), "<a1@example.com>")));
    waitTask(laptop->reminders->schedule(kMe, due, threadOf(answered, QStringLiteral("Budget"), "<b1@example.com>")));
    // Scheduling a reminder shares it by itself; no delivery run is needed first.
    QCOMPARE(live.sharedRecords(QStringLiteral("reminder-")), 2);
    // Bob answers before the reminder is due.
    live.receive(QStringLiteral("Bob <bob@example.com>"), QStringLiteral("Re: Budget"), QStringLiteral("<b2@example.com>"),
                 answered);

    // Run before the due time, so nothing is mailed.
    QCOMPARE(waitTask(phone->reminders->deliverDue()), 0);
    live.clock.advance(std::chrono::minutes(2));
    auto onPhone = phone->reminders->deliverDue();
    auto onLaptop = laptop->reminders->deliverDue();
    // Two reminders fall due but the sum is 1, because one dropped after a reply does not count as
    // delivered.
    QCOMPARE(waitTask(std::move(onPhone)) + waitTask(std::move(onLaptop)), 1);

    QVERIFY(live.inInbox(quiet));
    QCOMPARE(live.remindersIn(quiet), 1);
    QVERIFY(!live.inInbox(answered));
    QCOMPARE(live.remindersIn(answered), 0);
    QCOMPARE(live.server.requestCount(QStringLiteral("gmail.users.messages.send")), 1);
    // The dropped reminder's record must go too, or a later run would take it up again.
    QCOMPARE(live.sharedRecords(QStringLiteral("reminder-")), 0);
    QVERIFY(waitTask(laptop->reminders->load()).isEmpty());
    QVERIFY(waitTask(phone->reminders->load()).isEmpty());
    QVERIFY(live.server.unmatchedRequests().isEmpty());
}

int runDueDeliveryEndToEndTests(int argc, char** argv)
{
    TstDueDeliveryEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_end_to_end.moc"
