/*
 * Runs the calendar controller and its window inside the test process, with a fake Google server
 * behind the real service classes. The sessions supply tokens granted by that server, the services
 * use them for their requests, and what the controller does shows up in the navigator's routes and
 * in the toasts. A test normally calls loadWeek() first, since event() finds only what the
 * controller has loaded. Helpers that trigger work drain the event loop before returning, so a
 * test can check the outcome right away. The free functions at the end look up widgets while
 * skipping hidden ones.
 */
#pragma once

#include "navigator_window.h"
#include "fake_calendar.h"
#include "fake_calendar_samples.h"
#include "fake_gmail.h"
#include "fake_google_fixture.h"
#include "fake_google_server.h"
#include "fake_launcher.h"
#include "fake_oauth.h"
#include "manual_clock.h"
#include "test_async.h"

#include "calendar/calendar_controller.h"
#include "content/links.h"
#include "google/calendar_service.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "google/google_session_provider.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"
#include "storage/calendar_visibility.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

// Sessions whose tokens the fake server grants.
class RigSessions final : public GoogleSessionProvider
{
public:
    explicit RigSessions(FakeGoogleServer& server) : m_server(server) {}

    QList<GoogleAuthSession> stored;

    void add(const QString& email)
    {
        GoogleAuthSession s;
        s.email = email;
        s.name = QStringLiteral("Ada Lovelace");
        // loadSessions() hands this value out unchanged; validSession() puts a granted token in
        // its place.
        s.accessToken = QStringLiteral("stale");
        s.refreshToken = QStringLiteral("refresh");
        stored.append(s);
    }

    QCoro::Task<QList<GoogleAuthSession>> loadSessions() override
    {
        QList<GoogleAuthSession> copy = stored;
        co_return copy;
    }

    // Works on its own copy, so the stored session keeps its old token and each call asks the
    // server for a grant again.
    QCoro::Task<GoogleAuthSession> validSession(GoogleAuthSession session) override
    {
        session.accessToken = m_server.oauth().grant(session.email).accessToken;
        co_return session;
    }

private:
    // Must outlive this object. In EventRig the server belongs to the base, which is built before
    // the members and destroyed after them.
    FakeGoogleServer& m_server;
};

// The calendar controller over the real clients and the in-process fake
// Google, in a window with a navigator and a toast host. "Now" is Wednesday
// noon of the week that starts on Sunday 1 March 2026.
struct EventRig : FakeGoogleFixture
{
    // Static, so the account callback given to the controller can use it without capturing the
    // rig.
    static inline const QString me = QStringLiteral("ada@example.com");

    // The same wall time as the clock below. The two name the same instant only where the local
    // time zone matches Berlin.
    static QDateTime sampleNow() { return QDateTime(QDate(2026, 3, 4), QTime(12, 0), QTimeZone("Europe/Berlin")); }

    RigSessions sessions{server};
    QTemporaryDir dir;
    ManualClock clock{Timestamp::local(2026, 3, 4, 12, 0)};
    std::shared_ptr<CalendarService> service;
    std::unique_ptr<GmailService> gmail;
    // Declared after the directory, the clock and both services, so it is destroyed before any of
    // them.
    std::unique_ptr<CalendarController> calendar;
    std::shared_ptr<FakeLauncher> launcher = std::make_shared<FakeLauncher>();

    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    QWidget* home = nullptr;

    EventRig()
    {
        // The account has to exist on both sides: the server grants tokens for it, and the
        // sessions offer it to the clients.
        server.addAccount(me);
        sessions.add(me);
        fakeCalendar().defaultTimeZone = QStringLiteral("Europe/Berlin");
        service = std::make_shared<CalendarService>(sessions, client());
        gmail = std::make_unique<GmailService>(sessions, client());
        calendar = std::make_unique<CalendarController>(
            service, [] { return QStringList{me}; }, std::make_shared<CalendarVisibility>(dir.path()), clock);
        setLinkLauncher(launcher);

        const NavigatorWindowParts parts = showNavigatorWindow(window, clock, QSize(900, 760));
        navigator = parts.navigator;
        toasts = parts.toasts;
        home = parts.home;
    }

    ~EventRig()
    {
        // Disposes of the controller first and then lets pending events finish while the members
        // still exist. The launcher is set globally, so it is cleared to keep this rig's fake out
        // of the next test.
        calendar->dispose();
        drainEvents();
        setLinkLauncher(nullptr);
    }

    // Answers invitations by mail through the real Gmail client.
    void installMailAnswers()
    {
        // A raw pointer is enough, because the controller holding the callback is destroyed before
        // the Gmail service.
        GmailService* client = gmail.get();
        calendar->setEmailAnswer(
            [client](QString accountId, MailThreadPtr thread, MailMessagePtr message, RsvpStatus status)
                -> QCoro::Task<> {
                // Any status other than accepted or tentative is sent as DECLINED.
                const QString answer = status == RsvpStatus::accepted    ? QStringLiteral("ACCEPTED")
                                       : status == RsvpStatus::tentative ? QStringLiteral("TENTATIVE")
                                                                         : QStringLiteral("DECLINED");
                // Passes the task on without awaiting it. The lambda is therefore no coroutine
                // itself, and nothing depends on its capture after it returns.
                return client->sendInviteReply(accountId, thread, message, answer, QStringLiteral("Ada Lovelace"));
            });
    }

    FakeCalendar& fakeCalendar() { return FakeCalendar::of(server); }
    FakeCalendarSamples samples() { return FakeCalendarSamples(fakeCalendar(), me, sampleNow(), QTimeZone("Europe/Berlin")); }

    void loadWeek()
    {
        // From Sunday to the following Sunday, the same range that event() searches.
        waitTask(calendar->ensureLoaded(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8)));
        drainEvents();
    }

    CalendarEventPtr event(const QString& id) const
    {
        for (const CalendarEventPtr& e : calendar->eventsBetween(Timestamp::local(2026, 3, 1), Timestamp::local(2026, 3, 8))) {
            if (e->id == id)
                return e;
        }
        return nullptr;
    }

    QString status(const QString& eventId) const
    {
        // The cast is needed because FakeCalendar::of() takes a server that is not const, while
        // this method is.
        return FakeCalendar::of(const_cast<FakeGoogleServer&>(server)).responseStatus(me, eventId, me);
    }

    QWidget* topCard() const
    {
        // Null when the current route is a plain page and not a modal card; checkedOnTop() accepts
        // that.
        auto* overlay = qobject_cast<ModalOverlay*>(navigator->currentRoute()->widget());
        return overlay ? overlay->card() : nullptr;
    }
    int routeCount() const { return int(navigator->routes().size()); }
    QString toastText() const { return toasts->currentSnackBar() ? toasts->currentSnackBar()->text : QString(); }
    bool toastHasUndo() const
    {
        return toasts->currentSnackBar() && toasts->currentSnackBar()->action
            && toasts->currentSnackBar()->action->label == u"Undo";
    }
    void pressToastAction()
    {
        // Needs a toast with an action on show. The copy keeps the action usable once the toast is
        // hidden, and hiding comes first so that a toast raised by the action itself stays up.
        const SnackBar bar = *toasts->currentSnackBar();
        toasts->hideCurrentSnackBar(SnackBarClosedReason::action);
        bar.action->onPressed();
        drainEvents();
    }

    // Sends a key to the widget that has the focus.
    void type(Qt::Key key)
    {
        QWidget* target = QApplication::focusWidget();
        // Without a focused widget the key goes to the window, so shortcuts handled there can
        // still be tested.
        QTest::keyClick(target ? target : &window, key);
        drainEvents();
    }
};

template<typename T = QWidget>
T* named(const QObject* root, const QString& name)
{
    const QList<T*> all = root->findChildren<T*>(name);
    // Skips what a rebuild has hidden and not yet deleted.
    for (T* w : all) {
        bool hidden = false;
        // isHidden() reports only a widget's own state, so the parents are checked too: a button
        // inside a hidden panel counts as hidden.
        for (const QWidget* p = w; p && !hidden; p = p->parentWidget())
            hidden = p->isHidden();
        if (!hidden)
            return w;
    }
    return nullptr;
}

// The check state of a button under the card on top, or none while a
// rebuild has no such button shown; found afresh on every call.
inline std::optional<bool> checkedOnTop(const QWidget* top, const QString& name)
{
    // Caught here because named() uses its root unchecked. An empty result means there is no
    // button, which differs from false for a button that is unchecked.
    if (!top)
        return std::nullopt;
    const auto* button = named<QAbstractButton>(top, name);
    return button ? std::optional<bool>(button->isChecked()) : std::nullopt;
}
