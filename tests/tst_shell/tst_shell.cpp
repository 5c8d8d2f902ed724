#include "shell_rig.h"

#include "compose/compose_sheet.h"

#include "debug_lines.h"
#include "google/loopback_oauth_flow.h"

#include "fake_gmail.h"
#include "fake_file_ops.h"
#include "fake_gmail_write.h"
#include "google/gmail_service.h"
#include "inbox/beside_rail_page.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_rail.h"
#include "inbox/desktop_search_field.h"
#include "inbox/pending_updates_pill.h"
#include "mail/mail_change_watcher.h"
#include "mail/mail_sync_engine.h"
#include "platform/network_image_cache.h"
#include "reader/thread_screen.h"
#include "shell/google_sign_in_button.h"
#include "shell/notice_banner.h"
#include "shell/thread_fill_window.h"
#include "shell/wake_up_delay.h"
#include "storage/triage_store.h"
#include "theme/mail_palette.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"
#include "widgets/snack_bar.h"
#include "widgets/toast_host.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include "triage/triage_screen.h"
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cerrno>

Q_DECLARE_METATYPE(FakeFault)

using namespace std::chrono_literals;

namespace {

const QString ann = QStringLiteral("ann.me@example.com");
const QString bob = QStringLiteral("bob.me@example.com");
const QString unreachable = QStringLiteral("Couldn't reach Google. Check your connection and try again.");

QStringList storedSessionEmails(const MemorySecureStore& store)
{
    QStringList emails;
    const QJsonArray list =
        QJsonDocument::fromJson(store.values.value(GoogleOAuthService::kSessionsKey).toUtf8()).array();
    for (const QJsonValue& v : list)
        emails << v.toObject().value(QStringLiteral("email")).toString();
    return emails;
}

// Ends `task` and raises the flag.
QCoro::Task<> flagWhenDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await task;
    *done = true;
}

// How a test moves the manual clock while it waits: not at all, while
// nothing is on the wire (back-offs), or all the time (time-outs).
enum class MoveClock { never, whenIdle, always };

// Runs the event loop until `until` holds, moving the manual clock on past
// time-outs and back-offs as asked.
bool waitMovingClock(ShellRig& rig, MoveClock move, const std::function<bool()>& until)
{
    QDeadlineTimer deadline(30000);
    while (!until() && !deadline.hasExpired()) {
        if (move == MoveClock::always || (move == MoveClock::whenIdle && rig.http->inFlight == 0))
            rig.clock.advance(61s);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return until();
}

// One background reload of what the inbox shows, run to its end.
void reloadInBackground(ShellRig& rig, MoveClock move)
{
    auto done = std::make_shared<bool>(false);
    auto run = flagWhenDone(rig.state().syncActiveAccountInBackground(), done);
    QVERIFY(waitMovingClock(rig, move, [done] { return *done; }));
    waitTask(std::move(run));
}

// "Mail 0" … "Mail <count - 1>" in ann's Inbox, a minute apart; gives their
// thread ids, oldest first.
QStringList receiveNumbered(ShellRig& rig, int count)
{
    QStringList threadIds;
    for (int i = 0; i < count; ++i) {
        const QString text = QStringLiteral("From: Cara <cara@example.com>\r\nTo: ") + ann
                             + QStringLiteral("\r\nSubject: Mail %1\r\nMessage-ID: <page.%1@example.com>\r\n"
                                              "Date: Mon, 2 Mar 2026 %2:%3:00 +0100\r\n"
                                              "Content-Type: text/plain; charset=UTF-8\r\n\r\nHello\r\n")
                                   .arg(i)
                                   .arg(8 + i / 60, 2, 10, QLatin1Char('0'))
                                   .arg(i % 60, 2, 10, QLatin1Char('0'));
        const QString id = rig.server->gmail().addMessage(ann, text.toUtf8(), FakeGmail::NewMessage{});
        threadIds.append(rig.server->gmail().mailbox(ann).message(id)->threadId);
    }
    return threadIds;
}

// ann's cached Inbox: the newest of `threadIds` under these subjects, with
// the token of the page after them.
MailAccount cachedNewest(const QStringList& threadIds, const QStringList& subjects)
{
    MailAccount cached = ShellRig::cachedAccount(ann, subjects);
    for (int n = 0; n < cached.threads.size(); ++n)
        cached.threads[n]->id = threadIds.at(threadIds.size() - 1 - n);
    cached.nextPageToken = QString::number(subjects.size());
    return cached;
}

QStringList mailSubjects(int from, int to)
{
    QStringList subjects;
    for (int i = from; i >= to; --i)
        subjects.append(QStringLiteral("Mail %1").arg(i));
    return subjects;
}

QJsonObject readJson(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

Q_DECLARE_METATYPE(MoveClock)

class TstShell : public QObject
{
    Q_OBJECT

private slots:
    void wakeUpDelay_data();
    void wakeUpDelay();

    void cachedMailboxShowsBeforeAnyAnswer();
    void unsavableOutboxIsToldWhileItLasts();
    void unreadableOutboxIsToldAsALocalProblem();
    void noCacheSyncsEachSessionThenShowsInbox();
    void noSessionShowsConnectScreen();
    void missingKeyringToldOnceOnConnectScreen();
    void unconfiguredBuildSaysHowToConfigureIt();
    void unconfiguredBuildWithoutKeyringSaysBoth();
    void cachedAccountsWithoutSessionLeave_data();
    void cachedAccountsWithoutSessionLeave();
    void cacheWriteWaitsForQuietController();
    void signInAddsAndShowsAccount();
    void composerSendsFromTheShownAccount();
    void cancelledSignInReturns_data();
    void cancelledSignInReturns();
    void failedSignInOverInboxShowsToast();
    void brokenServerKeepsMailbox_data();
    void brokenServerKeepsMailbox();
    void paletteChangeRebuildsPhaseScreen();
    void failedFirstLoadListsFailures_data();
    void failedFirstLoadListsFailures();
    void folderSwitchAndPaging();
    void bigCachedFolderShowsItsFirstRowsFirst();
    void pagingWhileStartupReloadRuns();
    void pageOutWhileReloadReplacesList();
    void userPagesGoBeforeBackgroundReads();
    void pagesShowFromHeadersAndReadInFullOnlyNearTheCursor_data();
    void pagesShowFromHeadersAndReadInFullOnlyNearTheCursor();
    void holdingEndReadsAheadOnlyWhereItStops();
    void inboxKeysReachGmail();
    void readerKeysReachGmail();
    void labelsAndFiltersReachGmail();
    void filterOnSubjectActsOnMatchingMail();
    void triageOpensFromTheInbox();
    void removingAccountsDeletesTheirData();
    void lifecycleSlowsWatcherAndCatchesUp();
    void refusedChangeIsUndoneAndTold();
    void failingSendIsToldOnScreen();
    void unreadCountReachesHost();
    void windowLifecycleFollowsVisibility();
    void connectScreenParts_data();
    void connectScreenParts();
    void screensRenderInBothPalettes();
    void newMailPillCountsOnlyNewMail();
    void startupReloadKeepsTheFolderChosenMeanwhile();
};

// ------------------------------------------------------------------ wake-up

void TstShell::wakeUpDelay_data()
{
    QTest::addColumn<QList<qint64>>("dueInSeconds");
    QTest::addColumn<qint64>("expectedMs");
    QTest::addColumn<qint64>("lastRunSecondsAgo");  // -1: no run yet
    QTest::newRow("nothing pending") << QList<qint64>{} << qint64(300000) << qint64(-1);
    QTest::newRow("due in 90 s") << QList<qint64>{90} << qint64(90000) << qint64(-1);
    QTest::newRow("due in 2 h") << QList<qint64>{7200} << qint64(300000) << qint64(-1);
    QTest::newRow("failed in the last run") << QList<qint64>{-30} << qint64(300000) << qint64(1);
    QTest::newRow("a failed one does not delay the next") << QList<qint64>{-30, 90, 200} << qint64(90000) << qint64(1);
    QTest::newRow("earliest wins in any order") << QList<qint64>{200, 40, 7200} << qint64(40000) << qint64(-1);
    QTest::newRow("due right now") << QList<qint64>{0, 90} << qint64(0) << qint64(-1);
    QTest::newRow("exactly 300 s") << QList<qint64>{300} << qint64(300000) << qint64(-1);
    // Fell due while the last run was going: never tried, so due at once
    // rather than after the 300 s retry.
    QTest::newRow("due after the last run started") << QList<qint64>{-2, 90} << qint64(0) << qint64(5);
    QTest::newRow("overdue with no run yet") << QList<qint64>{-30} << qint64(0) << qint64(-1);
}

void TstShell::wakeUpDelay()
{
    QFETCH(QList<qint64>, dueInSeconds);
    QFETCH(qint64, expectedMs);
    QFETCH(qint64, lastRunSecondsAgo);
    const Timestamp now = Timestamp::local(2026, 3, 2, 9, 0);
    QList<Timestamp> due;
    for (qint64 s : dueInSeconds)
        due.append(now.addSecs(s));
    std::optional<Timestamp> lastRun;
    if (lastRunSecondsAgo >= 0)
        lastRun = now.addSecs(-lastRunSecondsAgo);
    QCOMPARE(qint64(nextWakeUpDelay(due, now, lastRun).count()), expectedMs);
}

// ------------------------------------------------------------------ restore

void TstShell::cachedMailboxShowsBeforeAnyAnswer()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Fresh from Gmail"));
    rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Cached hello")})});
    // Gmail answers late: the cached mailbox must not wait for it.
    rig.server->failNext(QStringLiteral("gmail.users.labels.list"), FakeFault::slow(1500ms), 4);
    rig.server->failNext(QStringLiteral("gmail.users.threads.list"), FakeFault::slow(1500ms), 4);

    rig.start();
    QTRY_VERIFY(rig.inbox());
    QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Cached hello")});
    QCOMPARE(rig.server->requestCount(QStringLiteral("gmail.users.threads.get")), 0);
    QCOMPARE(rig.state().phase(), AppPhase::ready);
    // The inbox gets the picture prefetch cache the root state owns.
    QVERIFY(rig.inbox()->inputs().emailPrefetch);
    QVERIFY(networkImages());

    // The background reload lands later; the inbox takes it in between frames.
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(), QStringList{QStringLiteral("Fresh from Gmail")}, 10000);
    QVERIFY(!rig.state().controller()->hasPendingUpdates());
}

void TstShell::noCacheSyncsEachSessionThenShowsInbox()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.addSession(bob, QStringLiteral("Bob"));
    rig.receive(ann, QStringLiteral("For Ann"));
    rig.receive(bob, QStringLiteral("For Bob"), true, 5);
    rig.server->failNext(QStringLiteral("gmail.users.threads.list"), FakeFault::slow(600ms), 2);

    rig.start();
    QStringList statuses;
    QTRY_VERIFY(rig.loading());
    QDeadlineTimer deadline(10000);
    while (!rig.inbox() && !deadline.hasExpired()) {
        if (LoadingMailScreen* loading = rig.loading(); loading && !statuses.contains(loading->status()))
            statuses.append(loading->status());
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QVERIFY(rig.inbox());
    QVERIFY2(statuses.contains(QStringLiteral("Syncing ") + ann + QStringLiteral("…")), qPrintable(statuses.join(u'|')));
    QVERIFY2(statuses.contains(QStringLiteral("Syncing ") + bob + QStringLiteral("…")), qPrintable(statuses.join(u'|')));
    QCOMPARE(rig.state().controller()->accounts().size(), 2);
    QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("For Ann")});
    QVERIFY(!rig.state().error());
    // The cache now holds both accounts.
    QTRY_COMPARE(waitTask(rig.store()->loadAccounts()).size(), 2);
}

void TstShell::noSessionShowsConnectScreen()
{
    ShellRig rig;
    rig.start();
    QTRY_VERIFY(rig.connect());
    QVERIFY(!rig.connect()->errorLabel());
    QVERIFY(!rig.connect()->retryButton());
    QCOMPARE(rig.connect()->signInButton()->accessibleName(), QStringLiteral("Sign in with Google"));
    QVERIFY(rig.server->requestLog().isEmpty());
}

void TstShell::missingKeyringToldOnceOnConnectScreen()
{
    ShellRig rig;
    rig.sharedDeliveries = true;
    rig.server->addAccount(ann, QStringLiteral("Ann"));
    rig.secrets->failureKind = SecureStoreException::Kind::noService;
    rig.secrets->failReads = rig.secrets->failWrites = rig.secrets->failRemoves = -1;
    const QString told = SecureStoreException::noService().message();
    DebugLines debug;

    rig.start();
    QTRY_VERIFY(rig.connect());
    QVERIFY(rig.connect()->errorLabel());
    QCOMPARE(rig.connect()->errorLabel()->text(), told);
    QVERIFY(rig.connect()->errorLabel()->isVisible());
    QVERIFY(!rig.connect()->retryButton());
    QVERIFY(rig.connect()->signInButton()->isEnabled());

    // Send Later and reminders still wake up on resume and on their timer;
    // none of them repeats the keyring's failure.
    const auto readsOf = [&rig](const QString& key) { return rig.secrets->calls.count(QStringLiteral("read:") + key); };
    rig.lifecycle->set(AppLifecycleState::hidden);
    rig.lifecycle->set(AppLifecycleState::resumed);
    QTRY_VERIFY(readsOf(QStringLiteral("mirl_mail_reminders_v1")) >= 2);
    QTRY_VERIFY(readsOf(QStringLiteral("vesk_mail_scheduled_sends_v1")) >= 1);
    drainEvents();
    const int reminderReads = readsOf(QStringLiteral("mirl_mail_reminders_v1"));
    rig.clock.advance(300s);
    QTRY_VERIFY(readsOf(QStringLiteral("mirl_mail_reminders_v1")) > reminderReads);
    drainEvents();

    // Signing in gets through Google and then meets the same keyring: the
    // screen says so once more, in the same words.
    QTest::mouseClick(rig.connect()->signInButton(), Qt::LeftButton);
    QVERIFY(rig.loading());
    QTRY_VERIFY_WITH_TIMEOUT(rig.connect(), 10000);
    QVERIFY(rig.connect()->errorLabel());
    QCOMPARE(rig.connect()->errorLabel()->text(), told);
    QCOMPARE(rig.launcher->opened.size(), 1);
    drainEvents();
    QCOMPARE(debug.lines, QStringList());
}

void TstShell::unconfiguredBuildSaysHowToConfigureIt()
{
    ShellRig rig;
    BuildSettings::setCurrent(BuildSettings{});
    rig.start();
    QTRY_VERIFY(rig.connect());
    // Said at once; the button cannot start what cannot work.
    QTRY_VERIFY(rig.connect() && rig.connect()->errorLabel());
    QVERIFY(!rig.connect()->signInButton()->isEnabled());
    QTest::mouseClick(rig.connect()->signInButton(), Qt::LeftButton);
    QVERIFY(rig.connect() && rig.connect()->errorLabel());
    // The same steps as the read-me's.
    QCOMPARE(rig.connect()->errorLabel()->text(),
             QStringLiteral("Google sign-in is not configured for this build. Copy "
                            "\"config/google_desktop_oauth.example.json\" to \"config/google_desktop_oauth.json\", "
                            "fill in your OAuth client's id and secret, and build again."));
    QVERIFY(!rig.connect()->retryButton());
    QVERIFY(rig.launcher->opened.isEmpty());
}

void TstShell::unconfiguredBuildWithoutKeyringSaysBoth()
{
    ShellRig rig;
    BuildSettings::setCurrent(BuildSettings{});
    rig.secrets->failureKind = SecureStoreException::Kind::noService;
    rig.secrets->failReads = rig.secrets->failWrites = rig.secrets->failRemoves = -1;
    const QString both = SecureStoreException::noService().message() + QStringLiteral("\n\n")
        + *LoopbackOAuthFlow::notConfiguredProblem(BuildSettings{});
    rig.start();
    QTRY_VERIFY(rig.connect() && rig.connect()->errorLabel());
    QCOMPARE(rig.connect()->errorLabel()->text(), both);
    QVERIFY(!rig.connect()->signInButton()->isEnabled());
    QTest::mouseClick(rig.connect()->signInButton(), Qt::LeftButton);
    QTest::keyClick(rig.connect()->signInButton(), Qt::Key_Space);
    drainEvents();
    QVERIFY(rig.connect());
    QCOMPARE(rig.connect()->errorLabel()->text(), both);
    QVERIFY(rig.launcher->opened.isEmpty());
}

void TstShell::cachedAccountsWithoutSessionLeave_data()
{
    QTest::addColumn<bool>("oneSession");
    QTest::newRow("no session at all") << false;
    QTest::newRow("one account keeps its session") << true;
}

void TstShell::cachedAccountsWithoutSessionLeave()
{
    QFETCH(bool, oneSession);
    ShellRig rig;
    if (oneSession)
        rig.addSession(bob, QStringLiteral("Bob"));
    rig.server->failNext(QStringLiteral("gmail.users.labels.list"), FakeFault::neverAnswer(), -1);
    rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Ann's mail")}),
               ShellRig::cachedAccount(bob, {QStringLiteral("Bob's mail")})});
    rig.start();
    if (!oneSession) {
        // The inbox shows briefly, then the connect screen without an error.
        QTRY_VERIFY(rig.connect());
        QVERIFY(!rig.connect()->errorLabel());
        QVERIFY(!rig.state().controller());
        return;
    }
    QTRY_VERIFY(rig.inbox());
    QTRY_COMPARE(rig.state().controller()->accounts().size(), 1);
    QCOMPARE(rig.state().controller()->accounts().first().email, bob);
    QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Bob's mail")});
}

void TstShell::cacheWriteWaitsForQuietController()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.server->failNext(QStringLiteral("gmail.users.labels.list"), FakeFault::neverAnswer(), -1);
    rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")})});
    rig.start();
    QTRY_VERIFY(rig.inbox());
    drainEvents();
    MailController* controller = rig.state().controller();
    auto unreadInCache = [&] {
        const std::optional<MailAccount> cached = waitTask(rig.store()->loadAccount(ann, QStringLiteral("INBOX")));
        int n = 0;
        for (const MailThreadPtr& t : cached->threads)
            n += t->unread;
        return n;
    };
    QCOMPARE(unreadInCache(), 3);
    for (int i = 0; i < 3; ++i) {
        controller->markRead(controller->accounts().first().threads.at(i));
        rig.clock.advance(1000ms);
        drainEvents();
    }
    // Each change restarts the 1200 ms wait.
    QVERIFY(rig.state().accountCachePending());
    QCOMPARE(unreadInCache(), 3);
    rig.clock.advance(200ms);
    QVERIFY(!rig.state().accountCachePending());
    QTRY_COMPARE(unreadInCache(), 0);
}

// ------------------------------------------------------------------ sign-in

void TstShell::signInAddsAndShowsAccount()
{
    ShellRig rig;
    rig.server->addAccount(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Welcome aboard"));
    rig.start();
    QTRY_VERIFY(rig.connect());

    QTest::mouseClick(rig.connect()->signInButton(), Qt::LeftButton);
    QVERIFY(rig.loading());
    QCOMPARE(rig.loading()->status(), QStringLiteral("Waiting for Google…"));

    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QCOMPARE(rig.launcher->opened.size(), 1);
    QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Welcome aboard")});
    QCOMPARE(storedSessionEmails(*rig.secrets), QStringList{ann});
    QCOMPARE(rig.state().controller()->activeAccount().email, ann);
}

void TstShell::composerSendsFromTheShownAccount()
{
    // Two accounts, the unified inbox off: a new message goes from the account on screen, with no sender menu.
    ShellRig rig;
    const QString bea = QStringLiteral("bea@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.addSession(bea, QStringLiteral("Bea"));
    rig.receive(ann, QStringLiteral("Hello Ann"));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QVERIFY(!rig.state().controller()->searchesAll());
    rig.inbox()->threadList()->setFocus();
    QTest::keyClick(rig.inbox()->threadList(), Qt::Key_C);
    ComposeSheet* sheet = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
    QVERIFY(!sheet->findChild<QWidget*>(QStringLiteral("compose-from")));
}

void TstShell::cancelledSignInReturns_data()
{
    QTest::addColumn<bool>("fromInbox");
    QTest::newRow("from the connect screen") << false;
    QTest::newRow("from the inbox") << true;
}

void TstShell::cancelledSignInReturns()
{
    QFETCH(bool, fromInbox);
    ShellRig rig;
    if (fromInbox) {
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Cached hello")})});
        // Gmail holds the same mail, so the background reload the inbox takes in changes nothing shown.
        rig.receive(ann, QStringLiteral("Cached hello"));
    }
    rig.server->addAccount(bob, QStringLiteral("Bob"));
    rig.server->oauth().consent.deny = true;
    rig.start();
    if (fromInbox)
        QTRY_VERIFY(rig.inbox());
    else
        QTRY_VERIFY(rig.connect());
    MailController* before = rig.state().controller();

    auto signIn = rig.state().connectAccount();
    QVERIFY(rig.loading());
    waitTask(std::move(signIn));

    if (fromInbox) {
        QVERIFY(rig.inbox());
        QCOMPARE(rig.state().controller(), before);
        QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Cached hello")});
    } else {
        QVERIFY(rig.connect());
        QVERIFY(!rig.connect()->errorLabel());
    }
    QVERIFY(!rig.state().error());
    QVERIFY(!storedSessionEmails(*rig.secrets).contains(bob));
}

void TstShell::failedSignInOverInboxShowsToast()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Cached hello")})});
    rig.server->addAccount(bob, QStringLiteral("Bob"));
    rig.server->oauth().consent.email = bob;
    rig.server->oauth().consent.issueRefreshToken = false;
    rig.start();
    QTRY_VERIFY(rig.inbox());

    waitTask(rig.state().connectAccount());
    QVERIFY(rig.inbox());
    const QString text = QStringLiteral("Google did not return the credentials needed for background sync. Remove "
                                        "Mirl Mail from your Google account permissions and try again.");
    QCOMPARE(rig.state().error(), std::optional<QString>(text));
    QVERIFY(!rig.state().canRetry());
    QTRY_VERIFY(rig.app->toasts()->currentSnackBar());
    QCOMPARE(rig.app->toasts()->currentSnackBar()->text, text);
}

void TstShell::brokenServerKeepsMailbox_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<FakeFault>("fault");
    QTest::addColumn<MoveClock>("move");
    QTest::addColumn<QString>("shown");  // how the toast begins

    const QString list = QStringLiteral("gmail.users.threads.list");
    const QString unreadableList = QStringLiteral("Gmail sent a thread list that could not be read.");
    const QString notJson = QStringLiteral("Gmail sent a reply that is not JSON");
    // Without "threads" alone the page is Gmail's empty page (its size is only an estimate).
    QTest::newRow("list fields left out")
        << list << FakeFault::withoutFields({QStringLiteral("threads"), QStringLiteral("resultSizeEstimate")})
        << MoveClock::never << unreadableList;
    QTest::newRow("numbers as text") << list << FakeFault::numbersAsText() << MoveClock::never << unreadableList;
    // Not Google's answer: read again after the back-off, then given up.
    QTest::newRow("html page") << list << FakeFault::htmlPage() << MoveClock::whenIdle << notJson;
    QTest::newRow("truncated body") << list << FakeFault::truncatedBody() << MoveClock::never << notJson;
    QTest::newRow("reset mid-body") << list << FakeFault::dropConnection() << MoveClock::never << unreachable;
    QTest::newRow("50 MB answer") << list << FakeFault::oversized(50 * 1024 * 1024) << MoveClock::never
                                  << QStringLiteral("Google sent an answer too large to read.");
    QTest::newRow("50 MB until closed") << list << FakeFault::oversized(50 * 1024 * 1024, false) << MoveClock::never
                                        << QStringLiteral("Google sent an answer too large to read.");
    QTest::newRow("drip") << list << FakeFault::dripFeed(200ms) << MoveClock::always << unreachable;
    // Four retries, each after 60 s at most, then the refusal itself.
    QTest::newRow("absurd retry-after") << list << FakeFault::tooManyRequests(QByteArray("1000000000000"))
                                        << MoveClock::whenIdle << QStringLiteral("Could not load Inbox: Too many concurrent requests");
    // Google renews the session and still refuses it for a while: the
    // session works, nobody is told they were signed out.
    QTest::newRow("401 storm") << list << FakeFault::unauthorized() << MoveClock::never
                               << QStringLiteral("Google did not accept the sign-in of ") + ann
                                      + QStringLiteral(" just now. Try again in a moment.");
    QTest::newRow("thread without messages") << QStringLiteral("gmail.users.threads.get")
                                             << FakeFault::withoutFields({QStringLiteral("messages")})
                                             << MoveClock::never << QStringLiteral("Gmail returned an empty thread.");
}

// A server that answers nonsense, too much, too slowly or not at all never
// empties the mailbox: the list and the cache stay, and the user is told
// once per run of failures.
void TstShell::brokenServerKeepsMailbox()
{
    QFETCH(QString, route);
    QFETCH(FakeFault, fault);
    QFETCH(MoveClock, move);
    QFETCH(QString, shown);
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Fresh from Gmail"));
    QStringList cached;
    for (int i = 0; i < 36; ++i)
        cached << QStringLiteral("Cached %1").arg(i);
    rig.cache({ShellRig::cachedAccount(ann, cached)});
    rig.server->failNext(route, fault, -1);

    rig.start();
    QTRY_VERIFY(rig.inbox());
    QSignalSpy toasts(&rig.state(), &MailAppState::toastRequested);
    const auto syncFailures = [&toasts] {
        int n = 0;
        for (const QList<QVariant>& t : toasts)
            n += t.at(0).toString().startsWith(QStringLiteral("Gmail sync failed: ")) ? 1 : 0;
        return n;
    };
    QVERIFY(waitMovingClock(rig, move, [&] { return syncFailures() == 1; }));
    const QString text = toasts.last().at(0).toString();
    QVERIFY2(text.startsWith(QStringLiteral("Gmail sync failed: ") + shown), qPrintable(text));
    // It reaches the screen.
    QTRY_VERIFY(rig.app->toasts()->currentSnackBar());
    QCOMPARE(rig.app->toasts()->currentSnackBar()->text, text);
    QCOMPARE(rig.shownSubjects().size(), 36);
    QCOMPARE(rig.state().controller()->activeAccount().threads.size(), 36);
    drainEvents();
    QCOMPARE(waitTask(rig.store()->loadAccount(ann, QStringLiteral("INBOX")))->threads.size(), 36);

    // Still failing: nothing new is said.
    reloadInBackground(rig, move);
    drainEvents();
    QCOMPARE(syncFailures(), 1);
    QCOMPARE(rig.shownSubjects().size(), 36);

    // A reload that works ends the run; the next failure is said again.
    rig.server->clearFaults(route);
    reloadInBackground(rig, MoveClock::never);
    QTRY_COMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Fresh from Gmail")});
    // New mail, so that a thread is fetched again.
    rig.receive(ann, QStringLiteral("Newer"), true, 9);
    rig.server->failNext(route, fault, -1);
    reloadInBackground(rig, move);
    QTRY_COMPARE(syncFailures(), 2);
    QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Fresh from Gmail")});
    rig.server->clearFaults();
}

void TstShell::paletteChangeRebuildsPhaseScreen()
{
    ShellRig rig;
    rig.start();
    QTRY_VERIFY(rig.connect());
    QWidget* before = rig.app->currentScreen();
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
    QVERIFY(rig.connect());
    QVERIFY(rig.app->currentScreen() != before);
    const QImage picture = rig.app->grab().toImage();
    mailPalette().setValue(mailPaletteById(std::nullopt));
    QCOMPARE(picture.pixelColor(3, picture.height() - 3), QColor(mailPaletteById(QStringLiteral("mirl-light")).background));
}

void TstShell::failedFirstLoadListsFailures_data()
{
    QTest::addColumn<bool>("network");
    QTest::newRow("network failure") << true;
    QTest::newRow("server refusal") << false;
}

void TstShell::failedFirstLoadListsFailures()
{
    QFETCH(bool, network);
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.addSession(bob, QStringLiteral("Bob"));
    rig.receive(ann, QStringLiteral("For Ann"));
    const QString route = QStringLiteral("gmail.users.labels.list");
    rig.server->failNext(route,
                         network ? FakeFault::dropConnection()
                                 : FakeFault::forbidden(QStringLiteral("Gmail API has not been used")),
                         -1);
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.connect(), 10000);
    QVERIFY(rig.connect()->errorLabel());
    const QStringList lines = rig.connect()->errorLabel()->text().split(u'\n');
    QCOMPARE(lines.size(), 2);
    if (network) {
        QCOMPARE(lines, (QStringList{unreachable, unreachable}));
        QVERIFY(rig.connect()->retryButton());
        QCOMPARE(rig.connect()->retryButton()->text(), QStringLiteral("Retry inbox sync"));
    } else {
        QVERIFY2(lines.at(0).contains(QStringLiteral("Gmail API has not been used")), qPrintable(lines.at(0)));
        QVERIFY(!rig.connect()->retryButton());
        return;
    }

    rig.server->clearFaults(route);
    rig.connect()->retryButton()->click();
    QVERIFY(rig.loading());
    QVERIFY(rig.loading()->status() == QStringLiteral("Loading inbox…")
            || rig.loading()->status().startsWith(QStringLiteral("Syncing ")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("For Ann")});
}

// ------------------------------------------------------------------ folders and paging

void TstShell::folderSwitchAndPaging()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    for (int i = 0; i < 27; ++i)
        rig.receive(ann, QStringLiteral("Mail %1").arg(i), true, i);
    // One conversation lives outside the Inbox: only All Mail shows it.
    rig.receiveFiled(ann, QStringLiteral("Filed away"));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 25, 10000);
    QVERIFY(!rig.shownSubjects().contains(QStringLiteral("Filed away")));

    // The next page brings the last two; then there is no further page.
    QVERIFY(waitTask(rig.state().loadMore()) == false);
    QCOMPARE(rig.shownSubjects().size(), 27);

    // All Mail shows the conversation outside the Inbox too.
    MailFolder allMail{GmailService::kAllMailFolderId, QStringLiteral("All Mail"), true};
    waitTask(rig.state().selectFolder(allMail));
    QCOMPARE(rig.state().controller()->activeAccount().selectedFolderId, GmailService::kAllMailFolderId);
    QTRY_VERIFY_WITH_TIMEOUT(rig.shownSubjects().contains(QStringLiteral("Filed away")), 10000);

    // Back in the Inbox, the folder the cache holds shows at once.
    waitTask(rig.state().selectFolder(MailFolder{QStringLiteral("INBOX"), QStringLiteral("Inbox"), true}));
    QCOMPARE(rig.state().controller()->activeAccount().selectedFolderId, QStringLiteral("INBOX"));
    QVERIFY(!rig.shownSubjects().contains(QStringLiteral("Filed away")));
    QVERIFY(!rig.state().error());
}

// Folder switches with background reloads landing around them, and a thread
// archived in All Mail that Gmail goes on listing there: nothing new, no
// pill. Only mail that is new on the server shows as "1 new".
void TstShell::newMailPillCountsOnlyNewMail()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.addSession(bob, QStringLiteral("Bob"));
    for (int i = 0; i < 4; ++i)
        rig.receive(ann, QStringLiteral("Ann %1").arg(i), true, 10 + 2 * i);
    for (int i = 0; i < 3; ++i)
        rig.receive(bob, QStringLiteral("Bob %1").arg(i), true, 11 + 2 * i);
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 4, 10000);
    MailAppState& state = rig.state();
    MailController* controller = state.controller();
    controller->setUnified(true);
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 7, 10000);
    const auto settled = [&] {
        waitTask(state.syncActiveAccountInBackground());
        QTRY_VERIFY(!controller->hasPendingUpdates());
        // The change watcher's own reloads are over too.
        QTRY_VERIFY(rig.http->inFlight == 0 && state.gmail().client().waiting() == 0);
        drainEvents();
    };
    const auto noPill = [&] {
        return rig.inbox()->newAbove() == 0 && !rig.inbox()->pill()->isVisible();
    };
    settled();
    QVERIFY(noPill());

    const MailFolder allMail{GmailService::kAllMailFolderId, QStringLiteral("All Mail"), true};
    const MailFolder inbox{QStringLiteral("INBOX"), QStringLiteral("Inbox"), true};
    for (int round = 0; round < 2; ++round) {
        waitTask(state.selectFolder(allMail));
        QTRY_COMPARE(rig.shownSubjects().size(), 7);
        settled();
        QVERIFY2(noPill(), "All Mail");
        waitTask(state.selectFolder(inbox));
        QTRY_COMPARE(rig.shownSubjects().size(), 7);
        settled();
        QVERIFY2(noPill(), "Inbox");
    }

    // Archived in All Mail: it leaves the list here, and Gmail goes on
    // listing it there once the change has settled.
    waitTask(state.selectFolder(allMail));
    QTRY_COMPARE(rig.shownSubjects().size(), 7);
    settled();
    const MailThreadPtr top = controller->visibleThreads().first();
    QCOMPARE(top->subject, QStringLiteral("Ann 3"));
    controller->archive(top);
    QCOMPARE(rig.shownSubjects().size(), 6);
    const auto inInbox = [&] {
        FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
        for (const QString& id : box.thread(top->id)->messageIds) {
            if (box.message(id)->labelIds.contains(QStringLiteral("INBOX")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(!inInbox(), 10000);
    QTRY_VERIFY(state.sync().queue().isEmpty());
    rig.clock.advance(MailSyncEngine::kSettledWindow + 1s);
    settled();
    QCOMPARE(rig.shownSubjects().first(), QStringLiteral("Ann 3"));
    QVERIFY2(noPill(), "the archived thread back in All Mail");

    // Real new mail on top, filed past the Inbox as it arrives.
    rig.receiveFiled(ann, QStringLiteral("Really new"), 59, {QStringLiteral("UNREAD")});
    settled();
    QCOMPARE(rig.inbox()->newAbove(), 1);
    QVERIFY(rig.inbox()->pill()->isVisible());
    QCOMPARE(rig.inbox()->pill()->text(), QStringLiteral("1 new"));
    QCOMPARE(rig.shownSubjects().first(), QStringLiteral("Really new"));

    // The count is of All Mail's rows: another folder does not show it.
    waitTask(state.selectFolder(inbox));
    QTRY_COMPARE(rig.shownSubjects().size(), 7);
    settled();
    QVERIFY2(noPill(), "the Inbox after All Mail's new mail");
    QVERIFY(!state.error());
}

// The start-up reload of the cached Inbox lands after the user opened All
// Mail: All Mail stays on screen.
void TstShell::startupReloadKeepsTheFolderChosenMeanwhile()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("In the Inbox"));
    rig.receiveFiled(ann, QStringLiteral("Filed away"));
    rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Cached hello")})});
    rig.server->failNext(QStringLiteral("gmail.users.threads.list"), FakeFault::slow(1500ms), 1);
    rig.start();
    QTRY_VERIFY(rig.inbox());
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), 1, 10000);

    waitTask(rig.state().selectFolder(MailFolder{GmailService::kAllMailFolderId, QStringLiteral("All Mail"), true}));
    QVERIFY(rig.shownSubjects().contains(QStringLiteral("Filed away")));
    // The Inbox's reload comes back.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.http->inFlight == 0 && rig.state().gmail().client().waiting() == 0, 10000);
    drainEvents();
    QCOMPARE(rig.state().controller()->activeAccount().selectedFolderId, GmailService::kAllMailFolderId);
    QVERIFY(rig.shownSubjects().contains(QStringLiteral("Filed away")));
    QVERIFY(!rig.state().error());
}

// A folder whose cached page is big shows its first rows alone; scrolled to
// its end, the list goes on with the rest of the page from the cache, in its
// order, before any page from Gmail.
void TstShell::bigCachedFolderShowsItsFirstRowsFirst()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Inbox mail")})});
    QStringList subjects;
    for (int i = 0; i < 400; ++i)
        subjects.append(QStringLiteral("Sent %1").arg(i));
    MailAccount sent = ShellRig::cachedAccount(ann, subjects);
    sent.selectedFolderId = QStringLiteral("SENT");
    sent.nextPageToken = QStringLiteral("after-the-cache");
    for (const MailThreadPtr& t : sent.threads)
        t->id = QStringLiteral("sent-") + t->id;
    waitTask(rig.store()->saveAccountSnapshot(sent));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.http->inFlight == 0, 10000);
    drainEvents();
    MailController* controller = rig.state().controller();
    // The reload after the switch answers late, so the cached list stays.
    rig.server->failNext(QStringLiteral("gmail.users.threads.list"), FakeFault::slow(4000ms), 1);
    waitTask(rig.state().selectFolder(MailFolder{QStringLiteral("SENT"), QStringLiteral("Sent"), true}));
    const qsizetype first = controller->activeAccount().threads.size();
    QVERIFY2(first >= 60 && first < 200, qPrintable(QString::number(first)));
    QVERIFY(controller->activeAccount().hasMore());
    const int listings = rig.server->requestCount(QStringLiteral("gmail.users.threads.list"));

    QVERIFY(waitTask(rig.state().loadMore()));  // Gmail's page after the cache is still to come
    QCOMPARE(controller->activeAccount().threads.size(), 400);
    for (int i = 0; i < 400; ++i)
        QCOMPARE(controller->activeAccount().threads.at(i)->subject, subjects.at(i));
    QCOMPARE(controller->activeAccount().nextPageToken, std::optional<QString>(QStringLiteral("after-the-cache")));
    QVERIFY(!controller->activeAccount().cachedRest);
    QCOMPARE(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), listings);
    QVERIFY(!rig.state().error());
    QTRY_VERIFY_WITH_TIMEOUT(rig.http->inFlight == 0, 10000);
}

void TstShell::pagingWhileStartupReloadRuns()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    const QStringList threadIds = receiveNumbered(rig, 80);
    // The cache holds the first page, as the previous run left it.
    QStringList cachedSubjects;
    for (int i = 79; i >= 55; --i)
        cachedSubjects.append(QStringLiteral("Cached %1").arg(i));
    rig.cache({cachedNewest(threadIds, cachedSubjects)});
    // The start-up reload's listing answers only after two pages were appended.
    rig.server->failNext(QStringLiteral("gmail.users.threads.list"), FakeFault::slow(4000ms), 1);

    rig.start();
    QTRY_VERIFY(rig.inbox());
    QCOMPARE(rig.shownSubjects(), cachedSubjects);
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), 1, 10000);
    QVERIFY(waitTask(rig.state().loadMore()));
    QVERIFY(waitTask(rig.state().loadMore()));
    QCOMPARE(rig.shownSubjects().size(), 75);
    QCOMPARE(rig.shownSubjects().first(), QStringLiteral("Cached 79"));  // the reload is still out

    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().first(), QStringLiteral("Mail 79"), 15000);
    QCOMPARE(rig.shownSubjects(), mailSubjects(79, 5));
    QVERIFY(!rig.state().controller()->hasPendingUpdates());
    QCOMPARE(rig.state().controller()->activeAccount().nextPageToken, std::optional<QString>(QStringLiteral("75")));

    // Paging goes on after the last appended page.
    QVERIFY(waitTask(rig.state().loadMore()) == false);
    QCOMPARE(rig.shownSubjects(), mailSubjects(79, 0));
    QVERIFY(!rig.state().error());
}

void TstShell::pageOutWhileReloadReplacesList()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    const QStringList threadIds = receiveNumbered(rig, 80);
    // The previous run had paged once: the start-up reload shortens the list.
    QStringList cachedSubjects;
    for (int i = 79; i >= 30; --i)
        cachedSubjects.append(QStringLiteral("Cached %1").arg(i));
    rig.cache({cachedNewest(threadIds, cachedSubjects)});
    rig.server->failNext(QStringLiteral("gmail.users.threads.list"), FakeFault::slow(1000ms), 1);
    rig.server->failNext(QStringLiteral("gmail.users.threads.list"), FakeFault::slow(3000ms), 1);

    rig.start();
    QTRY_VERIFY(rig.inbox());
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), 1, 10000);
    // The page after the 50 cached threads is asked for; the reload lands first.
    QCoro::Task<bool> paging = rig.state().loadMore();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(), mailSubjects(79, 55), 10000);
    QCOMPARE(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), 2);

    // That page no longer continues the list: it is not appended behind the gap.
    QVERIFY(waitTask(std::move(paging)));
    QCOMPARE(rig.shownSubjects(), mailSubjects(79, 55));
    QCOMPARE(rig.state().controller()->activeAccount().nextPageToken, std::optional<QString>(QStringLiteral("25")));
    QVERIFY(waitTask(rig.state().loadMore()));
    QCOMPARE(rig.shownSubjects(), mailSubjects(79, 30));
    QVERIFY(!rig.state().error());
}

void TstShell::userPagesGoBeforeBackgroundReads()
{
    ShellRig rig;
    rig.manualQuota = true;
    rig.addSession(ann, QStringLiteral("Ann"));
    QSet<QString> inboxIds;
    QSet<QString> pagedIds;  // the five oldest: the second page
    for (int i = 0; i < 30; ++i) {
        const QString id = rig.receive(ann, QStringLiteral("Mail %1").arg(i), true, i);
        inboxIds.insert(id);
        if (i < 5)
            pagedIds.insert(id);
    }
    QSet<QString> sentIds;
    for (int i = 0; i < 3; ++i) {
        FakeGmail::NewMessage sent;
        sent.labelIds = QStringList{QStringLiteral("SENT")};
        const QString id = rig.server->gmail().addMessage(
            ann,
            QStringLiteral("From: Ann <ann.me@example.com>\r\nTo: bob@example.com\r\nSubject: Sent %1\r\n"
                           "Message-ID: <sent%1@example.com>\r\nDate: Mon, 2 Mar 2026 09:0%1:00 +0100\r\n"
                           "Content-Type: text/plain; charset=UTF-8\r\n\r\nHi\r\n")
                .arg(i)
                .toUtf8(),
            sent);
        sentIds.insert(rig.server->gmail().mailbox(ann).message(id)->threadId);
    }
    // Threads of `ids` read in `format` on the server, each counted once.
    const auto readsOf = [&](const QSet<QString>& ids, const QString& format) {
        QSet<QString> read;
        for (const FakeLogEntry& entry : rig.server->requestLog()) {
            const QString id = entry.request.path.section(u'/', -1);
            if (entry.request.queryValue(QStringLiteral("format")) == format && ids.contains(id))
                read.insert(id);
        }
        return int(read.size());
    };
    const auto inboxFullReads = [&] { return readsOf(inboxIds, QStringLiteral("full")); };

    // The headers-only first page fits the full bucket; the full reload
    // behind it then waits for the refill above the reserve.
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 25, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.manualQuotaBudget.waiting(QuotaPriority::background)
                                     + rig.manualQuotaBudget.waiting(QuotaPriority::foreground)
                                 > 0,
                             10000);
    const int before = inboxFullReads();
    QVERIFY(before < 25);

    // The next page (a listing and five headers-only reads, 105 units) comes
    // after its own cost, not after the twenty-five reloads waiting before it.
    auto more = rig.state().loadMore();
    const auto paged = rig.runQuotaUntil([&] { return more.isReady(); }, 1500ms, QuotaPriority::foreground);
    QVERIFY(paged);
    QCOMPARE(waitTask(std::move(more)), false);
    QCOMPARE(rig.shownSubjects().size(), 30);
    QCOMPARE(readsOf(pagedIds, QStringLiteral("metadata")), 5);
    QVERIFY(inboxFullReads() <= before + 1);

    // Likewise a folder not yet cached, shown from headers (72 units for
    // Sent with three threads) with the bucket empty.
    const int beforeSent = inboxFullReads();
    auto open = rig.state().selectFolder(MailFolder{QStringLiteral("SENT"), QStringLiteral("Sent"), true});
    const auto opened = rig.runQuotaUntil([&] { return open.isReady(); }, 1500ms, QuotaPriority::foreground);
    QVERIFY(opened);
    QCOMPARE(readsOf(sentIds, QStringLiteral("metadata")), 3);
    QCOMPARE(readsOf(sentIds, QStringLiteral("full")), 0);
    waitTask(std::move(open));
    QCOMPARE(rig.state().controller()->activeAccount().selectedFolderId, QStringLiteral("SENT"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 3, 10000);
    QVERIFY(inboxFullReads() <= beforeSent + 1);
    QVERIFY(inboxFullReads() < 30);

    // The reloads still all come to their end (the paged threads left the
    // view with the Inbox: they are read in full only when opened).
    const QSet<QString> firstPageIds = inboxIds - pagedIds;
    const auto drained = rig.runQuotaUntil(
        [&] {
            return readsOf(firstPageIds, QStringLiteral("full")) == 25 && readsOf(sentIds, QStringLiteral("full")) == 3
                && rig.http->inFlight == 0
                && rig.manualQuotaBudget.waiting(QuotaPriority::background) == 0;
        },
        60s, QuotaPriority::background, 500ms);
    QVERIFY(drained);
    QVERIFY(!rig.state().error());
}

void TstShell::pagesShowFromHeadersAndReadInFullOnlyNearTheCursor_data()
{
    QTest::addColumn<int>("pages");
    QTest::newRow("one page") << 1;
    QTest::newRow("six pages") << 6;
}

// Paging shows the next threads from their headers and reads none of them
// in full in the background, however many pages: only the cursor's rows are
// read ahead, and a thread opened is read for the reader.
void TstShell::pagesShowFromHeadersAndReadInFullOnlyNearTheCursor()
{
    QFETCH(int, pages);
    ShellRig rig;
    rig.manualQuota = true;
    rig.addSession(ann, QStringLiteral("Ann"));
    const QStringList ids = receiveNumbered(rig, 25 * (pages + 1));  // oldest first
    const QStringList paged = ids.mid(0, 25 * pages);
    const auto reads = [&](const QString& id, const QString& format) {
        int n = 0;
        for (const FakeLogEntry& entry : rig.server->requestLog())
            n += entry.request.path.section(u'/', -1) == id && entry.request.queryValue(QStringLiteral("format")) == format;
        return n;
    };
    const auto filled = [&] {
        int n = 0;
        for (const QString& id : paged)
            n += reads(id, QStringLiteral("full"));
        return n;
    };
    const auto thread = [&](const QString& id) {
        const QList<MailThreadPtr> threads = rig.state().controller()->visibleThreads();
        for (const MailThreadPtr& t : threads)
            if (t->id == id)
                return t;
        return MailThreadPtr();
    };
    const auto idle = [&] {
        return rig.http->inFlight == 0 && rig.manualQuotaBudget.waiting(QuotaPriority::background) == 0
               && rig.manualQuotaBudget.waiting(QuotaPriority::foreground) == 0;
    };
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 25, 10000);
    QVERIFY(rig.runQuotaUntil([&] { return idle() && !rig.state().controller()->hasPendingUpdates(); }, 60s,
                              QuotaPriority::background, 500ms));

    // Each page shows from headers.
    for (int page = 1; page <= pages; ++page) {
        auto more = rig.state().loadMore();
        // At the quota's pace: a listing and 25 headers-only reads per page.
        QVERIFY(rig.runQuotaUntil([&] { return more.isReady(); }, 7s, QuotaPriority::foreground));
        QCOMPARE(waitTask(std::move(more)), page < pages);
        QCOMPARE(rig.shownSubjects().size(), 25 * (page + 1));
    }
    for (const QString& id : paged) {
        QCOMPARE(reads(id, QStringLiteral("metadata")), 1);
        QVERIFY(thread(id) && thread(id)->partial);
    }
    // Nothing of them is read in full behind the user's back.
    QVERIFY(rig.runQuotaUntil([&] { return false; }, 30s, QuotaPriority::background, 500ms) == std::nullopt);
    QCOMPARE(filled(), 0);

    // The cursor on the last row reads it and the row before it ahead.
    QListView* list = rig.inbox()->threadList();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    QTRY_COMPARE(rig.inbox()->model()->cursor(), 25 * (pages + 1) - 1);
    // The cursor rests (the screen waits a moment before reading ahead).
    QVERIFY(QTest::qWaitFor([&] {
        rig.clock.advance(20ms);
        return rig.state().fillWindow().reading() || filled() > 0;
    }));
    QVERIFY(rig.runQuotaUntil([&] { return filled() == 2 && idle(); }, 30s, QuotaPriority::background, 100ms));
    QCOMPARE(reads(paged.first(), QStringLiteral("full")), 1);
    QCOMPARE(reads(paged.at(1), QStringLiteral("full")), 1);
    QTRY_VERIFY(!thread(paged.first())->partial);
    QVERIFY(!thread(paged.first())->messages.isEmpty());
    QVERIFY(thread(paged.at(2))->partial);

    // A thread opened is read for the reader.
    const QString opened = paged.at(5);
    const int row = rig.shownSubjects().indexOf(thread(opened)->subject);
    QVERIFY(row >= 0);
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(index).center());
    const auto reader = [&] { return qobject_cast<ThreadScreen*>(rig.app->navigator()->currentRoute()->widget()); };
    QTRY_VERIFY(reader());
    QVERIFY(rig.runQuotaUntil([&] { return reads(opened, QStringLiteral("full")) == 1; }, 5s,
                              QuotaPriority::foreground));
    QTRY_VERIFY(!reader()->currentThread()->partial);
    QCOMPARE(filled(), 3);
    QVERIFY(!rig.state().error());
}

// End pressed page after page, at the quota's pace: the cursor rests on each
// new last row, but the reads ahead that waited behind the pages are dropped
// for the newer ones, so once the pages stop only a few are read in full.
void TstShell::holdingEndReadsAheadOnlyWhereItStops()
{
    constexpr int pages = 6;
    ShellRig rig;
    rig.manualQuota = true;
    rig.addSession(ann, QStringLiteral("Ann"));
    const QStringList ids = receiveNumbered(rig, 25 * (pages + 1));  // oldest first
    const QStringList paged = ids.mid(0, 25 * pages);
    const auto filled = [&] {
        int n = 0;
        for (const FakeLogEntry& entry : rig.server->requestLog())
            n += paged.contains(entry.request.path.section(u'/', -1))
                 && entry.request.queryValue(QStringLiteral("format")) == QStringLiteral("full");
        return n;
    };
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 25, 10000);
    QVERIFY(rig.runQuotaUntil([&] { return rig.http->inFlight == 0 && !rig.state().fillWindow().reading()
                                           && rig.manualQuotaBudget.waiting(QuotaPriority::background) == 0
                                           && !rig.state().controller()->hasPendingUpdates(); },
                              60s, QuotaPriority::background, 500ms));
    QListView* list = rig.inbox()->threadList();
    list->setFocus();
    for (int page = 1; page <= pages; ++page) {
        QTest::keyClick(list, Qt::Key_End);
        // The screen's own clock runs on: the scroll, the paging, the rest before reading ahead.
        QVERIFY(rig.runQuotaUntil([&] {
            rig.clock.advance(20ms);
            return rig.shownSubjects().size() == 25 * (page + 1);
        }, 10s, QuotaPriority::foreground));
        for (int i = 0; i < 40; ++i) {
            rig.clock.advance(20ms);
            QCoreApplication::processEvents();
        }
    }
    // The user stops at the very end.
    QTest::keyClick(list, Qt::Key_End);
    for (int i = 0; i < 40; ++i) {
        rig.clock.advance(20ms);
        QCoreApplication::processEvents();
    }
    QCOMPARE(rig.inbox()->model()->cursor(), 25 * (pages + 1) - 1);
    // Every stop asked to read ahead; behind the pages none got through.
    QVERIFY(rig.state().fillWindow().reading());
    QCOMPARE(rig.state().fillWindow().waiting(), ThreadFillWindow::kWaiting);
    QCOMPARE(filled(), 0);
    // What still waits is read once the pages stop: the last rows among it.
    QVERIFY(rig.runQuotaUntil([&] { return rig.http->inFlight == 0 && !rig.state().fillWindow().reading()
                                           && rig.state().fillWindow().waiting() == 0
                                           && rig.manualQuotaBudget.waiting(QuotaPriority::background) == 0; },
                              60s, QuotaPriority::background, 100ms));
    QVERIFY(filled() >= 2);
    QVERIFY(filled() <= ThreadFillWindow::kWaiting + 1);
    QVERIFY(!rig.state().error());
}

// The outbox cannot be saved (a full disk): an archive still reaches Gmail,
// the window says so in words while it lasts, and the words go once the
// file is written again.
void TstShell::unsavableOutboxIsToldWhileItLasts()
{
    // The file layer outlives the program that writes through it.
    FakeFileOps ops;
    ShellRig rig;
    rig.fileOps = &ops;
    rig.addSession(ann, QStringLiteral("Ann"));
    const QString threadId = rig.receive(ann, QStringLiteral("Mail 0"));
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(), QStringList{QStringLiteral("Mail 0")}, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    QTest::qWait(50);
    QVERIFY(!rig.app->storageBanner());
    QSignalSpy toasts(&rig.state(), &MailAppState::toastRequested);
    ops.failAlways = 1000 + ENOSPC;

    QListView* list = rig.inbox()->threadList();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_E);
    QTRY_VERIFY(rig.app->storageBanner());
    QTRY_VERIFY(rig.app->storageBanner()->isVisible());
    const QString told = rig.app->storageBanner()->text();
    QVERIFY2(told.startsWith(QStringLiteral("The disk is full. ")), qPrintable(told));
    QVERIFY(told.contains(QStringLiteral("would be lost if the program closed now")));
    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
    QTRY_VERIFY_WITH_TIMEOUT(!box.message(box.thread(threadId)->messageIds.first())->labelIds.contains(QStringLiteral("INBOX")),
                             10000);
    QCOMPARE(rig.app->toasts()->currentSnackBar()->text, QStringLiteral("Archived"));

    ops.failAlways = FileOps::Ok;
    rig.clock.advance(MailSyncEngine::kSaveRetry);
    QTRY_VERIFY(!rig.app->storageBanner());
    for (const QList<QVariant>& toast : std::as_const(toasts))
        QVERIFY2(!toast.at(0).toString().startsWith(QStringLiteral("Gmail sync failed")), qPrintable(toast.at(0).toString()));
    QVERIFY(!rig.state().error());
}

// An outbox file that could not be read is a local problem: told in its own
// words, once it has been set aside, never as a failed Gmail sync.
void TstShell::unreadableOutboxIsToldAsALocalProblem()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Mail 0"));
    const QString file = rig.paths.applicationSupport + QStringLiteral("/mirl_mail/mail_outbox_v1.json");
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("{\"operations\":[{\"id\"");
    out.close();

    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    const QString told = QStringLiteral("Some queued changes could not be read and were set aside.");
    QTRY_VERIFY(rig.app->toasts()->currentSnackBar() && rig.app->toasts()->currentSnackBar()->text == told);
    QVERIFY(QFile::exists(file + QStringLiteral(".corrupt")));
}

void TstShell::inboxKeysReachGmail()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    QStringList threadIds;
    for (int i = 0; i < 3; ++i)
        threadIds.append(rig.receive(ann, QStringLiteral("Mail %1").arg(i), true, i));
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(),
                              (QStringList{QStringLiteral("Mail 2"), QStringLiteral("Mail 1"), QStringLiteral("Mail 0")}),
                              10000);
    // The reload that follows the first load lands first: taking it in ends the archive's undo.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    QTest::qWait(50);
    InboxScreen* inbox = rig.inbox();
    QListView* list = inbox->threadList();
    list->setFocus();
    const auto labelsOf = [&](const QString& threadId) {
        FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
        return box.message(box.thread(threadId)->messageIds.first())->labelIds;
    };

    // J then E: Mail 1 leaves the Inbox on Gmail; Mail 0 takes the cursor; Z brings it back.
    QTest::keyClick(list, Qt::Key_J);
    QTest::keyClick(list, Qt::Key_E);
    QTRY_COMPARE(rig.shownSubjects(), (QStringList{QStringLiteral("Mail 2"), QStringLiteral("Mail 0")}));
    QCOMPARE(inbox->model()->cursorRow(), 1);
    QCOMPARE(rig.app->toasts()->currentSnackBar()->text, QStringLiteral("Archived"));
    QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(threadIds.at(1)).contains(QStringLiteral("INBOX")), 10000);
    QTest::keyClick(list, Qt::Key_Z);
    QTRY_VERIFY_WITH_TIMEOUT(labelsOf(threadIds.at(1)).contains(QStringLiteral("INBOX")), 10000);
    QTRY_COMPARE(rig.shownSubjects().size(), 3);

    // U marks the cursor thread read on Gmail, U again unread.
    QTest::keyClick(list, Qt::Key_K);
    QTest::keyClick(list, Qt::Key_K);
    QTest::keyClick(list, Qt::Key_U);
    QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(threadIds.at(2)).contains(QStringLiteral("UNREAD")), 10000);
    QTest::keyClick(list, Qt::Key_U);
    QTRY_VERIFY_WITH_TIMEOUT(labelsOf(threadIds.at(2)).contains(QStringLiteral("UNREAD")), 10000);

    // X checks the row and the toolbar turns into the selection toolbar.
    QTest::keyClick(list, Qt::Key_X);
    QTRY_VERIFY(inbox->findChild<QWidget*>(QStringLiteral("desktop-selection-toolbar"))
                && inbox->findChild<QWidget*>(QStringLiteral("desktop-selection-toolbar"))->isVisible());
    QTest::keyClick(list, Qt::Key_Escape);

    // G then T opens Sent through the root state.
    QTest::keyClick(list, Qt::Key_G);
    QTest::keyClick(list, Qt::Key_T);
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().controller()->activeAccount().selectedFolderId, QStringLiteral("SENT"), 10000);
    QVERIFY(!rig.state().error());
}

void TstShell::labelsAndFiltersReachGmail()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    QStringList threadIds;
    for (int i = 0; i < 3; ++i)
        threadIds.append(rig.receive(ann, QStringLiteral("Receipt %1").arg(i), true, i));
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    QTest::qWait(50);
    QListView* list = rig.inbox()->threadList();
    list->setFocus();
    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
    const auto labelsOf = [&](const QString& threadId) { return box.message(box.thread(threadId)->messageIds.first())->labelIds; };
    const auto labelId = [&](const QString& name) {
        for (const FakeGmail::Label& label : box.labels)
            if (label.name == name)
                return label.id;
        return QString();
    };
    const auto toast = [&] {
        const auto bar = rig.app->toasts()->currentSnackBar();
        return bar ? bar->text : QString();
    };

    // L, a new name, Enter: Gmail has the label and the cursor thread carries it.
    QTest::keyClick(list, Qt::Key_L);
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "label-filter");
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Receipts"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(toast(), QStringLiteral("Labelled \u201CReceipts\u201D"));
    QTRY_VERIFY_WITH_TIMEOUT(!labelId(QStringLiteral("Receipts")).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(labelsOf(threadIds.at(2)).contains(labelId(QStringLiteral("Receipts"))), 10000);

    // The existing name is offered checked; Enter takes it off again.
    QTRY_VERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_L);
    QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "label-filter");
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("receipts"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(toast(), QStringLiteral("Removed \u201CReceipts\u201D"));
    QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(threadIds.at(2)).contains(labelId(QStringLiteral("Receipts"))), 10000);

    // In the reader, Shift+F: a filter that skips the Inbox and marks read, also for the mail already here.
    QTRY_VERIFY(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Return);
    const auto reader = [&] { return qobject_cast<ThreadScreen*>(rig.app->navigator()->currentRoute()->widget()); };
    QTRY_VERIFY(reader());
    QTest::keyClick(reader(), Qt::Key_F, Qt::ShiftModifier);
    QTRY_VERIFY(rig.app->findChild<QCheckBox*>(QStringLiteral("filter-mark-read")));
    rig.app->findChild<QCheckBox*>(QStringLiteral("filter-mark-read"))->click();
    // Every receipt from this sender, not only this subject.
    rig.app->findChild<QLineEdit*>(QStringLiteral("filter-subject"))->clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().filters(ann).size(), size_t(1), 10000);
    const FakeGmailWrite::Filter& filter = rig.server->gmailWrite().filters(ann).front();
    QCOMPARE(filter.criteria.value(QStringLiteral("from")).toString(), QStringLiteral("ann@example.com"));
    QCOMPARE(filter.action.value(QStringLiteral("removeLabelIds")).toArray(),
             (QJsonArray{QStringLiteral("INBOX"), QStringLiteral("UNREAD")}));
    for (const QString& id : threadIds) {
        QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(id).contains(QStringLiteral("INBOX")), 10000);
        QVERIFY(!labelsOf(id).contains(QStringLiteral("UNREAD")));
    }
    // The reader closes on the archived thread; the filter's toast follows the inbox's own.
    QTRY_COMPARE(toast(), QStringLiteral("Archived"));
    rig.app->toasts()->hideCurrentSnackBar();
    QTRY_COMPARE(toast(), QStringLiteral("Filter created \u00B7 3 conversations archived and marked read"));
    QVERIFY(!rig.state().error());
}

void TstShell::filterOnSubjectActsOnMatchingMail()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    const QString earlier = rig.receive(ann, QStringLiteral("Quarterly report"), true, 0);
    const QString other = rig.receive(ann, QStringLiteral("Lunch plans"), true, 1);
    const QString latest = rig.receive(ann, QStringLiteral("Quarterly report"), true, 2);
    QVERIFY(rig.startAndSettle(3));
    QTest::qWait(50);
    QListView* list = rig.inbox()->threadList();
    list->setFocus();
    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
    const auto inInbox = [&](const QString& threadId) {
        return box.message(box.thread(threadId)->messageIds.first())->labelIds.contains(QStringLiteral("INBOX"));
    };

    // The filter offered for the open thread keeps its two-word subject and
    // also archives the mail already here.
    QTest::keyClick(list, Qt::Key_Return);
    const auto reader = [&] { return qobject_cast<ThreadScreen*>(rig.app->navigator()->currentRoute()->widget()); };
    QTRY_VERIFY(reader());
    QTest::keyClick(reader(), Qt::Key_F, Qt::ShiftModifier);
    QTRY_VERIFY(rig.app->findChild<QLineEdit*>(QStringLiteral("filter-subject")));
    QCOMPARE(rig.app->findChild<QLineEdit*>(QStringLiteral("filter-subject"))->text(), QStringLiteral("Quarterly report"));
    QVERIFY(rig.app->findChild<QCheckBox*>(QStringLiteral("filter-apply-existing"))->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().filters(ann).size(), size_t(1), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.messages.batchModify")) == 1, 10000);
    const QList<FakeLogEntry> searches = rig.server->requestsTo(QStringLiteral("gmail.users.messages.list"));
    QVERIFY(!searches.isEmpty());
    // Sent as a form value ("+" for a blank).
    QVERIFY(searches.last().request.queryValue(QStringLiteral("q")).replace(u'+', u' ').contains(
        QStringLiteral("subject:(Quarterly report)")));
    QTRY_VERIFY_WITH_TIMEOUT(!inInbox(latest), 10000);
    QVERIFY(!inInbox(earlier));
    QVERIFY(inInbox(other));
    QVERIFY(!rig.state().error());
}

void TstShell::readerKeysReachGmail()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    QStringList threadIds;
    for (int i = 0; i < 3; ++i)
        threadIds.append(rig.receive(ann, QStringLiteral("Mail %1").arg(i), true, i));
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    QTest::qWait(50);
    InboxScreen* inbox = rig.inbox();
    QListView* list = inbox->threadList();
    list->setFocus();
    const auto labelsOf = [&](const QString& threadId) {
        FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
        return box.message(box.thread(threadId)->messageIds.first())->labelIds;
    };
    const auto reader = [&] { return qobject_cast<ThreadScreen*>(rig.app->navigator()->currentRoute()->widget()); };

    // Enter opens the newest thread, fully loaded, and marks it read on Gmail.
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_VERIFY(reader());
    QCOMPARE(reader()->currentThread()->subject, QStringLiteral("Mail 2"));
    QTRY_VERIFY_WITH_TIMEOUT(!reader()->currentThread()->partial, 10000);
    QTRY_VERIFY(reader()->messageWidget(0));
    QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(threadIds.at(2)).contains(QStringLiteral("UNREAD")), 10000);

    // J moves to the next thread; E archives it on Gmail and shows the one after it.
    QTest::keyClick(reader(), Qt::Key_J);
    QCOMPARE(reader()->currentThread()->subject, QStringLiteral("Mail 1"));
    QTest::keyClick(reader(), Qt::Key_E);
    QTRY_COMPARE(reader()->currentThread()->subject, QStringLiteral("Mail 0"));
    QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(threadIds.at(1)).contains(QStringLiteral("INBOX")), 10000);

    // Escape goes back to the inbox, whose list has the keys again.
    QTest::keyClick(reader(), Qt::Key_Escape);
    QTRY_COMPARE(rig.app->navigator()->routes().size(), 1);
    QTRY_VERIFY(list->hasFocus());
    QCOMPARE(rig.shownSubjects(), (QStringList{QStringLiteral("Mail 2"), QStringLiteral("Mail 0")}));
    QVERIFY(!rig.state().error());
}

// ------------------------------------------------------------------ removal

void TstShell::removingAccountsDeletesTheirData()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.addSession(bob, QStringLiteral("Bob"));
    rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Ann's mail")}),
               ShellRig::cachedAccount(bob, {QStringLiteral("Bob's mail")})});
    {
        auto store = rig.store();
        waitTask(store->saveContacts(ann, {MailContact{QStringLiteral("Cara"), QStringLiteral("cara@example.com"), std::nullopt}}));
        waitTask(store->saveContacts(bob, {MailContact{QStringLiteral("Dan"), QStringLiteral("dan@example.com"), std::nullopt}}));
        PendingMailOperation op;
        op.id = QStringLiteral("op-ann");
        op.accountId = ann;
        op.type = PendingMailOperationType::archive;
        op.createdAt = rig.clock.now();
        op.threadId = QStringLiteral("cached-") + ann + QStringLiteral("-0");
        waitTask(store->saveOperations({op}));
        TriageStore triage(rig.paths.applicationSupport, rig.workers);
        waitTask(triage.saveState(ann, TriageState{}));
    }
    const QString data = rig.paths.applicationSupport + QStringLiteral("/mirl_mail/");
    const QString triageFile = data + QStringLiteral("triage/") + TriageStore::fileNameFor(ann);
    QVERIFY(QFile::exists(triageFile));
    // The queued change stays queued: Gmail never answers it.
    rig.server->failNext(QStringLiteral("gmail.users.threads.modify"), FakeFault::neverAnswer(), -1);

    rig.start();
    QTRY_VERIFY(rig.inbox());
    QTRY_COMPARE(rig.state().sync().queue().size(), 1);
    const MailAccount annAccount = rig.state().controller()->accounts().at(0);
    QCOMPARE(annAccount.email, ann);

    waitTask(rig.state().removeAccount(annAccount));
    QCOMPARE(storedSessionEmails(*rig.secrets), QStringList{bob});
    QVERIFY(!QFile::exists(triageFile));
    QVERIFY(rig.state().sync().queue().isEmpty());
    const QJsonObject outbox = readJson(data + QStringLiteral("mail_outbox_v1.json"));
    QCOMPARE(outbox.value(u"operations").toArray().size(), 0);
    auto store = rig.store();
    QVERIFY(!waitTask(store->loadContacts(ann)));
    QVERIFY(waitTask(store->loadContacts(bob)));
    QVERIFY(!waitTask(store->loadAccount(ann, QStringLiteral("INBOX"))));
    QVERIFY(waitTask(store->loadAccount(bob, QStringLiteral("INBOX"))));
    QCOMPARE(rig.state().controller()->accounts().size(), 1);
    QVERIFY(rig.inbox());

    const MailAccount bobAccount = rig.state().controller()->accounts().at(0);
    waitTask(rig.state().removeAccount(bobAccount));
    QCOMPARE(rig.state().phase(), AppPhase::signedOut);
    QVERIFY(!rig.state().controller());
    QVERIFY(rig.connect());
    QVERIFY(storedSessionEmails(*rig.secrets).isEmpty());
    QVERIFY(waitTask(rig.store()->loadAccounts()).isEmpty());
}

// ------------------------------------------------------------------ lifecycle

// Toasts that begin with `prefix`, in order.
QStringList toastsStarting(const QSignalSpy& toasts, const QString& prefix)
{
    QStringList out;
    for (const QList<QVariant>& t : toasts) {
        if (t.at(0).toString().startsWith(prefix))
            out.append(t.at(0).toString());
    }
    return out;
}

// Starts the program and lets its first background reload settle.
void startSettled(ShellRig& rig)
{
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
    drainEvents();
}

// A label deleted on the web while its change waits: Gmail refuses the change
// for good, the label goes from the thread on screen and the user is told once.
void TstShell::refusedChangeIsUndoneAndTold()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Quarterly report"));
    const QString labelId = rig.server->gmail().addLabel(ann, QStringLiteral("Finance")).id;
    startSettled(rig);
    MailAppState& state = rig.state();
    QSignalSpy toasts(&state, &MailAppState::toastRequested);
    auto& labels = rig.server->gmail().mailbox(ann).labels;
    labels.erase(std::remove_if(labels.begin(), labels.end(),
                                [&](const FakeGmail::Label& l) { return l.id == labelId; }),
                 labels.end());

    MailController* controller = state.controller();
    const MailThreadPtr thread = controller->visibleThreads().first();
    controller->changeLabels(thread, {labelId});
    QVERIFY(thread->labelIds.contains(labelId));
    QTRY_VERIFY_WITH_TIMEOUT(!toastsStarting(toasts, QStringLiteral("Couldn't")).isEmpty(), 10000);
    QTRY_VERIFY(state.sync().queue().isEmpty() && !state.sync().isFlushing());
    const QString text = QStringLiteral("Couldn't label \"Quarterly report\": Gmail refused it (Invalid label: ")
                         + labelId + QStringLiteral(").");
    QCOMPARE(toastsStarting(toasts, QStringLiteral("Couldn't")), QStringList{text});
    QVERIFY(!controller->live(thread)->labelIds.contains(labelId));
    QTRY_VERIFY(rig.app->toasts()->currentSnackBar());
    QCOMPARE(rig.app->toasts()->currentSnackBar()->text, text);
    QVERIFY(!state.sync().isRetryArmed());
}

// A send Gmail keeps failing is told on screen once it has failed for a minute.
void TstShell::failingSendIsToldOnScreen()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Hello"));
    startSettled(rig);
    MailAppState& state = rig.state();
    QSignalSpy toasts(&state, &MailAppState::toastRequested);
    const QString send = QStringLiteral("gmail.users.drafts.send");
    rig.server->failNext(send, FakeFault::serverError(500), -1);
    ComposeDraft draft;
    draft.to = QStringLiteral("bob@example.com");
    draft.subject = QStringLiteral("Lunch");
    draft.body = QStringLiteral("Noon");
    waitTask(state.sync().sendMessage(ann, draft));
    int expected = 1;
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(send) == expected && !state.sync().isFlushing(), 10000);
    for (int seconds : {10, 20, 40}) {
        rig.clock.advance(std::chrono::seconds(seconds));
        ++expected;
        QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(send) == expected && !state.sync().isFlushing(), 10000);
    }
    const QString text = QStringLiteral("Still trying to send \"Lunch\" (Internal error encountered). It stays in "
                                        "the outbox and goes out once Gmail takes it.");
    QTRY_COMPARE(toastsStarting(toasts, QStringLiteral("Still trying")), QStringList{text});
    QTRY_VERIFY(rig.app->toasts()->currentSnackBar());
    QCOMPARE(rig.app->toasts()->currentSnackBar()->text, text);
    rig.server->clearFaults(send);
}

void TstShell::lifecycleSlowsWatcherAndCatchesUp()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Read me"));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    MailAppState& state = rig.state();
    QVERIFY(state.changeWatcher());
    QVERIFY(!state.changeWatcher()->hidden());
    // Settle the first background reload and the watcher's first check.
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.getProfile")) >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) >= 2, 10000);
    drainEvents();

    // A change Gmail refuses stays queued, its retries on the clock.
    const QString modify = QStringLiteral("gmail.users.threads.modify");
    rig.server->failNext(modify, FakeFault::serverError(500), -1);
    MailController* controller = state.controller();
    controller->markRead(controller->visibleThreads().first());
    QVERIFY(state.accountCachePending());
    QTRY_COMPARE(rig.server->requestCount(modify), 1);
    QTRY_VERIFY(!state.sync().isFlushing());
    QCOMPARE(state.sync().queue().size(), 1);

    // Hidden: the pending cache change is written at once and polling slows.
    rig.lifecycle->set(AppLifecycleState::hidden);
    QVERIFY(state.changeWatcher()->hidden());
    QVERIFY(!state.accountCachePending());
    QTRY_VERIFY(!waitTask(rig.store()->loadAccount(ann, QStringLiteral("INBOX")))->threads.first()->unread);
    const int profiles = rig.server->requestCount(QStringLiteral("gmail.users.getProfile"));
    rig.clock.advance(60s);
    drainEvents();
    QCOMPARE(rig.server->requestCount(QStringLiteral("gmail.users.getProfile")), profiles);
    rig.clock.advance(180s);
    QTRY_COMPARE(rig.server->requestCount(QStringLiteral("gmail.users.getProfile")), profiles + 1);

    // Inactive keeps the 60 s polling.
    rig.lifecycle->set(AppLifecycleState::inactive);
    QVERIFY(!state.changeWatcher()->hidden());

    // Resumed: the outbox is flushed and the accounts in view reloaded.
    const int lists = rig.server->requestCount(QStringLiteral("gmail.users.threads.list"));
    QTRY_VERIFY(!state.sync().isFlushing());
    QCOMPARE(state.sync().queue().size(), 1);
    rig.server->clearFaults(modify);
    rig.lifecycle->set(AppLifecycleState::resumed);
    QVERIFY(!state.changeWatcher()->hidden());
    QTRY_VERIFY_WITH_TIMEOUT(state.sync().queue().isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")) > lists, 10000);
}

// ------------------------------------------------------------------ unread count

void TstShell::unreadCountReachesHost()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.addSession(bob, QStringLiteral("Bob"));
    rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")}),
               ShellRig::cachedAccount(bob, {QStringLiteral("b1"), QStringLiteral("b2"), QStringLiteral("b3"),
                                             QStringLiteral("b4")})});
    // Keep Gmail from changing the counts under the test.
    rig.server->failNext(QStringLiteral("gmail.users.labels.list"), FakeFault::neverAnswer(), -1);
    rig.start();
    QTRY_VERIFY(rig.inbox());
    QTRY_COMPARE(rig.unreadSent, (QList<QVariant>{7}));

    MailController* controller = rig.state().controller();
    controller->markRead(controller->accounts().at(0).threads.first());
    QTRY_COMPARE(rig.unreadSent, (QList<QVariant>{7, 6}));
    // Nothing is sent while the total stays the same.
    controller->switchAccount(1);
    drainEvents();
    QCOMPARE(rig.unreadSent.size(), 2);
    QCOMPARE(rig.state().lastUnreadTotal(), std::optional<int>(6));
}

void TstShell::windowLifecycleFollowsVisibility()
{
    QWidget window;
    auto* inner = new QWidget(&window);
    WindowLifecycleSource source;
    QList<AppLifecycleState> seen;
    connect(&source, &AppLifecycleSource::stateChanged, this, [&](AppLifecycleState s) { seen.append(s); });
    source.watch(inner);
    // Not shown yet: starting, not hidden.
    QVERIFY(seen.isEmpty());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(source.state() == AppLifecycleState::resumed || source.state() == AppLifecycleState::inactive);
    window.hide();
    QTRY_COMPARE(source.state(), AppLifecycleState::hidden);
    window.showMinimized();
    QTRY_COMPARE(source.state(), AppLifecycleState::hidden);
    window.showNormal();
    QTRY_VERIFY(source.state() != AppLifecycleState::hidden);
    QVERIFY(seen.contains(AppLifecycleState::hidden));
}

// ------------------------------------------------------------------ screens

void TstShell::connectScreenParts_data()
{
    QTest::addColumn<std::optional<QString>>("error");
    QTest::addColumn<bool>("retry");
    QTest::addColumn<int>("lines");
    QTest::newRow("no error") << std::optional<QString>() << false << 0;
    QTest::newRow("three failures with Retry")
        << std::optional<QString>(QStringLiteral("one\ntwo\nthree")) << true << 3;
    QTest::newRow("error without Retry") << std::optional<QString>(QStringLiteral("Denied.")) << false << 1;
}

void TstShell::connectScreenParts()
{
    QFETCH(std::optional<QString>, error);
    QFETCH(bool, retry);
    QFETCH(int, lines);
    int connects = 0;
    int retries = 0;
    std::function<void()> retryAction;
    if (retry)
        retryAction = [&] { ++retries; };
    ConnectAccountScreen screen([&] { ++connects; }, retryAction, error);
    screen.resize(900, 400);  // lower than the content: it scrolls
    screen.show();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    QCOMPARE(bool(screen.errorLabel()), lines > 0);
    if (lines > 0)
        QCOMPARE(screen.errorLabel()->text().split(u'\n').size(), lines);
    QCOMPARE(bool(screen.retryButton()), retry);
    auto* scroll = screen.findChild<QScrollArea*>();
    QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
    // The sign-in button stays below the notices and the error.
    QWidget* button = screen.signInButton();
    if (screen.errorLabel())
        QVERIFY(button->mapTo(&screen, QPoint()).y() > screen.errorLabel()->mapTo(&screen, QPoint()).y());
    scroll->ensureWidgetVisible(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(connects, 1);
    if (retry) {
        QTest::mouseClick(screen.retryButton(), Qt::LeftButton);
        QCOMPARE(retries, 1);
    }
}

void TstShell::screensRenderInBothPalettes()
{
    // MIRL_SHELL_SNAPSHOTS=<folder> keeps the pictures for a look.
    const QString out = qEnvironmentVariable("MIRL_SHELL_SNAPSHOTS");
    for (const QString& id : {QStringLiteral("mirl-dark"), QStringLiteral("mirl-light")}) {
        mailPalette().setValue(mailPaletteById(id));
        // The window's first size and its minimum.
        for (const QSize size : {QSize(1280, 800), QSize(900, 600)}) {
            LoadingMailScreen loading(QStringLiteral("Syncing ann.me@example.com…"));
            loading.resize(size);
            ConnectAccountScreen connect([] {}, [] {}, QStringLiteral("Couldn't reach Google. Check your connection and try again.\nNo saved Google session for bob@example.com."));
            connect.resize(size);
            const QImage loadingImage = loading.grab().toImage();
            const QImage connectImage = connect.grab().toImage();
            QCOMPARE(loadingImage.pixelColor(5, 5), QColor(mailPaletteById(id).background));
            QCOMPARE(connectImage.pixelColor(5, 5), QColor(mailPaletteById(id).background));
            // Nothing of the connect screen is cut at either size.
            for (QWidget* part : connect.findChildren<QWidget*>()) {
                if (!part->isVisibleTo(&connect) || part->size().isEmpty())
                    continue;
                const QRect shown(part->mapTo(&connect, QPoint(0, 0)), part->size());
                QVERIFY2(connect.rect().contains(shown), qPrintable(part->objectName() + u' ' + id));
            }
            if (!out.isEmpty()) {
                QDir().mkpath(out);
                const QString tail = u'-' + id + u'-' + QString::number(size.width()) + u'x'
                                     + QString::number(size.height()) + QStringLiteral(".png");
                loadingImage.save(out + QStringLiteral("/loading") + tail);
                connectImage.save(out + QStringLiteral("/connect") + tail);
            }
        }
    }
    mailPalette().setValue(mailPaletteById(std::nullopt));
}

QTEST_MAIN(TstShell)
// ------------------------------------------------------------------ triage

// The rail's triage button pushes the triage screen, which scans the Inbox
// through the real Gmail client; Esc returns to the inbox.
void TstShell::triageOpensFromTheInbox()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    for (int i = 0; i < 3; ++i)
        rig.receive(ann, QStringLiteral("Mail %1").arg(i), true, i);
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 3, 10000);
    InboxScreen* inbox = rig.inbox();
    QVERIFY(inbox->seams().openTriage);
    inbox->seams().openTriage();
    QPointer<TriageScreen> triage = rig.app->findChild<TriageScreen*>();
    QVERIFY(triage);
    QVERIFY(triage->session()->viewing());
    QTRY_VERIFY_WITH_TIMEOUT(triage->session()->complete(), 10000);
    QCOMPARE(triage->session()->total(), 3);
    // The three mails from ann@example.com form one group.
    QCOMPARE(triage->statusText(), QStringLiteral("1 group · 3 grouped of 3 scanned"));
    QPointer<TriageSession> session = triage->session();
    triage->setFocus();
    QTest::keyClick(triage, Qt::Key_Escape);
    QTRY_VERIFY(!triage);
    QVERIFY(session && !session->viewing());
    // The inbox keeps its session for the next visit.
    inbox->seams().openTriage();
    triage = rig.app->findChild<TriageScreen*>();
    QCOMPARE(triage->session(), session.data());

    // Triage stands beside a copy of the rail whose triage button is the way back.
    auto* page = qobject_cast<BesideRailPage*>(triage->parentWidget());
    QVERIFY(page);
    QVERIFY(page->rail()->inputs().besideTriage);
    QCOMPARE(page->rail()->inputs().account.id, ann);
    QTest::mouseClick(page->rail()->findChild<QAbstractButton*>(QStringLiteral("rail-triage")), Qt::LeftButton);
    QTRY_VERIFY(!triage);
    QTRY_VERIFY(inbox->threadList()->hasFocus());

    // Another rail button first closes triage, then does its job in the inbox.
    inbox->seams().openTriage();
    triage = rig.app->findChild<TriageScreen*>();
    page = qobject_cast<BesideRailPage*>(triage->parentWidget());
    QTest::mouseClick(page->rail()->findChild<QAbstractButton*>(QStringLiteral("rail-search")), Qt::LeftButton);
    QTRY_VERIFY(!triage);
    QTRY_VERIFY(inbox->toolbar()->searchField()->hasFocus());
}

#include "tst_shell.moc"

