#pragma once

#include "calendar/duplicates.h"
#include "models/calendar_models.h"
#include "models/mail_invite.h"
#include "models/mail_models.h"
#include "platform/clock.h"
#include "platform/shared_result.h"

#include <QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CalendarService;
class CalendarVisibility;

// The calendar screen builds keys from these names, so the order and names stay.
enum class CalendarView {
    day,
    threeDays,
    week,
    month,
};
QString calendarViewName(CalendarView view);

// The calendar state of every signed-in account: the calendars and which of
// them are shown, the events loaded so far (by month, a week of margin on each
// side), the view and day the calendar screen shows, the answers given in this
// run and the last failure. Screens read it and rebuild on changed(); only it
// talks to CalendarService.
//
// Changes (answers, deletion, creation) show at once and are put back when
// Google refuses them; loads never fail towards the caller. Every failure's
// one-line text lands in lastError(), which screens take with takeError().
class CalendarController : public QObject
{
    Q_OBJECT

public:
    using AccountIds = std::function<QStringList()>;
    // Answers an invitation by mail; completes when sent, fails with the reason.
    using EmailAnswer = std::function<QCoro::Task<>(QString accountId, MailThreadPtr thread,
                                                    MailMessagePtr message, RsvpStatus status)>;
    using Range = std::pair<Timestamp, Timestamp>;  // [from, to)

    // Starts no loading. `accountIds` is asked afresh on every use.
    CalendarController(std::shared_ptr<CalendarService> service, AccountIds accountIds,
                       std::shared_ptr<CalendarVisibility> visibility, Clock& clock = Clock::system(),
                       QObject* parent = nullptr);
    ~CalendarController() override;

    // "account|calendar|event"; the series key has the series id in place of the event id.
    static QString eventKey(const CalendarEvent& event);
    static std::optional<QString> seriesKey(const CalendarEvent& event);
    // "2026-3" for any time in March 2026.
    static QString monthKey(const Timestamp& time);
    // The local midnight of the time's day.
    static Timestamp dayOf(const Timestamp& time);
    // The Sunday on or before the time's day.
    static Timestamp weekStart(const Timestamp& time);

    // ---- construction and end
    // Loads finishing later change nothing; nobody is told anything any more.
    void dispose();
    bool disposed() const { return m_disposed; }
    // Raises the revision, drops the derived indexes and tells the listeners.
    void notifyListeners();

    // ---- view state
    // The clock the controller reads "now" from; views that show times use it too.
    Clock& clock() const { return m_clock; }
    Timestamp today() const;
    Timestamp focusedDay() const { return m_focusedDay; }
    CalendarView view() const { return m_view; }
    int revision() const { return m_revision; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    std::optional<QString> takeError();
    Timestamp sidebarDay() const;
    void setSidebarDay(const Timestamp& time);
    Range visibleRange() const;
    void step(int n);
    void goTo(const Timestamp& time);
    void goToToday();
    void setView(CalendarView view);
    void preferView();
    void openOnToday();

    // ---- loading (never fails)
    QCoro::Task<> ensureLoaded(Timestamp from, Timestamp to);
    QCoro::Task<> refresh();
    QCoro::Task<> loadInvitations();
    bool loading() const { return !m_inFlight.isEmpty(); }
    bool isMonthLoaded(const QString& key) const { return m_loadedMonths.contains(key); }
    // The month's last load failed (and none has succeeded since).
    bool monthFailed(const QString& key) const { return m_failedMonths.contains(key); }
    // Some month's last load failed (and none has succeeded since).
    bool anyMonthFailed() const { return !m_failedMonths.isEmpty(); }

    // ---- calendars and visibility
    // Fails with the fetch's failure; nothing is cached then.
    QCoro::Task<QList<MailCalendar>> calendarsFor(QString accountId);
    QList<MailCalendar> knownCalendars(const QString& accountId) const;
    QCoro::Task<> loadCalendarLists();
    bool isShown(const MailCalendar& calendar) const;
    QCoro::Task<> setShown(MailCalendar calendar, bool shown);
    std::optional<QRgb> accountColor(const QString& accountId) const;

    // ---- today panel switches
    bool showsTodayPanel() const;
    void toggleTodayPanel();
    bool showsTodayEvents() const;
    void setShowsTodayEvents(bool on);

    // ---- queries (synchronous; the cache is not changed)
    QList<CalendarEventPtr> eventsBetween(const Timestamp& from, const Timestamp& to) const;
    // Never changed once handed out.
    QList<CalendarEventPtr> eventsOn(const Timestamp& day) const;
    // The cached copy with the series answer applied; null when no longer cached.
    CalendarEventPtr live(const CalendarEvent& event) const;
    // None when the user is no invited guest.
    std::optional<RsvpStatus> answerTo(const CalendarEvent& event) const;
    QList<CalendarEventPtr> invitations() const;
    CalendarEventPtr meetingToJoin() const;
    CalendarEventPtr eventForInvite(const QString& accountId, const MailInvite& invite) const;

    // ---- changes (applied at once, put back when refused)
    QCoro::Task<bool> respond(CalendarEvent event, RsvpStatus status);
    QCoro::Task<bool> acceptSeries(CalendarEvent event, bool undo = false);
    QCoro::Task<bool> deleteEvent(CalendarEvent event);
    // Null when refused.
    QCoro::Task<CalendarEventPtr> create(EventDraft draft);

    void setEmailAnswer(EmailAnswer answer) { m_emailAnswer = std::move(answer); }
    bool canAnswerByEmail(const MailInvite& invite) const;
    // The address an e-mail answer goes to (the organiser), or none when it cannot be sent.
    std::optional<QString> emailAnswerRecipient(const MailInvite& invite) const;
    // Fails with the sender's failure after putting the recorded answer back.
    QCoro::Task<> answerByEmail(QString accountId, MailThreadPtr thread, MailMessagePtr message, RsvpStatus status);
    std::optional<RsvpStatus> emailedAnswer(const QString& accountId, const MailInvite& invite) const;
    QCoro::Task<> loadInvite(MailInvite invite);

    // ---- for tests and the benchmark
    int cachedEventCount() const { return int(m_events.size()); }

signals:
    // Every notification (never after dispose()).
    void changed();

private:
    struct CalendarInfo
    {
        int calendarClass = 3;
        bool shown = true;
    };
    using InfoByCalendar = QHash<QString, QHash<QString, CalendarInfo>>;

    QCoro::Task<> loadMonth(Timestamp monthStart, QString key);
    // Merges [from, to) of every account's shown calendars (or only its shown
    // primary one), account by account; throws the first failure.
    QCoro::Task<> mergeShown(Timestamp from, Timestamp to, bool primaryOnly);
    QCoro::Task<> mergeCalendar(MailCalendar calendar, Timestamp from, Timestamp to);
    QCoro::Task<> fillCalendar(MailCalendar calendar);
    void storeCalendars(const QString& accountId, const QList<MailCalendar>& calendars);
    void postNotification();
    void startLoading(const Timestamp& from, const Timestamp& to);
    static Range monthSpan(const Timestamp& monthStart);
    void setError(std::exception_ptr error);
    // Awaits a change shown ahead of Google's answer; a refusal runs `undo`,
    // keeps the failure's text and tells the listeners. True when taken.
    QCoro::Task<bool> sendChange(QCoro::Task<> send, std::function<void()> undo);

    const InfoByCalendar& calendarInfo() const;
    const CalendarInfo* infoFor(const CalendarEvent& event) const;
    bool shownEvent(const CalendarEvent& event) const;
    CalendarEventPtr withSeriesAnswer(const CalendarEventPtr& event) const;
    std::function<int(const CalendarEvent&)> ranker(const QHash<QString, int>& positions) const;
    static QHash<QString, int> positionsOf(const QStringList& ids);
    void buildDayIndex(const QStringList& ids) const;
    void buildInviteIndex() const;

    std::shared_ptr<CalendarService> m_service;
    AccountIds m_accountIds;
    std::shared_ptr<CalendarVisibility> m_visibility;
    Clock& m_clock;

    CalendarView m_view = CalendarView::week;
    Timestamp m_focusedDay;
    std::optional<Timestamp> m_sidebarDay;
    QHash<QString, QList<MailCalendar>> m_calendarsByAccount;
    QHash<QString, CalendarEventPtr> m_events;
    QHash<QString, Timestamp> m_loadedMonths;
    QHash<QString, SharedResult<>> m_inFlight;
    QSet<QString> m_failedMonths;
    std::optional<QString> m_lastError;
    QSet<QString> m_acceptedSeries;
    bool m_userChoseView = false;
    bool m_disposed = false;
    int m_revision = 0;
    QHash<QString, RsvpStatus> m_pendingAnswers;
    QHash<QString, CalendarEventPtr> m_declinedEvents;
    EmailAnswer m_emailAnswer;
    QHash<QString, RsvpStatus> m_emailedAnswers;
    int m_pendingCounter = 0;

    // Derived, dropped on every notification.
    mutable QHash<QDate, QList<CalendarEventPtr>> m_dayIndex;
    mutable bool m_dayIndexValid = false;
    mutable QString m_dayIndexAccounts;
    mutable std::optional<QHash<QString, QList<CalendarEventPtr>>> m_inviteIndex;
    mutable std::optional<InfoByCalendar> m_calendarInfo;
};
