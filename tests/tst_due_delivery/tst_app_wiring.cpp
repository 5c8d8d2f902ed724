#include "tst_shell/shell_rig.h"

#include "fake_drive.h"
#include "fake_gmail.h"
#include "controller/mail_controller.h"
#include "models/scheduled_send_record.h"
#include "shell/mail_operations.h"
#include "widgets/toast_host.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString kUser = QStringLiteral("ann.me@example.com");

int sharedRecords(ShellRig& rig, const QString& prefix)
{
    int n = 0;
    for (const FakeDrive::File& f : FakeDrive::of(*rig.server).files(kUser))
        n += f.name.startsWith(prefix);
    return n;
}

// Listings of the shared records of one kind (one per delivery run).
int listingsOf(ShellRig& rig, const QString& prefix)
{
    int n = 0;
    for (const FakeLogEntry& entry : rig.server->requestsTo(QStringLiteral("drive.files.list")))
        n += entry.request.queryValue(QStringLiteral("q")).contains(u'\'' + prefix);
    return n;
}

int sentWithSubject(ShellRig& rig, const QString& subject)
{
    int n = 0;
    for (const auto& [id, message] : rig.server->gmail().mailbox(kUser).messages)
        n += message.labelIds.contains(u"SENT")
             && message.raw.contains("Subject: =?UTF-8?B?" + subject.toUtf8().toBase64() + "?=\r\n");
    return n;
}

}  // namespace

// The program's root state with its send-later and reminder services: the
// wake-up timers on the manual clock deliver at the due time.
class TstAppWiring : public QObject
{
    Q_OBJECT

private slots:
    void scheduledSendGoesOutAtItsTime();
    void reminderBringsThreadBackAtItsTime();
    void damagedSendLaterListIsToldOnceAndSendsWhatItCanRead();
    void fullDriveIsToldOnceAndGmailGoesOn();
};

void TstAppWiring::scheduledSendGoesOutAtItsTime()
{
    ShellRig rig;
    rig.sharedDeliveries = true;
    rig.addSession(kUser, QStringLiteral("Ann"));
    rig.receive(kUser, QStringLiteral("Hello"));
    rig.start();
    QTRY_VERIFY(rig.inbox());

    ComposeDraft draft;
    draft.to = QStringLiteral("cy@example.com");
    draft.subject = QStringLiteral("Later");
    draft.body = QStringLiteral("Body");
    draft.accountId = kUser;
    waitTask(rig.state().operations().scheduleSend(draft, rig.clock.now().addSecs(120)));
    QTRY_COMPARE(sharedRecords(rig, QStringLiteral("send-")), 1);
    QCOMPARE(sentWithSubject(rig, QStringLiteral("Later")), 0);

    rig.clock.advance(119s);
    QCOMPARE(sentWithSubject(rig, QStringLiteral("Later")), 0);
    rig.clock.advance(1s);
    QTRY_COMPARE(sentWithSubject(rig, QStringLiteral("Later")), 1);
    QTRY_COMPARE(sharedRecords(rig, QStringLiteral("send-")), 0);
    // Later wake-ups (every 300 s) send nothing more; the re-arming after
    // the run above may still be under way, so the clock moves until one ran.
    const int runs = listingsOf(rig, QStringLiteral("send-"));
    QTRY_VERIFY([&] {
        rig.clock.advance(300s);
        return listingsOf(rig, QStringLiteral("send-")) > runs;
    }());
    QCOMPARE(sentWithSubject(rig, QStringLiteral("Later")), 1);
    // Gmail accepted one send; a request cut short by the clock jumps above
    // may be repeated, and then finds the draft already sent.
    int accepted = 0;
    for (const FakeLogEntry& entry : rig.server->requestsTo(QStringLiteral("gmail.users.drafts.send")))
        accepted += entry.status == 200;
    QCOMPARE(accepted, 1);
}

void TstAppWiring::reminderBringsThreadBackAtItsTime()
{
    ShellRig rig;
    rig.sharedDeliveries = true;
    rig.addSession(kUser, QStringLiteral("Ann"));
    const QString threadId = rig.receive(kUser, QStringLiteral("Plans"));
    rig.start();
    QTRY_VERIFY(rig.inbox());
    MailController* controller = rig.state().controller();
    QVERIFY(controller);
    const MailThreadPtr thread = controller->accounts().first().threads.first();
    QCOMPARE(thread->id, threadId);

    // Snoozed: out of the Inbox until the reminder.
    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(kUser);
    for (const QString& id : box.thread(threadId)->messageIds) {
        box.message(id)->labelIds.removeAll(QStringLiteral("INBOX"));
        box.touch(*box.message(id));
    }
    waitTask(rig.state().operations().scheduleReminder(thread, rig.clock.now().addSecs(120)));
    QCOMPARE(sharedRecords(rig, QStringLiteral("reminder-")), 1);

    rig.clock.advance(120s);
    QTRY_COMPARE(sharedRecords(rig, QStringLiteral("reminder-")), 0);
    QTRY_VERIFY(box.message(box.thread(threadId)->messageIds.first())->labelIds.contains(u"INBOX"));
    QTRY_COMPARE(box.thread(threadId)->messageIds.size(), 2);  // the reminder mail joined it
}

// One unreadable entry costs only itself: the user hears once that some
// could not be read, and the readable one still goes out when due.
void TstAppWiring::damagedSendLaterListIsToldOnceAndSendsWhatItCanRead()
{
    ShellRig rig;
    rig.sharedDeliveries = true;
    rig.addSession(kUser, QStringLiteral("Ann"));
    rig.receive(kUser, QStringLiteral("Hello"));
    ComposeDraft draft;
    draft.to = QStringLiteral("cy@example.com");
    draft.subject = QStringLiteral("Kept");
    draft.body = QStringLiteral("Body");
    draft.accountId = kUser;
    ScheduledSendRecord kept;
    kept.id = kUser + QStringLiteral(":1");
    kept.accountId = kUser;
    kept.draft = draft;
    kept.dueAt = rig.clock.now().addSecs(120);
    kept.subject = draft.subject;
    kept.recipients = draft.to;
    const QString file = rig.paths.applicationSupport + QStringLiteral("/mirl_mail/scheduled_sends_v2.json");
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("[" + kept.toJson() + R"(,{"id":"broken"}])");
    out.close();

    rig.start();
    QTRY_VERIFY(rig.inbox());
    const QString told = QStringLiteral("Some messages scheduled to send later could not be read and were set aside.");
    QTRY_VERIFY(rig.app->toasts()->currentSnackBar());
    QCOMPARE(rig.app->toasts()->currentSnackBar()->text, told);
    // Told as set aside once it was: the start's first run has written the list.
    QVERIFY(QFile::exists(file + QStringLiteral(".corrupt")));
    QSignalSpy toasts(&rig.state(), &MailAppState::toastRequested);

    rig.clock.advance(120s);
    QTRY_COMPARE(sentWithSubject(rig, QStringLiteral("Kept")), 1);
    QTRY_VERIFY(QFile::exists(file + QStringLiteral(".corrupt")));
    const int runs = listingsOf(rig, QStringLiteral("send-"));
    QTRY_VERIFY([&] {
        rig.clock.advance(300s);
        return listingsOf(rig, QStringLiteral("send-")) > runs;
    }());
    for (const QList<QVariant>& toast : std::as_const(toasts))
        QVERIFY(toast.first().toString() != told);
}

int runAppWiringTests(int argc, char** argv)
{
    TstAppWiring test;
    return QTest::qExec(&test, argc, argv);
}

// Drive storage full on a send-later record: not retried, Gmail not held
// back, told once; the message still goes out from this device.
void TstAppWiring::fullDriveIsToldOnceAndGmailGoesOn()
{
    ShellRig rig;
    rig.sharedDeliveries = true;
    rig.addSession(kUser, QStringLiteral("Ann"));
    rig.receive(kUser, QStringLiteral("Hello"));
    const QString create = QStringLiteral("drive.files.create");
    rig.server->failNext(create, FakeFault::storageQuotaExceeded(), -1);
    rig.start();
    QTRY_VERIFY(rig.inbox());
    QSignalSpy toasts(&rig.state(), &MailAppState::toastRequested);

    ComposeDraft draft;
    draft.to = QStringLiteral("cy@example.com");
    draft.subject = QStringLiteral("Later");
    draft.body = QStringLiteral("Body");
    draft.accountId = kUser;
    waitTask(rig.state().operations().scheduleSend(draft, rig.clock.now().addSecs(120)));
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(create) >= 1, 10000);
    rig.clock.advance(1s);  // entries made in one instant would share their id
    draft.subject = QStringLiteral("Later still");
    waitTask(rig.state().operations().scheduleSend(draft, rig.clock.now().addSecs(180)));
    // A delivery run still busy with the first entry is joined, not run
    // again: the second is shared at the next wake, so the clock moves on.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        if (rig.server->requestCount(create) >= 2)
            return true;
        rig.clock.advance(30s);
        return false;
    }(), 10000);
    drainEvents();
    const QString text = QStringLiteral("Google Drive is full for ann.me@example.com: Send Later and reminders can't "
                                        "be saved to Drive for your other devices until you free up space. They "
                                        "still work on this device.");
    int told = 0;
    for (const QList<QVariant>& t : toasts)
        told += t.at(0).toString() == text;
    QCOMPARE(told, 1);
    QVERIFY(!rig.quotaBudget.pausedUntil().has_value());
    QCOMPARE(sharedRecords(rig, QStringLiteral("send-")), 0);

    // Both still go out from this device at their time. The clock moves on
    // while we wait, as it does outside a test: a run that was still busy when
    // the first became due picks the second up at its next wake.
    rig.clock.advance(300s);
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        if (sentWithSubject(rig, QStringLiteral("Later still")) == 1 && sentWithSubject(rig, QStringLiteral("Later")) == 1)
            return true;
        rig.clock.advance(30s);
        return false;
    }(), 10000);
    QCOMPARE(sentWithSubject(rig, QStringLiteral("Later still")), 1);
    QCOMPARE(sentWithSubject(rig, QStringLiteral("Later")), 1);
}

#include "tst_app_wiring.moc"

