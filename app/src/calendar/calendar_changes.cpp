/*
 * Shows the user's changes to the calendar ahead of Google's answer and takes them back when the
 * request fails. A change edits the cached state, notifies listeners and then starts its request;
 * respond(), acceptSeries() and deleteEvent() leave the waiting and undoing to sendChange(), while
 * create() and answerByEmail() handle failure themselves. The controller may be destroyed while a
 * request runs, so a QPointer is checked before its members are touched again.
 */
#include "calendar/calendar_controller.h"

#include "calendar/quick_add.h"
#include "google/calendar_service.h"

#include <QPointer>

namespace {

constexpr QRgb kDefaultEventColor = 0xFF4285F4;

QString emailAnswerKey(const QString& accountId, const MailInvite& invite)
{
    // The zero character keeps the two parts apart: without it, account "ab" with uid "c" and
    // account "a" with uid "bc" would share a key.
    return accountId + QChar(0) + invite.uid;
}

// What one key held in a map before a change, to be put back exactly.
template<typename Map>
std::optional<typename Map::mapped_type> entryOf(const Map& map, const QString& key)
{
    const auto it = map.constFind(key);
    if (it == map.cend())
        return std::nullopt;
    return *it;
}

template<typename Map>
void putBack(Map& map, const QString& key, const std::optional<typename Map::mapped_type>& entry)
{
    if (entry)
        map.insert(key, *entry);
    else
        map.remove(key);
}

}  // namespace

QCoro::Task<bool> CalendarController::respond(CalendarEvent event, RsvpStatus status)
{
    const CalendarEventPtr cached = live(event);
    const CalendarEvent e = cached ? *cached : event;
    const std::optional<RsvpStatus> own = e.myStatus();
    // Someone who is no guest, or who already gave this answer, has nothing to send; that counts
    // as success.
    if (!own || *own == status)
        co_return true;

    const QString key = eventKey(e);
    const auto previousAnswer = entryOf(m_pendingAnswers, key);
    const auto previousEvent = entryOf(m_events, key);
    const auto previousDeclined = entryOf(m_declinedEvents, key);
    m_pendingAnswers.insert(key, status);
    auto answered = std::make_shared<const CalendarEvent>(e.withMyStatus(status));
    // Declining moves the event from m_events to m_declinedEvents; any other answer moves it back,
    // so the key stands in one of the two maps.
    if (status == RsvpStatus::declined) {
        m_events.remove(key);
        m_declinedEvents.insert(key, answered);
    } else {
        m_events.insert(key, answered);
        m_declinedEvents.remove(key);
    }
    notifyListeners();

    auto send = m_service->respond(e, status);
    auto undo = [this, key, previousAnswer, previousEvent, previousDeclined] {
        // Back to exactly what stood before, so neither view nor card keeps
        // a copy that never was in the cache.
        putBack(m_pendingAnswers, key, previousAnswer);
        putBack(m_events, key, previousEvent);
        putBack(m_declinedEvents, key, previousDeclined);
    };
    auto sent = sendChange(std::move(send), std::move(undo));
    co_return co_await std::move(sent);
}

QCoro::Task<bool> CalendarController::acceptSeries(CalendarEvent event, bool undo)
{
    if (!event.recurring() || !event.awaitingReply())
        co_return false;
    const QString key = *seriesKey(event);
    // With undo false and the key in the set, both sides are false and nothing is sent; with undo
    // true and the key missing, both are true with the same result.
    if (undo == !m_acceptedSeries.contains(key))
        co_return false;  // already in (or out of) the set
    if (undo)
        m_acceptedSeries.remove(key);
    else
        m_acceptedSeries.insert(key);
    notifyListeners();

    // The copy carries the series id in place of the occurrence's id, so the answer goes to the
    // whole series.
    const CalendarEvent series = event.copyWith({.id = *event.recurringEventId});
    auto send = m_service->respond(series, undo ? RsvpStatus::needsAction : RsvpStatus::accepted);
    auto putBackSeries = [this, key, undo] {
        if (undo)
            m_acceptedSeries.insert(key);
        else
            m_acceptedSeries.remove(key);
    };
    auto sent = sendChange(std::move(send), std::move(putBackSeries));
    co_return co_await std::move(sent);
}

QCoro::Task<bool> CalendarController::deleteEvent(CalendarEvent event)
{
    const CalendarEventPtr cached = live(event);
    const CalendarEvent e = cached ? *cached : event;
    const QString key = eventKey(e);
    // Empty when the event was not cached; undo then leaves the map without it.
    const auto previous = entryOf(m_events, key);
    m_events.remove(key);
    notifyListeners();

    auto send = m_service->deleteEvent(e);
    auto undo = [this, key, previous] { putBack(m_events, key, previous); };
    auto sent = sendChange(std::move(send), std::move(undo));
    co_return co_await std::move(sent);
}

QCoro::Task<bool> CalendarController::sendChange(QCoro::Task<> send, std::function<void()> undo)
{
    QPointer<CalendarController> self(this);
    // The service outlives this controller while its request runs.
    std::shared_ptr<CalendarService> service = m_service;
    try {
        co_await std::move(send);
        co_return true;
    } catch (...) {
        // The undo functions capture the controller as a bare pointer, so they may run only while
        // self is set.
        if (!self)
            co_return false;
        undo();
        setError(std::current_exception());
    }
    notifyListeners();
    co_return false;
}

QCoro::Task<CalendarEventPtr> CalendarController::create(EventDraft draft)
{
    std::optional<MailCalendar> target;
    for (const MailCalendar& calendar : m_calendarsByAccount.value(draft.accountId)) {
        // "primary" works as an alias: it matches the calendar flagged primary, whose real id then
        // replaces it in the placeholder. With no list cached for the account, the draft's id is
        // used as it is.
        if (calendar.id == draft.calendarId || (draft.calendarId == u"primary" && calendar.primary)) {
            target = calendar;
            break;
        }
    }
    const QRgb color = eventColorFor(draft.colorId).value_or(target ? target->color : kDefaultEventColor);
    const QString calendarId = target ? target->id : draft.calendarId;

    CalendarEvent placeholder;
    // The counter gives each placeholder its own id, pending-0, then pending-1, so two drafts
    // under way at once do not overwrite each other.
    placeholder.id = QStringLiteral("pending-") + QString::number(m_pendingCounter++);
    placeholder.accountEmail = draft.accountId;
    placeholder.calendarId = calendarId;
    placeholder.title = draft.summary.isEmpty() ? QStringLiteral("(No title)") : draft.summary;
    placeholder.start = draft.start;
    placeholder.end = draft.end;
    placeholder.allDay = draft.allDay;
    placeholder.color = color;
    placeholder.location = draft.location;
    placeholder.description = draft.description;
    for (const QString& guest : std::as_const(draft.attendees)) {
        CalendarAttendee attendee;
        attendee.email = guest;
        placeholder.attendees.append(attendee);
    }
    // mergeCalendar() leaves pending entries out of its snapshot, so a load that finishes before
    // Google answers does not drop the placeholder as missing.
    placeholder.pending = true;
    const QString placeholderKey = eventKey(placeholder);
    m_events.insert(placeholderKey, std::make_shared<const CalendarEvent>(placeholder));
    notifyListeners();

    QPointer<CalendarController> self(this);
    std::shared_ptr<CalendarService> service = m_service;
    try {
        auto send = service->createEvent(draft, color);
        const CalendarEvent answer = co_await send;
        if (!self)
            co_return CalendarEventPtr();
        // Keeps the event under the calendar id resolved above, the same one the placeholder used.
        auto created = std::make_shared<const CalendarEvent>(answer.copyWith({.calendarId = calendarId}));
        // Placeholder and created event are swapped before the single notification, so listeners
        // never see both or neither.
        m_events.remove(placeholderKey);
        m_events.insert(eventKey(*created), created);
        notifyListeners();
        co_return created;
    } catch (...) {
        if (!self)
            co_return CalendarEventPtr();
        m_events.remove(placeholderKey);
        setError(std::current_exception());
    }
    notifyListeners();
    co_return CalendarEventPtr();
}

bool CalendarController::canAnswerByEmail(const MailInvite& invite) const
{
    return m_emailAnswer && invite.organizerEmail.contains(u'@');
}

std::optional<QString> CalendarController::emailAnswerRecipient(const MailInvite& invite) const
{
    if (!canAnswerByEmail(invite))
        return std::nullopt;
    return invite.organizerEmail;
}

std::optional<RsvpStatus> CalendarController::emailedAnswer(const QString& accountId, const MailInvite& invite) const
{
    return entryOf(m_emailedAnswers, emailAnswerKey(accountId, invite));
}

QCoro::Task<> CalendarController::answerByEmail(QString accountId, MailThreadPtr thread, MailMessagePtr message,
                                                RsvpStatus status)
{
    if (!m_emailAnswer || !message || !message->invite)
        co_return;
    const QString key = emailAnswerKey(accountId, *message->invite);
    const auto previous = entryOf(m_emailedAnswers, key);
    m_emailedAnswers.insert(key, status);
    notifyListeners();

    QPointer<CalendarController> self(this);
    // A copy, so the callable and its captures live until its task ends, even if setEmailAnswer()
    // replaces the member or the controller goes away.
    EmailAnswer send = m_emailAnswer;
    std::exception_ptr failure;
    try {
        auto sending = send(accountId, thread, message, status);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The earlier answer is restored only while the controller lives; the failure reaches the
    // caller either way.
    if (self) {
        putBack(m_emailedAnswers, key, previous);
        notifyListeners();
    }
    std::rethrow_exception(failure);
}

QCoro::Task<> CalendarController::loadInvite(MailInvite invite)
{
    if (!invite.start)
        co_return;
    const Timestamp day = dayOf(*invite.start);
    // The end is exclusive: an invitation on 31 March asks for 31 March to 1 April and so needs
    // March alone.
    auto load = ensureLoaded(day, addDays(day, 1));
    co_await load;
}
