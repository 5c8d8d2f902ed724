/*
 * Sets up the "New event" card for a test: a window with a navigator and toasts, a controller over
 * a service the test supplies, and a clock the test controls. Tests fill in contacts and failures
 * first, then call open(), act through the key, click and typing helpers, which drain events
 * afterwards, and end with waitClosed().
 */
#pragma once

#include "navigator_window.h"
#include "calendar/calendar_controller.h"
#include "calendar/event_editor.h"
#include "storage/calendar_visibility.h"
#include "widgets/mail_menu_row.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <optional>
#include <stdexcept>

// Being a coroutine, it throws to whoever awaits it and not to its caller, as a failed request
// would. The list is taken by value because the coroutine may outlive the caller's copy.
inline QCoro::Task<QList<MailContact>> giveContacts(QList<MailContact> contacts, bool fail)
{
    if (fail)
        throw std::runtime_error("People API is disabled");
    co_return contacts;
}

// A window with a navigator and a toast host, a calendar controller over
// the given service, and the editor opened over it.
struct EditorRig
{
    explicit EditorRig(std::shared_ptr<CalendarService> service, QStringList accountIds,
                       Timestamp now = Timestamp::local(2026, 3, 2, 9, 10))  // a Monday
        : clock(now), accounts(accountIds)
    {
        // The clock and the folder are members declared before the controller, so they are built
        // earlier and destroyed later than it.
        controller = std::make_unique<CalendarController>(
            std::move(service), [accountIds] { return accountIds; },
            std::make_shared<CalendarVisibility>(dir.path()), clock);
        const NavigatorWindowParts parts = showNavigatorWindow(window, clock, QSize(1000, 820));
        navigator = parts.navigator;
        toasts = parts.toasts;
        home = parts.home;
    }

    ~EditorRig()
    {
        // Disposed and drained while window and controller still exist, so that work still queued
        // meets live objects.
        controller->dispose();
        drainEvents();
    }

    void open(std::optional<Timestamp> slot = std::nullopt, std::optional<QString> accountId = std::nullopt)
    {
        QList<EventEditorAccount> entries;
        for (const QString& id : accounts)
            entries.append({id, id});
        // Copied here, so contacts and contactsFail have to be set before open(); later changes do
        // not reach this card.
        const QList<MailContact> list = contacts;
        const bool fail = contactsFail;
        task.emplace(showEventEditor(
            home, entries, controller.get(), [list, fail] { return giveContacts(list, fail); }, slot, accountId,
            &clock));
        drainEvents();
        // Owned by the window; do not use it after the card has closed.
        editor = window.findChild<EventEditor*>();
    }

    // The editor widget may outlast its route for a moment, so the route count is checked as well.
    bool isOpen() const { return window.findChild<EventEditor*>() && navigator->routes().size() > 1; }
    // Waits for the card's task (it ends when the card has closed).
    void waitClosed()
    {
        // Requires an earlier open(), because the optional is dereferenced unchecked. Resetting it
        // afterwards allows another open().
        waitTask(std::move(*task));
        task.reset();
        drainEvents();
    }

    template<typename T = QWidget>
    T* find(const QString& name) const
    {
        return window.findChild<T*>(name);
    }

    void typeInto(QWidget* w, const QString& text)
    {
        w->setFocus();
        drainEvents();
        QTest::keyClicks(w, text);
        drainEvents();
    }

    // Sends a key to the focused widget.
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : &window, k, mods);
        drainEvents();
    }

    void click(QWidget* w)
    {
        QVERIFY(w);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        drainEvents();
    }

    // The rows of the menu on screen.
    QList<MailMenuRow*> menuRows() const
    {
        // A menu that just closed may still stand, hidden, until deleted.
        for (QWidget* route : window.findChildren<QWidget*>(QStringLiteral("mail-menu-route"))) {
            if (route->isVisible())
                return route->findChildren<MailMenuRow*>();
        }
        return {};
    }
    MailMenuRow* menuRow(const QString& label) const
    {
        // Labels must match exactly; null means no such row or no menu on screen.
        for (MailMenuRow* row : menuRows()) {
            if (row->entry().label == label)
                return row;
        }
        return nullptr;
    }

    QString toast() const { return toasts->currentSnackBar() ? toasts->currentSnackBar()->text : QString(); }

    ManualClock clock;
    QTemporaryDir dir;
    QStringList accounts;
    QList<MailContact> contacts;
    bool contactsFail = false;
    std::unique_ptr<CalendarController> controller;
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    QWidget* home = nullptr;
    EventEditor* editor = nullptr;
    std::optional<QCoro::Task<>> task;
};
