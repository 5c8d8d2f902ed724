/*
 * Joins the fake server, the session, the service, the controller and a shown window into one
 * object that a test keeps on its stack. The constructor fills the server before it makes the
 * service and controller; open() then pushes a calendar page, whose requests go through both to
 * the server. Time comes from the clock and stored choices go to a temporary directory, so a test
 * controls the two.
 */
#pragma once

#include "manual_clock.h"
#include "test_async.h"
#include "tst_calendar_service/calendar_rig.h"

#include "fake_calendar.h"
#include "fake_calendar_samples.h"
#include "fake_google_server.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_screen.h"
#include "google/calendar_service.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"
#include "storage/calendar_visibility.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QTemporaryDir>
#include <QTimeZone>
#include <QVBoxLayout>

#include <memory>
#include <stdexcept>

// The calendar of one account on the fake server with the sample week of
// Sunday 1 March 2026, the real client and controller, and a window with a
// navigator and toasts. The clock stands on Monday 2 March, 9:00.
struct CalendarScreenRig : FakeGoogleFixture
{
    static inline const QString me = QStringLiteral("ada@example.com");

    CalendarSessions sessions;
    // Handed to the service, the controller, the toasts and each screen; tests move the time with
    // setNow().
    ManualClock clock{Timestamp::local(2026, 3, 2, 9, 0)};
    QTemporaryDir dir;
    std::shared_ptr<CalendarVisibility> visibility;
    std::shared_ptr<CalendarService> service;
    std::unique_ptr<CalendarController> controller;
    // Maps sample names such as "offsite" to the event ids used in element names.
    std::map<QString, QString> ids;
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;

    CalendarScreenRig()
    {
        server.addAccount(me);
        sessions.add(me);
        // Looks the grant up on each call, so the service gets the token the server holds at that
        // moment.
        sessions.tokenFor = [this](const QString& email) { return server.oauth().grant(email).accessToken; };
        FakeCalendar& calendar = FakeCalendar::of(server);
        calendar.defaultTimeZone = QStringLiteral("Europe/Berlin");
        // The samples are laid out around the same wall-clock moment as the clock above; change
        // both together.
        FakeCalendarSamples samples(calendar, me, QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone("Europe/Berlin")),
                                    QTimeZone("Europe/Berlin"));
        ids = samples.addAll();
        visibility = std::make_shared<CalendarVisibility>(dir.path());
        service = std::make_shared<CalendarService>(sessions, client());
        service->setClock(clock);
        controller = std::make_unique<CalendarController>(
            service, [] { return QStringList{me}; }, visibility, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, clock);
        navigator->push(new QWidget);  // the inbox below
        window.resize(1280, 860);
        window.show();
    }

    ~CalendarScreenRig()
    {
        // The order matters. Screens hold a bare pointer to the controller, so the navigator goes
        // first, pending events run while the controller object still exists, and only then is it
        // freed. Deleting the navigator also takes it out of the window's children.
        controller->dispose();
        delete navigator;
        drainEvents();
        controller.reset();
    }

    // Each call makes a new screen on the same controller, so a view chosen in an earlier screen
    // still holds.
    CalendarScreen* open(bool showList = false)
    {
        auto* screen = new CalendarScreen(controller.get(), {{me, me}}, {}, showList, clock);
        navigator->push(screen);
        return screen;
    }
};
