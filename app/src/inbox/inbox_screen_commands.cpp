// The inbox's keyboard map and the actions on threads from the list.
#include "inbox/inbox_screen.h"

#include "controller/mail_controller.h"
#include "inbox/desktop_inbox_toolbar.h"
#include "inbox/desktop_search_field.h"
#include "inbox/inbox_list_view.h"
#include "inbox/inbox_thread_list_model.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "reader/thread_screen.h"
#include "widgets/mail_menu.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"
#include "widgets/toast_host.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// A read-only field does not count, so the single-key commands keep working while the focus is in
// text that can only be selected. Each widget family needs its own cast because Qt gives them no
// common base class with isReadOnly(). A null widget fails every cast and gives false.
bool isEditableText(const QWidget* w)
{
    if (auto* line = qobject_cast<const QLineEdit*>(w))
        return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(w))
        return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return !plain->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w))
        return !spin->isReadOnly();
    return false;
}

// Holding one of these keeps moving the cursor. A held key of any other kind acts on its first
// press only, so holding E archives once and does not run on through the list.
bool isRepeatingKey(int key)
{
    return key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_J || key == Qt::Key_K;
}

// What tells one key event from a later one made at the same address.
QString keySeenMark(const QKeyEvent* event)
{
    return QStringLiteral("%1:%2:%3:%4")
        .arg(quintptr(event))
        .arg(event->timestamp())
        .arg(event->key())
        .arg(int(event->modifiers()));
}

// These keys arrive as presses of their own before the character they help to type.
// handleDesktopKey asks this while a prefix waits, so that G, then Shift, then "!" is still read
// as a prefix and its second key.
bool isModifierOnlyKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ------------------------------------------------------------------ keys

bool InboxScreen::textInputActive() const
{
    // The walk goes up through the parents because the focus may sit on an inner part of an
    // editor, such as a child of a spin box. A read-only widget on the way does not end the
    // search; an editable one above it still counts.
    for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (isEditableText(w))
            return true;
    return false;
}

// Key presses are taken here before the list sees them, so the inbox's commands win over the list
// view's own handling of letters and arrows. Returning true stops the event; false lets the list
// have it.
bool InboxScreen::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (handleDesktopKey(key, true)) {
            key->accept();
            return true;
        }
        // The list's own keys (page up and down) still work; what it leaves
        // must not come back to the inbox as a second press.
        m_list->setProperty("inboxKeySeen", keySeenMark(key));
        return false;
    }
    // The focus change is only noted. The event goes on to the base class and the field still
    // handles it, since returning true here would keep the field from gaining or losing its focus
    // properly.
    if (m_search && watched == searchEdit()
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        searchFocusChanged(event->type() == QEvent::FocusIn);
    if (watched == m_list->viewport() && event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        // A click below the last row gives an invalid index, whose row is -1. The menu opens only
        // when the model returns a thread for the row; otherwise the event takes its normal way.
        const QModelIndex index = m_list->indexAt(menu->pos());
        if (const MailThreadPtr thread = m_model->threadAt(index.row())) {
            fireAndForget(rowMenu(thread, index.row(), menu->globalPos()), QStringLiteral("Row menu failed"));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Receives presses that a child widget left unhandled, including those the list passed up after
// eventFilter had already offered them to handleDesktopKey. Without the mark such a press would be
// tried twice, the second time as if the list did not have the focus.
void InboxScreen::keyPressEvent(QKeyEvent* event)
{
    // Only that same press: a later key event may be made at the same address
    // (one left in an empty folder then reaches the screen from its other widgets).
    const bool seen = m_list->property("inboxKeySeen").toString() == keySeenMark(event);
    // The mark is dropped on every press, matching or not, so one mark can hold back at most one
    // event.
    m_list->setProperty("inboxKeySeen", QVariant());
    if (seen) {
        // Ignored rather than accepted, so the press still travels on to the parent widget and
        // other handlers get their turn.
        event->ignore();
        return;
    }
    if (handleDesktopKey(event, false))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Returns true when the press is used up. Both eventFilter (focus on the list) and keyPressEvent
// (focus elsewhere) come through here. The order of the steps is the rule: typing beats every
// command, Escape and Home/End beat a waiting prefix, and the prefix beats the single keys, so G
// then E goes to a folder and does not archive.
bool InboxScreen::handleDesktopKey(QKeyEvent* event, bool focusIsList)
{
    const int key = event->key();
    // 1. Key down passes; a repeat only for the cursor keys.
    if (event->type() != QEvent::KeyPress || (event->isAutoRepeat() && !isRepeatingKey(key)))
        return false;
    // 2. Typing in a field never runs a command.
    if (textInputActive())
        return false;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // 3. A focused button keeps Enter and Space.
    if (!focusIsList && (enter || key == Qt::Key_Space))
        return false;
    // 4. Escape backs out of one thing at a time.
    if (key == Qt::Key_Escape) {
        // The folder panel first, wherever the focus is.
        if (m_seams.closeOpenFolders && m_seams.closeOpenFolders())
            return true;
        // One press undoes one layer. With a prefix waiting, a search active and rows checked, it
        // takes three presses to clear them, in that order, and a fourth to reach goBack().
        if (m_pendingPrefix) {
            clearPrefix();
            return true;
        }
        if (searchActive()) {
            clearSearch();
            return true;
        }
        if (m_model->selection().hasChecked()) {
            clearThreadSelection();
            return true;
        }
        // The result is passed on, so Escape stays unhandled when goBack() reports that it did
        // nothing.
        return goBack();
    }
    // 5. Home and End, with any modifier; a waiting prefix keeps waiting.
    if (key == Qt::Key_Home) {
        // A step as long as the list overshoots on purpose; moveSelection clamps it to the first
        // row. End does the same towards the last row.
        moveSelection(-int(m_model->threadCount()));
        return true;
    }
    if (key == Qt::Key_End) {
        moveSelection(int(m_model->threadCount()));
        return true;
    }
    // 6. The second key of the G prefix. Shift on its own arrives first for "!" and "#":
    // a modifier pressed alone never ends the prefix.
    if (m_pendingPrefix && isModifierOnlyKey(key))
        return false;
    if (m_pendingPrefix) {
        // The typed text is compared, not the key code, so "!", "#" and ";" are found however the
        // keyboard layout produces them. Upper-casing makes the letters work with and without
        // Shift.
        const QString letter = event->text().toUpper();
        // The prefix ends before the letter is judged, so a wrong second key ends it too. That key
        // then returns false and does not run as a single-key command: G then X checks nothing.
        clearPrefix();
        static const QString folderLetters = QStringLiteral("IOSDTEHM;!#ALCR");
        // The length test matters because contains() is true for an empty string. Without it a key
        // that types no text would count as a folder letter.
        if (letter.size() == 1 && folderLetters.contains(letter)) {
            fireAndForget(openFolderShortcut(letter), QStringLiteral("Opening the folder failed"));
            return true;
        }
        return false;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Shift is left out on purpose: it chooses between variants of a single key further down, and
    // Shift with G still starts the prefix.
    const bool commandHeld = mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
    // 7. G starts the prefix.
    if (key == Qt::Key_G && !commandHeld) {
        startPrefix();
        return true;
    }
    // 8. Chords belong to the global bindings.
    if (commandHeld)
        return false;
    // 9. Single keys.
    const bool shift = mods & Qt::ShiftModifier;
    const bool calendar = m_inputs.calendar != nullptr;
    switch (key) {
    case Qt::Key_Slash:
        // Layouts differ in whether Shift and this key arrive as a slash with Shift held or as a
        // question mark, so both cases lead to the same message.
        if (shift)
            unsupported(QStringLiteral("Ask AI"));
        else
            focusSearch();
        return true;
    case Qt::Key_Question:  // Shift and "/" on most layouts
        unsupported(QStringLiteral("Ask AI"));
        return true;
    case Qt::Key_Down:
    case Qt::Key_J:
        moveSelection(1);
        return true;
    case Qt::Key_Up:
    case Qt::Key_K:
        moveSelection(-1);
        return true;
    // Used up without an action, so the list view does not react to them with its own horizontal
    // movement.
    case Qt::Key_Left:
    case Qt::Key_Right:
        return true;
    // Enter gets this far only when the list has the focus; step 3 has already returned for any
    // other widget. O works in both cases.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_O:
        openSelectedThread();
        return true;
    case Qt::Key_C:
        // The key counts as handled even when no compose seam is set, so it does not go on to the
        // list or a parent.
        if (m_seams.openCompose)
            m_seams.openCompose();
        return true;
    case Qt::Key_X:
        toggleSelectedThread();
        return true;
    case Qt::Key_E:
        if (shift)
            unsupported(QStringLiteral("Mark not done"));
        else
            archiveSelected();
        return true;
    case Qt::Key_Z:
        undoArchive();
        return true;
    case Qt::Key_U:
        markSelectedUnread();
        return true;
    case Qt::Key_B:
        // Without a calendar the key is left unhandled, unlike a missing seam below, which still
        // uses it up.
        if (!calendar)
            return false;
        if (m_seams.newEvent)
            m_seams.newEvent();
        return true;
    case Qt::Key_0:
        if (!calendar)
            return false;
        toggleCalendarSidebar();
        return true;
    case Qt::Key_H:
        fireAndForget(remindSelected(), QStringLiteral("Snooze failed"));
        return true;
    case Qt::Key_L:
        fireAndForget(labelSelected(), QStringLiteral("Labels failed"));
        return true;
    case Qt::Key_A:
        replySelected(true);
        return true;
    case Qt::Key_R:
        replySelected(false);
        return true;
    case Qt::Key_F:
        unsupported(QStringLiteral("Forward"));
        return true;
    case Qt::Key_S:
        unsupported(QStringLiteral("Star"));
        return true;
    case Qt::Key_NumberSign:  // Shift and "3"
        unsupported(QStringLiteral("Trash"));
        return true;
    case Qt::Key_Exclam:  // Shift and "1"
        unsupported(QStringLiteral("Mark spam"));
        return true;
    case Qt::Key_3:
        // Covers layouts that report the digit with Shift held instead of the "#" character. A
        // plain 3 is not a command and is passed on; the same goes for 1 and "!".
        if (!shift)
            return false;
        unsupported(QStringLiteral("Trash"));
        return true;
    case Qt::Key_1:
        if (!shift)
            return false;
        unsupported(QStringLiteral("Mark spam"));
        return true;
    default:
        return false;
    }
}

// Opens a window of kPrefixTimeout, 1200 ms, for the second key. E pressed 500 ms after G is taken
// as a folder letter; pressed after 2 s it finds no prefix and archives. The rebuild is asked for
// because the chrome can show the waiting prefix.
void InboxScreen::startPrefix()
{
    m_prefixTimer.reset();
    m_pendingPrefix = QStringLiteral("G");
    QPointer<InboxScreen> self(this);
    m_prefixTimer = m_clock.startTimer(kPrefixTimeout, [self] {
        if (self)
            self->clearPrefix();
    });
    scheduleRebuild();
}

// Called by the timer, by Escape and by the second key. With no prefix waiting it only drops the
// timer and asks for no rebuild.
void InboxScreen::clearPrefix()
{
    m_prefixTimer.reset();
    if (!m_pendingPrefix)
        return;
    m_pendingPrefix.reset();
    scheduleRebuild();
}

// Moves the cursor by a signed number of rows and stops at the ends without wrapping. The typing
// check is repeated here, as in the other commands, because they are public and need not be
// reached through handleDesktopKey.
void InboxScreen::moveSelection(int delta)
{
    if (textInputActive() || m_model->threadCount() == 0)
        return;
    m_model->setSelectionShown(true);
    const int last = int(m_model->threadCount()) - 1;
    // The sum is made in 64 bits so a large delta cannot overflow before it is clamped. With 10
    // rows and the cursor on 7, Down gives 8, End gives 17 and is clamped to 9, and Home gives -3
    // and is clamped to 0.
    const long long target = qint64(m_model->cursorRow()) + delta;
    m_model->setCursor(int(std::clamp<long long>(target, 0, last)));
    scrollDesktopSelectionIntoView();
}

// Scrolls by the least that shows the whole cursor row with 4 pixels to spare, and leaves the list
// alone when the row is already inside those margins. It relies on every row being kRowHeight
// tall.
void InboxScreen::scrollDesktopSelectionIntoView()
{
    if (m_model->threadCount() == 0)
        return;
    // The layout is brought up to date first, because the offset and viewport height read below
    // must belong to the current rows.
    m_list->layoutNow();
    const double top = double(m_model->cursorRow()) * kRowHeight;
    const double offset = scrollOffset();
    const double viewport = m_list->viewport()->height();
    // With a viewport of 470 at offset 0, row 10 spans 470 to 517, past the limit of 466, so the
    // target is 517 - 470 + 4 = 51. At offset 300, row 5 starts at 235, above 304, so the target
    // is 231.
    double target;
    if (top < offset + 4)
        target = top - 4;
    else if (top + kRowHeight > offset + viewport - 4)
        target = top + kRowHeight - viewport + 4;
    else
        return;
    jumpTo(target);
}

void InboxScreen::toggleSelectedThread()
{
    if (textInputActive())
        return;
    const MailThreadPtr thread = selectedThread();
    if (!thread)
        return;
    m_model->toggleChecked(m_model->cursorRow());
    m_model->setSelectionShown(true);
}

void InboxScreen::openSelectedThread()
{
    if (textInputActive())
        return;
    if (const MailThreadPtr thread = selectedThread())
        fireAndForget(openThread(thread), QStringLiteral("Opening the thread failed"));
}

// Exactly one of the two flags passed to openThread is set: a plain reply gives true and false,
// reply to all gives false and true.
void InboxScreen::replySelected(bool all)
{
    if (textInputActive())
        return;
    if (const MailThreadPtr thread = selectedThread())
        fireAndForget(openThread(thread, !all, all), QStringLiteral("Opening the thread failed"));
}

void InboxScreen::unsupported(const QString& feature)
{
    if (textInputActive())
        return;
    toast(feature + QStringLiteral(" is not part of Mirl Mail yet"), 2s);
}

void InboxScreen::toggleCalendarSidebar()
{
    m_calendarSidebarShown = !m_calendarSidebarShown;
    updateSizes();
    scheduleRebuild();
}

void InboxScreen::clearThreadSelection()
{
    if (m_model->selection().hasChecked())
        m_model->clearChecked();
}

// ------------------------------------------------------------------ actions

QCoro::Task<> InboxScreen::openThread(MailThreadPtr thread, bool startReply, bool startReplyAll)
{
    // The reader may stay open for a long time, and the screen can be destroyed meanwhile. This
    // pointer is what tells, after the wait, whether members may still be touched.
    QPointer<InboxScreen> self(this);
    if (!thread)
        co_return;
    if (InboxSelection::isOutgoing(*thread)) {
        toast(QStringLiteral("Still sending"), 4s, true);
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !m_seams.buildReader)
        co_return;
    ThreadOpenRequest request;
    request.thread = thread;
    request.startReply = startReply;
    request.startReplyAll = startReplyAll;
    if (searchActive()) {
        rememberSearch();
        // A function rather than a copied list, so the reader gets the rows as they are when it
        // asks. It gives an empty list once the screen is gone.
        request.threads = [self]() { return self ? self->displayedThreads() : QList<MailThreadPtr>(); };
    }
    request.inputs = m_inputs;
    QWidget* page = m_seams.buildReader(request);
    if (!page)
        co_return;
    // The cursor follows the reader, so what the list acts on after Escape is
    // the thread the user last saw.
    if (auto* reader = qobject_cast<ThreadScreen*>(page))
        connect(reader, &ThreadScreen::currentThreadChanged, this, &InboxScreen::followReader);
    NavigatorRoute* route = navigator->push(page);
    markReadOnceShown(route, thread);
    auto closing = route->result();
    const std::optional<QVariant> result = co_await closing;
    if (!self)
        co_return;
    // Done before the result is looked at, since followReader may have moved the cursor to a row
    // out of view even when the reader closed without a result.
    scrollDesktopSelectionIntoView();
    if (!result || !m_inputs.controller)
        co_return;
    switch (ThreadResult(result->toInt())) {
    case ThreadResult::archived:
        showArchiveUndo();
        break;
    case ThreadResult::markedUnread:
        toast(QStringLiteral("Marked unread"));
        break;
    case ThreadResult::snoozed:
        toast(QStringLiteral("Reminder scheduled"));
        break;
    case ThreadResult::blocked:
        toast(QStringLiteral("Blocked ") + thread->senderEmail + QStringLiteral(" and reported spam"));
        break;
    case ThreadResult::exited:
        break;
    }
}

// The same thread object is looked for first, then its id, because the list may hold a different
// object for the same conversation. A thread that is in neither form in the list leaves the cursor
// where it is.
void InboxScreen::followReader(const MailThreadPtr& thread)
{
    if (!thread)
        return;
    const QList<MailThreadPtr>& rows = m_model->threads();
    int row = int(rows.indexOf(thread));
    if (row < 0)
        row = m_model->rowOf(thread->id);
    if (row >= 0)
        m_model->setCursor(row);
}

void InboxScreen::markReadOnceShown(NavigatorRoute*, MailThreadPtr thread)
{
    // Pages open without a transition here, so the reader is fully shown at once.
    if (m_inputs.controller)
        controller().markRead(thread);
}

void InboxScreen::showArchiveUndo()
{
    // The button holds the controller, not the screen, so Undo still works if the toast outlives
    // this screen and does nothing once the controller is gone.
    QPointer<MailController> c = m_inputs.controller;
    toast(QStringLiteral("Archived"), 5s, true, SnackBarAction{QStringLiteral("Undo"), [c] {
                                                         if (c)
                                                             c->undoArchive();
                                                     }});
}

void InboxScreen::undoArchive()
{
    if (textInputActive())
        return;
    if (controller().undoArchive())
        toast(QStringLiteral("Archive undone"));
}

void InboxScreen::archiveSelected()
{
    if (textInputActive())
        return;
    // Checked rows take precedence over the cursor row. The toast gives the number archiveMany()
    // returns, not the number checked, and the checks are cleared so the next command does not act
    // on the same threads again.
    const QList<MailThreadPtr> checked = checkedThreads();
    if (!checked.isEmpty()) {
        const int count = controller().archiveMany(checked);
        m_model->clearChecked();
        toast(QStringLiteral("Archived ") + QString::number(count) + QStringLiteral(" conversations"));
        return;
    }
    const MailThreadPtr thread = selectedThread();
    if (!thread)
        return;
    controller().archive(thread);
    showArchiveUndo();
}

void InboxScreen::markSelectedUnread()
{
    if (textInputActive())
        return;
    const MailThreadPtr thread = selectedThread();
    if (!thread)
        return;
    if (thread->unread)
        controller().markRead(thread);
    else
        controller().markUnread(thread);
    // The flag is read again after the controller call, so the words follow the thread's new state
    // and not the one it had when the key was pressed.
    toast(thread->unread ? QStringLiteral("Marked unread") : QStringLiteral("Marked read"));
}

QCoro::Task<> InboxScreen::labelSelected()
{
    QPointer<InboxScreen> self(this);
    QList<MailThreadPtr> threads = checkedThreads();
    if (threads.isEmpty())
        if (const MailThreadPtr thread = selectedThread())
            threads.append(thread);
    const MailScreenSeams& seams = mailScreenSeams();
    if (threads.isEmpty() || !seams.showLabelPicker)
        co_return;
    // The first thread is taken out before the call, so the picker gets it on its own and the rest
    // in the list, which is empty for a single thread. Inside the call's arguments the order of
    // evaluation would not be fixed.
    const MailThreadPtr first = threads.takeFirst();
    auto picking = seams.showLabelPicker(this, m_inputs.controller.data(), first, threads);
    co_await picking;
    if (self)
        m_list->setFocus(Qt::OtherFocusReason);
}

// Works on the cursor thread alone; checked rows play no part. The filter belongs to the account
// that the thread came from, which need not be the active one in the unified view.
QCoro::Task<> InboxScreen::filterSelected()
{
    QPointer<InboxScreen> self(this);
    const MailThreadPtr thread = selectedThread();
    const MailScreenSeams& seams = mailScreenSeams();
    if (!thread || !seams.showCreateFilterSheet)
        co_return;
    const QString email = accountFor(thread).email;
    auto grant = m_inputs.grantPermissions;
    // Stays empty when permissions cannot be requested, so the sheet can tell that case from a
    // usable action.
    std::function<void()> grantAction;
    if (grant)
        grantAction = [grant, email] { fireAndForget(grant(email), QStringLiteral("Permission request failed")); };
    auto sheet = seams.showCreateFilterSheet(this, email, m_inputs.createFilter, grantAction, thread);
    const std::optional<QString> message = co_await sheet;
    if (!self)
        co_return;
    m_list->setFocus(Qt::OtherFocusReason);
    if (message)
        toast(*message, 4s, true);
}

void InboxScreen::joinMeeting()
{
    if (!m_inputs.calendar)
        return;
    // A missing seam is answered with a toast here, so the command gives some response whenever
    // there is a calendar.
    if (m_seams.joinMeeting)
        m_seams.joinMeeting();
    else
        toast(QStringLiteral("No meeting starting now"), 4s, true);
}

QCoro::Task<> InboxScreen::remindSelected()
{
    if (textInputActive())
        co_return;
    const QList<MailThreadPtr> checked = checkedThreads();
    if (!checked.isEmpty()) {
        auto run = scheduleSelectionReminder(checked);
        co_await run;
        co_return;
    }
    if (const MailThreadPtr thread = selectedThread()) {
        auto run = scheduleThreadReminder(thread);
        co_await run;
    }
}

// Takes its threads by value: the set is fixed before the picker opens and stays alive while the
// coroutine waits. Closing the picker without a time changes nothing, and the rows stay checked.
QCoro::Task<> InboxScreen::scheduleSelectionReminder(QList<MailThreadPtr> threads)
{
    QPointer<InboxScreen> self(this);
    if (threads.isEmpty() || !mailScreenSeams().pickReminderTime)
        co_return;
    auto picking = mailScreenSeams().pickReminderTime(this);
    const std::optional<Timestamp> time = co_await picking;
    if (!self || !time)
        co_return;
    // Copied out of the inputs so the background work needs nothing from the screen, which may be
    // closed before the last reminder is scheduled.
    auto scheduleReminder = m_inputs.scheduleReminder;
    const Timestamp at = *time;
    snoozeInBackground(m_inputs.controller, toasts(), threads, [scheduleReminder, at](MailThreadPtr thread) {
        return scheduleReminder(std::move(thread), at);
    });
    m_model->clearChecked();
    toast(QStringLiteral("Snoozed ") + QString::number(threads.size()) + QStringLiteral(" conversations"));
}

// True means a time was chosen and the snooze was started, not that it was scheduled; a later
// failure shows up only through runSnoozes. False means no picker, no time chosen, or the screen
// gone.
QCoro::Task<bool> InboxScreen::scheduleThreadReminder(MailThreadPtr thread)
{
    QPointer<InboxScreen> self(this);
    if (!mailScreenSeams().pickReminderTime)
        co_return false;
    auto picking = mailScreenSeams().pickReminderTime(this);
    const std::optional<Timestamp> time = co_await picking;
    if (!self || !time)
        co_return false;
    auto scheduleReminder = m_inputs.scheduleReminder;
    const Timestamp at = *time;
    snoozeInBackground(m_inputs.controller, toasts(), {thread}, [scheduleReminder, at](MailThreadPtr t) {
        return scheduleReminder(std::move(t), at);
    });
    toast(QStringLiteral("Snoozed"), 4s, true);
    co_return true;
}

namespace {

// Schedules the threads one after another and collects the failures, so one error does not stop
// the rest. All parameters are values because the coroutine goes on after its caller has returned.
QCoro::Task<> runSnoozes(QPointer<MailController> controller, QPointer<ToastHost> toasts,
                         QList<MailThreadPtr> threads, std::function<QCoro::Task<>(MailThreadPtr)> schedule)
{
    QList<MailThreadPtr> failed;
    QString error;
    for (const MailThreadPtr& thread : threads) {
        try {
            // Thrown inside the try, so a missing scheduler follows the same path as a failed
            // request and the archived threads come back.
            if (!schedule)
                throw AppException(QStringLiteral("Reminders are not available."));
            auto run = schedule(thread);
            co_await run;
        } catch (...) {
            failed.append(thread);
            error = currentExceptionText();
        }
    }
    if (failed.isEmpty() || !controller)
        co_return;
    // Comes before the toast host is checked, so the mail returns to the inbox even when there is
    // nowhere left to report it.
    controller->unarchive(failed);
    if (!toasts)
        co_return;
    // If one of three threads fails, the other two stay archived and the message includes the
    // error text. If two fail, it gives only the count, as the text kept is that of the last
    // failure.
    toasts->showSnackBar(mailSnackBar(failed.size() == 1
                                          ? QStringLiteral("Snooze failed, back in inbox: ") + error
                                          : QString::number(failed.size())
                                              + QStringLiteral(" snoozes failed; back in inbox")));
}

}  // namespace

void InboxScreen::snoozeInBackground(QPointer<MailController> controller, QPointer<ToastHost> toasts,
                                     QList<MailThreadPtr> threads,
                                     std::function<QCoro::Task<>(MailThreadPtr)> schedule)
{
    if (!controller)
        return;
    // Archived before anything is scheduled, so the rows leave the list at once instead of waiting
    // for each request. runSnoozes reverses this for the threads that fail.
    controller->archiveMany(threads);
    // After the caller's own toast: a failure is reported behind "Snoozed".
    QTimer::singleShot(0, controller.data(), [controller, toasts, threads, schedule] {
        fireAndForget(runSnoozes(controller, toasts, threads, schedule), QStringLiteral("Snooze failed"));
    });
}

// The cursor moves to the row and is shown while the menu is open, so the user sees which thread
// it is about. The mark is hidden again on every way of closing it, but the cursor stays on that
// row.
QCoro::Task<> InboxScreen::rowMenu(MailThreadPtr thread, int index, QPoint globalPosition)
{
    QPointer<InboxScreen> self(this);
    m_model->setCursor(index);
    m_model->setSelectionShown(true);
    // The phone list marks the selected row on its rebuild.
    scheduleRebuild();
    const bool unsubscribe = thread->unsubscribe && thread->unsubscribe->hasAction();
    QList<MailMenuEntry> entries;
    MailMenuItemOptions remind;
    remind.key = QStringLiteral("row-menu-remind");
    remind.value = 0;
    entries.append(mailMenuItem(QStringLiteral("Remind me"), remind));
    MailMenuItemOptions leave;
    leave.key = QStringLiteral("row-menu-unsubscribe");
    // Both wordings share one value, since both open the same pane; the method returned by the
    // pane decides what is done.
    leave.value = 1;
    entries.append(mailMenuItem(unsubscribe ? QStringLiteral("Unsubscribe") : QStringLiteral("Block sender"), leave));
    MailMenuConstraints constraints;
    constraints.minWidth = 200;
    QWidget* window = this->window();
    // The menu is placed in the window's coordinates, and the rectangle has no size because it
    // opens at a point and not beside a button.
    const QPoint at = window->mapFromGlobal(globalPosition);
    auto menu = showMailMenu(QRect(at, QSize(0, 0)), constraints, this, entries);
    const std::optional<QVariant> chosen = co_await menu;
    if (!self)
        co_return;
    m_model->setSelectionShown(false);
    scheduleRebuild();
    if (!chosen)
        co_return;
    if (chosen->toInt() == 0) {
        auto run = scheduleThreadReminder(thread);
        co_await run;
    } else {
        auto run = unsubscribeFromList(thread);
        co_await run;
    }
}

// The pane is given the function that carries out a method. Nothing below calls it: once the pane
// returns the method, the switch only updates the list and reports.
QCoro::Task<> InboxScreen::unsubscribeFromList(MailThreadPtr thread)
{
    QPointer<InboxScreen> self(this);
    if (!mailScreenSeams().showUnsubscribePane)
        co_return;
    auto performUnsubscribe = m_inputs.performUnsubscribe;
    std::function<QCoro::Task<>(MailUnsubscribeMethod)> perform = [performUnsubscribe, thread](MailUnsubscribeMethod m) {
        return performUnsubscribe(thread, m);
    };
    auto pane = mailScreenSeams().showUnsubscribePane(this, thread, false, perform);
    const std::optional<MailUnsubscribeMethod> method = co_await pane;
    if (!self || !method || !m_inputs.controller)
        co_return;
    // The toasts below do not ask for the earlier ones to be cleared, so that is done once here
    // for every branch.
    if (ToastHost* host = toasts())
        host->clearSnackBars();
    QPointer<MailController> c = m_inputs.controller;
    // Takes back the archiving only; the unsubscribe request itself stands. It is offered just for
    // the two methods that archive the thread, and the web page method leaves the thread where it
    // is.
    const SnackBarAction undo{QStringLiteral("Undo"), [c] {
                                  if (c)
                                      c->undoArchive();
                              }};
    switch (*method) {
    case MailUnsubscribeMethod::blockSender:
        controller().hideFromInbox(thread);
        toast(QStringLiteral("Blocked ") + thread->senderEmail);
        break;
    case MailUnsubscribeMethod::webPage:
        toast(QStringLiteral("Opened unsubscribe page"));
        break;
    case MailUnsubscribeMethod::oneClick:
        controller().archive(thread);
        toast(QStringLiteral("Unsubscribed · archived"), 4s, false, undo);
        break;
    case MailUnsubscribeMethod::email:
        controller().archive(thread);
        toast(QStringLiteral("Unsubscribe request sent · archived"), 4s, false, undo);
        break;
    }
}
