// The real client's costs on a mailbox that does nothing: an idle inbox
// paints nothing, quitting while background reads are on the wire ends
// cleanly, and background reads yield the Gmail quota to what the user waits
// for.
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
    void backgroundReadsYieldToThePage();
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

void TstBigboxSpeed::backgroundReadsYieldToThePage()
{
    ManualClock clock;
    auto transport = std::make_shared<ScriptedHttpTransport>(&clock);
    transport->on("GET", kBase + "threads?", ScriptedReply::json(200, R"({"threads":[],"resultSizeEstimate":0})"));
    transport->on("GET", kBase + "messages/", ScriptedReply::json(200, R"({"id":"m","labelIds":["INBOX"]})"), true);
    transport->on("GET", kBase + "messages?", ScriptedReply::json(200, R"({"messages":[]})"), true);
    transport->on("GET", kBase + "labels/INBOX", ScriptedReply::json(200, R"({"threadsTotal":3})"), true);
    transport->on("GET", kBase + "profile", ScriptedReply::json(200, R"({"historyId":"7"})"), true);
    GmailQuotaBudget budget(clock);
    Sessions sessions;
    GoogleAuthSession session;
    session.email = ann;
    session.accessToken = QStringLiteral("stale");
    sessions.stored.append(session);
    GmailService gmail(sessions, std::make_unique<GmailRateLimitedClient>(transport, clock, budget));
    gmail.setReadClock(clock);

    // The bucket is empty; the triage scan, the change watcher and the
    // calendar ask first, then the user pages on.
    waitTask(budget.take(1000));
    auto item = gmail.item(ann, QStringLiteral("t1"), QStringLiteral("m1"));
    auto listing = gmail.inboxPage(ann);
    auto count = gmail.inboxCount(ann);
    auto history = gmail.historyIdOf(session);
    QTRY_COMPARE(budget.waiting(QuotaPriority::background), 4);
    MailAccount account;
    account.id = ann;
    account.email = ann;
    account.selectedFolderId = QStringLiteral("INBOX");
    account.nextPageToken = QStringLiteral("p2");
    auto more = gmail.loadMore(account);
    QTRY_COMPARE(budget.waiting(QuotaPriority::foreground), 1);

    // Ten units for the listing are in after 125 ms; the background reads
    // wait until the bucket also holds the room kept for the user.
    clock.advance(130ms);
    QTRY_VERIFY(more.isReady());
    QCOMPARE(waitTask(std::move(more)).threads.size(), 0);
    QCOMPARE(transport->requests.size(), 1);
    QVERIFY(transport->requests.first().url.path().endsWith(u"/threads"));
    QCOMPARE(budget.waiting(QuotaPriority::background), 4);

    clock.advance(10s);
    QVERIFY(waitTask(std::move(item)).has_value());
    waitTask(std::move(listing));
    QCOMPARE(waitTask(std::move(count)), std::optional<int>(3));
    QCOMPARE(waitTask(std::move(history)), std::optional<QString>(QStringLiteral("7")));
    QCOMPARE(transport->requests.size(), 5);
    QVERIFY(transport->unexpected.isEmpty());

    // The calendar's reads queue behind a waiting user request for a place on the wire.
    auto calendarTransport = std::make_shared<ScriptedHttpTransport>(&clock);
    calendarTransport->on("GET", kCalendarBase, ScriptedReply::json(200, R"({"items":[]})").after(1s), true);
    calendarTransport->on("POST", kCalendarBase, ScriptedReply::json(200, R"({"id":"e1"})").after(1s), true);
    auto calendarClient = std::make_unique<GmailRateLimitedClient>(calendarTransport, clock, budget);
    GmailRateLimitedClient& wire = *calendarClient;
    CalendarService calendar(sessions, std::move(calendarClient));
    std::vector<QCoro::Task<HttpResponse>> busy;
    for (int i = 0; i < GmailRateLimitedClient::inFlightLimit; ++i) {
        HttpRequest r;
        r.method = "GET";
        r.url = QUrl(kCalendarBase + "busy" + QString::number(i));
        busy.push_back(wire.send(r));
    }
    MailCalendar primary;
    primary.id = QStringLiteral("primary");
    primary.accountEmail = ann;
    auto events = calendar.listEvents(primary, clock.now(), clock.now().addSecs(3600));
    QTRY_COMPARE(wire.waiting(), 1);
    HttpRequest userRequest;
    userRequest.method = "POST";
    userRequest.url = QUrl(kCalendarBase + "calendars/primary/events");
    auto create = wire.send(userRequest);
    QCOMPARE(wire.waiting(), 2);
    clock.advance(1s);
    QTRY_COMPARE(calendarTransport->requests.size(), GmailRateLimitedClient::inFlightLimit + 2);
    QCOMPARE(calendarTransport->requests.at(GmailRateLimitedClient::inFlightLimit).method, QByteArray("POST"));
    clock.advance(1s);
    QVERIFY(waitTask(std::move(events)).isEmpty());
    QCOMPARE(waitTask(std::move(create)).status, 200);
    for (auto& t : busy)
        QCOMPARE(waitTask(std::move(t)).status, 200);
}

QTEST_MAIN(TstBigboxSpeed)
#include "tst_bigbox_speed.moc"
