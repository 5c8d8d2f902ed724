/*
 * Tests the reminder service against scripted Gmail replies and a scripted Drive, one step of its
 * delivery at a time. A due reminder is claimed by deleting its Drive record, the thread is
 * checked for a reply, a mail is sent into it, and the INBOX label is put back. `transport->on`
 * sets the answer for a request, `drive.fault` can watch or replace Drive's answers, and `count`
 * and `sentTo` show which requests went out. `local` reads what the device itself has stored,
 * while `reminders->load()` also lists what it knows from Drive. Together they show where a
 * reminder is kept after a failure.
 */
#include "due_delivery_rig.h"

#include <QJsonArray>
#include <QTest>

namespace {

// The thread id in the answer is the one the reminder belongs to, as if the mail had joined the
// thread.
const ScriptedReply kMailed = ScriptedReply::json(200, R"({"id":"r1","threadId":"t1","labelIds":["SENT"]})");
const ScriptedReply kModified = ScriptedReply::json(200, R"({"id":"t1"})");
// The request made to look for replies; counting Gmail GETs therefore tells whether the check ran.
const QString kThreadCheck = kGmail + "threads/t1?format=metadata";

// The thread as Gmail lists it: "From|Message-ID" per message.
ScriptedReply threadOf(const QStringList& messages)
{
    QJsonArray list;
    for (const QString& m : messages) {
        const QStringList parts = m.split(u'|');
        const QJsonArray headers{QJsonObject{{"name", "From"}, {"value", parts[0]}},
                                 QJsonObject{{"name", "Message-ID"}, {"value", parts[1]}}};
        // The messages share one id, so the tests depend on their order and headers to tell them
        // apart.
        list.append(QJsonObject{{"id", "x"}, {"payload", QJsonObject{{"headers", headers}}}});
    }
    return ScriptedReply::json(200, QJsonDocument(QJsonObject{{"id", "t1"}, {"messages", list}}).toJson(QJsonDocument::Compact));
}

// Ends with the user's own message, the one the reminder was set on. Nothing follows it, so there
// is no reply.
const QStringList kNoReply{"ann@x.com|<first@x.com>", "ada@example.com|<last@x.com>"};

// Reads the device's store directly, leaving out reminders that are known from Drive alone.
QList<ReminderRecord> local(Device& device)
{
    return waitTask(device.reminderStore->load());
}

}  // namespace

class TstReminders : public QObject
{
    Q_OBJECT

private slots:
    void scheduleSharesAtOnceAndReplaces();
    void dueReminderMailsAndRestoresOnce();
    void replyMeanwhileDropsTheReminder();
    void withoutLastMessageItIsAlwaysMailed();
    void failedInboxUpdateIsRetriedWithoutSecondMail();
    void gmailRefusingTheMailKeepsItUnsent();
    void claimLostToAnotherDeviceDeliversNothing();
    void cancelDeletesOnlyItsOwnRecord();
    void cancelAfterAnotherDeviceClaimedDeletesNothing();
    void removeAccountKeepsSharedRecords();
    void unsharedReminderIsDeliveredFromTheLocalCopy();
};

// Checks that a new reminder goes straight to Drive, and that a second one for the same thread
// takes the place of the first.
void TstReminders::scheduleSharesAtOnceAndReplaces()
{
    Rig rig;
    auto device = rig.device();
    const Timestamp due = rig.clock.now().addMicros(3600'000'000LL);
    const ReminderRecord reminder = waitTask(device->reminders->schedule(kAda, due, threadNamed("t1")));
    // The id is made of account and thread, so scheduling the thread again yields the same id and
    // replaces the record.
    QCOMPARE(reminder.id, kAda + QStringLiteral(":t1"));
    QCOMPARE(reminder.body, QStringLiteral("Mirl Mail brought this conversation back to your inbox."));
    QCOMPARE(reminder.lastMessageId, std::optional<QString>(QStringLiteral("<last@x.com>")));
    QCOMPARE(reminder.references, std::optional<QString>(QStringLiteral("<first@x.com>")));
    // Once Drive has the record, the local copy is gone; the list checked below still has the
    // reminder because the service knows the shared one.
    QVERIFY(local(*device).isEmpty());
    QCOMPARE(rig.drive.files.size(), 1);
    QCOMPARE(rig.drive.files[0].name, QStringLiteral("reminder-") + reminder.id);
    QCOMPARE(rig.drive.files[0].content, reminder.toJson());
    QCOMPARE(waitTask(device->reminders->load()).size(), 1);

    const Timestamp later = due.addMicros(60'000'000);
    waitTask(device->reminders->schedule(kAda, later, threadNamed("t1")));
    // Still one file, now with the time moved by 60 seconds, so no device can deliver at the old
    // time too.
    QCOMPARE(rig.drive.files.size(), 1);
    QCOMPARE(ReminderRecord::fromJson(jsonOf(rig.drive.files[0].content)).dueAt, later);
    const QList<ReminderRecord> known = waitTask(device->reminders->load());
    QCOMPARE(known.size(), 1);
    QCOMPARE(known[0].dueAt, later);
}

// The laptop schedules and the phone delivers. Checks that the phone stores the reminder before
// claiming it, and that the laptop then does nothing more.
void TstReminders::dueReminderMailsAndRestoresOnce()
{
    Rig rig;
    auto laptop = rig.device();
    auto phone = rig.device();
    rig.transport->on("GET", kThreadCheck, threadOf(kNoReply));
    rig.transport->on("POST", kGmailUpload + "messages/send", kMailed);
    rig.transport->on("POST", kGmail + "threads/t1/modify", kModified);
    waitTask(laptop->reminders->schedule(kAda, rig.clock.now().addMicros(120'000'000), threadNamed("t1")));
    // An early run delivers nothing but makes the phone aware of the laptop's reminder.
    QCOMPARE(waitTask(phone->reminders->deliverDue()), 0);
    QCOMPARE(waitTask(phone->reminders->load()).size(), 1);

    rig.clock.advance(std::chrono::minutes(2));
    // The claimed reminder is already kept on the phone when its record goes.
    bool keptBeforeClaim = false;
    rig.drive.fault = [&](const HttpRequest& request) -> std::optional<ScriptedReply> {
        // The DELETE is the claim. If the phone stopped after it without a stored copy, the
        // reminder would exist nowhere, so the store is looked at just before Drive answers.
        if (request.method == "DELETE")
            keptBeforeClaim = phone->secure.values.value(QStringLiteral("mirl_mail_reminders_v1")).contains(u"ada@example.com:t1");
        // No reply of its own: the hook only watches, and the scripted Drive handles the request
        // as usual.
        return std::nullopt;
    };
    QCOMPARE(waitTask(phone->reminders->deliverDue()), 1);
    rig.drive.fault = nullptr;
    QVERIFY(keptBeforeClaim);
    // The record is gone, so the laptop has nothing to claim, although it scheduled the reminder.
    QCOMPARE(waitTask(laptop->reminders->deliverDue()), 0);

    const QList<HttpRequest> mails = rig.sentTo("POST", kGmailUpload + "messages/send");
    QCOMPARE(mails.size(), 1);
    // The upload must name the thread, or the mail would not be tied to the conversation.
    QCOMPARE(uploadMetadataOf(mails[0].body).value(u"threadId").toString(), QStringLiteral("t1"));
    const QList<HttpRequest> modify = rig.sentTo("POST", kGmail + "threads/t1/modify");
    QCOMPARE(modify.size(), 1);
    // INBOX is the one label added; another one here would change how the thread is filed.
    QCOMPARE(jsonOf(modify[0].body).value(u"addLabelIds").toArray(), QJsonArray{"INBOX"});
    QVERIFY(rig.drive.files.isEmpty());
    QVERIFY(local(*phone).isEmpty());
    QVERIFY(waitTask(laptop->reminders->load()).isEmpty());
    QVERIFY(rig.transport->unexpected.isEmpty());
}

void TstReminders::replyMeanwhileDropsTheReminder()
{
    Rig rig;
    auto device = rig.device();
    rig.transport->on("GET", kThreadCheck,
                      threadOf({"ann@x.com|<first@x.com>", "ada@example.com|<last@x.com>", "Ann <ann@x.com>|<re@x.com>"}));
    // Due at the current time exactly, which already counts as due.
    waitTask(device->reminders->schedule(kAda, rig.clock.now(), threadNamed("t1")));
    QCOMPARE(waitTask(device->reminders->deliverDue()), 0);
    QCOMPARE(rig.count("POST", kGmail) + rig.count("POST", kGmailUpload), 0);  // no mail, no label change
    // Dropped means removed from the device and from Drive, not kept for another try.
    QVERIFY(local(*device).isEmpty());
    QVERIFY(rig.drive.files.isEmpty());
}

// With no last message there is no point from which to look for replies, so the reminder is mailed
// unconditionally.
void TstReminders::withoutLastMessageItIsAlwaysMailed()
{
    Rig rig;
    auto device = rig.device();
    rig.transport->on("POST", kGmailUpload + "messages/send", kMailed);
    rig.transport->on("POST", kGmail + "threads/t1/modify", kModified);
    waitTask(device->reminders->schedule(kAda, rig.clock.now(), threadNamed("t1", std::nullopt)));
    QCOMPARE(waitTask(device->reminders->deliverDue()), 1);
    // No reply for the thread check is scripted here, because that request must not be made.
    QCOMPARE(rig.count("GET", kGmail), 0);
    QCOMPARE(rig.count("POST", kGmailUpload + "messages/send"), 1);
}

// The mail goes out but the label change fails. The retry has to finish the second step without
// repeating the first.
void TstReminders::failedInboxUpdateIsRetriedWithoutSecondMail()
{
    Rig rig;
    auto device = rig.device();
    rig.transport->on("GET", kThreadCheck, threadOf(kNoReply));
    rig.transport->on("POST", kGmailUpload + "messages/send", kMailed);
    rig.transport->on("POST", kGmail + "threads/t1/modify", ScriptedReply::json(400, R"({"error":{"message":"No"}})"));
    waitTask(device->reminders->schedule(kAda, rig.clock.now(), threadNamed("t1")));
    QCOMPARE(waitTask(device->reminders->deliverDue()), 0);
    const QList<ReminderRecord> kept = local(*device);
    QCOMPARE(kept.size(), 1);
    // The stored `sent` flag is what tells the next run that the mail is already out; losing it
    // would mean a second mail.
    QVERIFY(kept[0].sent);

    rig.transport->on("POST", kGmail + "threads/t1/modify", kModified);
    QCOMPARE(waitTask(device->reminders->deliverDue()), 1);
    QCOMPARE(rig.count("POST", kGmailUpload + "messages/send"), 1);
    // Still the single check from the first run. The retry skips it, since the reminder mail has
    // been sent and just the label is open.
    QCOMPARE(rig.count("GET", kGmail), 1);
    // One refused attempt and one accepted.
    QCOMPARE(rig.count("POST", kGmail + "threads/t1/modify"), 2);
    QVERIFY(local(*device).isEmpty());
    QVERIFY(rig.drive.files.isEmpty());
}

// When Gmail refuses the mail itself, the reminder must stay on the device as unsent and the
// thread must not return to the Inbox.
void TstReminders::gmailRefusingTheMailKeepsItUnsent()
{
    Rig rig;
    auto device = rig.device();
    rig.transport->on("GET", kThreadCheck, threadOf(kNoReply), true);
    rig.transport->on("POST", kGmailUpload + "messages/send", ScriptedReply::json(400, R"({"error":{"message":"No"}})"));
    waitTask(device->reminders->schedule(kAda, rig.clock.now(), threadNamed("t1")));
    QCOMPARE(waitTask(device->reminders->deliverDue()), 0);
    // The label change comes after the mail, so a refused mail stops the run before it.
    QCOMPARE(rig.count("POST", kGmail + "threads/t1/modify"), 0);
    const QList<ReminderRecord> kept = local(*device);
    QCOMPARE(kept.size(), 1);
    QVERIFY(!kept[0].sent);

    // The next run shares it again, claims it back and mails it.
    rig.transport->on("POST", kGmailUpload + "messages/send", kMailed);
    rig.transport->on("POST", kGmail + "threads/t1/modify", kModified);
    QCOMPARE(waitTask(device->reminders->deliverDue()), 1);
    // The refused request and the accepted one; unlike a failed label change, a refused mail has
    // to be sent again.
    QCOMPARE(rig.count("POST", kGmailUpload + "messages/send"), 2);
    QVERIFY(rig.drive.files.isEmpty());
}

// Another device claims the record between this device's listing and its DELETE.
void TstReminders::claimLostToAnotherDeviceDeliversNothing()
{
    Rig rig;
    auto device = rig.device();
    ReminderRecord theirs;
    theirs.id = kAda + QStringLiteral(":t1");
    theirs.accountId = kAda;
    theirs.threadId = QStringLiteral("t1");
    theirs.subject = QStringLiteral("Plans");
    theirs.body = ReminderService::kBody;
    // Already due, so the first run tries to claim it.
    theirs.dueAt = rig.clock.now();
    rig.drive.add(kAda, QStringLiteral("reminder-") + theirs.id, theirs.toJson());
    rig.drive.fault = [&](const HttpRequest& request) -> std::optional<ScriptedReply> {
        if (request.method != "DELETE")
            return std::nullopt;
        // Removes the file and then answers 404, just as Drive would if the other device's DELETE
        // had come first.
        rig.drive.remove(ScriptedDrive::idOf(request));
        return ScriptedReply::json(404, "{}");
    };
    QCOMPARE(waitTask(device->reminders->deliverDue()), 0);
    QCOMPARE(rig.count("POST", kGmail) + rig.count("POST", kGmailUpload), 0);
    // Losing the claim ends the work on this reminder before Gmail is asked anything, even about
    // replies.
    QCOMPARE(rig.count("GET", kGmail), 0);
    // The copy stored ahead of the claim must be taken back, or this device would deliver it later
    // as its own.
    QVERIFY(local(*device).isEmpty());
}

// Cancels one of two reminders whose names begin alike, then checks what a Drive failure leaves
// behind.
void TstReminders::cancelDeletesOnlyItsOwnRecord()
{
    Rig rig;
    auto device = rig.device();
    const Timestamp due = rig.clock.now().addMicros(3600'000'000LL);
    waitTask(device->reminders->schedule(kAda, due, threadNamed("t1")));
    waitTask(device->reminders->schedule(kAda, due, threadNamed("t10")));
    QCOMPARE(rig.drive.files.size(), 2);

    waitTask(device->reminders->cancel(kAda, QStringLiteral("t1")));
    QCOMPARE(rig.drive.files.size(), 1);
    QCOMPARE(rig.drive.files[0].name, QStringLiteral("reminder-ada@example.com:t10"));
    const QList<ReminderRecord> known = waitTask(device->reminders->load());
    QCOMPARE(known.size(), 1);
    QCOMPARE(known[0].threadId, QStringLiteral("t10"));

    // Drive failures reach the caller once the local copies are gone.
    rig.drive.fault = [](const HttpRequest&) -> std::optional<ScriptedReply> {
        return ScriptedReply::json(400, R"({"error":{"message":"No"}})");
    };
    // The error is caught here so that the state after the failed cancel can still be checked.
    // `cancel` has to report it, since the Drive record may remain and another device could
    // deliver it.
    bool failed = false;
    try {
        waitTask(device->reminders->cancel(kAda, QStringLiteral("t10")));
    } catch (const std::exception&) {
        failed = true;
    }
    QVERIFY(failed);
    QVERIFY(waitTask(device->reminders->load()).isEmpty());
}

// The device still knows the reminder from scheduling it, but its record has left Drive.
void TstReminders::cancelAfterAnotherDeviceClaimedDeletesNothing()
{
    Rig rig;
    auto device = rig.device();
    waitTask(device->reminders->schedule(kAda, rig.clock.now().addMicros(60'000'000), threadNamed("t1")));
    rig.drive.files.clear();  // claimed by another device
    waitTask(device->reminders->cancel(kAda, QStringLiteral("t1")));
    // With no matching file there is nothing to delete, and cancelling must succeed without a
    // DELETE.
    QCOMPARE(rig.count("DELETE", kDriveFiles), 0);
    QVERIFY(waitTask(device->reminders->load()).isEmpty());
}

// Removing an account clears its reminders from this device, but its Drive records stay for the
// user's other devices.
void TstReminders::removeAccountKeepsSharedRecords()
{
    Rig rig;
    auto device = rig.device();
    rig.drive.fault = [](const HttpRequest& request) -> std::optional<ScriptedReply> {
        // Refusing uploads keeps t1 and t2 in the local store, while listing Drive still works.
        if (request.method == "POST")
            return ScriptedReply::json(400, R"({"error":{"message":"No"}})");
        return std::nullopt;
    };
    const Timestamp due = rig.clock.now().addMicros(3600'000'000LL);
    waitTask(device->reminders->schedule(kAda, due, threadNamed("t1")));
    waitTask(device->reminders->schedule(kBob, due, threadNamed("t2")));
    rig.drive.add(kAda, QStringLiteral("reminder-ada@example.com:t3"),
                  R"({"id":"ada@example.com:t3","accountId":"ada@example.com","threadId":"t3","subject":"S","body":"B",)"
                  R"("dueAt":"2026-03-02T10:00:00.000","sent":false})");
    // Nothing is due. The run picks up t3 from Drive and cannot share the other two.
    QCOMPARE(waitTask(device->reminders->deliverDue()), 0);
    rig.drive.fault = nullptr;
    QCOMPARE(local(*device).size(), 2);
    // The two local reminders plus t3, which is known from Drive and not stored here.
    QCOMPARE(waitTask(device->reminders->load()).size(), 3);

    waitTask(device->reminders->removeAccount(kAda));
    const QList<ReminderRecord> left = waitTask(device->reminders->load());
    // t1 goes from the store and t3 from the known list; Bob's t2 must survive, as it belongs to
    // another account.
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].accountId, kBob);
    QCOMPARE(rig.drive.named(QStringLiteral("reminder-ada")).size(), 1);
}

// With Drive refusing all requests there is no record to claim, yet the reminder must still arrive
// on time on the device that made it.
void TstReminders::unsharedReminderIsDeliveredFromTheLocalCopy()
{
    Rig rig;
    auto device = rig.device();
    rig.drive.fault = [](const HttpRequest&) -> std::optional<ScriptedReply> {
        return ScriptedReply::json(400, R"({"error":{"message":"Drive is down"}})");
    };
    rig.transport->on("GET", kThreadCheck, threadOf(kNoReply));
    rig.transport->on("POST", kGmailUpload + "messages/send", kMailed);
    rig.transport->on("POST", kGmail + "threads/t1/modify", kModified);
    waitTask(device->reminders->schedule(kAda, rig.clock.now().addMicros(60'000'000), threadNamed("t1")));
    QCOMPARE(local(*device).size(), 1);
    // Fails to share again and is not due yet, but keeps the local copy.
    QCOMPARE(waitTask(device->reminders->deliverDue()), 0);
    rig.clock.advance(std::chrono::minutes(1));
    // Delivered without a claim. As the record never reached Drive, no other device can hold it,
    // so this cannot cause a second mail.
    QCOMPARE(waitTask(device->reminders->deliverDue()), 1);
    QVERIFY(local(*device).isEmpty());
}

// Called from `main`; the return value is QTest's result for this suite and is zero when it
// passes.
int runReminderTests(int argc, char** argv)
{
    TstReminders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reminders.moc"
