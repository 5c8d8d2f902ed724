// The real client's costs on a mailbox that does nothing: an idle inbox
// paints nothing, and quitting while background reads are on the wire ends
// cleanly.
#include "tst_shell/shell_rig.h"

#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "google/calendar_service.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "inbox/inbox_list_view.h"

#include <QPointer>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString ann = QStringLiteral("ann.me@example.com");

// Counts the paint events a widget gets.
class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintCounter() override
    {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    int paints = 0;
    QRegion painted;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }

private:
    QPointer<QWidget> m_widget;
};

// Runs the event loop for `turns` short rounds, moving the manual clock by
// `step` each round, so that timers of both kinds get their chance.
void idleFor(ManualClock& clock, int turns, std::chrono::milliseconds step)
{
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        clock.advance(step);
        QTest::qWait(10);
    }
}

const QString kBase = QStringLiteral("https://gmail.googleapis.com/gmail/v1/users/me/");
const QString kCalendarBase = QStringLiteral("https://www.googleapis.com/calendar/v3/");

class Sessions final : public GoogleSessionProvider
{
public:
    QList<GoogleAuthSession> stored;
    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        QList<GoogleAuthSession> copy = stored;
        co_return copy;
    }
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override
    {
        session.accessToken = QStringLiteral("ya29.fresh");
        co_return session;
    }
};

}  // namespace

class TstBigboxSpeed : public QObject
{
    Q_OBJECT

private slots:
    void idleInboxPaintsNothing();
    void quitDuringTriageScan();
};

void TstBigboxSpeed::idleInboxPaintsNothing()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    for (int i = 0; i < 30; ++i)
        rig.receive(ann, QStringLiteral("Mail %1").arg(i), i % 2 == 0, i);
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 25, 10000);
    InboxScreen* inbox = rig.inbox();
    QVERIFY(inbox);
    auto* list = qobject_cast<InboxListView*>(inbox->threadList());
    QVERIFY(list);
    // Start-up settles: the full reload, the triage count, the first frames.
    QTRY_VERIFY_WITH_TIMEOUT(rig.http->inFlight == 0 && rig.state().gmail().client().waiting() == 0, 10000);
    idleFor(rig.clock, 40, 250ms);
    QTRY_VERIFY_WITH_TIMEOUT(rig.http->inFlight == 0, 10000);
    idleFor(rig.clock, 10, 100ms);

    PaintCounter counter(list->viewport());
    idleFor(rig.clock, 40, 50ms);
    QCOMPARE(counter.paints, 0);
    // A real change still repaints the list.
    list->viewport()->update();
    QTRY_VERIFY(counter.paints > 0);
}

void TstBigboxSpeed::quitDuringTriageScan()
{
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    for (int i = 0; i < 40; ++i)
        rig.receive(ann, QStringLiteral("Mail %1").arg(i), true, i);
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 25, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(rig.http->inFlight == 0, 10000);
    // Every read of the scan answers late: the window goes while they are out.
    rig.server->failNext(QStringLiteral("gmail.users.messages.get"), FakeFault::slow(400ms), -1);
    rig.server->failNext(QStringLiteral("gmail.users.messages.list"), FakeFault::slow(150ms), -1);
    rig.server->failNext(QStringLiteral("gmail.users.labels.get"), FakeFault::slow(150ms), -1);
    rig.server->failNext(QStringLiteral("gmail.users.getProfile"), FakeFault::slow(150ms), -1);
    InboxScreen* inbox = rig.inbox();
    QVERIFY(inbox->seams().openTriage);
    inbox->seams().openTriage();
    QTRY_VERIFY_WITH_TIMEOUT(rig.server->requestCount(QStringLiteral("gmail.users.messages.get")) > 0, 10000);
    QVERIFY(rig.http->inFlight > 0);

    rig.app.reset();
    // The answers still come back, into services that are gone.
    QTRY_VERIFY_WITH_TIMEOUT(rig.http->inFlight == 0, 10000);
    QTest::qWait(50);
    drainEvents();
    QCOMPARE(rig.http->inFlight, 0);
}

QTEST_MAIN(TstBigboxSpeed)
#include "tst_bigbox_speed.moc"
