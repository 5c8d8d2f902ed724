/*
 * Follows a scheduled mail from the moment a device saves it until Gmail has taken it, using
 * simulated devices that share one scripted Drive, one transport and a hand-moved clock. An entry
 * starts in the local list with its message. A delivery run sends it if it is due; otherwise the
 * run turns it into a Gmail draft and moves it to a "send-" record on Drive. A later run claims a
 * due record by deleting it, after saving it locally, and then sends the draft. The tests call
 * deliverDue() step by step and check its count of completed sends against the requests made, the
 * Drive files and the local list.
 */
#include "due_delivery_rig.h"

#include "shell/shared_deliveries.h"

#include <QFile>
#include <QJsonArray>
#include <QTest>

namespace {

const ScriptedReply kDraftMade = ScriptedReply::json(200, R"({"id":"d1","message":{"id":"m1","threadId":"t1"}})");
const ScriptedReply kSent = ScriptedReply::json(200, R"({"id":"m1","threadId":"t1","labelIds":["SENT"]})");

// Shows just what this device holds itself. Entries moved to Drive are missing here but still
// appear in sends->load().
QStringList localIds(Device& device)
{
    QStringList ids;
    for (const ScheduledSendRecord& r : waitTask(device.sendStore->load()))
        ids << r.id;
    return ids;
}

// The local list as stored, read without the store.
QByteArray listFile(Device& device)
{
    QFile file(device.folder.path() + QStringLiteral("/mirl_mail/scheduled_sends_v2.json"));
    // A missing file reads as empty bytes, so a contains() check on it is simply false.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A shared entry as another device left it: draft id, no message.
QByteArray sharedEntry(const QString& id, const Timestamp& due, const QString& account = kAda)
{
    ScheduledSendRecord r;
    r.id = id;
    r.accountId = account;
    // Takes what follows the first colon of the id, so an id ending in ":5" gets the draft id
    // "d-5", which gmailAnswerToTheSend() checks.
    r.draftId = QStringLiteral("d-") + id.section(u':', 1);
    r.dueAt = due;
    r.subject = QStringLiteral("Later");
    r.recipients = QStringLiteral("cy@x.com");
    return r.toJson();
}

}  // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which supply the rows for
// the slot of the same name. Each test builds its own Rig, so none relies on what an earlier one
// left behind.
class TstScheduledSend : public QObject
{
    Q_OBJECT

private slots:
    void scheduleOnlySavesLocally();
    void entryDueLaterIsSharedAndRemembered();
    void dueEntryIsSentByOneDeviceOnly();
    void claimLostToAnotherDeviceSendsNothing();
    void entryDueAtOnceIsSentWithoutSharing_data();
    void entryDueAtOnceIsSentWithoutSharing();
    void gmailAnswerToTheSend_data();
    void gmailAnswerToTheSend();
    void entryWithoutDraftIsNeverSent();
    void unreadableSharedRecordStaysOnDrive();
    void listingFailureOfOneAccountSparesTheNext();
    void callsDuringARunJoinIt();
    void refusedDraftKeepsTheMessageHere();
    void unreadableListGivesNoWakeUpTimes();
};

void TstScheduledSend::scheduleOnlySavesLocally()
{
    Rig rig;
    auto device = rig.device();
    // 3,600,000,000 microseconds are one hour, far enough ahead that the entry is not due during
    // the test.
    const Timestamp due = rig.clock.now().addMicros(3600'000'000LL);
    const ScheduledSendRecord entry =
        waitTask(device->sends->schedule(kAda, draftTo(QStringLiteral("cy@x.com"), QStringLiteral("Plans")), due));
    // The id is built from the account and the time of scheduling, not the due time. It can be
    // predicted here because the clock stands still until a test moves it.
    QCOMPARE(entry.id, kAda + u':' + QString::number(rig.clock.now().microsSinceEpoch()));
    QCOMPARE(entry.subject, QStringLiteral("Plans"));
    QCOMPARE(entry.recipients, QStringLiteral("cy@x.com"));
    // Until a delivery run has made a Gmail draft, the entry has to carry the whole message
    // itself.
    QVERIFY(!entry.draftId && entry.draft && !entry.sent);
    QCOMPARE(localIds(*device), QStringList{entry.id});
    // Scheduling makes no request at all, so it also works without a connection.
    QVERIFY(rig.transport->requests.isEmpty());
}

void TstScheduledSend::entryDueLaterIsSharedAndRemembered()
{
    Rig rig;
    auto device = rig.device();
    rig.transport->on("POST", kGmailUpload + "drafts", kDraftMade);
    const Timestamp due = rig.clock.now().addMicros(3600'000'000LL);
    const ScheduledSendRecord entry =
        waitTask(device->sends->schedule(kAda, draftTo(QStringLiteral("cy@x.com"), QStringLiteral("Plans")), due));

    // The result counts completed sends. Making the draft and sharing the entry is progress but
    // still gives 0.
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    // The entry leaves the local list once it is on Drive. If it stayed, this device could send it
    // without claiming the shared record first.
    QVERIFY(localIds(*device).isEmpty());
    const QList<ScriptedDrive::File> shared = rig.drive.named(QStringLiteral("send-"));
    QCOMPARE(shared.size(), 1);
    QCOMPARE(shared[0].name, QStringLiteral("send-") + entry.id);
    const QJsonObject json = jsonOf(shared[0].content);
    QCOMPARE(json.value(u"draftId").toString(), QStringLiteral("d1"));
    // The shared record names the draft instead of carrying the message. isNull() is false for an
    // absent key, so the key has to be there with an explicit null.
    QVERIFY(json.value(u"draft").isNull());
    QCOMPARE(json.value(u"sent").toBool(), false);
    // The draft is made in the form used for sending.
    QCOMPARE(rig.count("POST", kGmailUpload + "drafts"), 1);

    const QList<ScheduledSendRecord> known = waitTask(device->sends->load());
    QCOMPARE(known.size(), 1);
    QCOMPARE(known[0].id, entry.id);
    QCOMPARE(known[0].dueAt, due);
    // Not yet due: a second run sends nothing and keeps it shared.
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    QCOMPARE(rig.drive.named(QStringLiteral("send-")).size(), 1);
    QCOMPARE(rig.count("POST", kGmail + "drafts/send"), 0);
}

void TstScheduledSend::dueEntryIsSentByOneDeviceOnly()
{
    Rig rig;
    auto laptop = rig.device();
    auto phone = rig.device();
    rig.transport->on("POST", kGmail + "drafts/send", kSent, true);
    rig.transport->on("POST", kGmailUpload + "drafts", kDraftMade);
    // 120 seconds, the same as the two minutes the clock advances below. The entry is then due
    // exactly now, which shows that a due time equal to the current time counts as due.
    const Timestamp due = rig.clock.now().addMicros(120'000'000LL);
    const ScheduledSendRecord entry =
        waitTask(laptop->sends->schedule(kAda, draftTo(QStringLiteral("cy@x.com"), QStringLiteral("Plans")), due));
    // The laptop's run makes the draft and shares it; the phone's run then finds the record on
    // Drive. Neither sends, as the time has not come.
    QCOMPARE(waitTask(laptop->sends->deliverDue()), 0);
    QCOMPARE(waitTask(phone->sends->deliverDue()), 0);
    QCOMPARE(waitTask(phone->sends->load()).size(), 1);  // remembered from the phone's reading

    rig.clock.advance(std::chrono::minutes(2));
    // The claimed entry is already kept on the phone when its record goes.
    bool keptBeforeClaim = false;
    // Sees the phone's Drive requests before they are answered, and lets them through by returning
    // nullopt. On the DELETE it reads the list from disk, because only a saved entry survives a
    // crash. Were the record deleted first, a crash before the save would lose the mail on both
    // sides.
    rig.drive.fault = [&](const HttpRequest& request) -> std::optional<ScriptedReply> {
        if (request.method == "DELETE")
            keptBeforeClaim = listFile(*phone).contains(entry.id.toUtf8());
        return std::nullopt;
    };
    QCOMPARE(waitTask(phone->sends->deliverDue()), 1);
    // Any further DELETE would set the flag again, so the hook goes before the laptop runs.
    rig.drive.fault = nullptr;
    QVERIFY(keptBeforeClaim);
    // The laptop still remembers the entry from its own run, but without a record on Drive to
    // claim it must not send.
    QCOMPARE(waitTask(laptop->sends->deliverDue()), 0);

    const QList<HttpRequest> sends = rig.sentTo("POST", kGmail + "drafts/send");
    QCOMPARE(sends.size(), 1);
    QCOMPARE(jsonOf(sends[0].body).value(u"id").toString(), QStringLiteral("d1"));
    QVERIFY(rig.drive.named(QStringLiteral("send-")).isEmpty());
    QVERIFY(localIds(*phone).isEmpty());
    QVERIFY(localIds(*laptop).isEmpty());
    // The same run also drops the entry from what the laptop remembers, so it no longer shows as
    // pending.
    QVERIFY(waitTask(laptop->sends->load()).isEmpty());
}

void TstScheduledSend::claimLostToAnotherDeviceSendsNothing()
{
    Rig rig;
    auto device = rig.device();
    const QString id = kAda + QStringLiteral(":17");
    rig.drive.add(kAda, QStringLiteral("send-") + id, sharedEntry(id, rig.clock.now()));
    // Another device deletes the record between the listing and this claim.
    rig.drive.fault = [&](const HttpRequest& request) -> std::optional<ScriptedReply> {
        if (request.method != "DELETE")
            return std::nullopt;
        // Removes the file and then answers 404, which is what the slower of two deleting devices
        // gets to see.
        rig.drive.remove(ScriptedDrive::idOf(request));
        return ScriptedReply::json(404, "{}");
    };
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    QCOMPARE(rig.count("POST", kGmail) + rig.count("POST", kGmailUpload), 0);
    // The entry is saved locally before the claim, so a lost claim has to take it out again. Left
    // in the list, it would be sent by the next run as this device's own.
    QVERIFY(localIds(*device).isEmpty());
    QVERIFY(rig.transport->unexpected.isEmpty());
}

// With "removal fails", the list cannot be written between the send and the
// removal: the entry was saved as sent, so the next start removes it without
// sending it again (Gmail's 404 for a used draft would hide a second send).
void TstScheduledSend::entryDueAtOnceIsSentWithoutSharing_data()
{
    QTest::addColumn<bool>("removalFails");
    QTest::newRow("removed at once") << false;
    QTest::newRow("removal fails") << true;
}

void TstScheduledSend::entryDueAtOnceIsSentWithoutSharing()
{
    QFETCH(bool, removalFails);
    Rig rig;
    auto device = rig.device();
    rig.transport->on("POST", kGmail + "drafts/send", kSent);
    rig.transport->on("POST", kGmailUpload + "drafts", kDraftMade);
    // Due one microsecond ago, so the first run finds it overdue and has no reason to share it.
    waitTask(device->sends->schedule(kAda, draftTo(QStringLiteral("cy@x.com"), QStringLiteral("Now")),
                                     rig.clock.now().addMicros(-1)));
    // Lives as long as the hook that sets it, which stays on the device.
    bool refused = false;
    if (removalFails) {
        // The write that would leave the list empty fails once.
        device->fileOps.decide = [&refused](const QString& from, const QString&) {
            if (refused || !from.endsWith(QStringLiteral(".tmp")))
                return int(FileOps::Ok);
            QFile written(from);
            // The content of the temporary file tells the writes apart. Lists that still hold the
            // entry pass, including the one that marks it as sent; only "[]", the list after the
            // removal, is refused.
            if (!written.open(QIODevice::ReadOnly) || written.readAll() != "[]")
                return int(FileOps::Ok);
            refused = true;
            return int(FileOps::AccessDenied);
        };
        // Gmail has accepted the mail, yet the run reports 0, because an entry counts once it is
        // also off the list. The run after the restart counts it instead.
        QCOMPARE(waitTask(device->sends->deliverDue()), 0);
        QVERIFY(refused);
        QCOMPARE(rig.count("POST", kGmail + "drafts/send"), 1);
        // Still listed, marked as sent.
        const QJsonArray left = QJsonDocument::fromJson(listFile(*device)).array();
        QCOMPARE(left.size(), 1);
        QVERIFY(left.at(0).toObject().value(u"sent").toBool());
        // The next start reads the list as it was left.
        device->sends.reset();
        device->sendStore = std::make_unique<ScheduledSendStore>(device->folder.path(), device->secure, device->fileOps);
        device->sends = std::make_unique<ScheduledSendService>(
            *device->gmail, *device->sendStore, [&rig] { return Rig::accounts(&rig); }, *device->records, rig.clock);
    }
    // Both rows expect 1 here for different reasons. With "removed at once" this is the first run,
    // which sends. With "removal fails" it is the second, which finds the entry marked as sent and
    // just removes it, so the number of sends stays at 1.
    QCOMPARE(waitTask(device->sends->deliverDue()), 1);
    QCOMPARE(rig.count("POST", kDriveUpload), 0);
    QCOMPARE(rig.count("POST", kGmail + "drafts/send"), 1);
    QVERIFY(localIds(*device).isEmpty());
}

void TstScheduledSend::gmailAnswerToTheSend_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("delivered");
    QTest::newRow("accepted") << 200 << 1;
    // A send uses up its draft, so a 404 is taken to mean that the mail has already gone out. The
    // entry counts as delivered and is not tried again.
    QTest::newRow("draft already gone") << 404 << 1;
    QTest::newRow("refused") << 400 << 0;
    QTest::newRow("no permission") << 403 << 0;
}

void TstScheduledSend::gmailAnswerToTheSend()
{
    QFETCH(int, status);
    QFETCH(int, delivered);
    Rig rig;
    auto device = rig.device();
    rig.transport->on("POST", kGmail + "drafts/send",
                      status == 200 ? kSent : ScriptedReply::json(status, R"({"error":{"code":1,"message":"No"}})"));
    const QString id = kAda + QStringLiteral(":5");
    rig.drive.add(kAda, QStringLiteral("send-") + id, sharedEntry(id, rig.clock.now()));

    QCOMPARE(waitTask(device->sends->deliverDue()), delivered);
    QVERIFY(rig.drive.files.isEmpty());  // claimed either way
    const QList<ScheduledSendRecord> local = waitTask(device->sendStore->load());
    // The record on Drive is gone for the refused rows too, so from here the local entry is the
    // only one left to retry from.
    if (delivered) {
        QVERIFY(local.isEmpty());
        return;
    }
    // Kept unsent with its draft id; the next run tries the send again.
    QCOMPARE(local.size(), 1);
    QCOMPARE(local[0].draftId, std::optional<QString>(QStringLiteral("d-5")));
    QVERIFY(!local[0].sent);
    // Replaces the refusal, so the second run succeeds. One refused and one accepted request make
    // the two sends counted below.
    rig.transport->on("POST", kGmail + "drafts/send", kSent);
    QCOMPARE(waitTask(device->sends->deliverDue()), 1);
    QCOMPARE(rig.count("POST", kGmail + "drafts/send"), 2);
    QCOMPARE(rig.count("POST", kGmailUpload + "drafts"), 0);  // no new draft: only the two sends
    QVERIFY(localIds(*device).isEmpty());
}

void TstScheduledSend::entryWithoutDraftIsNeverSent()
{
    Rig rig;
    auto device = rig.device();
    // Has neither a draft id nor a message. It is saved straight to the store because schedule()
    // takes a message.
    ScheduledSendRecord empty;
    empty.id = kAda + QStringLiteral(":1");
    empty.accountId = kAda;
    empty.dueAt = rig.clock.now().addMicros(-1000);
    waitTask(device->sendStore->save(empty));
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    // The second run shows that the first left the entry as it was: still listed, with nothing
    // sent and nothing shared.
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    QCOMPARE(localIds(*device), QStringList{empty.id});
    QCOMPARE(rig.count("POST", kGmail) + rig.count("POST", kGmailUpload), 0);
    QCOMPARE(rig.count("POST", kDriveUpload), 0);
}

void TstScheduledSend::unreadableSharedRecordStaysOnDrive()
{
    Rig rig;
    auto device = rig.device();
    const QString id = kAda + QStringLiteral(":9");
    // Names its account and id, but has no due time.
    rig.drive.add(kAda, QStringLiteral("send-") + id,
                  "{\"id\":\"" + id.toUtf8() + "\",\"accountId\":\"" + kAda.toUtf8() + "\",\"draftId\":\"d9\"}");
    // A record that cannot be read is passed over, not claimed. Deleting it would take the send
    // away from every device.
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    QCOMPARE(rig.drive.files.size(), 1);
    QCOMPARE(rig.count("DELETE", kDriveFiles), 0);
    QVERIFY(waitTask(device->sends->load()).isEmpty());
}

void TstScheduledSend::listingFailureOfOneAccountSparesTheNext()
{
    Rig rig;
    // Ada comes first, so her failed listing happens before Bob's account has its turn.
    rig.accountIds = {kAda, kBob};
    auto device = rig.device();
    rig.transport->on("POST", kGmail + "drafts/send", kSent);
    const QString id = kBob + QStringLiteral(":3");
    rig.drive.add(kBob, QStringLiteral("send-") + id, sharedEntry(id, rig.clock.now(), kBob));
    rig.drive.fault = [](const HttpRequest& request) -> std::optional<ScriptedReply> {
        bool ada = false;
        // Tells the accounts apart by the bearer token, which ends in the address of its account
        // in this rig. Only Ada's GET requests fail; Bob's are handled as usual.
        for (const auto& [name, value] : request.headers)
            ada = ada || (name == "Authorization" && value.endsWith("ada@example.com"));
        if (ada && request.method == "GET")
            return ScriptedReply::json(400, R"({"error":{"code":400,"message":"Bad"}})");
        return std::nullopt;
    };
    QCOMPARE(waitTask(device->sends->deliverDue()), 1);
    QVERIFY(rig.drive.files.isEmpty());
}

void TstScheduledSend::callsDuringARunJoinIt()
{
    Rig rig;
    auto device = rig.device();
    // The answer is held back for one second of the rig's clock, which keeps the first run open
    // until the test advances it.
    rig.transport->on("POST", kGmail + "drafts/send", ScriptedReply(kSent).after(std::chrono::seconds(1)));
    const QString id = kAda + QStringLiteral(":4");
    rig.drive.add(kAda, QStringLiteral("send-") + id, sharedEntry(id, rig.clock.now()));

    auto first = device->sends->deliverDue();
    // Waits until the send request is out, so that the second call is certain to fall inside the
    // run.
    QTRY_COMPARE(rig.count("POST", kGmail + "drafts/send"), 1);
    auto second = device->sends->deliverDue();
    rig.clock.advance(std::chrono::seconds(1));
    QCOMPARE(waitTask(std::move(first)), 1);
    // The joined call gets the result of the shared run, so both report the same single mail. The
    // account list was loaded once, which proves there was no second run.
    QCOMPARE(waitTask(std::move(second)), 1);
    QCOMPARE(rig.accountLoads, 1);
    // Finished: the next call is a run of its own.
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    QCOMPARE(rig.accountLoads, 2);
    QCOMPARE(rig.count("POST", kGmail + "drafts/send"), 1);
}

void TstScheduledSend::refusedDraftKeepsTheMessageHere()
{
    Rig rig;
    auto device = rig.device();
    rig.transport->on("POST", kGmailUpload + "drafts", ScriptedReply::json(400, R"({"error":{"message":"Invalid To header"}})"));
    const Timestamp due = rig.clock.now().addMicros(3600'000'000LL);
    waitTask(device->sends->schedule(kAda, draftTo(QStringLiteral("cy@x.com"), QStringLiteral("Plans")), due));
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    const QList<ScheduledSendRecord> local = waitTask(device->sendStore->load());
    QCOMPARE(local.size(), 1);
    // The refusal leaves no draft id and keeps the message, so a later run can try to make the
    // draft again.
    QVERIFY(!local[0].draftId);
    QVERIFY(local[0].draft);
    // Nothing is shared without a draft id, since the shared record does not carry the message and
    // another device would have nothing to send.
    QCOMPARE(rig.count("POST", kDriveUpload), 0);

    rig.transport->on("POST", kGmailUpload + "drafts", kDraftMade);
    // This time the draft is made and the entry moves to Drive. The result is still 0, because its
    // due time is an hour away.
    QCOMPARE(waitTask(device->sends->deliverDue()), 0);
    QVERIFY(localIds(*device).isEmpty());
    QCOMPARE(rig.drive.named(QStringLiteral("send-")).size(), 1);
}

void TstScheduledSend::unreadableListGivesNoWakeUpTimes()
{
    Rig rig;
    // These are declared before the delivery object built on them, so they are destroyed after it.
    QTemporaryDir folder;
    MemorySecureStore secure;
    FakeFileOps fileOps;
    GmailService gmail(rig.sessions);
    DriveAppDataRecords records(rig.sessions, std::make_unique<GmailRateLimitedClient>(rig.transport, rig.clock, rig.budget));
    SharedDeliveryServices services{gmail, records, rig.clock, [&rig] { return Rig::accounts(&rig); }};
    ScheduledSendDelivery delivery(services, folder.path(), secure, fileOps);

    waitTask(delivery.schedule(kAda, draftTo(QStringLiteral("cy@x.com"), QStringLiteral("A")), rig.clock.now()));
    QCOMPARE(waitTask(delivery.dueTimes()), QList<Timestamp>{rig.clock.now()});
    // A failed write makes the list unreadable: the wake-up then falls back to its longest wait.
    fileOps.failAlways = FileOps::AccessDenied;
    // schedule() has to throw here: the caller must learn that the mail was not saved.
    bool failed = false;
    try {
        waitTask(delivery.schedule(kAda, draftTo(QStringLiteral("cy@x.com"), QStringLiteral("B")), rig.clock.now()));
    } catch (const std::exception&) {
        failed = true;
    }
    QVERIFY(failed);
    // The result is an empty list, neither an exception nor the time of the first entry that was
    // read before.
    QCOMPARE(waitTask(delivery.dueTimes()), QList<Timestamp>());
}

// Returns 0 when the tests pass and otherwise the number of failures, so the result can serve as
// an exit code.
int runScheduledSendTests(int argc, char** argv)
{
    TstScheduledSend test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scheduled_send.moc"
