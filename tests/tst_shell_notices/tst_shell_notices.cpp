// The root state's standing notices over the inbox: a saved sign-in that
// cannot be read, and mail that has not synced for a while.

#include "tst_shell/shell_rig.h"

#include "shell/notice_banner.h"

#include <QPushButton>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString ann = QStringLiteral("ann@example.com");

// How the clock moves while Gmail is made to fail: only while no Gmail
// request is on the wire or waits for quota or a permit (back-offs), or all
// the time (answers that never end).
enum class MoveClock { whenIdle, always };

// Moves the manual clock on in steps of `step` until `until` holds or
// `limit` of its time has passed.
bool runClockUntil(ShellRig& rig, MoveClock move, std::chrono::seconds step, std::chrono::seconds limit,
                   const std::function<bool()>& until)
{
    const Timestamp end = rig.clock.now().addSecs(limit.count());
    QDeadlineTimer deadline(30000);
    while (!until() && rig.clock.now() < end && !deadline.hasExpired()) {
        const bool idle = rig.http->inFlight == 0 && rig.state().gmail().client().waiting() == 0
                          && rig.quotaBudget.waiting(QuotaPriority::background) == 0
                          && rig.quotaBudget.waiting(QuotaPriority::foreground) == 0;
        if (move == MoveClock::always || idle)
            rig.clock.advance(step);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return until();
}

// The Gmail routes a sync or a change check reads.
const QStringList kGmailReads = {
    QStringLiteral("gmail.users.getProfile"), QStringLiteral("gmail.users.labels.list"),
    QStringLiteral("gmail.users.threads.list"), QStringLiteral("gmail.users.threads.get"),
    QStringLiteral("gmail.users.messages.list"),
};

}  // namespace

Q_DECLARE_METATYPE(FakeFault)
Q_DECLARE_METATYPE(MoveClock)

class TstShellNotices : public QObject
{
    Q_OBJECT

private slots:
    // The cached inbox shows, but without the saved sign-in nothing can sync
    // or send: the user is told, and offered to sign in again.
    void unreadableSignInIsToldOverTheCachedInbox()
    {
        ShellRig rig;
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.receive(ann, QStringLiteral("Fresh from Gmail"));
        rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Cached hello")})});
        rig.secrets->failReads = -1;

        rig.start();
        QTRY_VERIFY(rig.inbox());
        QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Cached hello")});
        QTRY_VERIFY(rig.app->signInNotice());
        NoticeBanner* notice = rig.app->signInNotice();
        QCOMPARE(notice->text(), QStringLiteral("Your saved Google sign-in could not be read, so mail does not sync "
                                                "and queued mail waits. Injected read failure"));
        QCOMPARE(rig.state().signInNotice(), notice->text());
        QVERIFY(notice->isVisible());
        QVERIFY(notice->actionButton()->isVisible());
        QCOMPARE(notice->actionButton()->text(), QStringLiteral("Sign in again"));
        QCOMPARE(rig.server->requestCount(QStringLiteral("gmail.users.threads.list")), 0);
        // The next change check meets the same store: still told, once.
        rig.clock.advance(61s);
        drainEvents();
        QCOMPARE(rig.app->signInNotice(), notice);

        // The keyring answers again; signing in again brings the mailbox back.
        rig.secrets->failReads = 0;
        QTest::mouseClick(notice->actionButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(), QStringList{QStringLiteral("Fresh from Gmail")}, 10000);
        QCOMPARE(rig.launcher->opened.size(), 1);
        QVERIFY(!rig.state().signInNotice());
        QVERIFY(!rig.app->signInNotice());
        QVERIFY(!notice->isVisible());
    }

    // A store that could not be read for a moment is told while it lasts and
    // no longer once a read works.
    void signInNoticeGoesOnceTheStoreReads()
    {
        ShellRig rig;
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.cache({ShellRig::cachedAccount(ann, {QStringLiteral("Cached hello")})});
        rig.secrets->failReads = -1;
        rig.start();
        QTRY_VERIFY(rig.app->signInNotice());

        rig.secrets->failReads = 0;
        rig.clock.advance(61s);  // the next change check reads the sessions
        QTRY_VERIFY(!rig.app->signInNotice());
        QVERIFY(!rig.state().signInNotice());
        QCOMPARE(rig.launcher->opened.size(), 0);
    }

    void staleMailIsToldUntilASyncWorks_data()
    {
        QTest::addColumn<FakeFault>("fault");
        QTest::addColumn<MoveClock>("move");
        QTest::newRow("429 on every route") << FakeFault::tooManyRequests(1) << MoveClock::whenIdle;
        QTest::newRow("answers drip-fed") << FakeFault::dripFeed(200ms) << MoveClock::always;
    }

    // Gmail refuses or drips every answer: two minutes after the last sync
    // that worked the inbox says since when its mail has not synced; the
    // next sync that works takes that back.
    void staleMailIsToldUntilASyncWorks()
    {
        QFETCH(FakeFault, fault);
        QFETCH(MoveClock, move);
        ShellRig rig;
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.receive(ann, QStringLiteral("Fresh from Gmail"));
        rig.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
        QTRY_COMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Fresh from Gmail")});
        drainEvents();
        const Timestamp synced = rig.clock.now();  // 9:00 AM
        QVERIFY(!rig.state().staleMailNotice());

        for (const QString& route : kGmailReads)
            rig.server->failNext(route, fault, -1);
        const auto told = [&rig] { return rig.app->staleMailNotice() != nullptr; };
        QVERIFY(runClockUntil(rig, move, 5s, 600s, told));
        // Two minutes after the last sync that worked, once a change check has failed.
        const qint64 after = (rig.clock.now().microsSinceEpoch() - synced.microsSinceEpoch()) / 1'000'000;
        QVERIFY2(after >= 120 && after <= 250, qPrintable(QString::number(after)));
        const QString text = QStringLiteral("Mail has not synced since 9:00 AM: what is shown may not be current.");
        QCOMPARE(rig.app->staleMailNotice()->text(), text);
        QCOMPARE(rig.state().staleMailNotice(), text);
        QVERIFY(!rig.app->staleMailNotice()->actionButton()->isVisible());
        QCOMPARE(rig.shownSubjects(), QStringList{QStringLiteral("Fresh from Gmail")});

        // Still failing: it stays, with the same words.
        rig.clock.advance(61s);
        drainEvents();
        QCOMPARE(rig.app->staleMailNotice()->text(), text);

        // Gmail answers again (what is still on the wire times out): the
        // next change check finds the mail as shown.
        rig.server->clearFaults();
        rig.clock.advance(61s);
        QVERIFY(runClockUntil(rig, MoveClock::whenIdle, 5s, 180s, [&] { return !told(); }));
        QVERIFY(!rig.state().staleMailNotice());
    }
};

QTEST_MAIN(TstShellNotices)
#include "tst_shell_notices.moc"
