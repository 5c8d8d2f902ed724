// Today's agenda: the header with the date and the weather pill, the folded
// all-day row, timed rows dimmed once over, and the body unrolled by `open`.
#include "agenda_rig.h"

#include "calendar/today_panel.h"
#include "calendar/weather_pill.h"
#include "widgets/clock_animation.h"

#include <QImage>
#include <QScrollArea>
#include <QScrollBar>

namespace {

QList<QWidget*> rowsOf(TodayPanel& panel)
{
    QList<QWidget*> rows;
    for (QWidget* w : panel.body()->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isHidden())
            rows.append(w);
    }
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return rows;
}

QStringList namesOf(const QList<QWidget*>& rows)
{
    QStringList out;
    for (QWidget* w : rows)
        out.append(w->objectName().isEmpty() ? QStringLiteral("divider") : w->objectName());
    return out;
}

// The widget alone over white.
QImage onWhite(QWidget* w)
{
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

struct Agenda
{
    AgendaRig& rig;
    CurrentWeather weather;
    ClockAnimation open{rig.clock, 1};
    std::function<void()> onOpenCalendar;
    int calendarOpened = 0;
    std::unique_ptr<TodayPanel> panel;

    explicit Agenda(AgendaRig& r) : rig(r)
    {
        panel = std::make_unique<TodayPanel>(
            rig.controller.get(), [this] { ++calendarOpened; }, &open, TodayPanel::kHeaderHeight, nullptr, weather);
        panel->resize(390, panel->sizeHint().height());
        panel->show();
        QTRY_VERIFY(rig.controller->isMonthLoaded(CalendarController::monthKey(AgendaRig::today())));
        drainEvents();
        fit();
    }
    void fit()
    {
        panel->resize(390, panel->sizeHint().height());
        drainEvents();
    }
    QWidget* row(const QString& name) const { return panel->findChild<QWidget*>(name); }
};

}  // namespace

class AgendaTests : public QObject
{
    Q_OBJECT

private slots:
    // Which rows a day shows, in order.
    void rowsOfADay_data()
    {
        QTest::addColumn<int>("allDay");
        QTest::addColumn<int>("timed");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("nothing") << 0 << 0 << QStringList{"today-no-events"};
        QTest::newRow("only all-day") << 1 << 0 << QStringList{"today-all-day", "divider", "today-no-events"};
        QTest::newRow("only timed") << 0 << 2 << QStringList{"today-t0", "divider", "today-t1"};
        QTest::newRow("both") << 2 << 3
                              << QStringList{"today-all-day", "divider", "today-t0", "divider", "today-t1",
                                             "divider", "today-t2"};
    }
    void rowsOfADay()
    {
        QFETCH(int, allDay);
        QFETCH(int, timed);
        QFETCH(QStringList, rows);
        AgendaRig rig;
        for (int i = 0; i < allDay; ++i)
            rig.allDay(QStringLiteral("a%1").arg(i), QStringLiteral("All %1").arg(i));
        for (int i = 0; i < timed; ++i)
            rig.timed(QStringLiteral("t%1").arg(i), QStringLiteral("Meeting %1").arg(i), 13 + i, 0, 30);
        Agenda agenda(rig);
        QCOMPARE(agenda.panel->objectName(), QStringLiteral("calendar-today"));
        QCOMPARE(namesOf(rowsOf(*agenda.panel)), rows);
        // Header, the divider under it, then the rows without gaps.
        const QList<QWidget*> shown = rowsOf(*agenda.panel);
        QCOMPARE(agenda.panel->body()->y(), TodayPanel::kHeaderHeight + 1);
        for (qsizetype i = 1; i < shown.size(); ++i)
            QCOMPARE(shown[i]->y(), shown[i - 1]->geometry().bottom() + 1);
        if (timed == 0)
            QCOMPARE(agenda.row(QStringLiteral("today-no-events"))->height(), 48);
    }

    // The header: "Today", the short date after a spaced dot, no pill before
    // the first reading and the pill at the right end after it.
    void headerDateAndWeather()
    {
        AgendaRig rig;
        Agenda agenda(rig);
        QCOMPARE(agenda.panel->dateText(), QStringLiteral("  ·  Wed, Mar 4"));
        WeatherPill* pill = agenda.panel->weatherPill();
        QVERIFY(!pill->shown());
        QCOMPARE(pill->width(), 0);

        Weather w;
        w.temperature = 18;
        w.unit = QStringLiteral("C");
        agenda.weather.set(w);
        drainEvents();
        QVERIFY(pill->shown());
        QVERIFY(pill->width() > 0);
        QCOMPARE(pill->fontSize(), 16.0);
        QCOMPARE(pill->geometry().right() + 1, agenda.panel->width() - 20);
        QVERIFY(std::abs(pill->geometry().center().y() - TodayPanel::kHeaderHeight / 2) <= 1);
    }

    // One all-day event names itself and opens its details; several are
    // counted and open the calendar.
    void allDayRow_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("one") << QStringList{"Offsite"} << "Offsite" << "Lakeside lodge";
        QTest::newRow("two") << QStringList{"A", "B"} << "2 all-day events" << "A & B";
        QTest::newRow("three") << QStringList{"A", "B", "C"} << "3 all-day events" << "A, B & C";
    }
    void allDayRow()
    {
        QFETCH(QStringList, titles);
        QFETCH(QString, first);
        QFETCH(QString, second);
        AgendaRig rig;
        for (qsizetype i = 0; i < titles.size(); ++i)
            rig.allDay(QStringLiteral("a%1").arg(i), titles[i], QStringLiteral("Lakeside lodge"));
        Agenda agenda(rig);
        DetailsRecorder details;
        QWidget* row = agenda.row(QStringLiteral("today-all-day"));
        QVERIFY(row);
        QCOMPARE(row->accessibleName(), first);
        QCOMPARE(row->accessibleDescription(), second);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(200, row->height() / 2));
        drainEvents();
        if (titles.size() == 1) {
            QCOMPARE(details.opened.size(), 1);
            QCOMPARE(details.opened.first().id, QStringLiteral("a0"));
            QCOMPARE(agenda.calendarOpened, 0);
        } else {
            QVERIFY(details.opened.isEmpty());
            QCOMPARE(agenda.calendarOpened, 1);
        }
    }

    void allDayWithoutLocationHasOneLine()
    {
        AgendaRig rig;
        rig.allDay(QStringLiteral("a"), QStringLiteral("Holiday"));
        Agenda agenda(rig);
        QCOMPARE(agenda.row(QStringLiteral("today-all-day"))->accessibleDescription(), QString());
    }

    // A timed row opens its event; one whose end is not after now is drawn
    // at half strength.
    void timedRowDimsOnceOver_data()
    {
        QTest::addColumn<int>("endsInMinutes");
        QTest::addColumn<bool>("dimmed");
        QTest::newRow("ended a minute ago") << -1 << true;
        QTest::newRow("ends now") << 0 << true;
        QTest::newRow("still running") << 30 << false;
    }
    void timedRowDimsOnceOver()
    {
        QFETCH(int, endsInMinutes);
        QFETCH(bool, dimmed);
        AgendaRig rig;
        // Starts an hour before its end; 12:00 is now.
        const int endMinute = 12 * 60 + endsInMinutes;
        rig.timed(QStringLiteral("m"), QStringLiteral("Meeting"), (endMinute - 60) / 60, (endMinute - 60) % 60, 60,
                  0xFFFF0000);
        Agenda agenda(rig);
        QWidget* row = agenda.row(QStringLiteral("today-m"));
        QVERIFY(row);
        QCOMPARE(row->height(), 48);
        // The centre of the 12 px dot at x 20.
        const QColor dot = onWhite(row).pixelColor(26, row->height() / 2);
        QCOMPARE(dot.red(), 255);
        if (dimmed)
            QVERIFY2(std::abs(dot.green() - 128) <= 3, qPrintable(dot.name()));
        else
            QCOMPARE(dot.green(), 0);

        DetailsRecorder details;
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(250, 20));
        drainEvents();
        QCOMPARE(details.opened.size(), 1);
        QCOMPARE(details.opened.first().id, QStringLiteral("m"));
    }

    // The body unrolls from under the header: at 0 only the header shows, at
    // 0.5 the upper half of the body, which keeps its full height and is cut.
    void openValueUnrollsTheBody()
    {
        AgendaRig rig;
        rig.busyDay();
        Agenda agenda(rig);
        const int full = agenda.panel->fullBodyHeight();
        QCOMPARE(full, 1 + 62 + 1 + 3 * 48 + 2);
        QCOMPARE(agenda.panel->sizeHint().height(), TodayPanel::kHeaderHeight + full);

        agenda.open.setValue(0);
        agenda.fit();
        QCOMPARE(agenda.panel->height(), TodayPanel::kHeaderHeight);
        QCOMPARE(agenda.panel->grab().height(), TodayPanel::kHeaderHeight);

        agenda.open.setValue(0.5);
        agenda.fit();
        QCOMPARE(agenda.panel->height(), TodayPanel::kHeaderHeight + full / 2);
        QCOMPARE(agenda.panel->body()->height(), full - 1);
        // The last row lies below the cut, untouched in size.
        QWidget* last = agenda.row(QStringLiteral("today-dentist"));
        QCOMPARE(last->height(), 48);
        QVERIFY(last->mapTo(agenda.panel.get(), QPoint(0, 0)).y() >= agenda.panel->height());
    }

    // A limited height makes the body scroll instead of growing.
    void maximumHeightMakesTheBodyScroll()
    {
        AgendaRig rig;
        for (int i = 0; i < 8; ++i)
            rig.timed(QStringLiteral("t%1").arg(i), QStringLiteral("Meeting %1").arg(i), 13, i * 5, 30);
        Agenda agenda(rig);
        agenda.panel->setMaximumHeight(300);
        agenda.fit();
        QCOMPARE(agenda.panel->height(), 300);
        QCOMPARE(agenda.panel->fullBodyHeight(), 300 - TodayPanel::kHeaderHeight);
        QVERIFY(agenda.panel->body()->verticalScrollBar()->maximum() > 0);
    }

    // Asked to load today when made; new events show at the next change.
    void loadsTodayAndFollowsTheController()
    {
        AgendaRig rig;
        rig.timed(QStringLiteral("early"), QStringLiteral("Early"), 8, 0, 30);
        Agenda agenda(rig);
        QVERIFY(rig.service->listEventsCalls > 0);
        QVERIFY(agenda.row(QStringLiteral("today-early")));
        rig.timed(QStringLiteral("late"), QStringLiteral("Late"), 18, 0, 30);
        waitTask(rig.controller->refresh());
        drainEvents();
        QTRY_VERIFY(agenda.row(QStringLiteral("today-late")));
    }
};

QObject* newAgendaTests()
{
    return new AgendaTests;
}

#include "tst_agenda.moc"
