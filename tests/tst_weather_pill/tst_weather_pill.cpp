// The weather pill and its painted sky: kinds by code, the capsule's size at
// each scale, painting only when the symbol changes, the symbol's pixels, and
// the pill beside the day sidebar's title on today only.
#include "manual_clock.h"
#include "scripted_calendar_service.h"
#include "test_async.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_painting.h"
#include "calendar/calendar_list.h"
#include "calendar/day_sidebar.h"
#include "calendar/weather_pill.h"
#include "storage/calendar_visibility.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QLabel>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numbers>

namespace {

// City, unit and the range of 12 to 20 are fixed, so readings differ only in sky, time of day and
// current temperature. The repaint test needs this, because the pill shows the range.
Weather reading(int code, bool isDay = true, int temperature = 18)
{
    Weather w;
    w.temperature = temperature;
    w.unit = QStringLiteral("C");
    w.code = code;
    w.isDay = isDay;
    w.city = QStringLiteral("Lyon");
    w.low = 12;
    w.high = 20;
    return w;
}

// Counts the paints a widget receives.
class PaintCounter : public QObject
{
public:
    // The widget does not own the counter. It stops counting when it goes out of scope, as Qt
    // removes a destroyed object from the filters.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // Returning false passes the event on, so the widget still paints as usual.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// The widget alone on a transparent image, one image pixel per logical pixel.
QImage paintedAlone(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Leaving out the window background flag keeps pixels that the widget does not paint at alpha
    // 0, which the checks for empty spots rely on.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Leaves room for smoothed edges: a channel may be off by up to 40, so 100 against 140 passes and
// 141 does not. The pixel must also be almost opaque.
bool near(QRgb pixel, const QColor& colour)
{
    return qAlpha(pixel) >= 230 && std::abs(qRed(pixel) - colour.red()) <= 40
           && std::abs(qGreen(pixel) - colour.green()) <= 40 && std::abs(qBlue(pixel) - colour.blue()) <= 40;
}

using Points = QList<QPointF>;  // in units of the square's side

}  // namespace

// A calendar controller of one account with nothing in it, on Tuesday 3 March 2026.
struct SidebarRig
{
    // The order of the members matters. The service and the controller are built from the account,
    // clock and folder above them, and the controller, being last, is destroyed first.
    QString account = QStringLiteral("ada@example.com");
    ManualClock clock{Timestamp::local(2026, 3, 3, 9, 0)};
    QTemporaryDir dir;
    std::shared_ptr<ScriptedCalendarService> service = [this] {
        auto s = std::make_shared<ScriptedCalendarService>();
        s->add(ScriptedCalendarService::calendar(account, QStringLiteral("primary"), true));
        return s;
    }();
    // The account is copied into the function, so it does not depend on the rig's address.
    CalendarController controller{service, [a = account] { return QStringList{a}; },
                                  std::make_shared<CalendarVisibility>(dir.path()), clock};
};

class TstWeatherPill : public QObject
{
    Q_OBJECT

private slots:
    // The palette is shared by the whole program, so a test that changes it would otherwise affect
    // the next one.
    void cleanup() { mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark"))); }

    void kindOfCode_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("label");
        // Many codes sit just outside a range: 44 and 46 surround fog at 45, and 50 and 58
        // surround drizzle from 51 to 57. Codes that fit no range, negative ones included, count
        // as cloudy, while 200 still counts as thunderstorms.
        const QList<std::pair<QList<int>, QString>> table{
            {{1}, "Partly cloudy"},
            {{3, 44, 46, 50, 58, 60, 68, 70, 78, 79, 83, 84, 87, -1, -95}, "Cloudy"},
            {{45, 48}, "Fog"},
            {{51, 54, 57}, "Drizzle"},
            {{67, 80, 82}, "Rain"},
            {{71, 77, 85, 86}, "Snow"},
            {{95, 96, 200}, "Thunderstorms"},
        };
        // Each code becomes a row named after its number, so no code may appear twice in the
        // table.
        for (const auto& [codes, label] : table) {
            for (int code : codes)
                QTest::addRow("%d", code) << code << label;
        }
    }
    void kindOfCode()
    {
        QFETCH(int, code);
        QFETCH(QString, label);
        const Weather w = reading(code);
        QCOMPARE(weatherKindLabel(w.kind()), label);
        // The icon takes its accessible name from the same kind, so screen readers get the label
        // checked above.
        WeatherIcon icon(w, 20);
        QCOMPARE(icon.accessibleName(), label);
    }

    void pillTakesNoSpaceUntilAReading()
    {
        // Declared before the window, so the source outlives the pill that refers to it.
        CurrentWeather source;
        QWidget window;
        // Without margins or spacing, the pill's left edge must lie exactly at 30, the width of
        // the widget before it. The stretch behind takes up the remaining space, so the pill keeps
        // its own size.
        auto* row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* before = new QWidget;
        before->setFixedSize(30, 10);
        row->addWidget(before);
        auto* pill = new WeatherPill(14, &window, source);
        row->addWidget(pill);
        row->addStretch(1);
        window.resize(300, 60);
        window.show();
        drainEvents();
        QCOMPARE(pill->objectName(), QStringLiteral("weather-pill"));
        // Before the first reading the pill has no size at all, so it leaves no gap in the row.
        QCOMPARE(pill->sizeHint(), QSize(0, 0));
        QCOMPARE(pill->size(), QSize(0, 0));
        QVERIFY(pill->toolTip().isEmpty());
        QVERIFY(!pill->icon()->isVisible());

        const Weather w = reading(61);
        source.set(w);
        drainEvents();
        // The tooltip has both the current temperature and the day's range, but the pill itself
        // shows only the range.
        QCOMPARE(pill->toolTip(), QStringLiteral("Rain, 18\u00b0C now, 12\u201320\u00b0 today in Lyon"));
        QCOMPARE(pill->degreesText(), QStringLiteral("12\u201320\u00b0"));
        QVERIFY(pill->icon()->isVisible());
        QCOMPARE(pill->icon()->accessibleName(), QStringLiteral("Rain"));
        QVERIFY(pill->width() > 0 && pill->height() > 0);
        QCOMPARE(pill->size(), pill->sizeHint());
        QCOMPARE(pill->x(), 30);
    }

    // All measures are multiples of the font size, so the capsule keeps its proportions at each
    // scale.
    void pillScalesWithItsSize_data()
    {
        QTest::addColumn<double>("size");
        QTest::newRow("sidebar") << 14.0;
        QTest::newRow("today panel") << 16.0;
        QTest::newRow("large") << 40.0;
    }
    void pillScalesWithItsSize()
    {
        QFETCH(double, size);
        CurrentWeather source;
        source.set(reading(2));
        WeatherPill pill(size, nullptr, source);
        // Must be the font the pill paints with, weight included, or the expected text width is
        // wrong.
        const QFontMetricsF fm(calpaint::pixelFont(size, 600));
        const double icon = 1.35 * size;
        const double content = std::max(icon, fm.height());
        // The taller of symbol and text line sets the height. At size 14 the symbol is 18.9 high
        // and the padding 5.6, which makes at least 24.5, rounded up to 25.
        QCOMPARE(pill.height(), int(std::ceil(content + 0.4 * size)));
        const double text = fm.horizontalAdvance(pill.degreesText());
        // From left to right: padding, symbol, gap, text, padding. At size 14 that is 7.7 + 18.9 +
        // 5.6 + 9.8 = 42 plus the text. The sum is rounded up once at the end, as rounding each
        // part could add pixels.
        QCOMPARE(pill.width(), int(std::ceil(0.55 * size + icon + 0.4 * size + text + 0.7 * size)));
        // At size 14 the symbol's 18.9 is rounded up to 19, so it isn't cut off, while its left
        // edge at 7.7 goes to the nearest pixel, 8.
        QCOMPARE(pill.icon()->width(), int(std::ceil(icon)));
        QCOMPARE(pill.icon()->x(), qRound(0.55 * size));
        // Centred in the capsule, within rounding.
        QVERIFY(std::abs(pill.icon()->geometry().center().y() - pill.height() / 2.0) <= 1.0);
    }

    void pillFollowsThePalette()
    {
        CurrentWeather source;
        source.set(reading(3));
        WeatherPill pill(14, nullptr, source);
        // The same pill lives through both palettes, so it has to pick up the change itself
        // instead of reading the colours once when it is built.
        for (const QString& id : {QStringLiteral("mirl-dark"), QStringLiteral("mirl-light")}) {
            mailPalette().setValue(mailPaletteById(id));
            // Painted directly into an image, so no window or event loop is needed. The right
            // padding is 9.8 pixels wide at this size, so the spot 6 pixels from the edge lies
            // clear of the text.
            const QImage image = paintedAlone(&pill);
            // Inside the capsule past the text, and outside its rounded corner.
            QVERIFY2(near(image.pixel(pill.width() - 6, pill.height() / 2), MailColors::rowSelected()), qPrintable(id));
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
            QCOMPARE(pill.icon()->look().line, MailColors::textMuted());
        }
    }

    void onlyAChangedSymbolRepaints()
    {
        CurrentWeather source;
        source.set(reading(0));
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* pill = new WeatherPill(14, &window, source);
        row->addWidget(pill);
        window.show();
        // The first paints come when the window appears. Waiting for them and draining the queue
        // keeps them out of the counts below.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        drainEvents();
        // Separate counters, as the symbol is a widget of its own inside the pill.
        PaintCounter pillPaints(pill);
        PaintCounter iconPaints(pill->icon());

        source.set(reading(0));  // the same reading again
        drainEvents();
        QCOMPARE(pillPaints.count, 0);
        QCOMPARE(iconPaints.count, 0);

        source.set(reading(0, true, 15));  // a new current temperature; same range, sky and colours
        drainEvents();
        // The tooltip changes although nothing is painted, so text and repaint are updated
        // separately.
        QCOMPARE(pill->toolTip(), QStringLiteral("Clear, 15\u00b0C now, 12\u201320\u00b0 today in Lyon"));
        QCOMPARE(pillPaints.count, 0);
        QCOMPARE(iconPaints.count, 0);

        // The kind stays clear; only the time of day changes, and that alone must repaint the
        // symbol.
        source.set(reading(0, false, 15));  // night
        // A repaint is only scheduled by the change and arrives with later events, so the check is
        // repeated for a while.
        QTRY_VERIFY(iconPaints.count > 0);
        QVERIFY(!pill->icon()->look().isDay);

        // Set back to zero so that the next check can't be met by paints from the previous change.
        iconPaints.count = 0;
        source.set(reading(95, false, 15));
        QTRY_VERIFY(iconPaints.count > 0);
        QCOMPARE(pill->icon()->look().kind, WeatherKind::thunder);

        iconPaints.count = 0;
        // The reading is the same, but the symbol's colours belong to its look, so a new palette
        // counts as a change too.
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
        QTRY_VERIFY(iconPaints.count > 0);
        QCOMPARE(pill->icon()->look().line, MailColors::textMuted());
        QCOMPARE(pill->icon()->look().fill, MailColors::rowSelected());
    }

    // Probes single spots of the symbol, given as fractions of its side, so the points don't
    // depend on the size used.
    void skyPixels_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<Points>("lines");  // drawn in the line colour
        QTest::addColumn<Points>("filled");  // covered with the fill colour
        QTest::addColumn<Points>("empty");  // left untouched
        // Eight rays, 45 degrees apart, probed at 1.825 * 0.2 = 0.365 from the centre: the first
        // at (0.865, 0.5), the third at (0.5, 0.865), since y grows downwards.
        Points rays;
        for (int i = 0; i < 8; ++i) {
            const double a = std::numbers::pi / 4 * i;
            rays << QPointF(0.5 + 1.825 * 0.2 * std::cos(a), 0.5 + 1.825 * 0.2 * std::sin(a));
        }
        // Midway down each rain streak.
        const Points streaks{{0.285, 0.84}, {0.485, 0.84}, {0.685, 0.84}};
        // The sun is an outline, so its centre stays untouched.
        QTest::newRow("clear by day") << 0 << rays << Points{} << Points{{0.5, 0.5}, {0.05, 0.05}};
        QTest::newRow("rain") << 61 << streaks << Points{} << Points{{0.05, 0.05}, {0.9, 0.97}};
        // Uses the rain's streak points as empty spots, so a cloud with rain under it by mistake
        // would fail.
        QTest::newRow("cloudy has nothing below") << 3 << Points{{0.04 + 0.92 * 0.6, 0.03 + 0.92 * 0.17}}
                                                  << Points{} << streaks;
        // The 45-degree ray of the small sun lies under the filled cloud.
        QTest::newRow("partly cloudy hides its sun")
            << 1 << Points{{0.36 - 0.15, 0.36}} << Points{{0.36 + 0.274 * 0.7071, 0.36 + 0.274 * 0.7071}}
            << Points{{0.05, 0.95}};
        // The flakes are staggered, with the middle one lower. The empty spots swap the two
        // heights, so flakes in a straight row would fail.
        QTest::newRow("snow") << 71 << Points{{0.32, 0.78}, {0.52, 0.92}, {0.72, 0.78}} << Points{}
                              << Points{{0.52, 0.78}, {0.32, 0.92}};
    }
    void skyPixels()
    {
        QFETCH(int, code);
        QFETCH(Points, lines);
        QFETCH(Points, filled);
        QFETCH(Points, empty);
        const double side = 60;
        WeatherIcon icon(reading(code), side);
        const QImage image = paintedAlone(&icon);
        // Cuts down to the pixel that contains the point: at 60 pixels, (0.285, 0.84) is 17.1 and
        // 50.4, so pixel (17, 50).
        const auto at = [&](QPointF unit) { return image.pixel(int(unit.x() * side), int(unit.y() * side)); };
        // Names the spot in a failure message, as a row checks several points.
        const auto where = [](const char* what, QPointF p) {
            return QStringLiteral("%1 at %2,%3").arg(QLatin1String(what)).arg(p.x()).arg(p.y());
        };
        for (const QPointF& p : lines)
            QVERIFY2(near(at(p), MailColors::textMuted()), qPrintable(where("line", p)));
        for (const QPointF& p : filled)
            QVERIFY2(near(at(p), MailColors::rowSelected()), qPrintable(where("fill", p)));
        for (const QPointF& p : empty)
            QVERIFY2(qAlpha(at(p)) == 0, qPrintable(where("empty", p)));
    }

    void sidebarShowsThePillOnToday()
    {
        SidebarRig rig;
        ManualClock& clock = rig.clock;
        CalendarController& controller = rig.controller;
        const Weather w = reading(2);
        // The sidebar takes no weather source as an argument; its pill reads this shared one.
        currentWeather().set(w);
        CalendarDaySidebar sidebar(&controller, [](Timestamp) {}, clock);
        sidebar.resize(360, 600);
        sidebar.show();
        drainEvents();
        auto* pill = sidebar.findChild<WeatherPill*>(QStringLiteral("weather-pill"));
        QVERIFY(pill);
        QCOMPARE(pill->fontSize(), 14.0);
        QVERIFY(pill->isVisible());
        QCOMPARE(pill->toolTip(), w.description());
        QCOMPARE(pill->size(), pill->sizeHint());
        auto* title = sidebar.findChild<QWidget*>(QStringLiteral("calendar-sidebar-title"));
        // QRect::right() is the last column inside the title, one less than its real edge. The 1
        // makes up for that, and 10 is the gap: a title at 16 with width 50 has right() 65, and
        // the pill starts at 76.
        QCOMPARE(pill->x(), title->geometry().right() + 1 + 10);

        // The clock stands on Tuesday, 3 March, so one step leads to a day that is not today and
        // the pill has to go, though the reading is still there.
        QTest::mouseClick(sidebar.findChild<QAbstractButton*>(QStringLiteral("calendar-sidebar-next")), Qt::LeftButton);
        QCOMPARE(sidebar.titleText(), QStringLiteral("Wed, Mar 4"));
        QVERIFY(!pill->isVisible());
        auto* today = sidebar.findChild<QAbstractButton*>(QStringLiteral("calendar-sidebar-today"));
        QTest::mouseClick(today, Qt::LeftButton);
        QCOMPARE(sidebar.titleText(), QStringLiteral("Today"));
        QVERIFY(pill->isVisible());
        // Disposed while the clock and the service still exist; then the events left in the queue
        // are run.
        controller.dispose();
        drainEvents();
    }

    // A palette chosen while the sidebar and the calendar list are open: their
    // header texts take the new colours at once.
    void headersFollowAPaletteChange()
    {
        SidebarRig rig;
        CalendarDaySidebar sidebar(&rig.controller, [](Timestamp) {}, rig.clock);
        CalendarListPanel list(&rig.controller, {{rig.account, rig.account}}, [] {});
        // Gathers the style sheets anew at each call, so the checks see the labels as they are
        // after each palette change.
        const auto styles = [&] {
            QStringList out;
            for (QLabel* label : sidebar.findChildren<QLabel*>() + list.findChildren<QLabel*>())
                out.append(label->styleSheet());
            return out.join(u' ');
        };
        // The text colour as "rrggbb", which both "#rrggbb" and "#aarrggbb" hold.
        const auto textOf = [](const char* id) {
            // Dropping the leading # leaves the six digits that both notations share.
            return QColor::fromRgba(mailPaletteById(QString::fromLatin1(id)).text).name().mid(1);
        };
        // If both palettes had the same text colour, the checks below would contradict each other.
        QVERIFY(textOf("mirl-light") != textOf("mirl-dark"));
        // No events are run between the change and the check, so the labels have to be restyled
        // within the call itself.
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-light")));
        QVERIFY(styles().contains(textOf("mirl-light")));
        QVERIFY(!styles().contains(textOf("mirl-dark")));
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
        QVERIFY(styles().contains(textOf("mirl-dark")));
        QVERIFY(!styles().contains(textOf("mirl-light")));
        mailPalette().setValue(mailPaletteById(std::nullopt));
        rig.controller.dispose();
        drainEvents();
    }

    // Pictures of the sidebar's header with the pill in each palette, for a look.
    void render_data()
    {
        QTest::addColumn<QString>("palette");
        // One row for each known palette, so a new one gets its pictures without a change here.
        for (const auto* p : mailPalettes())
            QTest::newRow(qPrintable(p->id)) << p->id;
    }
    void render()
    {
        const QString out = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        // Writes files and compares nothing, so it is skipped unless a target folder is given.
        if (out.isEmpty())
            QSKIP("set MIRL_WIDGET_RENDER_DIR to render the weather pill");
        QFETCH(QString, palette);
        QDir().mkpath(out);
        mailPalette().setValue(mailPaletteById(palette));
        // This changes the whole application and is not undone by cleanup(). The slot is the last
        // one declared, so in a full run no other test follows it.
        qApp->setPalette(buildMailTheme().palette);
        SidebarRig rig;
        ManualClock& clock = rig.clock;
        CalendarController& controller = rig.controller;
        currentWeather().set(reading(2));
        QWidget frame;
        // Without this the frame would not fill itself with the pane colour set below, and the
        // pictures would show another background.
        frame.setAutoFillBackground(true);
        QPalette background = frame.palette();
        background.setColor(QPalette::Window, MailColors::contextPane());
        frame.setPalette(background);
        auto* box = new QVBoxLayout(&frame);
        box->setContentsMargins(0, 0, 0, 0);
        auto* sidebar = new CalendarDaySidebar(&controller, [](Timestamp) {}, clock);
        box->addWidget(sidebar);
        frame.resize(340, 240);
        frame.show();
        drainEvents();
        // Only the top 90 of the 240 pixels are saved, which is where the header lies.
        frame.grab(QRect(0, 0, 340, 90)).save(out + u'/' + palette + QStringLiteral("-sidebar-weather.png"));

        // Every sky, by day and by night, at the sidebar's size and enlarged.
        QWidget skies;
        skies.setAutoFillBackground(true);
        skies.setPalette(background);
        auto* grid = new QVBoxLayout(&skies);
        // Two times of day, two sizes and two groups of codes make eight lines of four pills.
        for (bool isDay : {true, false}) {
            for (double size : {14.0, 40.0}) {
                for (const QList<int>& codes : {QList<int>{0, 1, 3, 45}, QList<int>{51, 61, 71, 95}}) {
                    auto* line = new QHBoxLayout;
                    for (int code : codes) {
                        // A source holds one reading, so each pill needs its own. As a child of
                        // the window it is deleted together with it.
                        auto* source = new CurrentWeather;
                        source->setParent(&skies);
                        source->set(reading(code, isDay));
                        line->addWidget(new WeatherPill(size, &skies, *source));
                    }
                    line->addStretch(1);
                    grid->addLayout(line);
                }
            }
        }
        skies.show();
        drainEvents();
        skies.grab().save(out + u'/' + palette + QStringLiteral("-weather-skies.png"));
        controller.dispose();
        drainEvents();
    }
};

// Widgets need a full QApplication, so the variant without a user interface would not do here.
QTEST_MAIN(TstWeatherPill)
#include "tst_weather_pill.moc"
