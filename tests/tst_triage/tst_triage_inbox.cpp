// The inbox's side of triage through the real inbox screen: the quiet scan
// after the first frame, the backlog button, the rail's ready dot, the
// checkpoint when the app leaves the foreground and the session's lifetime.

#include "triage_fixture.h"

#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_rail.h"
#include "inbox/inbox_screen.h"
#include "widgets/label_button.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include "platform/async.h"

#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

const QString kMe = QStringLiteral("me@example.com");
const QString kOther = QStringLiteral("other@example.com");

// A page read that waits for the gate to open.
QCoro::Task<GmailService::InboxPage> heldPage(std::function<QCoro::Task<GmailService::InboxPage>(QString, std::optional<QString>)> read,
                                              std::shared_ptr<QPromise<void>> gate, QString account,
                                              std::optional<QString> token)
{
    QFuture<void> open = gate->future();
    co_await open;
    auto page = read(std::move(account), std::move(token));
    co_return co_await std::move(page);
}

// The fake Inbox, with the reads of one page of one account held until the gate opens.
TriageSession::Source holding(TriageSession::Source source, QString account, QString token,
                              std::shared_ptr<QPromise<void>> gate)
{
    auto read = source.inboxPage;
    source.inboxPage = [read, account, token, gate](QString a, std::optional<QString> t) {
        if (a == account && t == token)
            return heldPage(read, gate, std::move(a), std::move(t));
        return read(std::move(a), std::move(t));
    };
    return source;
}

// One inbox screen in a window over the triage rig's controller, store and fake Inbox.
struct InboxTriageRig : TriageRig
{
    QWidget window;
    Navigator* navigator = nullptr;
    QPointer<InboxScreen> screen;
    std::optional<TriageSession::Source> source;
    std::shared_ptr<QPromise<void>> gate = std::make_shared<QPromise<void>>();

    explicit InboxTriageRig(QStringList ids = {kMe}) : TriageRig(std::move(ids))
    {
        session.reset();
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        new ToastHost(&window, clock);
        gate->start();
    }

    ~InboxTriageRig()
    {
        gate->finish();
        delete screen.data();
        drainEvents();
    }

    // The reads of that page of that account wait until the gate opens.
    void hold(const QString& account, const QString& token)
    {
        source = holding(inbox.source(), account, token, gate);
    }

    void show()
    {
        InboxScreenInputs in;
        in.controller = controller.get();
        in.triageStore = store.get();
        screen = new InboxScreen(in, clock);
        screen->setTriageSource(source ? *source : inbox.source());
        navigator->resetTo(screen);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        drainEvents();
    }

    // `count` conversations of one sender in the Inbox of `account`.
    void fill(const QString& account, const QString& sender, int count)
    {
        QList<TriageItem> items;
        for (int i = 0; i < count; ++i)
            items.append(makeItem(account, sender, i, i));
        add(account, items);
    }

    int pageCalls() const
    {
        int n = 0;
        for (const QString& c : inbox.calls)
            n += c.startsWith(QStringLiteral("page ")) ? 1 : 0;
        return n;
    }

    QWidget* backlogButton() const { return screen->toolbar()->findChild<QWidget*>(QStringLiteral("triage-backlog")); }
    QString backlogText() const
    {
        auto* button = qobject_cast<LabelButton*>(backlogButton());
        return button && button->isVisible() ? button->text() : QString();
    }
    bool readyDotShown() const
    {
        auto* dot = screen->rail()->findChild<QWidget*>(QStringLiteral("triage-ready-dot"));
        return dot && dot->isVisible();
    }
};

}  // namespace

class TstTriageInbox : public QObject
{
    Q_OBJECT

private slots:
    void quietScanAfterTheFirstFrame();
    void backlogFollowsTheCount_data();
    void backlogFollowsTheCount();
    void schedulingTwiceWaitsForTheLastCall();
    void leavingTheForegroundSavesTheScan();
    void resumingPreparesAScan();
    void anAccountLeavingEndsTheSession();
    void theSessionGoesWithTheScreen();
};

// The first frame counts the Inbox; 800 ms later a quiet scan runs, and the
// groups it finds light the rail's dot.
void TstTriageInbox::quietScanAfterTheFirstFrame()
{
    InboxTriageRig rig;
    rig.fill(kMe, QStringLiteral("news"), 120);
    rig.show();
    TriageSession* session = rig.screen->currentTriageSession();
    QVERIFY(session);
    QTRY_COMPARE(session->inboxCount(), std::optional<int>(120));
    QTRY_COMPARE(rig.backlogText(), QStringLiteral("120 in Inbox · Triage them"));
    QCOMPARE(rig.pageCalls(), 0);
    QVERIFY(!rig.readyDotShown());

    rig.clock.advance(799ms);
    drainEvents();
    QCOMPARE(rig.pageCalls(), 0);
    rig.clock.advance(1ms);
    QTRY_VERIFY(session->complete());
    QCOMPARE(session->total(), 120);
    QCOMPARE(session->groups().size(), 1);
    QVERIFY(session->ready());
    QTRY_VERIFY(rig.readyDotShown());

    // Opening triage clears the dot.
    session->markViewed();
    QTRY_VERIFY(!rig.readyDotShown());
}

void TstTriageInbox::backlogFollowsTheCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("shown");
    QTest::newRow("100") << 100 << QString() << QStringLiteral("100 in Inbox · Triage them");
    QTest::newRow("99") << 99 << QString() << QString();
    QTest::newRow("thousands") << 12345 << QString() << QStringLiteral("12,345 in Inbox · Triage them");
    QTest::newRow("search active") << 500 << QStringLiteral("news") << QString();
}

void TstTriageInbox::backlogFollowsTheCount()
{
    QFETCH(int, count);
    QFETCH(QString, search);
    QFETCH(QString, shown);
    InboxTriageRig rig;
    rig.inbox.pageSize = 500;
    TriageSession::Source counted = rig.inbox.source();
    counted.inboxCount = [count](QString) -> QCoro::Task<std::optional<int>> { co_return count; };
    InboxScreenInputs in;
    in.controller = rig.controller.get();
    in.triageStore = rig.store.get();
    rig.screen = new InboxScreen(in, rig.clock);
    rig.screen->setTriageSource(counted);
    rig.navigator->resetTo(rig.screen);
    rig.window.resize(1280, 800);
    rig.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
    QTRY_COMPARE(rig.screen->currentTriageSession() ? rig.screen->currentTriageSession()->inboxCount()
                                                    : std::nullopt,
                 std::optional<int>(count));
    if (!search.isEmpty()) {
        rig.screen->focusSearch();
        QTest::keyClicks(rig.screen->toolbar()->searchField(), search);
    }
    drainEvents();
    QCOMPARE(rig.backlogText(), shown);
}

// A second call within 800 ms replaces the first: one preparation, 800 ms after the second call.
void TstTriageInbox::schedulingTwiceWaitsForTheLastCall()
{
    InboxTriageRig rig;
    rig.fill(kMe, QStringLiteral("news"), 150);
    rig.show();
    rig.clock.advance(500ms);
    rig.screen->scheduleBackgroundTriage();
    rig.clock.advance(500ms);
    drainEvents();
    QCOMPARE(rig.pageCalls(), 0);
    rig.clock.advance(300ms);
    QTRY_VERIFY(rig.screen->currentTriageSession()->complete());
    QCOMPARE(rig.pageCalls(), 1);
}

// Hiding the app saves the scan where it stands, before the page is done.
void TstTriageInbox::leavingTheForegroundSavesTheScan()
{
    InboxTriageRig rig;
    rig.fill(kMe, QStringLiteral("news"), 600);
    rig.hold(kMe, QStringLiteral("500"));
    rig.show();
    TriageSession* session = rig.screen->currentTriageSession();
    rig.clock.advance(800ms);
    // The first page is in; the second is on its way.
    QTRY_COMPARE(session->total(), 500);
    QTRY_COMPARE(rig.pageCalls(), 1);
    QVERIFY(session->scanning());
    // Without the page's own save, only the checkpoint can bring the file back.
    waitTask(rig.store->remove(kMe));
    QVERIFY(waitTask(rig.store->loadState(kMe)).items.isEmpty());
    rig.screen->didChangeAppLifecycleState(AppLifecycleState::inactive);
    const TriageState saved = waitTask(rig.store->loadState(kMe));
    QVERIFY(!saved.complete);
    QCOMPARE(saved.items.size(), 500);
    QCOMPARE(saved.nextPageToken, std::optional<QString>(QStringLiteral("500")));
}

void TstTriageInbox::resumingPreparesAScan()
{
    InboxTriageRig rig;
    rig.fill(kMe, QStringLiteral("news"), 150);
    rig.show();
    // Resumed before the timer: the preparation starts at once.
    rig.screen->didChangeAppLifecycleState(AppLifecycleState::resumed);
    QTRY_VERIFY(rig.screen->currentTriageSession()->complete());
    QCOMPARE(rig.pageCalls(), 1);
}

// The session scans the controller's accounts: when one leaves, the session
// goes (it may not write that account's file again) and a new one is made.
void TstTriageInbox::anAccountLeavingEndsTheSession()
{
    InboxTriageRig rig({kMe, kOther});
    rig.fill(kMe, QStringLiteral("news"), 60);
    rig.fill(kOther, QStringLiteral("deals"), 600);
    rig.hold(kOther, QStringLiteral("500"));
    rig.show();
    QPointer<TriageSession> first = rig.screen->currentTriageSession();
    QVERIFY(first);
    fireAndForget(first->scan(), QStringLiteral("scan"));
    QTRY_COMPARE(first->total(), 560);
    QCOMPARE(first->groups().size(), 2);
    QVERIFY(first->scanning());

    // Removing an account deletes its file first; the scan in progress must not write it back.
    waitTask(rig.store->remove(kOther));
    QVERIFY(!rig.controller->removeAccount(kOther));
    drainEvents();
    QVERIFY(first.isNull() || first->disposed());
    TriageSession* second = rig.screen->currentTriageSession();
    QVERIFY(second && second != first.data());
    waitTask(second->scan());
    QCOMPARE(second->groups().size(), 1);
    QCOMPARE(second->groups().first().key(), triageKey(makeItem(kMe, QStringLiteral("news"), 0, 0)));
    // The removed account's file stays removed.
    const TriageState other = waitTask(rig.store->loadState(kOther));
    QVERIFY(other.items.isEmpty());
}

void TstTriageInbox::theSessionGoesWithTheScreen()
{
    InboxTriageRig rig;
    rig.fill(kMe, QStringLiteral("news"), 150);
    rig.show();
    QPointer<TriageSession> session = rig.screen->currentTriageSession();
    QVERIFY(session);
    delete rig.screen.data();
    QVERIFY(session.isNull());
    // The pending background timer does nothing now.
    rig.clock.advance(1s);
    drainEvents();
    QCOMPARE(rig.pageCalls(), 0);
}

QObject* newTriageInboxTests()
{
    return new TstTriageInbox;
}

#include "tst_triage_inbox.moc"
