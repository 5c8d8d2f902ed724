#include "tst_shell/shell_rig.h"

#include "fake_gmail_write.h"
#include "fake_people.h"

#include "content/unsubscribe_exception.h"
#include "mail/email_prefetch_cache.h"
#include "mail/mail_sync_engine.h"
#include "models/gmail_service_exception.h"
#include "platform/safe_file_save.h"
#include "shell/due_delivery.h"
#include "shell/mail_operations.h"
#include "shell/permission_banner.h"
#include "shell/reminder_scheduler.h"
#include "shell/send_later_scheduler.h"
#include "shell/thread_fill_window.h"
#include "shell/thread_prerenderer.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

using namespace std::chrono_literals;

// Makes the type known to Qt's meta-type system, because sendingAccount_data uses it as a column
// type.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The addresses are in lower case, which the "other letter case" row of sendingAccount_data relies
// on.
const QString ann = QStringLiteral("ann.me@example.com");
const QString bob = QStringLiteral("bob.me@example.com");
const QString carl = QStringLiteral("carl.me@example.com");
const QString noAccount = QStringLiteral("No active Gmail account.");
const QString scopePrefix = QStringLiteral("https://www.googleapis.com/auth/");

// Gives the full scope list less one, named without the common prefix. A name that matches no
// scope leaves the list complete, so a misspelling would quietly test an account that lacks
// nothing.
QStringList scopesWithout(const QString& name)
{
    QStringList scopes = FakeOAuth::allScopes();
    scopes.removeAll(scopePrefix + name);
    return scopes;
}

// The accounts whose tokens called the route, in order.
QStringList callersOf(ShellRig& rig, const QString& route)
{
    QStringList emails;
    for (const FakeLogEntry& entry : rig.server->requestsTo(route)) {
        const FakeOAuth::AccessGrant* grant = rig.server->oauth().accessGrant(entry.request.bearerToken());
        // A request whose token belongs to no known grant adds an empty entry instead of being
        // left out, so the length of the list still equals the number of requests.
        emails << (grant ? grant->email : QString());
    }
    return emails;
}

// Reads the session as it is saved in the secure store, not as the app holds it in memory. An
// account without a session gives an empty object, so before and after can be compared for a
// stranger too.
QJsonObject storedSession(const MemorySecureStore& store, const QString& email)
{
    const QJsonArray list =
        QJsonDocument::fromJson(store.values.value(GoogleOAuthService::kSessionsKey).toUtf8()).array();
    for (const QJsonValue& v : list) {
        if (v.toObject().value(QStringLiteral("email")).toString() == email)
            return v.toObject();
    }
    return {};
}

// Keeps the order of the stored list, so a comparison also notices sessions that were added,
// dropped or moved.
QStringList storedEmails(const MemorySecureStore& store)
{
    QStringList emails;
    const QJsonArray list =
        QJsonDocument::fromJson(store.values.value(GoogleOAuthService::kSessionsKey).toUtf8()).array();
    for (const QJsonValue& v : list)
        emails << v.toObject().value(QStringLiteral("email")).toString();
    return emails;
}

// Searches the accounts in order and returns the first match, or null. It reads the controller
// without a check, so it may be called only once there is one. A reload can replace thread
// objects, so tests that wait for a change look the thread up again.
MailThreadPtr threadById(MailAppState& state, const QString& id)
{
    for (const MailAccount& account : state.controller()->accounts()) {
        for (const MailThreadPtr& thread : account.threads) {
            if (thread->id == id)
                return thread;
        }
    }
    return nullptr;
}

// An empty string means that no toast is on screen.
QString currentToast(ShellRig& rig)
{
    const std::optional<SnackBar> shown = rig.app->toasts()->currentSnackBar();
    return shown ? shown->text : QString();
}

// Ann and Bob signed in with one Inbox message each; the inbox is shown with Ann active.
struct ReadyRig : ShellRig
{
    QString annThread;
    QString bobThread;

    // Sessions and messages are put in place before start(), so the first load already finds them.
    // The scope lists let a test make either account lack a permission.
    explicit ReadyRig(const QStringList& annScopes = FakeOAuth::allScopes(),
                      const QStringList& bobScopes = FakeOAuth::allScopes())
    {
        addSession(ann, QStringLiteral("Ann"), annScopes);
        addSession(bob, QStringLiteral("Bob"), bobScopes);
        annThread = receive(ann, QStringLiteral("Hello ann"));
        bobThread = receive(bob, QStringLiteral("Hello bob"));
    }

    // Waits up to ten seconds for the inbox and both accounts, and then insists that Ann is the
    // active one. Tests that expect Bob's token prove nothing if this does not hold, so each of
    // them checks the result first.
    bool ready()
    {
        start();
        if (!QTest::qWaitFor([this] { return inbox() && state().controller()->accounts().size() == 2; }, 10000))
            return false;
        return state().controller()->activeAccount().id == ann;
    }

    MailOperations& ops() { return state().operations(); }
};

// Counts how often the shell asks for due times, which is how it arms its wake-up, and how often
// it starts a delivery run. It has nothing due and delivers nothing, so the counters move only
// through the calls under test.
class FakeDelivery final : public DueDelivery
{
public:
    QCoro::Task<QList<Timestamp>> dueTimes() override
    {
        ++dueAsks;
        co_return QList<Timestamp>{};
    }
    QCoro::Task<int> deliverDue() override
    {
        ++runs;
        co_return 0;
    }
    QCoro::Task<> removeAccount(QString) override { co_return; }
    int dueAsks = 0;
    int runs = 0;
};

// Records each request as account, subject and due time joined by bars, so one string comparison
// covers all three.
class FakeSendLater final : public SendLaterScheduler
{
public:
    QCoro::Task<> schedule(QString accountId, ComposeDraft draft, Timestamp dueAt) override
    {
        scheduled << accountId + u'|' + draft.subject + u'|' + dueAt.toIso8601();
        co_return;
    }
    QStringList scheduled;
};

class FakeReminders final : public ReminderScheduler
{
public:
    QCoro::Task<> schedule(QString accountId, Timestamp, MailThreadPtr thread) override
    {
        calls << QStringLiteral("schedule ") + accountId + u' ' + thread->id;
        co_return;
    }
    QCoro::Task<> cancel(QString accountId, QString threadId) override
    {
        // The call is logged before the failure is thrown, so a refused cancel still leaves its
        // entry.
        calls << QStringLiteral("cancel ") + accountId + u' ' + threadId;
        if (failCancel)
            throw GmailServiceException(QStringLiteral("Could not delete the shared reminder."));
        co_return;
    }
    QStringList calls;
    bool failCancel = false;
};

// Stands in for the reader: HTML messages newest first, and a log of every
// prerender with the number of pictures it was given.
class StandInPrerenderer final : public ThreadPrerenderer
{
public:
    QList<MailMessagePtr> readerEmailPages(const MailThreadPtr& thread) override
    {
        QList<MailMessagePtr> pages;
        // Messages are stored oldest first, so walking backwards gives the newest first. Messages
        // without an HTML body are left out.
        for (auto it = thread->messages.crbegin(); it != thread->messages.crend(); ++it) {
            if ((*it)->htmlBody())
                pages.append(*it);
        }
        return pages;
    }
    QCoro::Task<> prerenderMessage(QString accountId, MailThreadPtr, MailMessagePtr message,
                                   EmailPrefetchData knownImages) override
    {
        // The last figure is 0 when no pictures were known and 1 when there were some, however
        // many. Tests use it to tell the first pass from the one after the prefetch.
        rendered << QStringLiteral("%1 %2 %3").arg(accountId, message->gmailId).arg(knownImages.isEmpty() ? 0 : 1);
        co_return;
    }
    QStringList rendered;
};

MailMessagePtr htmlMessage(const QString& id, bool html)
{
    auto m = std::make_shared<MailMessage>(QStringLiteral("Cara"), QStringLiteral("cara@example.com"),
                                           QStringLiteral("to me"), QStringLiteral("8:00 AM"), QStringLiteral("hi"));
    m->gmailId = id;
    if (html)
        m->setHtmlBody(QStringLiteral("<p>hi</p>"));
    return m;
}

// Runs the call and returns the message of an exception of type E, or the fixed text "(no
// failure)". An exception of another type is not caught here and ends the test, so E also states
// which kind of failure is expected.
template<typename E>
QString failureOf(std::function<void()> run)
{
    try {
        run();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("(no failure)");
}

}  // namespace

class TstMailOperations : public QObject
{
    Q_OBJECT

private slots:
    void inboxGetsEveryOperation();
    void sendingAccount_data();
    void sendingAccount();
    void replyGoesFromHoldingAccount();
    void draftsKeepTheirAccount();
    void contactsAge_data();
    void contactsAge();
    void staleContactsAnswerAtOnceAndRefresh();
    void firstContactsFailureReachesCallerAndPhotosRetry();
    void bannerText_data();
    void bannerText();
    void permissionCheckOncePerAccount();
    void grantWithOtherAccount_data();
    void grantWithOtherAccount();
    void grantOutcomes_data();
    void grantOutcomes();
    void createFilter_data();
    void createFilter();
    void refusedFilterAsksAgain();
    void unsubscribe_data();
    void unsubscribe();
    void withoutController_data();
    void withoutController();
    void schedulingSeams();
    void safeFileName_data();
    void safeFileName();
    void savingNeverReplacesOrFollowsLinks();
    void shareWritesPrivateFile();
    void prefetchUsesHoldingAccount();
    void prerenderOrder_data();
    void prerenderOrder();
    void fillWindowKeepsTheNewestWishes();
    void headersOnlyThreadIsReadBeforeItIsPrerendered();
};

void TstMailOperations::inboxGetsEveryOperation()
{
    ReadyRig rig;
    QVERIFY(rig.ready());
    const InboxScreenInputs in = rig.state().inboxInputs();
    // An unset function would be an action the inbox cannot carry out, so each one is checked for
    // a target before one of them is used.
    QVERIFY(in.sendMessage && in.scheduleSend && in.loadContacts && in.sendReply && in.scheduleReminder
            && in.cancelReminder && in.shareAttachment && in.downloadAttachment && in.performUnsubscribe
            && in.prefetchThread && in.saveDraft && in.deleteDraft && in.findDraft && in.prerenderThread
            && in.createFilter && in.grantPermissions);
    // The inbox's warm-up goes through the reader's prerenderer when there is one.
    auto prerenderer = std::make_shared<StandInPrerenderer>();
    rig.state().setThreadPrerenderer(prerenderer);
    const MailThreadPtr thread = threadById(rig.state(), rig.bobThread);
    thread->messages = {htmlMessage(QStringLiteral("m1"), true)};
    // A thread still marked as partial would be read in full from the server first, and the
    // message set just above would be lost.
    thread->partial = false;
    in.prerenderThread(thread);
    // The call returns before the work is done, so the log is polled. The message is rendered
    // twice, before and after the prefetch, and with no pictures in it both entries end in 0.
    QTRY_COMPARE(prerenderer->rendered, (QStringList{bob + QStringLiteral(" m1 0"), bob + QStringLiteral(" m1 0")}));
}

void TstMailOperations::sendingAccount_data()
{
    QTest::addColumn<std::optional<QString>>("named");
    QTest::addColumn<QString>("expected");
    QTest::newRow("loaded, not active") << std::optional<QString>(bob) << bob;
    QTest::newRow("active") << std::optional<QString>(ann) << ann;
    // Account ids are compared exactly, so the same address in capitals counts as unknown and
    // falls back to the active account.
    QTest::newRow("other letter case") << std::optional<QString>(bob.toUpper()) << ann;
    QTest::newRow("not loaded") << std::optional<QString>(carl) << ann;
    // An empty name and no name at all are different values here, and both must fall back to the
    // active account.
    QTest::newRow("empty") << std::optional<QString>(QString()) << ann;
    QTest::newRow("none") << std::optional<QString>() << ann;
}

void TstMailOperations::sendingAccount()
{
    QFETCH(std::optional<QString>, named);
    QFETCH(QString, expected);
    ReadyRig rig;
    QVERIFY(rig.ready());
    ComposeDraft draft;
    draft.to = QStringLiteral("cara@example.com");
    draft.subject = QStringLiteral("Plans");
    draft.body = QStringLiteral("See you");
    draft.accountId = named;
    // Checks the choice by itself first, then sends the same draft, so a failure shows whether
    // choosing or sending went wrong.
    QCOMPARE(MailOperations::sendingAccount(*rig.state().controller(), draft), expected);

    waitTask(rig.ops().sendMessage(draft));
    // The message leaves through the route that sends a draft. The list holds one entry, so a
    // second send from either account would fail the comparison too.
    QTRY_COMPARE_WITH_TIMEOUT(callersOf(rig, QStringLiteral("gmail.users.drafts.send")), QStringList{expected}, 10000);
}

void TstMailOperations::replyGoesFromHoldingAccount()
{
    ReadyRig rig;
    QVERIFY(rig.ready());
    // The inbox copy may hold headers only, so the thread is read in full before it is answered.
    const MailThreadPtr thread = waitTask(rig.state().gmail().loadFullThread(bob, threadById(rig.state(), rig.bobThread)));
    // No account is passed to the reply. Ann is active, so Bob's token on the request shows that
    // the account was found through the thread.
    waitTask(rig.ops().sendReply(thread, QStringLiteral("Thanks"), std::nullopt));
    QTRY_COMPARE_WITH_TIMEOUT(callersOf(rig, QStringLiteral("gmail.users.drafts.send")), QStringList{bob}, 10000);
}

void TstMailOperations::draftsKeepTheirAccount()
{
    ReadyRig rig;
    QVERIFY(rig.ready());
    MailOperations& ops = rig.ops();
    ComposeDraft draft;
    draft.subject = QStringLiteral("Draft of Bob");
    draft.accountId = bob;

    // No id means a new draft. The account is remembered under the id the server gave, and the
    // later update and delete depend on that entry.
    const QString id = waitTask(ops.saveDraft(draft, std::nullopt));
    QCOMPARE(ops.draftAccounts().value(id), bob);
    QCOMPARE(int(rig.server->gmailWrite().drafts(bob).size()), 1);
    // An update keeps the id and goes to the same account.
    draft.subject = QStringLiteral("Draft of Bob, again");
    QCOMPARE(waitTask(ops.saveDraft(draft, id)), id);
    QCOMPARE(callersOf(rig, QStringLiteral("gmail.users.drafts.update")), QStringList{bob});

    // Deleting uses the remembered account, whatever is active, and forgets it.
    waitTask(ops.deleteDraft(id));
    QCOMPARE(callersOf(rig, QStringLiteral("gmail.users.drafts.delete")), QStringList{bob});
    QVERIFY(rig.server->gmailWrite().drafts(bob).empty());
    QVERIFY(!ops.draftAccounts().contains(id));

    // A draft id never saved or found in this run goes to the active account.
    waitTask(ops.deleteDraft(QStringLiteral("r-unknown")));
    // The log keeps the earlier delete, so Bob's entry comes first and the new one, from the
    // active account, follows it.
    QCOMPARE(callersOf(rig, QStringLiteral("gmail.users.drafts.delete")), (QStringList{bob, ann}));

    // Found through Bob's thread: remembered with Bob.
    ComposeDraft other;
    other.subject = QStringLiteral("Made elsewhere");
    // Created through the Gmail service directly, so the operations object has no record of it and
    // findDraft has to learn the account.
    const QString elsewhere = waitTask(rig.state().gmail().createDraft(bob, other));
    // Bob's earlier draft was deleted above, so the first entry is certainly the new one.
    const QString messageId = rig.server->gmailWrite().drafts(bob).front().messageId;
    QCOMPARE(waitTask(ops.findDraft(rig.bobThread, messageId)), std::optional<QString>(elsewhere));
    QCOMPARE(ops.draftAccounts().value(elsewhere), bob);
    // A message id that belongs to no draft gives an empty result rather than a failure.
    QCOMPARE(waitTask(ops.findDraft(rig.bobThread, QStringLiteral("nothing"))), std::optional<QString>());
}

void TstMailOperations::contactsAge_data()
{
    QTest::addColumn<qint64>("ageMicros");
    QTest::addColumn<bool>("refresh");
    QTest::newRow("just saved") << qint64(0) << false;
    // The limit itself still counts as fresh: only an age greater than 12 hours asks for a
    // refresh, so one microsecond more changes the answer.
    QTest::newRow("exactly 12 hours") << MailOperations::contactsMaxAgeMicros << false;
    QTest::newRow("12 hours and 1 us") << MailOperations::contactsMaxAgeMicros + 1 << true;
    // A saved time ahead of the clock gives a negative age, which is below the limit, so no
    // refresh is asked for.
    QTest::newRow("saved in the future") << qint64(-5'000'000) << false;
}

void TstMailOperations::contactsAge()
{
    QFETCH(qint64, ageMicros);
    QFETCH(bool, refresh);
    const Timestamp saved = Timestamp::local(2026, 3, 2, 9, 0);
    QCOMPARE(MailOperations::contactsNeedRefresh(saved, saved.addMicros(ageMicros)), refresh);
}

void TstMailOperations::staleContactsAnswerAtOnceAndRefresh()
{
    ReadyRig rig;
    // The server's contact differs from the stored one, so the address alone tells whether an
    // answer came from the store or from the network.
    rig.server->people().connections(ann).push_back({QStringLiteral("Dora"), {QStringLiteral("dora@example.com")}, {}});
    // Saved 12 hours and a microsecond before now.
    ManualClock past(rig.clock.now().addMicros(-MailOperations::contactsMaxAgeMicros - 1));
    {
        // This store lives only inside the block and writes with the clock set back, so the app
        // later finds the lists already too old. Both accounts get a list, which makes both due
        // for a refresh.
        MailLocalStore store(rig.paths.applicationSupport, past, FileOps::system(), rig.workers);
        waitTask(store.saveContacts(ann, {MailContact{QStringLiteral("Old"), QStringLiteral("old@example.com"),
                                                      QStringLiteral("https://photos.example/old")}}));
        waitTask(store.saveContacts(bob, {}));
    }
    // The refreshes that the ready state starts fail, so the stored lists stay.
    rig.server->failNext(QStringLiteral("people.connections.list"), FakeFault::forbidden(), -1);
    QList<MailContact> photos;
    QVERIFY(rig.ready());
    // One failed refresh for each account. Both must have happened before the fault is cleared, or
    // a late one would succeed and replace the old list too early.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("people.connections.list")), 2, 10000);
    QCOMPARE(rig.ops().contactPhotoAccounts(), (QSet<QString>{ann, bob}));
    rig.server->clearFaults();
    // The hook is set after the start, so it collects only the photos handed over from here on.
    rig.ops().addContactPhotos = [&photos](const QList<MailContact>& contacts) { photos += contacts; };

    // The stale list comes back at once although a refresh is due, so the caller does not wait for
    // the network.
    const QList<MailContact> answer = waitTask(rig.ops().loadContacts());
    QCOMPARE(answer.size(), 1);
    QCOMPARE(answer.first().email, QStringLiteral("old@example.com"));
    QVERIFY(!photos.isEmpty());
    QCOMPARE(photos.first().email, QStringLiteral("old@example.com"));
    // The refresh runs behind the answer and replaces the stored list.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("people.connections.list")) == 3, 10000);
    // The stored list is read again at each poll, because the request is counted before its result
    // has been saved.
    QTRY_COMPARE_WITH_TIMEOUT(waitTask(rig.store()->loadContacts(ann))->contacts.first().email,
                              QStringLiteral("dora@example.com"), 10000);
    QCOMPARE(rig.ops().contactPhotoAccounts(), (QSet<QString>{ann, bob}));
}

void TstMailOperations::firstContactsFailureReachesCallerAndPhotosRetry()
{
    ReadyRig rig;
    rig.server->people().connections(ann).push_back({QStringLiteral("Dora"), {QStringLiteral("dora@example.com")}, {}});
    // Nothing is stored for either account in this test, so there is no older list to fall back on
    // and the failure has to show.
    rig.server->failNext(QStringLiteral("people.connections.list"), FakeFault::forbidden(), -1);
    QVERIFY(rig.ready());
    // The reads for photos failed: both accounts are asked again next time.
    QTRY_VERIFY_WITH_TIMEOUT(rig.ops().contactPhotoAccounts().isEmpty(), 10000);

    // The text of the failure is not fixed here; what matters is that the caller gets one instead
    // of an empty list.
    QVERIFY(failureOf<GmailServiceException>([&] { waitTask(rig.ops().loadContacts()); })
            != QStringLiteral("(no failure)"));

    rig.server->clearFaults();
    rig.ops().loadContactPhotos();
    // Checked without waiting: an account enters the set when its read starts and leaves it again
    // if the read fails, which is what makes a retry possible.
    QCOMPARE(rig.ops().contactPhotoAccounts(), (QSet<QString>{ann, bob}));
    // A read that a controller change started while the fault stood may still
    // fail after this point; each later call retries what failed.
    QTRY_VERIFY_WITH_TIMEOUT((rig.ops().loadContactPhotos(), waitTask(rig.store()->loadContacts(ann)).has_value()),
                             10000);
    // By now a list is stored, so this answer no longer depends on the first read.
    const QList<MailContact> contacts = waitTask(rig.ops().loadContacts());
    QCOMPARE(contacts.size(), 1);
    QCOMPARE(contacts.first().email, QStringLiteral("dora@example.com"));
}

void TstMailOperations::bannerText_data()
{
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QString>("reasons");
    // Builds a row from plain literals, so the table shows just the scopes and the words the user
    // should read.
    auto row = [](const char* name, QStringList missing, const char* reasons) {
        QTest::newRow(name) << missing << QString::fromUtf8(reasons);
    };
    row("gmail.modify", {scopePrefix + "gmail.modify"}, "read and organize mail");
    row("gmail.settings.basic", {scopePrefix + "gmail.settings.basic"}, "make filters and block senders");
    row("contacts.readonly", {scopePrefix + "contacts.readonly"}, "suggest your saved contacts");
    row("contacts.other.readonly", {scopePrefix + "contacts.other.readonly"}, "suggest people you have emailed");
    row("calendar.events", {scopePrefix + "calendar.events"}, "show, create and answer calendar events");
    row("calendar.calendarlist.readonly", {scopePrefix + "calendar.calendarlist.readonly"}, "show your calendars");
    row("drive.appdata", {scopePrefix + "drive.appdata"}, "share reminders and Send Later between your devices");
    // The reasons follow the order of the missing scopes and are joined by a comma, with no
    // sorting.
    row("two, in order", {scopePrefix + "drive.appdata", scopePrefix + "gmail.modify"},
        "share reminders and Send Later between your devices, read and organize mail");
    // A scope without a wording of its own is shown by its full name, so the sentence is never
    // left without a reason.
    row("unknown scope", {scopePrefix + "tasks"}, "https://www.googleapis.com/auth/tasks");
}

void TstMailOperations::bannerText()
{
    QFETCH(QStringList, missing);
    QFETCH(QString, reasons);
    QCOMPARE(MailOperations::permissionBannerText(ann, missing),
             ann + QStringLiteral(" needs one more Google permission, to ") + reasons + u'.');
}

void TstMailOperations::permissionCheckOncePerAccount()
{
    // Each account lacks a different scope, so the text of the banner also proves whose
    // permissions were checked.
    ReadyRig rig(scopesWithout(QStringLiteral("drive.appdata")), scopesWithout(QStringLiteral("contacts.readonly")));
    QVERIFY(rig.ready());
    // The ready state asked about Ann only: she lacks a scope, so the walk stopped.
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->permissionBanner(), 10000);
    PermissionBanner* banner = rig.app->permissionBanner();
    QCOMPARE(banner->objectName(), QStringLiteral("permission-banner"));
    QCOMPARE(banner->text(), ann + QStringLiteral(" needs one more Google permission, to share reminders and "
                                                  "Send Later between your devices."));
    QCOMPARE(banner->laterButton()->text(), QStringLiteral("Later"));
    QCOMPARE(banner->grantButton()->text(), QStringLiteral("Grant"));
    QCOMPARE(banner->parentWidget(), rig.app.get());
    // Above the screens once the window has laid it out.
    QTRY_VERIFY(banner->geometry().top() < rig.app->navigator()->geometry().top());
    // An account enters this set once it has been asked about. Bob is absent because the walk
    // ended at the first account with something missing.
    QCOMPARE(rig.ops().checkedPermissions(), QSet<QString>{ann});
    const int asked = rig.server->requestCount(QStringLiteral("oauth.tokeninfo"));

    // After this click the banner may be destroyed, so the lines below ask the app for it again
    // instead of using the old pointer.
    QTest::mouseClick(banner->laterButton(), Qt::LeftButton);
    // The banner may still exist for a moment while it is being removed, but it must not be
    // visible.
    QVERIFY(!rig.app->permissionBanner() || rig.app->permissionBanner()->isHidden());
    QTRY_VERIFY(!rig.app->permissionBanner());

    // The next check goes on with Bob, and then asks nobody.
    waitTask(rig.ops().checkPermissions());
    QVERIFY(rig.app->permissionBanner());
    QCOMPARE(rig.app->permissionBanner()->email(), bob);
    QCOMPARE(rig.app->permissionBanner()->text(),
             bob + QStringLiteral(" needs one more Google permission, to suggest your saved contacts."));
    const int afterBob = rig.server->requestCount(QStringLiteral("oauth.tokeninfo"));
    // Checking Bob needed at least one new token request; the count reached here is the mark for
    // the last check.
    QVERIFY(afterBob > asked);
    QTest::mouseClick(rig.app->permissionBanner()->laterButton(), Qt::LeftButton);
    QTRY_VERIFY(!rig.app->permissionBanner());
    waitTask(rig.ops().checkPermissions());
    QVERIFY(!rig.app->permissionBanner());
    // Both accounts are in the checked set now, so another check sends no request at all.
    QCOMPARE(rig.server->requestCount(QStringLiteral("oauth.tokeninfo")), afterBob);
}

void TstMailOperations::grantWithOtherAccount_data()
{
    QTest::addColumn<bool>("otherStored");
    QTest::newRow("other account not signed in here") << false;
    QTest::newRow("other account already stored") << true;
}

void TstMailOperations::grantWithOtherAccount()
{
    QFETCH(bool, otherStored);
    ReadyRig rig(scopesWithout(QStringLiteral("drive.appdata")));
    // The server knows this account, but the app has no session for it until someone picks it on
    // the consent screen.
    rig.server->addAccount(carl, QStringLiteral("Carl"));
    const QString other = otherStored ? bob : carl;
    QVERIFY(rig.ready());
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->permissionBanner(), 10000);
    // The saved sessions are copied before the consent, since the point of the test is that the
    // wrong choice leaves them exactly as they were.
    const QJsonObject annBefore = storedSession(*rig.secrets, ann);
    const QJsonObject otherBefore = storedSession(*rig.secrets, other);
    const QStringList emailsBefore = storedEmails(*rig.secrets);

    // The consent is answered by a different account from the one whose banner was clicked.
    rig.server->oauth().consent.email = other;
    QTest::mouseClick(rig.app->permissionBanner()->grantButton(), Qt::LeftButton);
    QTRY_VERIFY(!rig.app->permissionBanner());
    QTRY_COMPARE_WITH_TIMEOUT(currentToast(rig),
                              QStringLiteral("That was ") + other + QStringLiteral(". Choose ") + ann
                                  + QStringLiteral(" to update it."),
                              10000);
    QCOMPARE(rig.app->toasts()->currentSnackBar()->duration, std::chrono::milliseconds(6000));
    QCOMPARE(rig.launcher->opened.size(), 1);
    // The request already names the right account as a hint. The user can still pick another, so
    // the answer has to be checked as well.
    QCOMPARE(QUrlQuery(rig.launcher->opened.first()).queryItemValue(QStringLiteral("login_hint"), QUrl::FullyDecoded), ann);
    // Nothing changed for Ann, and no session of the other account was kept or changed.
    QCOMPARE(storedEmails(*rig.secrets), emailsBefore);
    QCOMPARE(storedSession(*rig.secrets, ann), annBefore);
    // For the account that was not signed in here both values are empty objects, so equality means
    // that no session was added.
    QCOMPARE(storedSession(*rig.secrets, other), otherBefore);
}

void TstMailOperations::grantOutcomes_data()
{
    QTest::addColumn<QString>("consent");
    QTest::addColumn<QString>("told");
    QTest::newRow("granted") << QStringLiteral("all") << QStringLiteral("Permissions updated for ") + ann;
    QTest::newRow("still missing")
        << QStringLiteral("partial")
        << QStringLiteral("Google did not grant permission to share reminders and Send Later between your "
                          "devices. Tick every box on the consent screen.");
    // A cancelled consent ends silently: the toast on screen stays.
    QTest::newRow("cancelled") << QStringLiteral("deny") << QStringLiteral("Archived");
}

void TstMailOperations::grantOutcomes()
{
    QFETCH(QString, consent);
    QFETCH(QString, told);
    const bool grantAll = consent == QLatin1String("all");
    // Bob lacks a scope too, so the check that follows a full grant has a banner to show for him.
    ReadyRig rig(scopesWithout(QStringLiteral("drive.appdata")), scopesWithout(QStringLiteral("calendar.events")));
    QVERIFY(rig.ready());
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->permissionBanner(), 10000);
    // Ann's banner is put away first, so a banner seen later must have been raised by the outcome
    // of the grant.
    QTest::mouseClick(rig.app->permissionBanner()->laterButton(), Qt::LeftButton);
    QTRY_VERIFY(!rig.app->permissionBanner());
    // Another toast on screen is cleared first.
    rig.app->toasts()->showSnackBar(mailSnackBar(QStringLiteral("Archived")));
    if (consent == QLatin1String("partial"))
        rig.server->oauth().consent.scopes = scopesWithout(QStringLiteral("drive.appdata"));
    rig.server->oauth().consent.deny = consent == QLatin1String("deny");
    // The count below is compared with later ones, so both accounts must first be marked as asked
    // for their contact photos.
    QTRY_VERIFY_WITH_TIMEOUT(rig.ops().contactPhotoAccounts().size() == 2, 10000);
    const int contactsBefore = rig.server->requestCount(QStringLiteral("people.connections.list"));

    // The task is kept and not awaited yet, because after a full grant it pauses on the manual
    // clock. Waiting for it here would block until a clock step that comes further down.
    auto grant = rig.ops().grantPermissions(ann);
    if (consent == QLatin1String("deny")) {
        waitTask(std::move(grant));
        QCOMPARE(currentToast(rig), told);
        QVERIFY(!rig.app->permissionBanner());
        // Ann stays marked as checked, so a cancelled consent does not bring the banner back at
        // the next check.
        QCOMPARE(rig.ops().checkedPermissions(), QSet<QString>{ann});
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(currentToast(rig), told, 10000);
    QCOMPARE(rig.app->toasts()->currentSnackBar()->duration, std::chrono::milliseconds(6000));
    // The earlier toast was removed, not left to queue with the new one.
    QCOMPARE(rig.app->toasts()->waitingCount(), 0);
    if (grantAll) {
        // The contacts are fetched again and, 2 s later, the accounts not asked yet are checked.
        QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("people.connections.list")) > contactsBefore,
                                 10000);
        // Bob is still unchecked at this point: the follow-up check waits until the clock has
        // moved.
        QCOMPARE(rig.ops().checkedPermissions(), QSet<QString>{ann});
        rig.clock.advance(2s);
        waitTask(std::move(grant));
        QCOMPARE(rig.ops().checkedPermissions(), (QSet<QString>{ann, bob}));
        QVERIFY(rig.app->permissionBanner());
        QCOMPARE(rig.app->permissionBanner()->email(), bob);
    } else {
        waitTask(std::move(grant));
        // The banner comes back for Ann.
        QTRY_VERIFY_WITH_TIMEOUT(rig.app->permissionBanner(), 10000);
        QCOMPARE(rig.app->permissionBanner()->email(), ann);
        // A partial grant fetches no contacts, in contrast to the full one above.
        QCOMPARE(rig.server->requestCount(QStringLiteral("people.connections.list")), contactsBefore);
    }
}

void TstMailOperations::createFilter_data()
{
    QTest::addColumn<bool>("applyToExisting");
    QTest::addColumn<int>("changed");
    // The last column is the number of existing threads the filter changed. Ann has two matching
    // threads in the test, hence 2 or 0.
    QTest::newRow("new mail only") << false << 0;
    QTest::newRow("existing mail too") << true << 2;
}

void TstMailOperations::createFilter()
{
    QFETCH(bool, applyToExisting);
    QFETCH(int, changed);
    ReadyRig rig;
    rig.receive(ann, QStringLiteral("Second from Ann"), true, 5);
    QVERIFY(rig.ready());
    // Both threads have to be loaded first, or the number of changed threads would depend on how
    // far the load had come.
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().controller()->accounts().first().threads.size() == 2, 10000);
    MailFilter filter;
    filter.from = QStringLiteral("ann@example.com");
    filter.archive = true;
    const MailThreadPtr thread = threadById(rig.state(), rig.annThread);
    QVERIFY(thread);

    // The return value counts the changed threads; whether the filter itself was made is checked
    // on the server in the next line.
    QCOMPARE(waitTask(rig.ops().createFilter(thread, filter, applyToExisting)), changed);
    QCOMPARE(int(rig.server->gmailWrite().filters(ann).size()), 1);
    QCOMPARE(callersOf(rig, QStringLiteral("gmail.users.settings.filters.create")), QStringList{ann});
    // A background reload may have brought a new copy of the thread meanwhile, or
    // (once archived) taken it out of the Inbox: look at the live one, if any.
    QTRY_VERIFY([&] {
        // No thread found is a good answer only when existing mail was to be archived. Otherwise
        // the thread must still be there and not be archived.
        const MailThreadPtr live = threadById(rig.state(), rig.annThread);
        return live ? live->archived == applyToExisting : applyToExisting;
    }());
}

void TstMailOperations::refusedFilterAsksAgain()
{
    ReadyRig rig(scopesWithout(QStringLiteral("gmail.settings.basic")));
    QVERIFY(rig.ready());
    QTRY_VERIFY_WITH_TIMEOUT(rig.app->permissionBanner(), 10000);
    // Ann has to be in the checked set beforehand, or her absence after the refusal would say
    // nothing.
    QVERIFY(rig.ops().checkedPermissions().contains(ann));
    MailFilter filter;
    filter.from = QStringLiteral("ann@example.com");
    filter.archive = true;
    QString refusedFor;
    try {
        waitTask(rig.ops().createFilter(threadById(rig.state(), rig.annThread), filter, true));
    } catch (const MailFilterPermissionException& e) {
        // The exception carries the account that was refused. If no such exception comes, the
        // string stays empty and the comparison below fails.
        refusedFor = e.email();
    }
    QCOMPARE(refusedFor, ann);
    // Taking Ann out of the set lets the next permission check ask about her again.
    QVERIFY(!rig.ops().checkedPermissions().contains(ann));
    QVERIFY(rig.server->gmailWrite().filters(ann).empty());
}

void TstMailOperations::unsubscribe_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("hasInfo");
    QTest::addColumn<QString>("webUrl");
    QTest::addColumn<QString>("mailto");
    QTest::addColumn<bool>("browserOpens");
    // An empty failure means success, "*" accepts any message, and other texts must match exactly.
    QTest::addColumn<QString>("failure");
    // The methods are stored as int in the table and turned back into the enum at the call.
    const int oneClick = int(MailUnsubscribeMethod::oneClick);
    const int web = int(MailUnsubscribeMethod::webPage);
    const int email = int(MailUnsubscribeMethod::email);
    const int block = int(MailUnsubscribeMethod::blockSender);
    const QString https = QStringLiteral("https://news.example/unsubscribe?u=1");
    QTest::newRow("one-click without data") << oneClick << false << QString() << QString() << true
                                            << QStringLiteral("No unsubscribe request found.");
    // The thread has unsubscribe data here, but without an address in it. The wording of the
    // failure is left open by the "*".
    QTest::newRow("one-click not verified") << oneClick << true << QString() << QString() << true
                                            << QStringLiteral("*");
    QTest::newRow("web page") << web << true << https << QString() << true << QString();
    // Plain http is refused with the same message as a missing page, and the browser is not
    // opened.
    QTest::newRow("web page over http") << web << true << QStringLiteral("http://news.example/unsubscribe")
                                        << QString() << true << QStringLiteral("No unsubscribe page found.");
    QTest::newRow("web page javascript") << web << true << QStringLiteral("javascript:alert(1)") << QString() << true
                                         << QStringLiteral("No unsubscribe page found.");
    QTest::newRow("web page missing") << web << true << QString() << QString() << true
                                      << QStringLiteral("No unsubscribe page found.");
    QTest::newRow("web page without data") << web << false << QString() << QString() << true
                                           << QStringLiteral("No unsubscribe page found.");
    // The address is good and the launcher is asked, but it reports failure. The attempt therefore
    // counts as a launch although the operation fails.
    QTest::newRow("browser did not open") << web << true << https << QString() << false
                                          << QStringLiteral("Could not open the unsubscribe page.");
    QTest::newRow("email") << email << true << QString() << QStringLiteral("mailto:leave@news.example?subject=stop")
                           << true << QString();
    // A web address is present, yet the email method does not switch to it.
    QTest::newRow("email without address") << email << true << https << QString() << true
                                           << QStringLiteral("No unsubscribe email found.");
    // Blocking the sender needs nothing from the message, so it works without unsubscribe data.
    QTest::newRow("block sender") << block << false << QString() << QString() << true << QString();
}

void TstMailOperations::unsubscribe()
{
    QFETCH(int, method);
    QFETCH(bool, hasInfo);
    QFETCH(QString, webUrl);
    QFETCH(QString, mailto);
    QFETCH(bool, browserOpens);
    QFETCH(QString, failure);
    ReadyRig rig;
    QVERIFY(rig.ready());
    rig.launcher->handler = nullptr;
    // This is what the launcher reports back when it is asked to open a page.
    rig.launcher->result = browserOpens;
    const MailThreadPtr thread = threadById(rig.state(), rig.bobThread);
    QVERIFY(thread);
    // Whatever the loaded message brought along is removed, so the row alone decides what data the
    // thread has.
    thread->unsubscribe.reset();
    if (hasInfo) {
        MailUnsubscribeInfo info;
        if (!webUrl.isEmpty())
            info.webUrl = webUrl;
        if (!mailto.isEmpty())
            info.mailtoUrl = mailto;
        thread->unsubscribe = info;
    }
    // The launcher may have been used before, so the checks below count the difference.
    const int launchesBefore = int(rig.launcher->opened.size());

    const QString failed = failureOf<UnsubscribeException>(
        [&] { waitTask(rig.ops().performUnsubscribe(thread, MailUnsubscribeMethod(method))); });
    if (failure == QStringLiteral("*"))
        QVERIFY(failed != QStringLiteral("(no failure)"));
    else
        QCOMPARE(failed, failure.isEmpty() ? QStringLiteral("(no failure)") : failure);

    // A launch is expected only for the web method with an https address. The row's browserOpens
    // value plays no part, because a failed launch is still an attempt.
    const bool opens = method == int(MailUnsubscribeMethod::webPage) && !webUrl.isEmpty()
                       && webUrl.startsWith(QStringLiteral("https:"));
    QCOMPARE(rig.launcher->opened.size(), launchesBefore + (opens ? 1 : 0));
    if (opens)
        QCOMPARE(rig.launcher->opened.last(), QUrl(webUrl));
    // Bob holds the thread but is not active, so the mail must leave with his token.
    if (method == int(MailUnsubscribeMethod::email) && failure.isEmpty())
        QCOMPARE(callersOf(rig, QStringLiteral("gmail.users.messages.send")), QStringList{bob});
    // Blocking also archives the thread that it was started from.
    if (method == int(MailUnsubscribeMethod::blockSender))
        QVERIFY(thread->archived);
}

void TstMailOperations::withoutController_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("failure");
    const QString none = QStringLiteral("(no failure)");
    // These operations promise a result to the user, so without an account they fail with a clear
    // message.
    for (const char* op : {"sendMessage", "scheduleSend", "sendReply", "downloadAttachment", "shareAttachment",
                           "performUnsubscribe"})
        QTest::newRow(op) << QString::fromLatin1(op) << noAccount;
    // These have nothing to do without an account and end quietly: the contact list is empty, the
    // filter count is 0 and the others just return.
    for (const char* op : {"scheduleReminder", "cancelReminder", "loadContacts", "createFilter", "prefetchThread",
                           "prerenderThread"})
        QTest::newRow(op) << QString::fromLatin1(op) << none;
}

void TstMailOperations::withoutController()
{
    QFETCH(QString, operation);
    QFETCH(QString, failure);
    ShellRig rig;
    rig.start();
    QTRY_VERIFY(rig.connect());
    // The premise of the test: with no sessions added, the shell is connected but has no
    // controller.
    QVERIFY(!rig.state().controller());
    auto sendLater = std::make_shared<FakeSendLater>();
    auto reminders = std::make_shared<FakeReminders>();
    // The schedulers are installed so that a failure cannot come from their absence, and so that
    // their logs can show that nothing was passed on.
    rig.state().installScheduledSends(nullptr, sendLater);
    rig.state().installReminders(nullptr, reminders);
    rig.state().setThreadPrerenderer(std::make_shared<StandInPrerenderer>());
    MailOperations& ops = rig.state().operations();
    auto thread = std::make_shared<MailThread>(QStringLiteral("t1"), QStringLiteral("Cara"),
                                               QStringLiteral("cara@example.com"), QStringLiteral("Hi"),
                                               QString(), QString(), QStringLiteral("8:00 AM"),
                                               QList<MailMessagePtr>{htmlMessage(QStringLiteral("m1"), true)});
    MailAttachment attachment;
    attachment.filename = QStringLiteral("a.txt");
    // The content is carried by the attachment itself, so a download would not be needed and the
    // missing account is the only obstacle.
    attachment.embeddedData = QStringLiteral("aGk");
    ComposeDraft draft;
    draft.subject = QStringLiteral("Hi");

    // One branch runs for each row. The branches with a return value also check that it is empty
    // or zero.
    const QString failed = failureOf<GmailServiceException>([&] {
        if (operation == QLatin1String("sendMessage"))
            waitTask(ops.sendMessage(draft));
        else if (operation == QLatin1String("scheduleSend"))
            waitTask(ops.scheduleSend(draft, rig.clock.now().addSecs(60)));
        else if (operation == QLatin1String("sendReply"))
            waitTask(ops.sendReply(thread, QStringLiteral("Yes"), std::nullopt));
        else if (operation == QLatin1String("downloadAttachment"))
            waitTask(ops.downloadAttachment(attachment));
        else if (operation == QLatin1String("shareAttachment"))
            waitTask(ops.shareAttachment(attachment));
        else if (operation == QLatin1String("performUnsubscribe"))
            waitTask(ops.performUnsubscribe(thread, MailUnsubscribeMethod::blockSender));
        else if (operation == QLatin1String("scheduleReminder"))
            waitTask(ops.scheduleReminder(thread, rig.clock.now().addSecs(60)));
        else if (operation == QLatin1String("cancelReminder"))
            waitTask(ops.cancelReminder(thread));
        else if (operation == QLatin1String("loadContacts"))
            QVERIFY(waitTask(ops.loadContacts()).isEmpty());
        else if (operation == QLatin1String("createFilter"))
            QCOMPARE(waitTask(ops.createFilter(thread, MailFilter{}, true)), 0);
        else if (operation == QLatin1String("prefetchThread"))
            waitTask(ops.prefetchThread(thread));
        else if (operation == QLatin1String("prerenderThread"))
            waitTask(ops.prerenderThread(thread));
    });
    QCOMPARE(failed, failure);
    // Nothing reached a service.
    QVERIFY(sendLater->scheduled.isEmpty());
    QVERIFY(reminders->calls.isEmpty());
    QVERIFY(rig.shareTarget->shared.isEmpty());
    // The whole log is empty, so the start of the shell without sessions sends no request either.
    QVERIFY(rig.server->requestLog().isEmpty());
}

void TstMailOperations::schedulingSeams()
{
    ReadyRig rig;
    QVERIFY(rig.ready());
    MailOperations& ops = rig.ops();
    const MailThreadPtr thread = threadById(rig.state(), rig.bobThread);
    ComposeDraft draft;
    draft.subject = QStringLiteral("Later");
    // The draft names the account that is not active, so the recorded entry shows where the
    // account was taken from.
    draft.accountId = bob;
    const Timestamp due = rig.clock.now().addSecs(3600);

    // Not installed yet: a clear failure, never a pretended success.
    QCOMPARE(failureOf<AppException>([&] { waitTask(ops.scheduleSend(draft, due)); }),
             QStringLiteral("Sending later is not available."));
    QCOMPARE(failureOf<AppException>([&] { waitTask(ops.scheduleReminder(thread, due)); }),
             QStringLiteral("Follow-up reminders are not available."));
    QCOMPARE(failureOf<AppException>([&] { waitTask(ops.cancelReminder(thread)); }),
             QStringLiteral("Follow-up reminders are not available."));

    // Each scheduler gets its own delivery object, so the counters for sending later and for
    // reminders cannot mix.
    auto sendDelivery = std::make_shared<FakeDelivery>();
    auto sendLater = std::make_shared<FakeSendLater>();
    auto reminderDelivery = std::make_shared<FakeDelivery>();
    auto reminders = std::make_shared<FakeReminders>();
    rig.state().installScheduledSends(sendDelivery, sendLater);
    rig.state().installReminders(reminderDelivery, reminders);

    // Scheduled from the draft's account; a delivery run starts and the wake-up is armed again.
    waitTask(ops.scheduleSend(draft, due));
    QCOMPARE(sendLater->scheduled, QStringList{bob + QStringLiteral("|Later|") + due.toIso8601()});
    // One run and one question for due times after a single schedule. As these are totals,
    // installing the pair did not add to them.
    QCOMPARE(sendDelivery->runs, 1);
    QCOMPARE(sendDelivery->dueAsks, 1);

    waitTask(ops.scheduleReminder(thread, due));
    waitTask(ops.cancelReminder(thread));
    QCOMPARE(reminders->calls, (QStringList{QStringLiteral("schedule ") + bob + u' ' + rig.bobThread,
                                            QStringLiteral("cancel ") + bob + u' ' + rig.bobThread}));
    // Scheduling and cancelling each ask for the due times once, since both can change the next
    // wake-up. Neither starts a delivery run, unlike a scheduled send.
    QCOMPARE(reminderDelivery->dueAsks, 2);
    QCOMPARE(reminderDelivery->runs, 0);

    // A failed cancel passes on and leaves the wake-up as it was.
    reminders->failCancel = true;
    QCOMPARE(failureOf<GmailServiceException>([&] { waitTask(ops.cancelReminder(thread)); }),
             QStringLiteral("Could not delete the shared reminder."));
    // The count is the same as before the failed cancel, so the failure leaves before the wake-up
    // is armed again.
    QCOMPARE(reminderDelivery->dueAsks, 2);
}

void TstMailOperations::safeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
    // Only the part after the last slash is kept, and its leading dots would go as well.
    QTest::newRow("folder parts") << QStringLiteral("../../.ssh/authorized_keys") << QStringLiteral("authorized_keys");
    // The backslash separates folders too, whatever system the app runs on.
    QTest::newRow("windows parts") << QStringLiteral("C:\\Users\\x\\evil.exe") << QStringLiteral("evil.exe");
    QTest::newRow("leading dots") << QStringLiteral("..bashrc") << QStringLiteral("bashrc");
    // Control characters are dropped and not replaced, so the pieces around them join up.
    QTest::newRow("control characters") << QStringLiteral("in\nvoice\t\u0007.pdf") << QStringLiteral("invoice.pdf");
    QTest::newRow("blanks around") << QStringLiteral("  notes.txt  ") << QStringLiteral("notes.txt");
    // A name with nothing usable left becomes "attachment", as do the next two rows.
    QTest::newRow("empty") << QString() << QStringLiteral("attachment");
    QTest::newRow("only dots") << QStringLiteral("..") << QStringLiteral("attachment");
    QTest::newRow("ends in a slash") << QStringLiteral("folder/") << QStringLiteral("attachment");
    // The limit is 240 characters and the ending survives: 236 letters plus the four characters of
    // ".pdf".
    QTest::newRow("too long") << QString(300, u'a') + QStringLiteral(".pdf") << QString(236, u'a') + QStringLiteral(".pdf");
}

void TstMailOperations::safeFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The leading colons reach the function under test; without them the name would mean this test
    // method.
    QCOMPARE(::safeFileName(name), expected);
}

void TstMailOperations::savingNeverReplacesOrFollowsLinks()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("private"));
    ensurePrivateFolder(folder);
    // Nobody but the owner may list the folder, and others may not enter it.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);

    // A file that cannot be opened gives "(missing)", which differs from an empty file and makes a
    // failed comparison readable.
    auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    };
    QCOMPARE(saveNewFile(folder, QStringLiteral("report.pdf"), "one"), folder + QStringLiteral("/report.pdf"));
    QCOMPARE(saveNewFile(folder, QStringLiteral("report.pdf"), "two"), folder + QStringLiteral("/report (1).pdf"));
    // The folder part is stripped first, so this is a third "report.pdf" and gets the number 2.
    // The file does not land one level up.
    QCOMPARE(saveNewFile(folder, QStringLiteral("../report.pdf"), "three"),
             folder + QStringLiteral("/report (2).pdf"));
    // Earlier files keep their content, so a taken name leads to a new file and never to an
    // overwrite.
    QCOMPARE(read(folder + QStringLiteral("/report.pdf")), QByteArray("one"));
    QCOMPARE(read(folder + QStringLiteral("/report (1).pdf")), QByteArray("two"));

    // A link already there is never followed, even a dangling one.
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    // The link points to a file that does not exist. A plain existence check follows links and
    // would call the name free, and writing to it would then create the target.
    QVERIFY(QFile::link(target, folder + QStringLiteral("/notes.txt")));
    QCOMPARE(saveNewFile(folder, QStringLiteral("notes.txt"), "mail"), folder + QStringLiteral("/notes (1).txt"));
    // The target still does not exist, so nothing was written through the link.
    QVERIFY(!QFile::exists(target));
    QCOMPARE(read(folder + QStringLiteral("/notes (1).txt")), QByteArray("mail"));
    QCOMPARE(QFileInfo(folder + QStringLiteral("/notes (1).txt")).permissions()
                 & (QFile::ReadGroup | QFile::ReadOther),
             0);

    // A folder that is a link is refused.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkpath(elsewhere));
    const QString linked = dir.filePath(QStringLiteral("linked"));
    QVERIFY(QFile::link(elsewhere, linked));
    // The link leads to a real folder and would work as one, so it has to be recognised as a link.
    // Both functions refuse it on their own, since either may be called first.
    QVERIFY(failureOf<AppException>([&] { ensurePrivateFolder(linked); }) != QStringLiteral("(no failure)"));
    QVERIFY(failureOf<AppException>([&] { saveNewFile(linked, QStringLiteral("x.txt"), "x"); })
            != QStringLiteral("(no failure)"));
    QVERIFY(QDir(elsewhere).isEmpty());
}

void TstMailOperations::shareWritesPrivateFile()
{
    ReadyRig rig;
    QVERIFY(rig.ready());
    MailAttachment attachment;
    attachment.messageId = QStringLiteral("m1");
    // The name is cleaned in steps: the folder part goes, then the leading dot and the line break,
    // which leaves "hiddenplan.txt".
    attachment.filename = QStringLiteral("../.hidden\nplan.txt");
    attachment.mimeType = QStringLiteral("text/plain");
    attachment.embeddedData = QStringLiteral("UGxhbiBB");  // "Plan A"

    waitTask(rig.ops().shareAttachment(attachment));
    // Sharing the same attachment twice must give two files, because the first may still be in use
    // by the app that received it.
    waitTask(rig.ops().shareAttachment(attachment));
    const QString folder = rig.paths.temporary + QStringLiteral("/shared");
    QCOMPARE(rig.shareTarget->shared.size(), 2);
    QCOMPARE(rig.shareTarget->shared.at(0).first, folder + QStringLiteral("/hiddenplan.txt"));
    QCOMPARE(rig.shareTarget->shared.at(1).first, folder + QStringLiteral("/hiddenplan (1).txt"));
    QCOMPARE(rig.shareTarget->shared.at(0).second, QStringLiteral("text/plain"));
    QFile written(rig.shareTarget->shared.at(0).first);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("Plan A"));
    struct stat st;
    // Reads the mode from the system to compare all nine permission bits at once: the owner has
    // full access and nobody else has any.
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);

    // The file is saved before the share target is asked, so the third copy already has its number
    // 2 when the failure names it.
    rig.shareTarget->result = false;
    QCOMPARE(failureOf<AppException>([&] { waitTask(rig.ops().shareAttachment(attachment)); }),
             QStringLiteral("Could not share hiddenplan (2).txt."));
}

void TstMailOperations::prefetchUsesHoldingAccount()
{
    ReadyRig rig;
    // A two-part message: the HTML shows a picture by content id, and the second part carries the
    // matching id. The picture is therefore not in the HTML and has to be fetched separately.
    const QByteArray mime =
        "From: Ann <ann@example.com>\r\nTo: bob.me@example.com\r\nSubject: Picture\r\n"
        "Message-ID: <pic@example.com>\r\nDate: Mon, 2 Mar 2026 08:30:00 +0100\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n<p>Look</p><img src=\"cid:logo@x\">\r\n"
        "--b1\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-Disposition: inline; filename=\"logo.png\"\r\n"
        "Content-ID: <logo@x>\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgoAAAANSUhEUg==\r\n--b1--\r\n";
    // Added before the app starts, so the first load brings it in. The server picks the thread id,
    // which is looked up in the next line.
    const QString id = rig.server->gmail().addMessage(bob, mime);
    const QString threadId = rig.server->gmail().mailbox(bob).message(id)->threadId;
    QVERIFY(rig.ready());
    auto prerenderer = std::make_shared<StandInPrerenderer>();
    rig.state().setThreadPrerenderer(prerenderer);
    QTRY_VERIFY_WITH_TIMEOUT(threadById(rig.state(), threadId), 10000);
    const MailThreadPtr thread = waitTask(rig.state().gmail().loadFullThread(bob, threadById(rig.state(), threadId)));
    // Without an HTML body the prerenderer would have no page, and the expected log could not come
    // about.
    QVERIFY(thread->messages.last()->htmlBody());

    // Rendered first without the picture, then again with it once the prefetch stored it.
    waitTask(rig.ops().prerenderThread(thread));
    QCOMPARE(prerenderer->rendered, (QStringList{bob + u' ' + id + QStringLiteral(" 0"),
                                                 bob + u' ' + id + QStringLiteral(" 1")}));
    // One download for both passes, made with the token of the account that holds the thread.
    QCOMPARE(callersOf(rig, QStringLiteral("gmail.users.messages.attachments.get")), QStringList{bob});
    // Looks in the same cache that the inbox is given, so the picture is shown to be where the
    // inbox will search for it.
    const std::optional<EmailPrefetchData> entry =
        rig.state().inboxInputs().emailPrefetch->lookup(bob, threadId, *thread->messages.last());
    QVERIFY(entry && !entry->isEmpty());
}

void TstMailOperations::prerenderOrder_data()
{
    QTest::addColumn<QList<bool>>("html");
    QTest::addColumn<QStringList>("rendered");
    const QString a = ann + u' ';
    // Only the three newest messages are rendered, and the whole group is done once before the
    // prefetch and once after it. The two oldest, m1 and m2, do not appear.
    QTest::newRow("five HTML messages") << QList<bool>{true, true, true, true, true}
                                        << QStringList{a + "m5 0", a + "m4 0", a + "m3 0",
                                                       a + "m5 0", a + "m4 0", a + "m3 0"};
    // Messages without HTML take no place in the order, so m3 and m1 are the pages here.
    QTest::newRow("some without HTML") << QList<bool>{true, false, true, false}
                                       << QStringList{a + "m3 0", a + "m1 0", a + "m3 0", a + "m1 0"};
    QTest::newRow("no HTML at all") << QList<bool>{false, false} << QStringList{};
}

void TstMailOperations::prerenderOrder()
{
    QFETCH(QList<bool>, html);
    QFETCH(QStringList, rendered);
    ReadyRig rig;
    QVERIFY(rig.ready());
    auto prerenderer = std::make_shared<StandInPrerenderer>();
    rig.state().setThreadPrerenderer(prerenderer);
    QList<MailMessagePtr> messages;
    for (int i = 0; i < html.size(); ++i)
        messages.append(htmlMessage(QStringLiteral("m%1").arg(i + 1), html.at(i)));
    // Ann's thread, in full with the messages this row gives.
    const MailThreadPtr thread = threadById(rig.state(), rig.annThread);
    thread->messages = messages;
    // Marks the thread as complete, so that no full read replaces the messages of this row.
    thread->partial = false;
    waitTask(rig.ops().prerenderThread(thread));
    QCOMPARE(prerenderer->rendered, rendered);
}

namespace {

// A full read that ends one second later on `clock`; a thread named "bad" fails.
QCoro::Task<MailThreadPtr> readLater(Clock& clock, MailThreadPtr thread)
{
    // The thread is passed by value and so stays alive across the wait. The clock is a reference
    // and has to outlive the coroutine.
    auto wait = clock.delay(std::chrono::seconds(1));
    co_await wait;
    // The failure comes after the wait, like a request that was sent and then refused.
    if (thread->id == QStringLiteral("bad"))
        throw GmailServiceException(QStringLiteral("gone"));
    thread->partial = false;
    co_return thread;
}

}  // namespace

void TstMailOperations::fillWindowKeepsTheNewestWishes()
{
    ManualClock clock;
    QStringList read;
    QStringList then;
    ThreadFillWindow window([&](MailThreadPtr thread) {
        // Logged when a read starts, while `then` is filled when one has ended, so the two lists
        // show both orders separately.
        read.append(thread->id);
        return readLater(clock, thread);
    });
    // Makes a new object for each wish, even for a repeated id, so joining has to go by the thread
    // id and not by the pointer.
    const auto wish = [&](const QString& id) {
        auto thread = std::make_shared<MailThread>(id, QString(), QString(), id, QString(), QString(), QString());
        thread->partial = true;
        window.want(thread, [&then](MailThreadPtr filled) { then.append(filled->id); });
    };
    // t1 is read at once; of the five waiting behind it only the newest
    // three stay, and a wish for a waiting thread joins it.
    for (const char* id : {"t1", "t2", "bad", "t3", "t4", "t5"})
        wish(QString::fromLatin1(id));
    // Before this, t3, t4 and t5 are waiting, as t2 and bad were pushed out. The repeated wish
    // moves t4 to the end, giving t3, t5, t4, and adds a second callback.
    wish(QStringLiteral("t4"));
    // The read of t1 is still running, so this wish waits for its result and starts no new one.
    wish(QStringLiteral("t1"));
    QCOMPARE(read, QStringList{QStringLiteral("t1")});
    QCOMPARE(window.waiting(), ThreadFillWindow::kWaiting);
    // Each second ends one read and starts the next: the count goes 2, 3, 4 and stays at 4, as the
    // last step only finishes t4. The poll is needed because the next read starts from the event
    // loop.
    for (int i = 0; i < 4; ++i) {
        clock.advance(std::chrono::seconds(1));
        QTRY_COMPARE(read.size(), std::min(i + 2, 4));
    }
    QCOMPARE(read, (QStringList{QStringLiteral("t1"), QStringLiteral("t3"), QStringLiteral("t5"),
                                QStringLiteral("t4")}));
    // Six callbacks for four reads: t1 and t4 were wished for twice. The dropped threads t2 and
    // bad get neither a read nor a callback.
    QCOMPARE(then, (QStringList{QStringLiteral("t1"), QStringLiteral("t1"), QStringLiteral("t3"),
                                QStringLiteral("t5"), QStringLiteral("t4"), QStringLiteral("t4")}));
    QVERIFY(!window.reading());

    // A failed read runs nothing after it; the next wish is read again.
    wish(QStringLiteral("bad"));
    clock.advance(std::chrono::seconds(1));
    QTRY_VERIFY(!window.reading());
    // Still six, so the callback of the failed thread was not run.
    QCOMPARE(then.size(), 6);
    wish(QStringLiteral("t6"));
    clock.advance(std::chrono::seconds(1));
    // The window must be free again after a failure, or this wish would wait for ever.
    QTRY_COMPARE(then.last(), QStringLiteral("t6"));
}

// A thread shown from its headers has no bodies to warm: it is read in full
// first (once, for the prefetch and the prerender together), then prerendered.
void TstMailOperations::headersOnlyThreadIsReadBeforeItIsPrerendered()
{
    ReadyRig rig;
    QVERIFY(rig.ready());
    auto prerenderer = std::make_shared<StandInPrerenderer>();
    rig.state().setThreadPrerenderer(prerenderer);
    // After the start's full reload, the shown copy as a page read from headers has it.
    QTRY_VERIFY_WITH_TIMEOUT(threadById(rig.state(), rig.annThread) && !threadById(rig.state(), rig.annThread)->partial,
                             10000);
    // Fetched after the reload has ended, because an earlier pointer might no longer be the copy
    // that the app shows.
    const MailThreadPtr thread = threadById(rig.state(), rig.annThread);
    thread->partial = true;
    thread->messages.clear();
    // Counts only full reads of this one thread. Reads of headers use the same path with another
    // format and must not be counted.
    const auto fullReads = [&] {
        int n = 0;
        for (const FakeLogEntry& entry : rig.server->requestLog())
            n += entry.request.path.endsWith(QStringLiteral("/threads/") + thread->id)
                 && entry.request.queryValue(QStringLiteral("format")) == QStringLiteral("full");
        return n;
    };
    const int before = fullReads();
    const InboxScreenInputs in = rig.state().inboxInputs();
    // Both calls are made without waiting in between, so the second finds the first one's read
    // under way and has to join it.
    in.prefetchThread(thread);
    in.prerenderThread(thread);
    // The flag is watched on the same object, so the read has to fill the shown thread in place.
    QTRY_VERIFY_WITH_TIMEOUT(!thread->partial, 10000);
    // The window must be idle before the count, or a second read still to come would be missed.
    QTRY_VERIFY(!rig.state().fillWindow().reading());
    QCOMPARE(fullReads(), before + 1);
    QVERIFY(!thread->messages.isEmpty());
}

// Starts a full widget application, which the banner clicks and the window layout need.
QTEST_MAIN(TstMailOperations)
#include "tst_mail_operations.moc"
