/*
 * Answers calendar calls from lists a test fills in, and can hold the answers back. Each call
 * first records itself, then waits at a latch, and only after that checks for a refusal and builds
 * its answer, so a test can see a call that is still held and change its outcome before the
 * release. Changes are recorded but not applied: creating, answering or deleting leaves the event
 * lists as they were.
 */
#pragma once

#include "google/calendar_service.h"
#include "models/gmail_service_exception.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

// Holds coroutines until release(); awaiting an open latch goes on at once.
struct CalendarLatch
{
    bool open = false;
    std::vector<std::coroutine_handle<>> waiters;
    // Opens before resuming, so a coroutine that awaits again goes straight on, and takes the list
    // out first, so the loop does not walk a vector that is being changed.
    void release()
    {
        open = true;
        auto pending = std::move(waiters);
        waiters.clear();
        for (auto h : pending)
            h.resume();
    }
    struct Awaiter
    {
        // Shared ownership keeps the latch alive while a coroutine waits, even if the test
        // replaces or clears the service's own pointer.
        std::shared_ptr<CalendarLatch> latch;
        bool await_ready() const noexcept { return latch->open; }
        void await_suspend(std::coroutine_handle<> h) { latch->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
};

// A stand-in for Google Calendar in unit tests: calendars per account, events
// per calendar key, refusals by status, and an optional latch that holds every
// answer until the test releases it.
class ScriptedCalendarService final : public CalendarService
{
public:
    QHash<QString, QList<MailCalendar>> calendars;  // by account
    QHash<QString, QList<CalendarEvent>> events;    // by calendar key
    QSet<QString> failingAccounts;                  // listCalendars refuses
    QSet<QString> failingCalendars;                 // listEvents refuses (calendar key)
    std::optional<int> refuseChanges;               // respond, delete and create refuse with this status
    std::shared_ptr<CalendarLatch> latch;           // when set, answers wait for it

    int listCalendarsCalls = 0;
    int listEventsCalls = 0;
    QList<QPair<CalendarEvent, RsvpStatus>> responded;
    QList<CalendarEvent> deleted;
    QList<EventDraft> created;

    static MailCalendar calendar(const QString& account, const QString& id, bool primary = false,
                                 bool owned = true, bool selected = true)
    {
        MailCalendar c;
        c.id = id;
        c.accountEmail = account;
        c.name = id;
        c.primary = primary;
        c.owned = owned;
        // A primary calendar counts as selected even when false is passed.
        c.selected = selected || primary;
        c.writable = owned;
        return c;
    }

    void add(const MailCalendar& c) { calendars[c.accountEmail].append(c); }
    // Files the event under "account/calendarId"; listEvents() finds it only if the calendar's
    // key() has the same form.
    void put(const CalendarEvent& e) { events[e.accountEmail + u'/' + e.calendarId].append(e); }
    // Removes the first event with this id and does nothing if there is none.
    void removeEvent(const QString& calendarKey, const QString& id)
    {
        QList<CalendarEvent>& list = events[calendarKey];
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].id == id) {
                list.removeAt(i);
                return;
            }
        }
    }

    QCoro::Task<QList<MailCalendar>> listCalendars(QString accountId) override
    {
        ++listCalendarsCalls;
        CalendarLatch::Awaiter gate = hold();
        co_await gate;
        if (failingAccounts.contains(accountId))
            throw GmailServiceException(QStringLiteral("Could not load calendars (403)"), 403);
        const QList<MailCalendar> list = calendars.value(accountId);
        co_return list;
    }

    QCoro::Task<QList<CalendarEvent>> listEvents(MailCalendar calendar, Timestamp from, Timestamp to) override
    {
        ++listEventsCalls;
        CalendarLatch::Awaiter gate = hold();
        co_await gate;
        if (failingCalendars.contains(calendar.key()))
            throw GmailServiceException(QStringLiteral("Could not load events (403)"), 403);
        QList<CalendarEvent> list;
        for (const CalendarEvent& e : events.value(calendar.key())) {
            // Keeps events that overlap the window, not just those inside it: for 10:00 to 11:00,
            // an event from 9:30 to 10:30 is kept and one from 8:00 to 9:00 is not.
            if (e.start.isBefore(to) && e.end.isAfter(from))
                list.append(e);
        }
        co_return list;
    }

    QCoro::Task<CalendarEvent> createEvent(EventDraft draft, QRgb color) override
    {
        created.append(draft);
        // Taken before the wait, so two creations held at once still get their own ids, created-1
        // and created-2, whatever order they finish in.
        const qsizetype number = created.size();
        CalendarLatch::Awaiter gate = hold();
        co_await gate;
        // The draft stays in `created` even when the call is refused.
        if (refuseChanges)
            throw GmailServiceException(QStringLiteral("Could not create the event (%1)").arg(*refuseChanges),
                                        *refuseChanges);
        CalendarEvent e;
        e.id = QStringLiteral("created-%1").arg(number);
        e.accountEmail = draft.accountId;
        e.calendarId = draft.calendarId;
        e.title = draft.summary.isEmpty() ? QStringLiteral("(No title)") : draft.summary;
        e.start = draft.start;
        e.end = draft.end;
        e.allDay = draft.allDay;
        e.color = color;
        co_return e;
    }

    QCoro::Task<void> respond(CalendarEvent event, RsvpStatus status) override
    {
        responded.append({event, status});
        CalendarLatch::Awaiter gate = hold();
        co_await gate;
        if (refuseChanges)
            throw GmailServiceException(QStringLiteral("Could not answer the invitation (%1)").arg(*refuseChanges),
                                        *refuseChanges);
    }

    QCoro::Task<void> deleteEvent(CalendarEvent event) override
    {
        deleted.append(event);
        CalendarLatch::Awaiter gate = hold();
        co_await gate;
        if (refuseChanges)
            throw GmailServiceException(QStringLiteral("Could not delete the event (%1)").arg(*refuseChanges),
                                        *refuseChanges);
    }

private:
    // Picks the latch when the call is made: setting `latch` later does not hold a call already
    // past this point, nor move one that waits on another latch.
    CalendarLatch::Awaiter hold() const
    {
        return CalendarLatch::Awaiter{latch ? latch : openLatch()};
    }
    static std::shared_ptr<CalendarLatch> openLatch()
    {
        // One shared latch serves every service without its own. It is open from the start, so
        // awaiting it does not suspend and its waiter list stays empty.
        static auto open = [] {
            auto l = std::make_shared<CalendarLatch>();
            l->open = true;
            return l;
        }();
        return open;
    }
};
