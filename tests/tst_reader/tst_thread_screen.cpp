/*
 * Drives a real ThreadScreen with key presses, mouse clicks and direct calls, then checks the
 * thread on show, the toast, the close result and the calls that reached the services. ReaderRig
 * builds the controller, the window and a Navigator, pushes the screen over a blank page, and
 * records what the screen asks for. Dialogs are replaced through mailScreenSeams() and the reply
 * editor through a static factory. Both outlast a single screen, so the rig clears the first and
 * the tests that set a factory clear the second. Time comes from a ManualClock, and settle() has
 * to run after an action before its effects are checked.
 */
#include "controller/mail_controller.h"
#include "manual_clock.h"
#include "platform/app_exception.h"
#include "reader/collapsed_message.h"
#include "reader/desktop_reader.h"
#include "reader/draft_card.h"
#include "reader/forward_draft.h"
#include "reader/reader_message.h"
#include "reader/thread_screen.h"
#include "test_async.h"
#include "theme/mail_theme.h"
#include "tst_inbox_list/inbox_fixtures.h"
#include "tst_mail_controller/fake_mail_outbox.h"
#include "widgets/glyph_button.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"
#include "widgets/toast_host.h"

#include <QCoroFuture>
#include <QLineEdit>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

MailMessagePtr message(const QString& sender, const QString& body, bool isNew = false)
{
    auto m = std::make_shared<MailMessage>(sender, sender.toLower() + QStringLiteral("@x.org"), QStringLiteral("ann"),
                                           QStringLiteral("8:00 AM"), body);
    m->isNew = isNew;
    return m;
}

// Threads t0..tN with two messages each, the first collapsed.
QList<MailThreadPtr> threadsWithMessages(int count)
{
    QList<MailThreadPtr> out = inboxfix::threads(QStringLiteral("t"), count);
    for (const MailThreadPtr& t : out)
        t->messages = {message(QStringLiteral("Bob"), QStringLiteral("First of ") + t->id),
                       message(QStringLiteral("Cy"), QStringLiteral("Latest of ") + t->id)};
    return out;
}

// The thread with its messages as new objects with bodies, once `gate` is finished.
QCoro::Task<MailThreadPtr> fullThreadAfter(QFuture<void> gate, MailThreadPtr thread)
{
    // Both parameters are taken by value, so the coroutine frame keeps the future and the thread
    // alive while it is suspended here.
    co_await gate;
    // The new list goes on a copy, so the thread the screen already holds is not filled behind its
    // back.
    MailThreadPtr full = thread->copy();
    full->messages = {message(QStringLiteral("Bob"), QStringLiteral("Full first")),
                      message(QStringLiteral("Cy"), QStringLiteral("Full latest"))};
    co_return full;
}

// A thread screen pushed over a blank page, as the inbox pushes it.
struct ReaderRig
{
    // Members are destroyed in reverse order, so the clock and the outbox, declared first, outlive
    // the controller and the window whose children use them.
    ManualClock clock;
    FakeMailOutbox outbox;
    std::unique_ptr<MailController> controller;
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    // Becomes null when the screen is deleted, which current() relies on.
    QPointer<ThreadScreen> screen;
    NavigatorRoute* route = nullptr;
    // The outer optional is empty while the screen is open. The inner one is empty when it closed
    // without a result; otherwise it holds a ThreadResult as an int.
    std::optional<std::optional<QVariant>> closedWith;
    QStringList prerendered;
    QStringList cancelled;
    // Looked up at the time of the call, so a test may set it after the rig is built, but must do
    // so before it snoozes: calling an empty std::function throws.
    std::function<QCoro::Task<>(MailThreadPtr, Timestamp)> onScheduleReminder;
    // Taken by the constructor because the screen may load a partial thread before the
    // constructor's own settle() returns.
    std::function<QCoro::Task<MailThreadPtr>(MailThreadPtr)> onLoadFull;

    // Builds and shows everything, then settles, so work started by opening the screen has already
    // been recorded when a test gets the rig. `open` is an index into the controller's visible
    // threads.
    explicit ReaderRig(int count, int open = 0, QList<MailThreadPtr> threads = {},
                       std::function<QCoro::Task<MailThreadPtr>(MailThreadPtr)> loadFull = {},
                       const std::function<void(InboxScreenInputs&)>& moreServices = {})
        : onLoadFull(std::move(loadFull))
    {
        // `count` matters only here; tests that bring their own threads can pass 0.
        if (threads.isEmpty())
            threads = threadsWithMessages(count);
        controller = std::make_unique<MailController>(
            QList<MailAccount>{inboxfix::account(QStringLiteral("ann@x.org"), threads)}, outbox, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, clock);
        // The root page gives the pushed screen something to return to when it closes.
        navigator->resetTo(new QWidget);
        ThreadScreenConfig config;
        config.services.controller = controller.get();
        config.services.prerenderThread = [this](MailThreadPtr t) { prerendered.append(t->id); };
        config.services.cancelReminder = [this](MailThreadPtr t) -> QCoro::Task<> {
            cancelled.append(t->id);
            co_return;
        };
        // Not a coroutine itself: it hands back the task of whatever onScheduleReminder holds now.
        config.services.scheduleReminder = [this](MailThreadPtr t, Timestamp time) {
            return onScheduleReminder(std::move(t), time);
        };
        config.services.performUnsubscribe = [](MailThreadPtr, MailUnsubscribeMethod) -> QCoro::Task<> { co_return; };
        // Left unset without a loader, so the screen sees no such service rather than one that
        // fails.
        if (onLoadFull)
            config.services.loadFullThread = [this](MailThreadPtr t) { return onLoadFull(std::move(t)); };
        // Runs after the defaults, so it can replace them, and before the config is moved into the
        // screen.
        if (moreServices)
            moreServices(config.services);
        config.thread = controller->visibleThreads().at(open);
        screen = new ThreadScreen(std::move(config));
        route = navigator->push(screen);
        window.resize(1100, 700);
        window.show();
        // The tests measure viewport heights and scroll ranges, which need a window that has
        // really been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
    }

    // Replacement dialogs often capture a test's locals by reference, so they must not survive
    // into the next test.
    ~ReaderRig() { mailScreenSeams() = {}; }

    void settle()
    {
        // Several passes, because handling one event can post another, such as a rebuild after a
        // resumed coroutine.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        // The route's result is fetched once, at the first settle() after it finishes; later calls
        // keep the stored value.
        if (route && route->isFinished() && !closedWith) {
            auto result = route->result();
            closedWith = waitTask(std::move(result));
        }
    }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Keys go to the screen itself, not to the focused widget, so typing in a reply box has to
        // be sent to the editor instead. The screen must still be open.
        QTest::keyClick(screen.data(), k, mods);
        settle();
    }

    // An empty string means the screen is gone.
    QString current() const { return screen ? screen->currentThread()->id : QString(); }
    QString toastText() const
    {
        const auto bar = toasts->currentSnackBar();
        return bar ? bar->text : QString();
    }
    std::optional<ThreadResult> result() const
    {
        // Gives nullopt both while the screen is open and when it closed without a result; a test
        // that must tell these apart reads closedWith.
        if (!closedWith || !*closedWith)
            return std::nullopt;
        return ThreadResult((*closedWith)->toInt());
    }
};

}  // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the test it is named after, which then runs once per row.
class TstThreadScreen : public QObject
{
    Q_OBJECT

private slots:
    void tallSingleMessageOpensWithItsSubject();
    void latestAndNewMessagesOpenOthersCollapse();
    void movingBetweenThreads();
    void archiveShowsTheNextOrCloses();
    void undoRestoresAndShowsTheThread();
    void markUnreadAndLeaving_data();
    void markUnreadAndLeaving();
    void spacePagesSmoothly();
    void keysFromAnEmailBody_data();
    void keysFromAnEmailBody();
    void snoozeUndoCancelsTheStoredReminder();
    void snoozeFailureBringsTheThreadBack();
    void blockingMovesOnOrCloses();
    void partialThreadIsFilledOnceAndRetried();
    void filledMessagesReplaceTheirCards();
    void paletteListsWhatApplies();
    void replyAndForwardReachTheirSeams();
    void replyBoxResumesKeepsAndDropsDrafts();
    void replyBoxSendsAndSchedules();
    void draftsAreDiscardedAndEmptyOnesCleanedUp();
    void render();
    void forwardDraftText_data();
    void forwardDraftText();
};

void TstThreadScreen::latestAndNewMessagesOpenOthersCollapse()
{
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    // Only the second message is new and only the fourth is the latest, so each reason for opening
    // a message is tested apart from the other.
    threads[0]->messages = {message(QStringLiteral("A"), QStringLiteral("one")),
                            message(QStringLiteral("B"), QStringLiteral("two"), true),
                            message(QStringLiteral("C"), QStringLiteral("three")),
                            message(QStringLiteral("D"), QStringLiteral("four"))};
    ReaderRig rig(1, 0, threads);
    QCOMPARE(rig.screen->latestIndex(), 3);
    // The widget's class tells the state: a CollapsedMessage is folded, a ReaderMessage is open.
    const auto collapsed = [&](int i) { return bool(qobject_cast<CollapsedMessage*>(rig.screen->messageWidget(i))); };
    const auto open = [&](int i) { return bool(qobject_cast<ReaderMessage*>(rig.screen->messageWidget(i))); };
    QVERIFY(collapsed(0));
    QVERIFY(open(1));  // new
    QVERIFY(collapsed(2));
    QVERIFY(open(3));  // latest
    // A click opens a collapsed message until the screen moves on.
    QTest::mouseClick(rig.screen->messageWidget(0), Qt::LeftButton);
    rig.settle();
    QVERIFY(open(0));
}

void TstThreadScreen::movingBetweenThreads()
{
    ReaderRig rig(4, 1);
    // Opening t1 prepares its neighbours, the next one before the previous one.
    QCOMPARE(rig.prerendered, (QStringList{"t2", "t0"}));
    // Cleared so that the next comparison holds only what the move to t2 asks for.
    rig.prerendered.clear();
    rig.key(Qt::Key_J);
    QCOMPARE(rig.current(), QStringLiteral("t2"));
    // Moving to a thread marks it read in the controller too, not just on the screen.
    QVERIFY(!rig.controller->visibleThreads().at(2)->unread);
    QCOMPARE(rig.prerendered, (QStringList{"t3", "t1"}));
    rig.key(Qt::Key_N);
    rig.key(Qt::Key_J);  // the last: stays
    QCOMPARE(rig.current(), QStringLiteral("t3"));
    // P and K both step back: from t3 to t2, then to t1.
    rig.key(Qt::Key_P);
    rig.key(Qt::Key_K);
    QCOMPARE(rig.current(), QStringLiteral("t1"));
    // Shift+J and Ctrl+E match nothing.
    rig.key(Qt::Key_J, Qt::ShiftModifier);
    rig.key(Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(rig.current(), QStringLiteral("t1"));
    // The outbox would hold a started archive operation if Ctrl+E had been taken for E.
    QVERIFY(rig.outbox.started.filter(QStringLiteral("archive")).isEmpty());
}

void TstThreadScreen::archiveShowsTheNextOrCloses()
{
    ReaderRig rig(3, 1);
    // Archiving t1 leaves t0 and t2, and the screen shows the one that followed.
    rig.key(Qt::Key_E);
    QCOMPARE(rig.current(), QStringLiteral("t2"));
    QCOMPARE(rig.toastText(), QStringLiteral("Archived"));
    QCOMPARE(rig.toasts->currentSnackBar()->duration, 5000ms);
    QVERIFY(!rig.closedWith);
    // t2 was the last: archiving it closes the screen for the inbox's own toast.
    rig.key(Qt::Key_E);
    // t0 is still in the inbox, yet the screen closes: archiving the last thread does not step
    // back to an earlier one.
    QCOMPARE(rig.result(), std::optional<ThreadResult>(ThreadResult::archived));
}

void TstThreadScreen::undoRestoresAndShowsTheThread()
{
    ReaderRig rig(3, 0);
    rig.key(Qt::Key_E);
    QCOMPARE(rig.current(), QStringLiteral("t1"));
    // Z acts on the archive although t1 is now on show, and brings the screen back to t0.
    rig.key(Qt::Key_Z);
    QCOMPARE(rig.current(), QStringLiteral("t0"));
    // The thread returns to its old place at the front, not to the end of the list.
    QCOMPARE(inboxfix::ids(rig.controller->visibleThreads()), (QStringList{"t0", "t1", "t2"}));
    QCOMPARE(rig.toastText(), QStringLiteral("Archive undone"));
}

void TstThreadScreen::markUnreadAndLeaving_data()
{
    QTest::addColumn<int>("key");
    // A column of its own, because Backspace closes with no result at all. The 0 in that row only
    // fills the cell and is never compared.
    QTest::addColumn<bool>("hasResult");
    QTest::addColumn<int>("result");
    QTest::newRow("U") << int(Qt::Key_U) << true << int(ThreadResult::markedUnread);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << true << int(ThreadResult::exited);
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << false << 0;
}

void TstThreadScreen::markUnreadAndLeaving()
{
    QFETCH(int, key);
    QFETCH(bool, hasResult);
    QFETCH(int, result);
    // A second thread follows the open one, so the screen closes because of the key and not for
    // want of a next thread.
    ReaderRig rig(2);
    rig.key(Qt::Key(key));
    QVERIFY(rig.closedWith);
    QCOMPARE(bool(*rig.closedWith), hasResult);
    if (hasResult)
        QCOMPARE((*rig.closedWith)->toInt(), result);
}

void TstThreadScreen::spacePagesSmoothly()
{
    QList<MailThreadPtr> threads = inboxfix::threads(QStringLiteral("t"), 1);
    threads.first()->messages = {message(QStringLiteral("Bob"), QStringLiteral("Line\n").repeated(300))};
    ReaderRig rig(1, 0, threads);
    QScrollBar* bar = rig.screen->scrollArea()->verticalScrollBar();
    // Two viewports of range ensure that a page down is not cut short by the end of the content.
    QVERIFY(bar->maximum() > 2 * rig.screen->scrollArea()->viewport()->height());
    bar->setValue(0);
    // A page is 82% of the viewport, so some text stays in view: a viewport 600 high gives a step
    // of 492.
    const int page = int(std::lround(rig.screen->scrollArea()->viewport()->height() * 0.82));
    // Space glides there over 180 ms with an ease-out curve: most of the way in the first half.
    rig.key(Qt::Key_Space);
    // Nothing moves until the clock does; the key only starts the glide.
    QCOMPARE(bar->value(), 0);
    // Half of the 180 ms. A linear glide would be at half a page, and the ease-out curve must
    // already be past it.
    rig.clock.advance(std::chrono::milliseconds(90));
    QVERIFY2(bar->value() > page / 2 && bar->value() < page, qPrintable(QString::number(bar->value())));
    // This makes 190 ms in all, just past the end, so the bar must rest exactly on the target
    // without overshooting.
    rig.clock.advance(std::chrono::milliseconds(100));
    QCOMPARE(bar->value(), page);
    // Shift+Space goes back the same way.
    rig.key(Qt::Key_Space, Qt::ShiftModifier);
    QCOMPARE(bar->value(), page);
    rig.clock.advance(std::chrono::milliseconds(200));
    QCOMPARE(bar->value(), 0);
}

void TstThreadScreen::keysFromAnEmailBody_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("current");
    // The rig opens t0, so "t1" means the key moved on and "t0" that the screen stayed.
    QTest::newRow("j") << R"({"key":"j"})" << "t1";
    QTest::newRow("J with shift") << R"({"key":"J","shift":true})" << "t0";
    QTest::newRow("ArrowLeft") << R"({"key":"ArrowLeft"})" << "t0";
    QTest::newRow("Tab") << R"({"key":"Tab"})" << "t0";
    // Broken JSON and a key that is not a string must be ignored without an error.
    QTest::newRow("malformed") << R"({"key":)" << "t0";
    QTest::newRow("not a string") << R"({"key":5})" << "t0";
    // Only a real JSON true counts as Ctrl held. The string "yes" does not, so this is a plain j
    // and moves on.
    QTest::newRow("ctrl not exactly true") << R"({"key":"j","ctrl":"yes"})" << "t1";
}

void TstThreadScreen::keysFromAnEmailBody()
{
    QFETCH(QString, json);
    QFETCH(QString, current);
    ReaderRig rig(3);
    // Stands in for a key pressed inside an email's body, which reaches the screen as JSON text
    // and not as a Qt key event.
    rig.screen->handleEmailKey(json);
    rig.settle();
    QCOMPARE(rig.current(), current);
}

void TstThreadScreen::snoozeUndoCancelsTheStoredReminder()
{
    ReaderRig rig(3);
    // Answers at once with a fixed time, so no dialog opens and one settle() is enough to carry
    // the snooze through.
    mailScreenSeams().pickReminderTime = [](QWidget*) -> QCoro::Task<std::optional<Timestamp>> {
        co_return Timestamp::local(2026, 3, 3, 9, 0);
    };
    QStringList stored;
    rig.onScheduleReminder = [&stored](MailThreadPtr t, Timestamp) -> QCoro::Task<> {
        stored.append(t->id);
        co_return;
    };
    rig.key(Qt::Key_H);
    // The reminder is stored by the time the toast shows, so the undo below has something to
    // cancel.
    QCOMPARE(stored, QStringList{QStringLiteral("t0")});
    QCOMPARE(rig.current(), QStringLiteral("t1"));
    QCOMPARE(rig.toastText(), QStringLiteral("Snoozed"));
    rig.key(Qt::Key_Z);
    QCOMPARE(rig.current(), QStringLiteral("t0"));
    // Undo must do both: bring the thread back to the inbox and cancel its reminder, or it would
    // still fire later.
    QCOMPARE(rig.cancelled, QStringList{QStringLiteral("t0")});
    QCOMPARE(rig.toastText(), QStringLiteral("Snooze undone"));
}

void TstThreadScreen::snoozeFailureBringsTheThreadBack()
{
    ReaderRig rig(1);
    mailScreenSeams().pickReminderTime = [](QWidget*) -> QCoro::Task<std::optional<Timestamp>> {
        co_return Timestamp::local(2026, 3, 3, 9, 0);
    };
    rig.onScheduleReminder = [](MailThreadPtr, Timestamp) -> QCoro::Task<> {
        throw AppException(QStringLiteral("Drive said no"));
        // Never reached, but it makes the lambda a coroutine. The exception then travels in the
        // task and is thrown where the screen awaits it, not at the call.
        co_return;
    };
    rig.key(Qt::Key_H);
    // The only thread: the screen closes; the failure still reaches the window's toasts.
    QCOMPARE(rig.result(), std::optional<ThreadResult>(ThreadResult::snoozed));
    // The snooze took the thread out of the inbox before the reminder was stored, so the failure
    // has to put it back.
    QCOMPARE(inboxfix::ids(rig.controller->visibleThreads()), QStringList{QStringLiteral("t0")});
    QCOMPARE(rig.toastText(), QStringLiteral("Snooze failed, back in inbox: Drive said no"));
}

void TstThreadScreen::blockingMovesOnOrCloses()
{
    ReaderRig rig(3, 1);
    mailScreenSeams().showUnsubscribePane =
        [](QWidget*, MailThreadPtr, bool, std::function<QCoro::Task<>(MailUnsubscribeMethod)> perform)
        -> QCoro::Task<std::optional<MailUnsubscribeMethod>> {
        // Does the work before reporting the choice, so the screen gets its answer only after the
        // block has gone through.
        auto run = perform(MailUnsubscribeMethod::blockSender);
        co_await run;
        co_return MailUnsubscribeMethod::blockSender;
    };
    // With Ctrl this opens the unsubscribe pane; plain U marks the thread unread and closes the
    // screen.
    rig.key(Qt::Key_U, Qt::ControlModifier);
    QCOMPARE(rig.current(), QStringLiteral("t2"));
    QCOMPARE(rig.toastText(), QStringLiteral("Blocked t1@x.org"));
    QVERIFY(!rig.closedWith);
}

void TstThreadScreen::partialThreadIsFilledOnceAndRetried()
{
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    threads[0]->partial = true;
    int loads = 0;
    bool fail = true;
    // `loads` and `fail` are captured by reference and declared before the rig, so they are still
    // there for as long as it can call the loader.
    ReaderRig rig(0, 0, threads, [&](MailThreadPtr t) -> QCoro::Task<MailThreadPtr> {
        ++loads;
        if (fail)
            throw AppException(QStringLiteral("offline"));
        // The loader does not set `partial` itself; the check below expects it to be false once a
        // load succeeds.
        MailThreadPtr full = t->copy();
        full->messages.append(message(QStringLiteral("Dee"), QStringLiteral("the rest")));
        co_return full;
    });
    // The first attempt ran and failed while the rig was being built.
    QCOMPARE(loads, 1);
    // Rebuilds do not load again while the attempt stands.
    rig.controller->notifyListeners();
    rig.settle();
    QCOMPARE(loads, 1);
    QVERIFY(rig.screen->currentThread()->partial);
    fail = false;
    // Asking for a retry is what permits a second load; the rebuild above did not.
    rig.screen->retryFill();
    rig.settle();
    QCOMPARE(loads, 2);
    QVERIFY(!rig.screen->currentThread()->partial);
    // Two messages from the fixture and the one the loader added, which must also have its own
    // widget.
    QCOMPARE(rig.screen->currentThread()->messages.size(), 3);
    QVERIFY(rig.screen->messageWidget(2));
}

void TstThreadScreen::filledMessagesReplaceTheirCards()
{
    // Headers only: the cards are built before the bodies arrive.
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    threads[0]->partial = true;
    // Empty bodies make the later full messages differ from those the cards were built with.
    for (const MailMessagePtr& m : threads[0]->messages)
        m->setBody(QString());
    QPromise<void> loaded;
    loaded.start();
    // The lambda copies the future and passes it on by value, so the suspended coroutine does not
    // depend on the lambda's captures.
    ReaderRig rig(0, 0, threads, [gate = loaded.future()](MailThreadPtr t) { return fullThreadAfter(gate, t); });
    // The latest message has its card while the load still waits at the gate.
    QVERIFY(qobject_cast<ReaderMessage*>(rig.screen->messageWidget(1)));
    loaded.finish();
    QTRY_VERIFY(!rig.screen->currentThread()->partial);
    rig.settle();
    const MailThreadPtr thread = rig.screen->currentThread();
    auto* card = qobject_cast<ReaderMessage*>(rig.screen->messageWidget(1));
    QVERIFY(card);
    // Compares pointers: the card must hold the very object in the thread, not the earlier message
    // without a body.
    QCOMPARE(card->message(), thread->messages.at(1));
    QCOMPARE(card->message()->body(), QStringLiteral("Full latest"));
    // A rebuild with the same message objects, or with equal copies, keeps the card.
    rig.controller->notifyListeners();
    rig.settle();
    QCOMPARE(rig.screen->messageWidget(1), card);
    // New objects with equal content. Keeping the card shows that a change of pointer alone does
    // not count as a change; rebuilding it would cost the reader their place.
    for (MailMessagePtr& m : thread->messages)
        m = std::make_shared<MailMessage>(*m);
    rig.controller->notifyListeners();
    rig.settle();
    QCOMPARE(rig.screen->messageWidget(1), card);
}

void TstThreadScreen::paletteListsWhatApplies()
{
    ReaderRig rig(3, 0);
    QStringList titles;
    mailScreenSeams().showCommandPalette = [&titles](QWidget*, QList<PaletteCommand> commands) -> QCoro::Task<> {
        // Title and key hint are joined, so one list checks the wording, the shortcut and the
        // order together. A command without a shortcut ends in a bare bar, as "Theme Picker|"
        // does.
        for (const PaletteCommand& c : commands)
            titles.append(c.title + QLatin1Char('|') + c.keyHint);
        co_return;
    };
    // Ctrl+K opens the palette; plain K would go to the previous thread.
    rig.key(Qt::Key_K, Qt::ControlModifier);
    QCOMPARE(titles, (QStringList{"Reply|R", "Reply all|A", "Forward|F", "Archive|E", "Mark unread|U", "Remind me|H",
                                  "Label|L", "Unsubscribe|⌘U", "Open links & attachments|O", "Next conversation|J",
                                  "Back to inbox|Esc", "Theme Picker|"}));
}

void TstThreadScreen::replyAndForwardReachTheirSeams()
{
    QList<bool> replies;
    // The factory is static and applies to screens built later too. It captures a local list, so
    // it is cleared at the end of the test.
    ThreadScreen::setInlineReplyFactory([&replies](InlineReplyInputs in) -> QWidget* {
        replies.append(in.initialReplyAll);
        auto* editor = new QLineEdit;
        // The name lets the test find this editor inside the screen.
        editor->setObjectName(QStringLiteral("stand-in-reply"));
        return editor;
    });
    std::optional<ComposeDraft> composed;
    // Records the draft it is given. `composed` must stay empty below, which shows that forwarding
    // stopped before the composer.
    mailScreenSeams().showComposer = [&composed](QWidget*, MailAccount, ComposeDraft draft,
                                                 std::vector<QCoro::Task<ComposeAttachment>>)
        -> QCoro::Task<std::optional<ComposerResult>> {
        composed = draft;
        co_return ComposerResult{};
    };
    ReaderRig rig(2);
    // Without a send operation, forward answers that it is not offered.
    rig.key(Qt::Key_F);
    QCOMPARE(rig.toastText(), QStringLiteral("Forward is not part of Mirl Mail yet"));
    QVERIFY(!composed);
    // R docks the reply; while it is open letters type there and E does not archive.
    rig.key(Qt::Key_R);
    QCOMPARE(replies, QList<bool>{false});
    QVERIFY(rig.screen->replyOpen());
    auto* editor = rig.screen->findChild<QLineEdit*>(QStringLiteral("stand-in-reply"));
    QVERIFY(editor && editor->hasFocus());
    // Sent to the editor, which has the focus. Were the screen to take the letter as a shortcut,
    // the thread would be archived and the text would stay empty.
    QTest::keyClicks(editor, QStringLiteral("e"));
    rig.settle();
    QCOMPARE(editor->text(), QStringLiteral("e"));
    QVERIFY(rig.outbox.started.filter(QStringLiteral("archive")).isEmpty());
    // Closed first, because a reply key does nothing while a box is open.
    rig.screen->closeInlineReply();
    rig.settle();
    rig.key(Qt::Key_A);
    QCOMPARE(replies, (QList<bool>{false, true}));
    ThreadScreen::setInlineReplyFactory({});
}

namespace {

MailMessagePtr draftMessage(const QString& gmailId, const QString& body)
{
    auto m = message(QStringLiteral("Ann"), body);
    // The message's id on Gmail, from which findDraft derives the id of the draft; the two are
    // different ids.
    m->gmailId = gmailId;
    m->isDraft = true;
    m->isMine = true;
    m->to = QStringLiteral("bob@x.org");
    return m;
}

// Gmail's draft operations as the screen sees them, with their calls and failures.
struct DraftServices
{
    QStringList calls;
    QSet<QString> failDeletes;  // Gmail draft ids whose delete fails once
    // Fails each reply until the test resets it, unlike failDeletes, which forgets an id after one
    // failure.
    std::optional<QString> failSend;

    // The lambdas keep `this`, so the object has to outlive the rig; the tests declare it first.
    void install(InboxScreenInputs& in)
    {
        in.saveDraft = [this](ComposeDraft, std::optional<QString>) -> QCoro::Task<QString> {
            calls << QStringLiteral("save");
            co_return QStringLiteral("gd-new");
        };
        in.findDraft = [this](QString threadId, QString messageId) -> QCoro::Task<std::optional<QString>> {
            calls << QStringLiteral("find ") + threadId + u' ' + messageId;
            // The message "d1" belongs to the draft "gd-d1", so the call list shows which of the
            // two ids was used.
            co_return QStringLiteral("gd-") + messageId;
        };
        in.deleteDraft = [this](QString id) -> QCoro::Task<> {
            // Noted before a possible failure, so refused attempts appear in `calls` as well.
            calls << QStringLiteral("delete ") + id;
            // remove() is true only if the id was in the set, so the first delete throws and the
            // second succeeds.
            if (failDeletes.remove(id))
                throw AppException(QStringLiteral("Gmail said no"));
            co_return;
        };
        in.sendReply = [this](MailThreadPtr, QString text, std::optional<QString>) -> QCoro::Task<> {
            calls << QStringLiteral("reply ") + text;
            if (failSend)
                throw AppException(*failSend);
            co_return;
        };
        in.sendMessage = [this](ComposeDraft draft) -> QCoro::Task<> {
            calls << QStringLiteral("send ") + draft.body;
            co_return;
        };
        in.scheduleSend = [this](ComposeDraft draft, Timestamp) -> QCoro::Task<> {
            calls << QStringLiteral("schedule ") + draft.body;
            co_return;
        };
    }
};

// Lists the messages in order with "draft:" before each draft, so a single comparison covers
// content, order and draft state.
QStringList bodies(const MailThread& thread)
{
    QStringList out;
    for (const MailMessagePtr& m : thread.messages)
        out << (m->isDraft ? QStringLiteral("draft:") : QString()) + m->body();
    return out;
}

}  // namespace

void TstThreadScreen::replyBoxResumesKeepsAndDropsDrafts()
{
    QList<InlineReplyInputs> boxes;
    ThreadScreen::setInlineReplyFactory([&boxes](InlineReplyInputs in) -> QWidget* {
        // Keeps the box's callbacks, so the test can act as the box by calling them.
        boxes.append(in);
        return new QLineEdit;
    });
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    threads[0]->messages.append(draftMessage(QStringLiteral("d1"), QStringLiteral("Half a reply")));
    threads[0]->messages.last()->setHtmlBody(QStringLiteral("<p>Half a <b>reply</b></p><img src=\"cid:pic1\">"));
    DraftServices gmail;
    ReaderRig rig(1, 0, threads, {}, [&gmail](InboxScreenInputs& in) { gmail.install(in); });
    const MailThreadPtr thread = rig.screen->currentThread();
    // Looked up afresh on each call, since the card disappears and returns. The key joins the
    // thread's id and the message's position: the draft is third, so index 2.
    const auto draftCard = [&] { return rig.screen->reader()->item(QStringLiteral("t0-2-draft")); };
    QVERIFY(draftCard());

    // R resumes the saved draft: a box of its own, its text, and its card hidden.
    rig.key(Qt::Key_R);
    QCOMPARE(boxes.size(), 1);
    // The draft's id is part of the identity, so a resumed draft gets a box distinct from that of
    // an empty reply.
    QCOMPARE(boxes[0].identity, QStringLiteral("desktop-inline-reply-d1"));
    // The draft's text with its picture placeholders, from its HTML.
    QVERIFY(boxes[0].initialText && boxes[0].initialText->startsWith(QStringLiteral("Half a reply")));
    QVERIFY(boxes[0].initialText->contains(QStringLiteral("[image: cid:pic1]")));
    QVERIFY(boxes[0].findDraftId && boxes[0].saveDraft && boxes[0].onSendDraft && boxes[0].onSchedule);
    QVERIFY(!boxes[0].loadDraftFiles);  // the draft has no files
    // The box asks without arguments; the screen supplies the thread and the message "d1", which
    // the service turns into "gd-d1".
    QCOMPARE(waitTask(boxes[0].findDraftId()), std::optional<QString>(QStringLiteral("gd-d1")));
    QCOMPARE(rig.screen->editingDraft(), thread->messages.last());
    QVERIFY(!draftCard());
    // R again while open does nothing.
    rig.key(Qt::Key_R);
    QCOMPARE(boxes.size(), 1);

    // Closing with text keeps a local draft with that text in the same place.
    boxes[0].onKeepDraft(QStringLiteral("Whole reply"));
    boxes[0].onClose();
    rig.settle();
    QVERIFY(!rig.screen->replyOpen());
    QVERIFY(!rig.screen->editingDraft());
    QCOMPARE(bodies(*thread), (QStringList{"First of t0", "Latest of t0", "draft:Whole reply"}));
    // The kept draft must carry the same Gmail id, or later saves and deletes could not find the
    // draft it stands for.
    QCOMPARE(thread->messages.last()->gmailId, QStringLiteral("d1"));
    QVERIFY(draftCard());

    // Dropping it (a send, a discard or an empty close) takes it out of the thread.
    rig.key(Qt::Key_A);
    QCOMPARE(boxes.size(), 2);
    QVERIFY(boxes[1].initialReplyAll);
    // Reopening takes the text from the kept draft, not the older "Half a reply".
    QCOMPARE(boxes[1].initialText, std::optional<QString>(QStringLiteral("Whole reply")));
    boxes[1].onDropDraft();
    boxes[1].onClose();
    rig.settle();
    QCOMPARE(bodies(*thread), (QStringList{"First of t0", "Latest of t0"}));

    // Without a saved draft the box is empty and plain.
    rig.key(Qt::Key_R);
    QCOMPARE(boxes.size(), 3);
    QCOMPARE(boxes[2].identity, QStringLiteral("desktop-inline-reply"));
    QVERIFY(!boxes[2].initialText && !boxes[2].findDraftId);
    ThreadScreen::setInlineReplyFactory({});
}

void TstThreadScreen::replyBoxSendsAndSchedules()
{
    QList<InlineReplyInputs> boxes;
    ThreadScreen::setInlineReplyFactory([&boxes](InlineReplyInputs in) -> QWidget* {
        boxes.append(in);
        return new QLineEdit;
    });
    DraftServices gmail;
    // With no threads given, the rig makes one with two messages and no saved draft.
    ReaderRig rig(1, 0, {}, {}, [&gmail](InboxScreenInputs& in) { gmail.install(in); });
    const MailThreadPtr thread = rig.screen->currentThread();

    // A refused send stays in the box: nothing added, the box still open.
    rig.key(Qt::Key_R);
    gmail.failSend = QStringLiteral("offline");
    // The error must come out of the callback's task, as that is how the box learns to keep its
    // text.
    QVERIFY_THROWS_EXCEPTION(AppException, waitTask(boxes.last().onSendText(QStringLiteral("Thanks"))));
    QVERIFY(rig.screen->replyOpen());
    QCOMPARE(thread->messages.size(), 2);

    // The plain path adds the reply and says so.
    gmail.failSend.reset();
    waitTask(boxes.last().onSendText(QStringLiteral("Thanks")));
    rig.settle();
    QVERIFY(!rig.screen->replyOpen());
    QCOMPARE(thread->messages.last()->body(), QStringLiteral("Thanks"));
    QVERIFY(thread->messages.last()->isMine);
    QCOMPARE(rig.toastText(), QStringLiteral("Reply sent"));

    // The full-message path adds it with its HTML and closes without a toast.
    rig.toasts->clearSnackBars();
    rig.key(Qt::Key_A);
    ComposeDraft full;
    full.body = QStringLiteral("To all");
    full.htmlBody = QStringLiteral("<b>To all</b>");
    waitTask(boxes.last().onSendDraft(full));
    rig.settle();
    QVERIFY(!rig.screen->replyOpen());
    QCOMPARE(thread->messages.last()->htmlBody(), std::optional<QString>(QStringLiteral("<b>To all</b>")));
    QCOMPARE(rig.toastText(), QString());

    // Scheduling adds nothing to the thread and tells the time.
    rig.key(Qt::Key_R);
    const qsizetype before = thread->messages.size();
    // 21:05 on 7 March reads "3/7 at 9:05 PM": no leading zeros in the date or hour, but two
    // digits for the minutes.
    waitTask(boxes.last().onSchedule(full, Timestamp::local(2026, 3, 7, 21, 5)));
    rig.settle();
    QCOMPARE(thread->messages.size(), before);
    QCOMPARE(rig.toastText(), QStringLiteral("Reply scheduled for 3/7 at 9:05 PM"));
    // "reply Thanks" stands twice, for the refused attempt and the one that went through. There is
    // no find or delete, since no saved draft was involved.
    QCOMPARE(gmail.calls, (QStringList{"reply Thanks", "reply Thanks", "send To all", "schedule To all"}));
    ThreadScreen::setInlineReplyFactory({});
}

void TstThreadScreen::draftsAreDiscardedAndEmptyOnesCleanedUp()
{
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    // Only white space, which counts as empty.
    threads[0]->messages.append(draftMessage(QStringLiteral("blank"), QStringLiteral("  \n ")));
    threads[0]->messages.append(draftMessage(QStringLiteral("d2"), QStringLiteral("Keep me?")));
    DraftServices gmail;
    gmail.failDeletes = {QStringLiteral("gd-blank"), QStringLiteral("gd-d2")};
    ReaderRig rig(1, 0, threads, {}, [&gmail](InboxScreenInputs& in) { gmail.install(in); });
    const MailThreadPtr thread = rig.screen->currentThread();

    // The blank draft is never drawn; its failed removal is tried again at the next rebuild.
    QVERIFY(!rig.screen->reader()->item(QStringLiteral("t0-2-draft")));
    // The screen tried to remove the blank draft as soon as it opened, with no action from the
    // user.
    QCOMPARE(gmail.calls, (QStringList{"find t0 blank", "delete gd-blank"}));
    // After the failed delete the blank draft is still in the thread, though it is not drawn; that
    // is what lets the next rebuild try again.
    QCOMPARE(thread->messages.size(), 4);
    rig.screen->expandMessage(0);  // any rebuild
    rig.settle();
    QCOMPARE(gmail.calls.mid(2), (QStringList{"find t0 blank", "delete gd-blank"}));
    // With the blank draft gone, "Keep me?" moves from index 3 to 2, so its card is now found
    // under the key that had no card before.
    QCOMPARE(bodies(*thread), (QStringList{"First of t0", "Latest of t0", "draft:Keep me?"}));

    // A refused discard puts the draft back at the end and says why.
    auto* card = qobject_cast<DraftCard*>(rig.screen->reader()->item(QStringLiteral("t0-2-draft")));
    QVERIFY(card && card->discardButton()->isEnabled());
    QTest::mouseClick(card->discardButton(), Qt::LeftButton);
    rig.settle();
    QCOMPARE(rig.toastText(), QStringLiteral("Could not discard draft: Gmail said no"));
    QCOMPARE(bodies(*thread), (QStringList{"First of t0", "Latest of t0", "draft:Keep me?"}));

    // The second time it goes, here and on Gmail.
    rig.toasts->clearSnackBars();
    // Fetched again, because the failed discard took the draft out and put it back, and the old
    // card may be gone.
    card = qobject_cast<DraftCard*>(rig.screen->reader()->item(QStringLiteral("t0-2-draft")));
    QVERIFY(card);
    QTest::mouseClick(card->discardButton(), Qt::LeftButton);
    rig.settle();
    QCOMPARE(rig.toastText(), QStringLiteral("Draft discarded"));
    QCOMPARE(bodies(*thread), (QStringList{"First of t0", "Latest of t0"}));
    QCOMPARE(gmail.calls.last(), QStringLiteral("delete gd-d2"));
}

void TstThreadScreen::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    // Runs only on request: it writes a picture to look at and compares nothing.
    if (dir.isEmpty())
        QSKIP("MIRL_WIDGET_RENDER_DIR not set");
    installMailFont();
    QList<MailThreadPtr> threads = threadsWithMessages(2);
    // A third message at the front, so the picture also shows collapsed ones above the latest.
    threads[0]->messages.prepend(message(QStringLiteral("Ann"), QStringLiteral("An older note in the thread.")));
    ReaderRig rig(2, 0, threads);
    QVERIFY(rig.window.grab().save(dir + QStringLiteral("/thread-screen.png")));
}

void TstThreadScreen::forwardDraftText_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("draftSubject");
    QTest::addColumn<QString>("fromLine");
    QTest::newRow("plain") << "Plans" << "Bob" << "ann@x.org" << "Fwd: Plans" << "From: Bob <bob@x.org>";
    // An existing prefix is recognised whatever its case and left as it is, so the subject does
    // not become "Fwd: FWD: Plans".
    QTest::newRow("already forwarded") << "FWD: Plans" << "Bob" << "" << "FWD: Plans" << "From: Bob <bob@x.org>";
    // With no name, or a name equal to the address, the line carries the bare address without
    // angle brackets.
    QTest::newRow("no name") << "Plans" << "" << "" << "Fwd: Plans" << "From: bob@x.org";
    QTest::newRow("name is the address") << "Plans" << "bob@x.org" << "" << "Fwd: Plans" << "From: bob@x.org";
}

void TstThreadScreen::forwardDraftText()
{
    QFETCH(QString, subject);
    QFETCH(QString, sender);
    QFETCH(QString, to);
    QFETCH(QString, draftSubject);
    QFETCH(QString, fromLine);
    MailThread thread(QStringLiteral("th"), sender, QStringLiteral("bob@x.org"), subject, QString(), QString(),
                      QString());
    // There is no sentAt yet, so the Date line falls back on the message's own label, "Tue 9:05
    // AM".
    MailMessage m(sender, QStringLiteral("bob@x.org"), QString(), QStringLiteral("Tue 9:05 AM"), QStringLiteral("Hi"));
    m.to = to;
    const ComposeDraft draft = forwardDraft(thread, m);
    QCOMPARE(draft.subject, draftSubject);
    QStringList lines{QStringLiteral("---------- Forwarded message ---------"), fromLine,
                      QStringLiteral("Date: Tue 9:05 AM"), QStringLiteral("Subject: ") + subject};
    // The To line is left out altogether when there are no recipients, not written empty.
    if (!to.isEmpty())
        lines.append(QStringLiteral("To: ") + to);
    // The two line breaks at the start leave room to write above the quoted header, and a blank
    // line parts the header from the body.
    QCOMPARE(draft.body, QStringLiteral("\n\n") + lines.join(u'\n') + QStringLiteral("\n\nHi"));
    QCOMPARE(draft.threadId, std::optional<QString>(QStringLiteral("th")));
    // The draft keeps the thread's id but is not a reply: no recipient, no attachments and no
    // message it answers.
    QVERIFY(draft.to.isEmpty() && draft.attachments.isEmpty() && !draft.inReplyTo);
    // A message with its time: the header carries the date and time, not a label relative to today.
    ManualClock clock(Timestamp::local(2026, 3, 3, 15, 41));
    m.sentAt = Timestamp::local(2026, 3, 3, 9, 5);
    QVERIFY(forwardDraft(thread, m, clock).body.contains(QStringLiteral("\nDate: Tue, Mar 3, 2026 at 9:05 AM\n")));
}

void TstThreadScreen::tallSingleMessageOpensWithItsSubject()
{
    QStringList lines;
    // Far taller than the 700 pixel window, so bringing the end of the message into view would
    // push the subject off the top.
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("Line %1 of a long message").arg(i);
    QList<MailThreadPtr> one = inboxfix::threads(QStringLiteral("t"), 1);
    one[0]->messages = {message(QStringLiteral("Bob"), lines.join(u'\n'))};
    ReaderRig rig(1, 0, one);
    QScrollBar* bar = rig.screen->scrollArea()->verticalScrollBar();
    // The range is known only after layout, and a check for 0 before that would prove nothing.
    QTRY_VERIFY(bar->maximum() > 0);
    // Gives a late scroll time to happen, so the 0 below is where the screen came to rest.
    for (int i = 0; i < 8; ++i)
        rig.settle();
    QCOMPARE(bar->value(), 0);

    // With messages above it, the latest one still comes up to just under the top.
    QList<MailThreadPtr> two = inboxfix::threads(QStringLiteral("t"), 1);
    two[0]->messages = {message(QStringLiteral("Bob"), lines.join(u'\n')),
                        message(QStringLiteral("Cy"), lines.join(u'\n'))};
    ReaderRig second(1, 0, two);
    QScrollBar* scrolled = second.screen->scrollArea()->verticalScrollBar();
    QTRY_VERIFY(scrolled->value() > 0);
}

QTEST_MAIN(TstThreadScreen)
#include "tst_thread_screen.moc"
