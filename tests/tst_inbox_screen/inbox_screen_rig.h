/*
 * Shows an InboxScreen in a real window over a real MailController, with a fake outbox and a
 * manual clock underneath. The callbacks from inputs() record what the screen asks for, and
 * selecting a folder also writes a changed account back to the controller, which is how the screen
 * gets its new rows. Tests act through key() or the controller, call settle() so that queued work
 * runs, and then read the model, toasts and records. Time-based behaviour needs clock.advance() as
 * well.
 */
#pragma once

#include "controller/mail_controller.h"
#include "inbox/inbox_screen.h"
#include "inbox/inbox_thread_list_model.h"
#include "manual_clock.h"
#include "tst_inbox_list/inbox_fixtures.h"
#include "tst_mail_controller/fake_mail_outbox.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

// One inbox screen in a window with its navigator and toasts, over a
// controller fed from fixtures; the root state's operations are recorded.
struct InboxScreenRig
{
    // Order matters: the controller is built over the clock and outbox, and the window, with its
    // child widgets, is destroyed before all three.
    ManualClock clock;
    FakeMailOutbox outbox;
    std::unique_ptr<MailController> controller;
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    InboxScreen* screen = nullptr;

    QStringList selectedFolders;
    // Threads by folder id, saved on leaving a folder. One that was not left before has no entry
    // and opens empty.
    QHash<QString, QList<MailThreadPtr>> folderThreads;
    int refreshes = 0;
    int loadMoreCalls = 0;
    std::optional<QString> loadMoreFailure;
    int inboxPreparations = 0;
    std::optional<QString> prepareInboxFailure;
    QStringList prefetched;
    QStringList prerendered;
    // Must be set before a test snoozes anything; calling it empty throws.
    std::function<QCoro::Task<>(MailThreadPtr, Timestamp)> onScheduleReminder;

    explicit InboxScreenRig(QList<MailAccount> accounts, QSize size = {1280, 800})
    {
        // Has to exist before inputs() runs, which hands its raw pointer to the screen.
        controller = std::make_unique<MailController>(std::move(accounts), outbox, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, clock);
        screen = new InboxScreen(inputs(), clock);
        navigator->resetTo(screen);
        window.resize(size);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        screen->threadList()->setFocus();
    }

    // The caller owns the result. The threads are named t0, t1 and so on.
    static InboxScreenRig* make(int count, QSize size = {1280, 800})
    {
        return new InboxScreenRig({inboxfix::account(QStringLiteral("ann@x.org"),
                                                     inboxfix::threads(QStringLiteral("t"), count))},
                                  size);
    }

    InboxScreenInputs inputs()
    {
        InboxScreenInputs in;
        in.controller = controller.get();
        // Each folder keeps the threads it had when it was left.
        in.selectFolder = [this](MailFolder folder) -> QCoro::Task<> {
            selectedFolders.append(folder.id);
            MailAccount account = controller->activeAccount();
            folderThreads[account.selectedFolderId] = account.threads;
            account.selectedFolderId = folder.id;
            account.threads = folderThreads.value(folder.id);
            controller->addOrReplaceAccount(account);
            co_return;
        };
        in.refreshActiveAccount = [this]() -> QCoro::Task<> {
            ++refreshes;
            co_return;
        };
        in.loadMore = [this]() -> QCoro::Task<bool> {
            // Counted before the failure is thrown, so failed attempts count too.
            ++loadMoreCalls;
            if (loadMoreFailure)
                throw AppException(*loadMoreFailure);
            co_return true;
        };
        in.prepareInbox = [this](MailAccount) -> QCoro::Task<> {
            ++inboxPreparations;
            if (prepareInboxFailure)
                throw AppException(*prepareInboxFailure);
            co_return;
        };
        in.scheduleReminder = [this](MailThreadPtr thread, Timestamp time) {
            return onScheduleReminder(std::move(thread), time);
        };
        in.prefetchThread = [this](MailThreadPtr t) { prefetched.append(t->id); };
        in.prerenderThread = [this](MailThreadPtr t) { prerendered.append(t->id); };
        return in;
    }

    // Runs the queued rebuilds and take-ins.
    void settle()
    {
        // Several passes, because work run in one may queue more for the next.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier, QString text = {})
    {
        // Keys go where a user's would: to the search field, reader or list that has the focus.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : screen->threadList();
        if (text.isEmpty())
            QTest::keyClick(target, k, mods);
        else
            QTest::sendKeyEvent(QTest::Click, target, k, text, mods);
        settle();
    }

    InboxThreadListModel& model() const { return *screen->model(); }
    int cursor() const { return model().cursorRow(); }
    // Needs a thread under the cursor; do not call it on an empty list.
    QString cursorId() const { return model().threadAt(cursor())->id; }
    QScrollBar* bar() const { return screen->threadList()->verticalScrollBar(); }

    QString toastText() const
    {
        const auto current = toasts->currentSnackBar();
        return current ? current->text : QString();
    }
};
