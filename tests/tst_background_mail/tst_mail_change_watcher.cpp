/*
 * Checks when MailChangeWatcher reports an account, using faked sessions and history ids. A check
 * loads the sessions, reads an id for each account and calls onChanged where the id differs from
 * the one recorded earlier; FakeAccounts notes each of these steps. Gates stop a check at a chosen
 * step so that overlap, disposal and destruction can be tried halfway, and a hand-moved clock
 * drives the periodic checks. The clock and the fake must outlive the watcher, whose callbacks
 * point into the fake.
 */
#include "gate.h"

#include "mail/mail_change_watcher.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QHash>
#include <QStringList>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

GoogleAuthSession session(const QString& email)
{
    GoogleAuthSession s;
    s.email = email;
    return s;
}

// Stands in for the stored sessions and Gmail's profile reads.
struct FakeAccounts
{
    QList<GoogleAuthSession> sessions;
    bool failSessions = false;
    // Missing address: no history id; "!" fails the read.
    QHash<QString, QString> historyIds;
    // A gate left null lets its call pass without waiting.
    std::shared_ptr<Gate> sessionsGate;
    std::shared_ptr<Gate> historyGate;
    std::shared_ptr<Gate> changedGate;
    bool failChanged = false;
    // Counts the checks that really began, as a check starts by loading the sessions.
    int sessionLoads = 0;
    QStringList historyReads;
    QStringList reported;

    QCoro::Task<QList<GoogleAuthSession>> loadSessions()
    {
        // Counted before the gate, so a load that is being held is already visible to the test.
        ++sessionLoads;
        if (sessionsGate)
            co_await sessionsGate->wait();
        if (failSessions)
            throw std::runtime_error("no store");
        // A copy: GCC moves from a member named in co_return.
        co_return QList<GoogleAuthSession>(sessions);
    }

    // The session is taken by value so that it lives in the coroutine frame while the read is
    // held.
    QCoro::Task<std::optional<QString>> historyIdOf(GoogleAuthSession s)
    {
        // Noted before the wait, which lets a test see which reads have started while the gate is
        // still shut.
        historyReads.append(s.email);
        if (historyGate)
co_await historyGate->wait();
        // Looked up after the wait, so a held read returns the id present when the gate opens.
        const auto it = historyIds.constFind(s.email);
        if (it == historyIds.constEnd())
            co_return std::nullopt;
        if (*it == u"!")
            throw std::runtime_error("Could not load Gmail profile (500).");
        co_return *it;
    }

    // The account is noted before the failure, so a reaction that throws counts as reported. The
    // co_await makes this a coroutine even with no gate set, so the exception goes into the task
    // and not straight to the caller.
    QCoro::Task<> onChanged(GoogleAuthSession s)
    {
        reported.append(s.email);
        if (changedGate)
            co_await changedGate->wait();
        if (failChanged)
            throw std::runtime_error("reload failed");
    }

    // The callbacks capture `this`, so the fake may not move or go away while a watcher or one of
    // its checks is in use.
    std::unique_ptr<MailChangeWatcher> makeWatcher(Clock& clock)
    {
        return std::make_unique<MailChangeWatcher>(
            [this] { return loadSessions(); }, [this](GoogleAuthSession s) { return historyIdOf(std::move(s)); },
            [this](GoogleAuthSession s) { return onChanged(std::move(s)); }, clock);
    }
};

}  // namespace

class MailChangeWatcherTests : public QObject
{
    Q_OBJECT

private slots:
    void firstCheckRecordsOnly()
    {
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com"), session("b@x.com")};
        fake.historyIds = {{"a@x.com", "100"}, {"b@x.com", "200"}};
        auto watcher = fake.makeWatcher(clock);

        waitTask(watcher->check());
        QCOMPARE(fake.historyReads, QStringList({"a@x.com", "b@x.com"}));
        QVERIFY(fake.reported.isEmpty());

        fake.historyIds["b@x.com"] = "201";
        waitTask(watcher->check());
        QCOMPARE(fake.reported, QStringList{"b@x.com"});

        // A change is reported once, at the first poll that sees it.
        waitTask(watcher->check());
        QCOMPARE(fake.reported, QStringList{"b@x.com"});
    }

    // The id goes from 100 to 150 and back between two checks. Only the values seen at a check are
    // compared, so 100 meets 100 and nothing is reported.
    void changeAndBackIsNotReported()
    {
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com")};
        fake.historyIds = {{"a@x.com", "100"}};
        auto watcher = fake.makeWatcher(clock);
        waitTask(watcher->check());
        fake.historyIds["a@x.com"] = "150";
        fake.historyIds["a@x.com"] = "100";
        waitTask(watcher->check());
        QVERIFY(fake.reported.isEmpty());
    }

    // A new account gets its own starting record: 5 is recorded without a report although the
    // watcher has run before, and 6 is then a change.
    void accountAddedLaterIsRecordedAtItsFirstPoll()
    {
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com")};
        fake.historyIds = {{"a@x.com", "100"}, {"new@x.com", "5"}};
        auto watcher = fake.makeWatcher(clock);
        waitTask(watcher->check());

        fake.sessions.append(session("new@x.com"));
        waitTask(watcher->check());
        QVERIFY(fake.reported.isEmpty());

        fake.historyIds["new@x.com"] = "6";
        waitTask(watcher->check());
        QCOMPARE(fake.reported, QStringList{"new@x.com"});
    }

    void unreadableAccountKeepsItsPreviousId_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("read fails") << QStringLiteral("!");
        QTest::newRow("no history id") << QString();
    }

    // The two rows are the two ways in which a read yields no id: it throws, or it finishes
    // without a value.
    void unreadableAccountKeepsItsPreviousId()
    {
        QFETCH(QString, failure);
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com"), session("b@x.com")};
        fake.historyIds = {{"a@x.com", "100"}, {"b@x.com", "200"}};
        auto watcher = fake.makeWatcher(clock);
        waitTask(watcher->check());

        // An empty column takes the entry out of the table, which makes the fake answer with no id
        // at all.
        if (failure.isEmpty())
            fake.historyIds.remove("a@x.com");
        else
            fake.historyIds["a@x.com"] = failure;
        fake.historyIds["b@x.com"] = "201";
        waitTask(watcher->check());
        // The other account is polled and reported regardless.
        QCOMPARE(fake.reported, QStringList{"b@x.com"});

        // A change made while the read failed shows once the read works again.
        fake.historyIds["a@x.com"] = "101";
        waitTask(watcher->check());
        // 101 is compared with the 100 recorded before the failure. Had the failed read wiped that
        // record, 101 would only have been recorded and the change lost.
        QCOMPARE(fake.reported, QStringList({"b@x.com", "a@x.com"}));
    }

    void failuresAreSwallowed()
    {
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com")};
        fake.historyIds = {{"a@x.com", "100"}};
        fake.failSessions = true;
        auto watcher = fake.makeWatcher(clock);
        waitTask(watcher->check());
        // The check ended at the failed session load, before any account was read.
        QCOMPARE(fake.historyReads.size(), 0);

        fake.failSessions = false;
        // This is the first check that gets through, so it only records 100.
        waitTask(watcher->check());
        fake.historyIds["a@x.com"] = "101";
        fake.failChanged = true;
        waitTask(watcher->check());
        QCOMPARE(fake.reported, QStringList{"a@x.com"});

        // The reload failed: the change stays unseen and the next poll
        // reports it again, until a reaction goes through.
        waitTask(watcher->check());
        QCOMPARE(fake.reported, QStringList({"a@x.com", "a@x.com"}));
        fake.failChanged = false;
        waitTask(watcher->check());
        QCOMPARE(fake.reported, QStringList({"a@x.com", "a@x.com", "a@x.com"}));
        waitTask(watcher->check());
        // The third reaction succeeded and 101 was recorded then, so the fourth check adds
        // nothing.
        QCOMPARE(fake.reported.size(), 3);
    }

    void accountsArePolledInParallel()
    {
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com"), session("b@x.com")};
        fake.historyIds = {{"a@x.com", "1"}, {"b@x.com", "2"}};
        fake.historyGate = std::make_shared<Gate>();
        auto watcher = fake.makeWatcher(clock);
        bool done = false;
        auto run = [](MailChangeWatcher* w, bool* flag) -> QCoro::Task<> {
            co_await w->check();
            *flag = true;
        };
        auto task = run(watcher.get(), &done);
        QCOMPARE(fake.historyReads, QStringList({"a@x.com", "b@x.com"}));
        QVERIFY(!done);
        fake.historyGate->open();
        waitTask(std::move(task));
        QVERIFY(done);
    }

    void checksNeverOverlap()
    {
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com")};
        fake.historyIds = {{"a@x.com", "1"}};
        fake.sessionsGate = std::make_shared<Gate>();
        auto watcher = fake.makeWatcher(clock);
        // Started so that a tick falls due during the held check.
        watcher->start();

        auto first = watcher->check();
        QCOMPARE(fake.sessionLoads, 1);
        // Another check, and a tick, while the first runs do nothing.
        waitTask(watcher->check());
        clock.advance(60s);
        QCOMPARE(fake.sessionLoads, 1);

        // The gate stays in the fake but remains open, so the later check passes it without
        // waiting.
        fake.sessionsGate->open();
        waitTask(std::move(first));
        QCOMPARE(fake.historyReads, QStringList{"a@x.com"});
        // Once the first check has ended, the next one runs normally, so the count goes from 1 to
        // 2.
        waitTask(watcher->check());
        QCOMPARE(fake.sessionLoads, 2);
    }

    // Visible checks are 60 seconds apart and hidden ones 240 seconds. The fake has no sessions,
    // so each check ends quickly and does not block the next tick.
    void ticksAtTheVisibleAndHiddenRates()
    {
        ManualClock clock;
        FakeAccounts fake;
        auto watcher = fake.makeWatcher(clock);

        // Before start the value is not even recorded.
        watcher->setHidden(true);
        QVERIFY(!watcher->hidden());
        QCOMPARE(clock.pendingTimers(), 0);

        watcher->start();
        QCOMPARE(fake.sessionLoads, 0);  // no check at once
        clock.advance(59s);
        QCOMPARE(fake.sessionLoads, 0);
        clock.advance(1s);
        QCOMPARE(fake.sessionLoads, 1);
        clock.advance(60s);
        QCOMPARE(fake.sessionLoads, 2);

        // Switching starts a new period of 240 seconds: nothing happens at 239, and the check
        // comes one second later.
        watcher->setHidden(true);
        QVERIFY(watcher->hidden());
        clock.advance(239s);
        QCOMPARE(fake.sessionLoads, 2);
        clock.advance(1s);
        QCOMPARE(fake.sessionLoads, 3);

        // The same value does not restart the timer.
        clock.advance(200s);
        watcher->setHidden(true);
        // 200 and 40 seconds make up the 240 since the last tick. Had the repeated value restarted
        // the timer, another 200 seconds would still be left.
        clock.advance(40s);
        QCOMPARE(fake.sessionLoads, 4);

        watcher->setHidden(false);
        clock.advance(60s);
        QCOMPARE(fake.sessionLoads, 5);
    }

    void disposeStopsEverything()
    {
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com")};
        fake.historyIds = {{"a@x.com", "1"}};
        auto watcher = fake.makeWatcher(clock);
        watcher->start();
        // Records "1", so the change to "2" below would be reported if the watcher were not
        // disposed of.
        waitTask(watcher->check());

        fake.historyIds["a@x.com"] = "2";
        fake.historyGate = std::make_shared<Gate>();
        auto running = watcher->check();
        // The second check is held at its history read here. It may finish, but must no longer
        // report.
        watcher->dispose();
        QCOMPARE(clock.pendingTimers(), 0);
        fake.historyGate->open();
        waitTask(std::move(running));
        QVERIFY(fake.reported.isEmpty());

        waitTask(watcher->check());
        watcher->start();
        watcher->setHidden(true);
        clock.advance(10min);
        // The two loads are the recording check and the held one. Neither check(), start() nor ten
        // minutes of clock time added another after dispose().
        QCOMPARE(fake.sessionLoads, 2);
    }

    void checkOutlivesTheWatcher()
    {
        ManualClock clock;
        FakeAccounts fake;
        fake.sessions = {session("a@x.com")};
        fake.historyIds = {{"a@x.com", "1"}};
        fake.historyGate = std::make_shared<Gate>();
        auto watcher = fake.makeWatcher(clock);
        auto running = watcher->check();
        // Destroys the watcher while its check is suspended at the history read. The check must
        // then finish without touching the destroyed object.
        watcher.reset();
        fake.historyGate->open();
        waitTask(std::move(running));
        QVERIFY(fake.reported.isEmpty());
    }
};

QObject* newMailChangeWatcherTests()
{
    return new MailChangeWatcherTests;
}

#include "tst_mail_change_watcher.moc"
