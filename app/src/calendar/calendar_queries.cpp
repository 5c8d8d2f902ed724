/*
 * Answers queries over the cached calendar events: what lies in a range or on a day, which
 * invitations still wait, which meeting can be joined and which event an invite belongs to. The
 * range and day queries filter by account and calendar visibility, lay a local answer over the
 * event, sort, then drop duplicates by rank. Calendar facts, day lists and the invite lookup are
 * caches filled inside const methods on first use, so code that changes what they were built from
 * has to reset them.
 */
#include "calendar/calendar_controller.h"

#include "calendar/quick_add.h"

#include <algorithm>

namespace {

// All-day first, then by start, then the longer first; the key breaks the
// remaining ties so that equal-rank copies always resolve the same way.
bool sortsBefore(const CalendarEventPtr& a, const CalendarEventPtr& b)
{
    if (a->allDay != b->allDay)
        return a->allDay;
    if (a->start != b->start)
        return a->start < b->start;
    if (a->end != b->end)
        return a->end > b->end;
    return CalendarController::eventKey(*a) < CalendarController::eventKey(*b);
}

}  // namespace

// The reference, and the pointers infoFor takes out of it, hold only until m_calendarInfo is
// reset, so use them at once and don't store them.
const CalendarController::InfoByCalendar& CalendarController::calendarInfo() const
{
    if (!m_calendarInfo) {
        InfoByCalendar info;
        for (auto it = m_calendarsByAccount.cbegin(); it != m_calendarsByAccount.cend(); ++it) {
            QHash<QString, CalendarInfo>& byId = info[it.key()];
            for (const MailCalendar& calendar : *it) {
                if (byId.contains(calendar.id))
                    continue;  // the first calendar with an id is the one found
                // Visibility is stored next to this class, so a change in what isShown returns is
                // seen only after the cache is rebuilt.
                const int cls = calendar.primary ? 0 : calendar.owned ? 1 : 2;
                byId.insert(calendar.id, CalendarInfo{cls, isShown(calendar)});
            }
        }
        m_calendarInfo = std::move(info);
    }
    return *m_calendarInfo;
}

const CalendarController::CalendarInfo* CalendarController::infoFor(const CalendarEvent& event) const
{
    const InfoByCalendar& info = calendarInfo();
    const auto account = info.constFind(event.accountEmail);
    if (account == info.cend())
        return nullptr;
    const auto calendar = account->constFind(event.calendarId);
    return calendar == account->cend() ? nullptr : &*calendar;
}

// An event whose account or calendar is not listed counts as shown.
bool CalendarController::shownEvent(const CalendarEvent& event) const
{
    const CalendarInfo* info = infoFor(event);
    return !info || info->shown;
}

QHash<QString, int> CalendarController::positionsOf(const QStringList& ids)
{
    QHash<QString, int> positions;
    for (int i = 0; i < ids.size(); ++i)
        positions.insert(ids[i], i);  // a repeated id counts at its last place; ids are unique
    return positions;
}

// The returned function keeps a reference to the positions, so the caller's hash must outlive it;
// both callers hold it in a local variable.
std::function<int(const CalendarEvent&)> CalendarController::ranker(const QHash<QString, int>& positions) const
{
    return [this, &positions](const CalendarEvent& event) {
        const CalendarInfo* info = infoFor(event);
        const int cls = info ? info->calendarClass : 3;
        // The class outweighs the account order: an owned calendar in the third account gives 1 *
        // 100 + 2 = 102, a primary one in the fifth gives 4. An unlisted calendar starts at 300.
        return cls * 100 + positions.value(event.accountEmail, 99);
    };
}

// Returns the cached pointer itself unless an answer has to be laid over it; then a changed copy
// is made and the cached event stays as it was.
CalendarEventPtr CalendarController::withSeriesAnswer(const CalendarEventPtr& event) const
{
    if (!event->recurring() || !event->awaitingReply())
        return event;
    const std::optional<RsvpStatus> answer = answerTo(*event);
    if (!answer || *answer == RsvpStatus::needsAction)
        return event;
    return std::make_shared<const CalendarEvent>(event->withMyStatus(*answer));
}

std::optional<RsvpStatus> CalendarController::answerTo(const CalendarEvent& event) const
{
    const auto pending = m_pendingAnswers.constFind(eventKey(event));
    const std::optional<RsvpStatus> status =
        pending != m_pendingAnswers.cend() ? std::optional<RsvpStatus>(*pending) : event.myStatus();
    // An event without any status of mine holds an empty optional, which also differs from
    // needsAction and is returned empty here. Only an open question goes on to the series check.
    if (status != RsvpStatus::needsAction)
        return status;
    const std::optional<QString> series = seriesKey(event);
    if (series && m_acceptedSeries.contains(*series))
        return RsvpStatus::accepted;
    return RsvpStatus::needsAction;
}

CalendarEventPtr CalendarController::live(const CalendarEvent& event) const
{
    const CalendarEventPtr cached = m_events.value(eventKey(event));
    return cached ? withSeriesAnswer(cached) : nullptr;
}

QList<CalendarEventPtr> CalendarController::eventsBetween(const Timestamp& from, const Timestamp& to) const
{
    const QStringList ids = m_accountIds();
    const QHash<QString, int> positions = positionsOf(ids);
    QList<CalendarEventPtr> list;
    for (const CalendarEventPtr& event : m_events) {
        // The range is half-open: with a range starting at 10:00, an event from 9:00 to 10:00 is
        // left out, and so is one that starts exactly at the range's end.
        if (!positions.contains(event->accountEmail) || !event->start.isBefore(to) || !event->end.isAfter(from)
            || !shownEvent(*event))
            continue;
        list.append(withSeriesAnswer(event));
    }
    std::sort(list.begin(), list.end(), sortsBefore);
    return withoutDuplicates(list, ranker(positions));
}

QList<CalendarEventPtr> CalendarController::eventsOn(const Timestamp& day) const
{
    const QDate date = day.toLocal().date();
    const QStringList ids = m_accountIds();
    const QString joined = ids.join(u',');
    // The joined ids also catch a changed account order, which matters because the order feeds the
    // rank.
    if (!m_dayIndexValid || joined != m_dayIndexAccounts) {
        m_dayIndexAccounts = joined;
        buildDayIndex(ids);
    }
    return m_dayIndex.value(date);
}

void CalendarController::buildDayIndex(const QStringList& ids) const
{
    m_dayIndex.clear();
    const QHash<QString, int> positions = positionsOf(ids);
    for (const CalendarEventPtr& stored : m_events) {
        if (!positions.contains(stored->accountEmail) || !shownEvent(*stored))
            continue;
        // Done once per event, so all days of a long event share one object.
        const CalendarEventPtr event = withSeriesAnswer(stored);
        const QDate endDate = event->end.toLocal().date();
        QDate d = event->start.toLocal().date();
        // Walks the local days the event touches, at most 366 of them. An all-day event from the
        // 3rd to midnight of the 4th is added on the 3rd; on the 4th the day start is not before
        // the end, so nothing is added and the walk stops.
        for (int n = 0; n < 366; ++n) {
            const Timestamp dayStart = Timestamp::local(d.year(), d.month(), d.day());
            const Timestamp next = addDays(dayStart, 1);
            if (event->start.isBefore(next) && dayStart.isBefore(event->end))
                m_dayIndex[d].append(event);
            else if (endDate < d)
                break;
            if (d >= endDate)
                break;
            d = d.addDays(1);
        }
    }
    const auto rank = ranker(positions);
    for (auto it = m_dayIndex.begin(); it != m_dayIndex.end(); ++it) {
        std::sort(it->begin(), it->end(), sortsBefore);
        *it = withoutDuplicates(*it, rank);
        it->squeeze();
    }
    m_dayIndexValid = true;
}

QList<CalendarEventPtr> CalendarController::invitations() const
{
    const Timestamp now = m_clock.now();
    QList<CalendarEventPtr> list;
    for (const CalendarEventPtr& event : m_events) {
        // The event's own status must be open and so must answerTo, so an invitation disappears as
        // soon as a pending answer or an accepted series covers it.
        if (event->myStatus() != RsvpStatus::needsAction || answerTo(*event) != RsvpStatus::needsAction
            || !event->end.isAfter(now) || !shownEvent(*event))
            continue;
        list.append(event);
    }
    std::sort(list.begin(), list.end(), [](const CalendarEventPtr& a, const CalendarEventPtr& b) {
        if (a->start != b->start)
            return a->start < b->start;
        return CalendarController::eventKey(*a) < CalendarController::eventKey(*b);
    });
    QList<CalendarEventPtr> taken;
    QSet<QString> series;
    // The list is in start order, so a series is represented by its earliest open occurrence:
    // three weekly dates give one entry.
    for (const CalendarEventPtr& event : std::as_const(list)) {
        const std::optional<QString> key = seriesKey(*event);
        if (key) {
            if (series.contains(*key))
                continue;
            series.insert(*key);
        }
        taken.append(event);
    }
    return taken;
}

CalendarEventPtr CalendarController::meetingToJoin() const
{
    const Timestamp now = m_clock.now();
    const Timestamp soon = now.addSecs(600);
    CalendarEventPtr best;
    for (const CalendarEventPtr& event : m_events) {
        // Joinable means started or starting in under ten minutes, and not yet over: at 9:50 a
        // 9:59 meeting counts, a 10:00 one does not.
        if (!event->meeting || event->allDay || !event->start.isBefore(soon) || !event->end.isAfter(now)
            || event->myStatus() == RsvpStatus::declined || !shownEvent(*event))
            continue;
        // The earliest start wins; on a tie the smaller key does, so the result does not depend on
        // the iteration order.
        if (!best || event->start < best->start
            || (event->start == best->start && eventKey(*event) < eventKey(*best)))
            best = event;
    }
    return best;
}

void CalendarController::buildInviteIndex() const
{
    QHash<QString, QList<CalendarEventPtr>> index;
    // Files an event under its series id or own id, for an occurrence under its own id too, and
    // under its UID if it has one. The null character ends the account part and "uid:" keeps UIDs
    // apart from event ids.
    auto add = [&index](const CalendarEventPtr& event) {
        const QString prefix = event->accountEmail + QChar(0);
        const QString s = event->recurring() ? *event->recurringEventId : event->id;
        index[prefix + s].append(event);
        if (s != event->id)
            index[prefix + event->id].append(event);
        if (!event->iCalUID.isEmpty())
            index[prefix + QStringLiteral("uid:") + event->iCalUID].append(event);
    };
    // Declined events go in second, so that the fallback to the first entry prefers one from
    // m_events.
    for (const CalendarEventPtr& event : m_events)
        add(event);
    for (const CalendarEventPtr& event : m_declinedEvents)
        add(event);
    m_inviteIndex = std::move(index);
}

// Looks up the event id, then the UID if that finds nothing. Among several hits it takes the one
// at the invite's start, then the one with the exact id, then the first.
CalendarEventPtr CalendarController::eventForInvite(const QString& accountId, const MailInvite& invite) const
{
    if (!m_inviteIndex)
        buildInviteIndex();
    const QString prefix = accountId + QChar(0);
    const QString eventId = invite.eventId();
    auto found = m_inviteIndex->constFind(prefix + eventId);
    if (found == m_inviteIndex->cend())
        found = m_inviteIndex->constFind(prefix + QStringLiteral("uid:") + invite.uid);
    if (found == m_inviteIndex->cend() || found->isEmpty())
        return nullptr;
    if (invite.start) {
        for (const CalendarEventPtr& event : *found) {
            if (event->start.isAtSameMomentAs(*invite.start))
                return event;
        }
    }
    for (const CalendarEventPtr& event : *found) {
        if (event->id == eventId)
            return event;
    }
    return found->first();
}
