/*
 * Holds the calendar screen's state and fills the event cache from Google month by month.
 * Navigation such as goTo() or setView() starts ensureLoaded(), which runs loadMonth() for months
 * neither loaded nor in flight; that goes through mergeShown() to mergeCalendar(), which writes
 * into m_events. Listeners learn of new state through notifyListeners(), which drops the derived
 * indexes before it emits changed(). The controller may be destroyed while a coroutine waits, so a
 * QPointer is checked before members are used again.
 */
#include "calendar/calendar_controller.h"

#include "calendar/quick_add.h"
#include "google/calendar_service.h"
#include "google/gmail_rate_limited_client.h"
#include "storage/calendar_visibility.h"

#include <QMetaObject>
#include <QPointer>

#include <vector>

QString calendarViewName(CalendarView view)
{
    switch (view) {
    case CalendarView::day:
        return QStringLiteral("day");
    case CalendarView::threeDays:
        return QStringLiteral("threeDays");
    case CalendarView::week:
        return QStringLiteral("week");
    case CalendarView::month:
        return QStringLiteral("month");
    }
    return {};
}

CalendarController::CalendarController(std::shared_ptr<CalendarService> service, AccountIds accountIds,
                                       std::shared_ptr<CalendarVisibility> visibility, Clock& clock,
                                       QObject* parent)
    : QObject(parent),
      m_service(std::move(service)),
      m_accountIds(std::move(accountIds)),
      m_visibility(std::move(visibility)),
      m_clock(clock)
{
    m_focusedDay = today();
}

CalendarController::~CalendarController() = default;

QString CalendarController::eventKey(const CalendarEvent& event)
{
    return event.accountEmail + u'|' + event.calendarId + u'|' + event.id;
}

std::optional<QString> CalendarController::seriesKey(const CalendarEvent& event)
{
    if (!event.recurring())
        return std::nullopt;
    return event.accountEmail + u'|' + event.calendarId + u'|' + *event.recurringEventId;
}

QString CalendarController::monthKey(const Timestamp& time)
{
    const QDate d = time.toLocal().date();
    return QString::number(d.year()) + u'-' + QString::number(d.month());
}

Timestamp CalendarController::dayOf(const Timestamp& time)
{
    const QDate d = time.toLocal().date();
    return Timestamp::local(d.year(), d.month(), d.day());
}

Timestamp CalendarController::weekStart(const Timestamp& time)
{
    const Timestamp day = dayOf(time);
    // weekday() % 7 is the number of days since Sunday: Wednesday (3) goes back three days, Sunday
    // (7) none.
    return addDays(day, -(day.weekday() % 7));  // Sunday is 7
}

// ------------------------------------------------------------ end, notification

void CalendarController::dispose()
{
    // The flag stops changed() and makes mergeCalendar() drop fetches that come back later.
    m_disposed = true;
    disconnect(this, &CalendarController::changed, nullptr, nullptr);
}

void CalendarController::notifyListeners()
{
    // The revision and the derived data change before the signal, because listeners that read the
    // controller while handling changed() would otherwise get indexes built from the old events.
    ++m_revision;
    m_dayIndex.clear();
    m_dayIndexValid = false;
    m_inviteIndex.reset();
    m_calendarInfo.reset();
    if (!m_disposed)
        emit changed();
}

void CalendarController::postNotification()
{
    // Posted so that listeners see `loading` once the month stands in inFlight.
    QPointer<CalendarController> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->notifyListeners();
        },
        Qt::QueuedConnection);
}

void CalendarController::setError(std::exception_ptr error)
{
    m_lastError = describeGoogleError(error);
}

// ------------------------------------------------------------ view state

Timestamp CalendarController::today() const
{
    return dayOf(m_clock.now());
}

std::optional<QString> CalendarController::takeError()
{
    std::optional<QString> error = std::move(m_lastError);
    // Moving out of an optional leaves it holding a moved-from string, so the reset is what makes
    // the next call return nothing.
    m_lastError.reset();
    return error;
}

Timestamp CalendarController::sidebarDay() const
{
    return m_sidebarDay.value_or(today());
}

void CalendarController::setSidebarDay(const Timestamp& time)
{
    const Timestamp day = dayOf(time);
    m_sidebarDay = day;
    startLoading(day, addDays(day, 1));
    notifyListeners();
}

CalendarController::Range CalendarController::visibleRange() const
{
    switch (m_view) {
    case CalendarView::day:
        return {m_focusedDay, addDays(m_focusedDay, 1)};
    case CalendarView::threeDays:
        return {m_focusedDay, addDays(m_focusedDay, 3)};
    case CalendarView::week: {
        const Timestamp from = weekStart(m_focusedDay);
        return {from, addDays(from, 7)};
    }
    case CalendarView::month: {
        const QDate d = m_focusedDay.toLocal().date();
        // Six weeks from the Sunday on or before the 1st hold any month, which needs at most 6 +
        // 31 = 37 days. August 2026 starts on a Saturday, so its range is 26 July to 6 September,
        // the end excluded.
        const Timestamp from = weekStart(Timestamp::local(d.year(), d.month(), 1));
        return {from, addDays(from, 42)};
    }
    }
    return {m_focusedDay, addDays(m_focusedDay, 1)};
}

void CalendarController::step(int n)
{
    switch (m_view) {
    case CalendarView::day:
        goTo(addDays(m_focusedDay, n));
        return;
    case CalendarView::threeDays:
        goTo(addDays(m_focusedDay, 3 * n));
        return;
    case CalendarView::week:
        goTo(addDays(m_focusedDay, 7 * n));
        return;
    case CalendarView::month: {
        // QDate lowers the day to the target month's last day where needed.
        const QDate d = m_focusedDay.toLocal().date().addMonths(n);
        // From 31 January one step lands on the last day of February, and the next on that same
        // day number in March, since the original 31 is not remembered.
        goTo(Timestamp::local(d.year(), d.month(), d.day()));
        return;
    }
    }
}

void CalendarController::goTo(const Timestamp& time)
{
    m_focusedDay = dayOf(time);
    const Range range = visibleRange();
    startLoading(range.first, range.second);
    notifyListeners();
}

void CalendarController::goToToday()
{
    goTo(today());
}

void CalendarController::setView(CalendarView view)
{
    m_userChoseView = true;
    // Choosing the current view again returns to today; goTo() then loads and notifies.
    if (view == m_view) {
        goToToday();
        return;
    }
    m_view = view;
    const Range range = visibleRange();
    startLoading(range.first, range.second);
    notifyListeners();
}

void CalendarController::preferView()
{
    // Once setView() has been called, the user's choice stands. Nothing is loaded or notified
    // here.
    if (!m_userChoseView)
        m_view = CalendarView::day;
}

void CalendarController::openOnToday()
{
    m_focusedDay = today();
}

// ------------------------------------------------------------ loading

void CalendarController::startLoading(const Timestamp& from, const Timestamp& to)
{
    auto load = ensureLoaded(from, to);
    // Nobody waits for this result; loadMonth() records a failure in m_lastError and
    // m_failedMonths.
    SharedResult<>::start(std::move(load));
}

CalendarController::Range CalendarController::monthSpan(const Timestamp& monthStart)
{
    const QDate next = monthStart.toLocal().date().addMonths(1);
    // For March 2026 this gives 22 February up to, but not including, 8 April. The end is counted
    // from the first of the next month, so the month's length does not matter.
    return {addDays(monthStart, -7), addDays(Timestamp::local(next.year(), next.month(), 1), 7)};
}

QCoro::Task<> CalendarController::ensureLoaded(Timestamp from, Timestamp to)
{
    const QDate first = from.toLocal().date();
    Timestamp month = Timestamp::local(first.year(), first.month(), 1);
    std::vector<SharedResult<>> loads;
    // The end is exclusive: 30 March to 6 April covers March and April, while 30 March to midnight
    // on 1 April covers March only.
    while (month.isBefore(to)) {
        const QString key = monthKey(month);
        if (!m_loadedMonths.contains(key)) {
            auto found = m_inFlight.constFind(key);
            if (found != m_inFlight.cend()) {
                loads.push_back(*found);
            } else {
                // Stands in inFlight before anything else runs; a load that
                // ended without waiting has already cleaned up after itself.
                m_inFlight.insert(key, SharedResult<>::ready());
                SharedResult<> load = SharedResult<>::start(loadMonth(month, key));
                // Storing a finished load would leave the key in m_inFlight for good: loading()
                // would stay true, and a later call would join the old result instead of trying
                // again.
                if (load.isFinished())
                    m_inFlight.remove(key);
                else
                    m_inFlight.insert(key, load);
                loads.push_back(load);
            }
        }
        const QDate next = month.toLocal().date().addMonths(1);
        month = Timestamp::local(next.year(), next.month(), 1);
    }
    // Each load reports its own failure.
    auto settled = firstFailureOf(std::move(loads));
    co_await settled;
}

// Loads one month and records the outcome instead of throwing. A failure leaves the key out of
// m_loadedMonths, so the next ensureLoaded() for that month tries again. Either way the key leaves
// m_inFlight before listeners are told, so they no longer count this month as loading.
QCoro::Task<> CalendarController::loadMonth(Timestamp monthStart, QString key)
{
    QPointer<CalendarController> self(this);
    postNotification();
    const Range span = monthSpan(monthStart);
    try {
        auto merge = mergeShown(span.first, span.second, false);
        co_await merge;
        if (!self)
            co_return;
        // The month's start is kept as the value because setShown() needs it to rebuild the span.
        m_loadedMonths.insert(key, monthStart);
        m_failedMonths.remove(key);
        m_lastError.reset();
    } catch (...) {
        if (!self)
            co_return;
        m_failedMonths.insert(key);
        setError(std::current_exception());
    }
    m_inFlight.remove(key);
    notifyListeners();
}

QCoro::Task<> CalendarController::mergeShown(Timestamp from, Timestamp to, bool primaryOnly)
{
    QPointer<CalendarController> self(this);
    std::shared_ptr<CalendarVisibility> visibility = m_visibility;
    // isShown() reads the visibility object, so its load is awaited before the first calendar is
    // judged.
    auto read = visibility->load();
    co_await read;
    if (!self)
        co_return;
    const QStringList accounts = m_accountIds();
    for (const QString& account : accounts) {
        auto listing = calendarsFor(account);
        const QList<MailCalendar> calendars = co_await listing;
        if (!self)
            co_return;
        std::vector<SharedResult<>> merges;
        for (const MailCalendar& calendar : calendars) {
            if (primaryOnly && !calendar.primary)
                continue;
            if (isShown(calendar)) {
                merges.push_back(SharedResult<>::start(mergeCalendar(calendar, from, to)));
                if (primaryOnly)
                    break;
            }
        }
        // Every merge runs to its end; the first failure is thrown after.
        auto merged = awaitAll(std::move(merges));
        co_await merged;
        if (!self)
            co_return;
    }
}

// Brings the cache in line with one calendar's fetched range without overwriting changes made
// while the fetch ran. The snapshot remembers which pointer each key held before; cached events
// are replaced, not edited, so an unchanged pointer means an untouched entry.
QCoro::Task<> CalendarController::mergeCalendar(MailCalendar calendar, Timestamp from, Timestamp to)
{
    QPointer<CalendarController> self(this);
    QHash<QString, CalendarEventPtr> snapshot;
    for (auto it = m_events.cbegin(); it != m_events.cend(); ++it) {
        const CalendarEvent& e = **it;
        if (!e.pending && e.accountEmail == calendar.accountEmail && e.calendarId == calendar.id)
            snapshot.insert(it.key(), *it);
    }
    std::shared_ptr<CalendarService> service = m_service;
    auto fetch = service->listEvents(calendar, from, to);
    const QList<CalendarEvent> fetched = co_await fetch;
    // A calendar hidden during the fetch has had its events removed by setShown(); merging now
    // would bring them back.
    if (!self || m_disposed || !isShown(calendar))
        co_return;
    for (const CalendarEvent& event : fetched) {
        const QString key = eventKey(event);
        // take() also strikes the key from the snapshot, leaving there only events that the fetch
        // did not return.
        const CalendarEventPtr before = snapshot.take(key);
        const CalendarEventPtr now = m_events.value(key);
        // Both null means a new event and the same pointer an untouched one, so the fetched copy
        // goes in. If the user deleted the event meanwhile, now is null but before is not, and it
        // stays deleted; if they answered it, the pointers differ and the answer stays.
        if (now == before)
            m_events.insert(key, std::make_shared<const CalendarEvent>(event));
    }
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        const CalendarEvent& e = **it;
        // Only events overlapping [from, to) can count as gone. With a span of 22 February to 8
        // April, a cached event on 20 April is absent from the fetch because it was not asked for,
        // so it stays.
        if (e.start.isBefore(to) && e.end.isAfter(from)) {
            auto held = m_events.constFind(it.key());
            if (held != m_events.cend() && *held == *it)
                m_events.remove(it.key());
        }
    }
}

QCoro::Task<> CalendarController::refresh()
{
    QPointer<CalendarController> self(this);
    // Forgetting the months makes ensureLoaded() fetch them again, while m_events stays filled so
    // the screen does not go blank meanwhile.
    m_loadedMonths.clear();
    const Range range = visibleRange();
    const Timestamp side = sidebarDay();
    std::vector<SharedResult<>> parts;
    parts.push_back(SharedResult<>::start(ensureLoaded(range.first, range.second)));
    parts.push_back(SharedResult<>::start(ensureLoaded(side, addDays(side, 1))));
    parts.push_back(SharedResult<>::start(loadInvitations()));
    auto settled = firstFailureOf(std::move(parts));
    co_await settled;
}

QCoro::Task<> CalendarController::loadInvitations()
{
    QPointer<CalendarController> self(this);
    const Timestamp from = today();
    try {
        // Covers thirty days from today in primary calendars only. No month is marked as loaded,
        // since other calendars are left out.
        auto merge = mergeShown(from, addDays(from, 30), true);
        co_await merge;
    } catch (...) {
        // The invitations list is best effort: a failure shows nothing.
    }
    if (self)
        notifyListeners();
}

// ------------------------------------------------------------ calendars

QCoro::Task<QList<MailCalendar>> CalendarController::calendarsFor(QString accountId)
{
    auto cached = m_calendarsByAccount.constFind(accountId);
    // An empty list counts as cached too, so an account without calendars is not asked again.
    if (cached != m_calendarsByAccount.cend()) {
        const QList<MailCalendar> list = *cached;
        co_return list;
    }
    QPointer<CalendarController> self(this);
    std::shared_ptr<CalendarService> service = m_service;
    auto fetch = service->listCalendars(accountId);
    const QList<MailCalendar> list = co_await fetch;
    if (self)
        storeCalendars(accountId, list);
    co_return list;
}

void CalendarController::storeCalendars(const QString& accountId, const QList<MailCalendar>& calendars)
{
    m_calendarsByAccount.insert(accountId, calendars);
    // These depend on the calendar lists. Nothing is announced here; loadMonth() and
    // loadCalendarLists() notify when they finish.
    m_calendarInfo.reset();
    m_dayIndexValid = false;
    m_inviteIndex.reset();
}

QList<MailCalendar> CalendarController::knownCalendars(const QString& accountId) const
{
    return m_calendarsByAccount.value(accountId);
}

QCoro::Task<> CalendarController::loadCalendarLists()
{
    QPointer<CalendarController> self(this);
    std::vector<SharedResult<QList<MailCalendar>>> fetches;
    for (const QString& account : m_accountIds()) {
        if (!m_calendarsByAccount.contains(account))
            fetches.push_back(SharedResult<QList<MailCalendar>>::start(calendarsFor(account)));
    }
    if (fetches.empty())
        co_return;
    auto fetched = firstFailureOf(std::move(fetches));
    // The failure arrives as a value, not an exception, so lists that did load are still announced
    // along with the error text.
    const std::exception_ptr failure = (co_await fetched).failure;
    if (!self)
        co_return;
    if (failure)
        setError(failure);
    notifyListeners();
}

bool CalendarController::isShown(const MailCalendar& calendar) const
{
    return m_visibility->shown(calendar.key(), calendar.selected || calendar.primary);
}

QCoro::Task<> CalendarController::setShown(MailCalendar calendar, bool shown)
{
    if (shown == isShown(calendar))
        co_return;
    QPointer<CalendarController> self(this);
    m_visibility->set(calendar.key(), shown);
    if (!shown) {
        for (auto it = m_events.begin(); it != m_events.end();) {
            if ((*it)->accountEmail == calendar.accountEmail && (*it)->calendarId == calendar.id)
                it = m_events.erase(it);
            else
                ++it;
        }
        notifyListeners();
        co_return;
    }
    notifyListeners();
    // With no month loaded there is nothing to catch up on: later loads check isShown() and
    // include the calendar.
    if (m_loadedMonths.isEmpty())
        co_return;
    // This entry makes loading() true during the merges. The prefix keeps it apart from month keys
    // such as 2026-3.
    const QString marker = QStringLiteral("calendar ") + calendar.key();
    m_inFlight.insert(marker, SharedResult<>::ready());
    std::vector<SharedResult<>> merges;
    for (const Timestamp& month : std::as_const(m_loadedMonths)) {
        const Range span = monthSpan(month);
        merges.push_back(SharedResult<>::start(mergeCalendar(calendar, span.first, span.second)));
    }
    auto merged = firstFailureOf(std::move(merges));
    const std::exception_ptr failure = (co_await merged).failure;
    if (!self)
        co_return;
    if (failure)
        setError(failure);
    m_inFlight.remove(marker);
    notifyListeners();
}

std::optional<QRgb> CalendarController::accountColor(const QString& accountId) const
{
    // There is no colour when the account's list has not been fetched or holds no primary
    // calendar.
    for (const MailCalendar& calendar : m_calendarsByAccount.value(accountId)) {
        if (calendar.primary)
            return calendar.color;
    }
    return std::nullopt;
}

// ------------------------------------------------------------ today panel

bool CalendarController::showsTodayPanel() const
{
    return m_visibility->todayPanel();
}

void CalendarController::toggleTodayPanel()
{
    const bool on = !showsTodayPanel();
    m_visibility->setTodayPanel(on);
    // Turning the panel off clears the events switch as well, so reopening the panel starts
    // without them.
    if (!on)
        m_visibility->setTodayEvents(false);
    notifyListeners();
}

bool CalendarController::showsTodayEvents() const
{
    return showsTodayPanel() && m_visibility->todayEvents();
}

void CalendarController::setShowsTodayEvents(bool on)
{
    if (on == showsTodayEvents())
        return;
    m_visibility->setTodayEvents(on);
    if (on) {
        // The calendar screen may stand on another month, so today's events are asked for here.
        const Timestamp day = today();
        startLoading(day, addDays(day, 1));
    }
    notifyListeners();
}
