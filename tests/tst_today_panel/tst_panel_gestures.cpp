// The phone inbox's today panel: dragged and flung open and shut on the
// injected clock, tapped on its bar, its scrim catching taps only while open,
// and slid away with the today-panel switch.
#include "agenda_rig.h"

#include "calendar/today_panel.h"
#include "inbox/phone/phone_today_panel.h"
#include "platform/form_factor.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/clock_animation.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWindow>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A round compose button as the phone inbox gives one.
class RoundButton : public QPushButton
{
public:
    explicit RoundButton(QWidget* parent = nullptr) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("phone-compose-button"));
        setFixedSize(56, 56);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(MailColors::lavender());
        p.drawEllipse(QRectF(rect()));
        p.setPen(QPen(MailColors::onAccent(), 2.5));
        p.drawLine(QPointF(20, 28), QPointF(36, 28));
        p.drawLine(QPointF(28, 20), QPointF(28, 36));
    }
};

// A phone-sized window: the page under, the panel over it.
struct PhoneRig : AgendaRig
{
    QWidget window;
    PageUnder* page = nullptr;
    RoundButton* compose = nullptr;
    PhoneTodayPanel* panel = nullptr;
    int calendarOpened = 0;

    explicit PhoneRig(bool eventsOpen = false, QSize size = QSize(390, 844), bool busy = true)
    {
        setFormFactor(FormFactor::phone);
        if (busy)
            busyDay();
        if (eventsOpen)
            controller->setShowsTodayEvents(true);
        load();
        window.resize(size);
        page = new PageUnder(&window);
        page->setGeometry(window.rect());
        compose = new RoundButton;
        panel = new PhoneTodayPanel(controller.get(), [this] { ++calendarOpened; }, compose, &window);
        panel->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        drainEvents();
    }

    ClockAnimation& open() const { return *panel->openAnimation(); }
    QWidget* bar() const { return panel->bar(); }
    QWindow* handle() const { return window.windowHandle(); }
    // A point on the grab strip, in window coordinates.
    QPoint strip() const { return bar()->mapTo(&window, QPoint(bar()->width() / 2, 7)); }

    // A finger on the window: presses, moves and lifts as a touch screen
    // delivers them, the clock running between the moves.
    QPoint finger;
    void down(QPoint at)
    {
        finger = at;
        QTest::mousePress(handle(), Qt::LeftButton, {}, finger);
    }
    void moveBy(int dy, std::chrono::milliseconds after)
    {
        clock.advance(after);
        finger.ry() += dy;
        QTest::mouseMove(handle(), finger);
    }
    void up(std::chrono::milliseconds after = 0ms)
    {
        clock.advance(after);
        QTest::mouseRelease(handle(), Qt::LeftButton, {}, finger);
    }
    void tap(QPoint at)
    {
        down(at);
        up();
        drainEvents();
    }
    void settleFully()
    {
        clock.advance(400ms);
        drainEvents();
    }
};

}  // namespace

class PanelGestureTests : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        setFormFactor(FormFactor::desktop);
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
        qApp->setPalette(buildMailTheme().palette);
    }

    void startsFromTheController()
    {
        PhoneRig closed;
        QCOMPARE(closed.open().value(), 0.0);
        QCOMPARE(closed.panel->target(), 0.0);
        QCOMPARE(closed.panel->shownAnimation()->value(), 1.0);
        QCOMPARE(closed.bar()->height(), PhoneTodayPanel::kBarHeight);
        QCOMPARE(closed.bar()->geometry().bottom() + 1, 844);
        QCOMPARE(closed.bar()->objectName(), QStringLiteral("phone-today-bar"));
        // The compose button rides 16 px above the bar, 16 px from the right.
        QCOMPARE(closed.compose->geometry(), QRect(390 - 16 - 56, 844 - 60 - 16 - 56, 56, 56));

        PhoneRig open(true);
        QCOMPARE(open.open().value(), 1.0);
        QCOMPARE(open.panel->target(), 1.0);
        QCOMPARE(open.bar()->height(), PhoneTodayPanel::kGrabStrip + open.panel->today()->sizeHint().height());
        QCOMPARE(open.compose->geometry().bottom() + 1, open.bar()->y() - 16);
    }

    // The bar never passes 55 % of the screen; the agenda scrolls inside.
    void barIsHeldToMostOfHalfTheScreen()
    {
        PhoneRig rig(true, QSize(360, 640), false);
        for (int i = 0; i < 10; ++i)
            rig.timed(QStringLiteral("t%1").arg(i), QStringLiteral("Meeting %1").arg(i), 13, i * 5, 30);
        waitTask(rig.controller->refresh());
        drainEvents();
        QTRY_COMPARE(rig.bar()->height(), int(0.55 * 640));
        QScrollBar* scroll = rig.panel->today()->body()->verticalScrollBar();
        QVERIFY(scroll->maximum() > 0);
        QCOMPARE(rig.bar()->geometry().bottom() + 1, 640);

        // A drag over the agenda scrolls it; the panel stays open.
        QWidget* body = rig.panel->today()->body()->viewport();
        rig.down(body->mapTo(&rig.window, QPoint(200, body->height() - 20)));
        rig.moveBy(-20, 10ms);
        rig.moveBy(-60, 10ms);
        QCOMPARE(scroll->value(), 60);
        rig.up();
        drainEvents();
        QCOMPARE(rig.open().value(), 1.0);
        QVERIFY(!rig.open().isAnimating());
        // Over the header it still drags the panel.
        rig.down(rig.strip());
        rig.moveBy(20, 10ms);
        rig.moveBy(40, 10ms);
        QVERIFY(rig.open().value() < 1);
        rig.up();
        rig.settleFully();
        QCOMPARE(rig.open().value(), 0.0);
    }

    // Release rules: a fling past 300 px/s wins over the position, a slow
    // release goes to the nearer end (0.5 counts as closed), and a fast
    // fling settles in 220 ms instead of 320.
    void dragRelease_data()
    {
        QTest::addColumn<bool>("startOpen");
        QTest::addColumn<QList<int>>("moves");  // px per step, the first one leaves the slop
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("holdMs");
        QTest::addColumn<double>("openAtRelease");  // -1: not checked
        QTest::addColumn<double>("target");
        QTest::addColumn<int>("settleMs");
        QTest::newRow("fling down closes while more than half open")
            << true << QList<int>{20, 15, 15, 15} << 10 << 0 << -1.0 << 0.0 << 220;
        QTest::newRow("slow release at half closes")
            << false << QList<int>{-20, -40, -40, -40, -40} << 50 << 100 << 0.5 << 0.0 << 320;
        QTest::newRow("slow release past half opens")
            << false << QList<int>{-20, -40, -40, -40, -40, -8} << 50 << 100 << 0.525 << 1.0 << 320;
        QTest::newRow("fling up opens from a little")
            << false << QList<int>{-20, -10, -10} << 20 << 0 << 20.0 / 320 << 1.0 << 320;
        QTest::newRow("slow drag up a little falls back")
            << false << QList<int>{-20, -10, -10} << 60 << 0 << 20.0 / 320 << 0.0 << 320;
        QTest::newRow("fast fling up opens quickly")
            << false << QList<int>{-20, -20, -20} << 10 << 0 << 40.0 / 320 << 1.0 << 220;
    }
    void dragRelease()
    {
        QFETCH(bool, startOpen);
        QFETCH(QList<int>, moves);
        QFETCH(int, stepMs);
        QFETCH(int, holdMs);
        QFETCH(double, openAtRelease);
        QFETCH(double, target);
        QFETCH(int, settleMs);
        PhoneRig rig(startOpen);
        rig.down(rig.strip());
        for (int dy : moves)
            rig.moveBy(dy, std::chrono::milliseconds(stepMs));
        QVERIFY(rig.panel->dragExtent());
        if (openAtRelease >= 0)
            QCOMPARE(rig.open().value(), openAtRelease);
        if (startOpen)
            QVERIFY(rig.open().value() > 0.5);
        rig.up(std::chrono::milliseconds(holdMs));
        QVERIFY(!rig.panel->dragExtent());
        QCOMPARE(rig.panel->target(), target);
        QCOMPARE(rig.controller->showsTodayEvents(), target == 1);
        rig.clock.advance(std::chrono::milliseconds(settleMs - 10));
        QVERIFY(rig.open().isAnimating());
        QVERIFY(rig.open().value() != target);
        rig.clock.advance(20ms);
        QVERIFY(!rig.open().isAnimating());
        QCOMPARE(rig.open().value(), target);
    }

    // Pixels of travel per unit of `open`: 320 from closed (or barely open),
    // else what the events take.
    void dragExtent_data()
    {
        QTest::addColumn<double>("startAt");
        QTest::addColumn<bool>("fromBody");
        QTest::newRow("closed") << 0.0 << false;
        QTest::newRow("barely open") << 0.05 << false;
        QTest::newRow("open") << 1.0 << true;
        QTest::newRow("half open") << 0.5 << true;
    }
    void dragExtent()
    {
        QFETCH(double, startAt);
        QFETCH(bool, fromBody);
        PhoneRig rig(startAt > 0.5);
        rig.open().setValue(startAt);
        drainEvents();
        const int body = rig.panel->today()->fullBodyHeight();
        rig.down(rig.strip());
        rig.moveBy(-20, 10ms);
        QVERIFY(rig.panel->dragExtent());
        const double extent = *rig.panel->dragExtent();
        if (fromBody)
            QVERIFY2(std::abs(extent - body) <= 2.0 / startAt, qPrintable(QString::number(extent)));
        else
            QCOMPARE(extent, PhoneTodayPanel::kClosedDragExtent);
        // Up opens by the travel over the extent.
        const double before = rig.open().value();
        rig.moveBy(-32, 10ms);
        QVERIFY(std::abs(rig.open().value() - std::min(1.0, before + 32 / extent)) < 1e-9);
        rig.up(100ms);
        rig.settleFully();
    }

    // A drag that starts on an event row moves the panel all the same; a tap
    // there opens the event and leaves the panel as it is.
    void rowsPassDragsToTheBar()
    {
        PhoneRig rig(true);
        DetailsRecorder details;
        QWidget* row = rig.panel->findChild<QWidget*>(QStringLiteral("today-review"));
        QVERIFY(row);
        const QPoint onRow = row->mapTo(&rig.window, QPoint(250, 24));
        rig.tap(onRow);
        QCOMPARE(details.opened.size(), 1);
        QCOMPARE(details.opened.first().id, QStringLiteral("review"));
        QCOMPARE(rig.panel->target(), 1.0);
        QVERIFY(!rig.open().isAnimating());

        rig.down(onRow);
        rig.moveBy(15, 10ms);
        rig.moveBy(20, 10ms);
        rig.moveBy(20, 10ms);
        QVERIFY(rig.open().value() < 1);
        rig.up();
        QCOMPARE(rig.panel->target(), 0.0);
        QCOMPARE(details.opened.size(), 1);
        rig.settleFully();
        QCOMPARE(rig.open().value(), 0.0);
    }

    // A tap on the bar toggles the events, without a release speed.
    void tapOnBarToggles()
    {
        PhoneRig rig;
        rig.tap(rig.strip());
        QCOMPARE(rig.panel->target(), 1.0);
        QVERIFY(rig.controller->showsTodayEvents());
        rig.clock.advance(300ms);
        QVERIFY(rig.open().isAnimating());
        rig.clock.advance(30ms);
        QCOMPARE(rig.open().value(), 1.0);
        // The header of the agenda is bar too.
        const QPoint header = rig.panel->today()->mapTo(&rig.window, QPoint(60, 20));
        rig.tap(header);
        QCOMPARE(rig.panel->target(), 0.0);
        QVERIFY(!rig.controller->showsTodayEvents());
        rig.settleFully();
        QCOMPARE(rig.open().value(), 0.0);
        QCOMPARE(rig.bar()->height(), PhoneTodayPanel::kBarHeight);
    }

    // Closed, every press above the bar reaches the page under it; open, the
    // scrim takes a tap and closes the events.
    void scrimCatchesTapsOnlyWhileOpen()
    {
        PhoneRig rig;
        QSignalSpy pageClicks(rig.page, &QAbstractButton::clicked);
        QSignalSpy composeClicks(rig.compose, &QAbstractButton::clicked);
        rig.tap(QPoint(195, 300));
        QCOMPARE(pageClicks.size(), 1);
        // Beside the compose button too.
        rig.tap(QPoint(40, rig.compose->geometry().center().y()));
        QCOMPARE(pageClicks.size(), 2);
        rig.tap(rig.compose->geometry().center());
        QCOMPARE(composeClicks.size(), 1);
        QCOMPARE(pageClicks.size(), 2);

        rig.tap(rig.strip());
        rig.settleFully();
        QCOMPARE(rig.open().value(), 1.0);
        rig.tap(QPoint(195, 300));
        QCOMPARE(pageClicks.size(), 2);
        QCOMPARE(rig.panel->target(), 0.0);
        QVERIFY(!rig.controller->showsTodayEvents());
        // Still closing: the scrim is there until `open` is 0.
        rig.clock.advance(100ms);
        rig.tap(QPoint(195, 300));
        QCOMPARE(pageClicks.size(), 2);
        rig.settleFully();
        rig.tap(QPoint(195, 300));
        QCOMPARE(pageClicks.size(), 3);
        QCOMPARE(composeClicks.size(), 1);
    }

    // The scrim is its own widget under the bar; a compose button the inbox
    // hides leaves its place to the page under it.
    void hiddenComposeButtonLetsPressesThrough()
    {
        PhoneRig rig;
        auto* scrim = rig.panel->findChild<QWidget*>(QStringLiteral("phone-today-scrim"));
        QVERIFY(scrim);
        QCOMPARE(scrim->geometry(), rig.panel->rect());
        QSignalSpy pageClicks(rig.page, &QAbstractButton::clicked);
        const QPoint onCompose = rig.compose->geometry().center();
        rig.compose->hide();
        rig.tap(onCompose);
        QCOMPARE(pageClicks.size(), 1);
        rig.compose->show();
        rig.tap(onCompose);
        QCOMPARE(pageClicks.size(), 1);
    }

    // Opening reads the day afresh: a meeting that ended while the panel was
    // closed shows dimmed.
    void openingShowsEndedEventsDimmed()
    {
        PhoneRig rig;
        const auto dotOf = [&rig] {
            QWidget* row = rig.panel->findChild<QWidget*>(QStringLiteral("today-review"));
            QImage image(row->size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            row->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image.pixelColor(26, row->height() / 2);
        };
        QCOMPARE(dotOf(), QColor(0xF5, 0x82, 0x31));
        rig.clock.setNow(Timestamp::local(2026, 3, 4, 14, 30));
        rig.tap(rig.strip());
        rig.settleFully();
        QVERIFY2(dotOf().green() > 0xC0, qPrintable(dotOf().name()));
    }

    // Turning the today panel off with the events open slides the bar out
    // below the edge while `open` settles to 0 and the scrim fades; the
    // compose button comes to rest 16 px above the edge.
    void switchOffSlidesTheBarAway()
    {
        PhoneRig rig(true);
        const QPoint above(195, 200);
        const QColor page = MailColors::background();
        QVERIFY(rig.window.grab().toImage().pixelColor(above) != page);

        rig.controller->toggleTodayPanel();
        QVERIFY(!rig.controller->showsTodayPanel());
        QVERIFY(!rig.controller->showsTodayEvents());
        QCOMPARE(rig.panel->target(), 0.0);
        rig.clock.advance(140ms);
        drainEvents();
        const double half = rig.panel->shownAnimation()->value();
        QVERIFY(half > 0.4 && half < 0.6);
        QVERIFY(rig.panel->shownCurve() < half);  // eased in on the way out
        rig.clock.advance(200ms);
        drainEvents();
        QCOMPARE(rig.panel->shownAnimation()->value(), 0.0);
        QCOMPARE(rig.open().value(), 0.0);
        QVERIFY(rig.bar()->y() >= 844);
        QCOMPARE(rig.compose->geometry().bottom() + 1, 844 - 16);
        QCOMPARE(rig.window.grab().toImage().pixelColor(above), page);

        // And back.
        rig.controller->toggleTodayPanel();
        rig.clock.advance(300ms);
        drainEvents();
        QCOMPARE(rig.panel->shownAnimation()->value(), 1.0);
        QCOMPARE(rig.bar()->geometry().bottom() + 1, 844);
        QCOMPARE(rig.open().value(), 0.0);
    }

    // A change made elsewhere (the switch of today's events) is followed,
    // unless a drag is running.
    void followsTheControllerUnlessDragging()
    {
        PhoneRig rig;
        rig.controller->setShowsTodayEvents(true);
        QCOMPARE(rig.panel->target(), 1.0);
        rig.settleFully();
        QCOMPARE(rig.open().value(), 1.0);

        rig.down(rig.strip());
        rig.moveBy(20, 10ms);
        rig.moveBy(10, 10ms);
        const double during = rig.open().value();
        rig.controller->setShowsTodayEvents(false);
        QCOMPARE(rig.open().value(), during);
        QVERIFY(!rig.open().isAnimating());
        rig.up(100ms);
        rig.settleFully();
        QCOMPARE(rig.open().value(), 1.0);
        QVERIFY(rig.controller->showsTodayEvents());
    }

    // The panel at both phone sizes, both palettes, closed and open.
    void render_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QSize>("size");
        for (const QString& p : {QStringLiteral("mirl-light"), QStringLiteral("mirl-dark")}) {
            QTest::addRow("%s-390", qPrintable(p)) << p << QSize(390, 844);
            QTest::addRow("%s-360", qPrintable(p)) << p << QSize(360, 640);
        }
    }
    void render()
    {
        const QString dir = qEnvironmentVariable("MIRL_TODAY_RENDER_DIR");
        if (dir.isEmpty())
            QSKIP("set MIRL_TODAY_RENDER_DIR to render the panel");
        QFETCH(QString, palette);
        QFETCH(QSize, size);
        QDir().mkpath(dir);
        mailPalette().setValue(mailPaletteById(palette));
        qApp->setPalette(buildMailTheme().palette);
        PhoneRig rig(false, size);
        Weather w;
        w.temperature = 18;
        w.unit = QStringLiteral("C");
        w.code = 2;
        currentWeather().set(w);
        drainEvents();
        const QString base = dir + u'/' + palette + u'-' + QString::number(size.width()) + u'x'
            + QString::number(size.height());
        QVERIFY(rig.window.grab().save(base + QStringLiteral("-closed.png")));
        rig.tap(rig.strip());
        rig.settleFully();
        QVERIFY(rig.window.grab().save(base + QStringLiteral("-open.png")));
        rig.down(rig.strip());
        rig.moveBy(20, 10ms);
        rig.moveBy(rig.panel->today()->fullBodyHeight() / 2, 10ms);
        drainEvents();
        QVERIFY(rig.window.grab().save(base + QStringLiteral("-dragging.png")));
        rig.up(100ms);
        rig.settleFully();
    }
};

QObject* newPanelGestureTests()
{
    return new PanelGestureTests;
}

#include "tst_panel_gestures.moc"
