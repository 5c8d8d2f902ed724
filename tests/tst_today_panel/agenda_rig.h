/*
 * Gives the panel tests a calendar whose time and events are fixed. Events added through timed and
 * allDay go into the scripted service, and the controller picks them up when it loads, so an event
 * added after a load shows only after a refresh. DetailsRecorder stands in for the details screen,
 * and PageUnder is a painted button to lie beneath the panel.
 */
#pragma once

#include "manual_clock.h"
#include "scripted_calendar_service.h"
#include "test_async.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_screen_seams.h"
#include "calendar/quick_add.h"
#include "storage/calendar_visibility.h"
#include "theme/mail_colors.h"

#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

// One account's calendar on Wednesday 4 March 2026 at noon, over a scripted
// Google Calendar that the test fills with today's events.
struct AgendaRig
{
    static inline const QString me = QStringLiteral("ada@example.com");

    ManualClock clock{Timestamp::local(2026, 3, 4, 12, 0)};
    QTemporaryDir dir;
    std::shared_ptr<CalendarVisibility> visibility = std::make_shared<CalendarVisibility>(dir.path());
    std::shared_ptr<ScriptedCalendarService> service = [] {
        auto s = std::make_shared<ScriptedCalendarService>();
        MailCalendar primary = ScriptedCalendarService::calendar(me, QStringLiteral("primary"), true);
        primary.color = 0xFF4285F4;
        s->add(primary);
        return s;
    }();
    // Declared last so that it is destroyed first, while the clock, service and visibility it uses
    // still exist.
    std::unique_ptr<CalendarController> controller = std::make_unique<CalendarController>(
        service, [] { return QStringList{me}; }, visibility, clock);

    ~AgendaRig()
    {
        // Events still queued after dispose are delivered here, before the members go away.
        controller->dispose();
        drainEvents();
    }

    static Timestamp today() { return Timestamp::local(2026, 3, 4); }

    // The reference points into the service's own list, so changes made through it reach the
    // stored event. Adding another event may move the list's storage, so don't keep it past that.
    CalendarEvent& timed(const QString& id, const QString& title, int hour, int minute, int minutes,
                         QRgb color = 0xFFE6194B)
    {
        CalendarEvent e;
        e.id = id;
        e.accountEmail = me;
        e.calendarId = QStringLiteral("primary");
        e.title = title;
        e.start = Timestamp::local(2026, 3, 4, hour, minute);
        e.end = e.start.addSecs(qint64(minutes) * 60);
        e.color = color;
        service->put(e);
        return service->events[me + QStringLiteral("/primary")].last();
    }

    void allDay(const QString& id, const QString& title, const QString& location = QString(),
                QRgb color = 0xFF3CB44B)
    {
        CalendarEvent e;
        e.id = id;
        e.accountEmail = me;
        e.calendarId = QStringLiteral("primary");
        e.title = title;
        e.location = location;
        e.start = today();
        // The end is exclusive: midnight of 5 March for an event that fills 4 March.
        e.end = addDays(today(), 1);
        e.allDay = true;
        e.color = color;
        service->put(e);
    }

    // A full day: one all-day event, one meeting that is over, two to come.
    void busyDay()
    {
        allDay(QStringLiteral("offsite"), QStringLiteral("Team offsite"), QStringLiteral("Lakeside lodge"));
        // Ends at 9:45, before the rig's noon, so it is the one that is over.
        timed(QStringLiteral("standup"), QStringLiteral("Standup"), 9, 30, 15, 0xFF4285F4);
        timed(QStringLiteral("review"), QStringLiteral("Design review"), 13, 0, 60, 0xFFF58231);
        timed(QStringLiteral("dentist"), QStringLiteral("Dentist"), 16, 30, 45, 0xFF911EB4);
    }

    void load()
    {
        waitTask(controller->ensureLoaded(today(), addDays(today(), 1)));
        drainEvents();
    }
};

// Records the events whose details were asked for, while it lives.
struct DetailsRecorder
{
    QList<CalendarEvent> opened;
    std::function<QCoro::Task<>(QWidget*, CalendarController*, CalendarEvent)> before;

    DetailsRecorder()
    {
        before = calendarScreenSeams().showEventDetails;
        calendarScreenSeams().showEventDetails = [this](QWidget*, CalendarController*,
                                                        CalendarEvent event) -> QCoro::Task<> {
            opened.append(event);
            co_return;
        };
    }
    ~DetailsRecorder() { calendarScreenSeams().showEventDetails = before; }
};

// What lies under the panel: a flat page in the palette's background that
// counts the clicks reaching it.
class PageUnder : public QPushButton
{
public:
    explicit PageUnder(QWidget* parent) : QPushButton(parent) { setObjectName(QStringLiteral("page-under")); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), MailColors::background());
        p.setPen(MailColors::text());
        QFont f = font();
        f.setPixelSize(15);
        p.setFont(f);
        // Rows are 82 px apart: the first has its name at 70, its subject at 92 and its line at
        // 110, and the next starts at 152. The pen returns to the text colour for the next name.
        for (int y = 70, i = 0; y < height(); y += 82, ++i) {
            p.drawText(20, y, QStringLiteral("Sender %1").arg(i + 1));
            p.setPen(MailColors::textMuted());
            p.drawText(20, y + 22, QStringLiteral("A subject line of the thread"));
            p.setPen(MailColors::line());
            p.drawLine(20, y + 40, width() - 20, y + 40);
            p.setPen(MailColors::text());
        }
    }
};
