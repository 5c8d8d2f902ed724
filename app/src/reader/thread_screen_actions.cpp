// The thread screen's keyboard map and its actions on the shown thread.
#include "reader/thread_screen.h"

#include "controller/mail_controller.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "reader/desktop_reader.h"
#include "reader/forward_draft.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// One name for each thing a key can do, so that several keys can share it: J and N both mean
// nextThread. bindings() maps keys to these values and the switch in handleKey() runs them, so a
// new action needs an entry here, a table row and a case.
enum class Act {
    palette, unsubscribe, copyText, archiveIt, undoIt, unread, reply, replyAll, enter, forwardIt, filter, remind, labels, links, nextThread, previousThread, down, up, space, pageUp, back, escape, home, end,
};

// One row of the keyboard map. The modifiers must match exactly, so Shift+R does not trigger the R
// row. With repeats false, a held key acts on its first press and its auto-repeats are swallowed.
struct Binding
{
    int key;
    Qt::KeyboardModifiers modifiers;
    bool repeats;
    Act action;
};



// Rows 1 to 5 stay bound while the inline reply is open.
const QList<Binding>& bindings()
{
    // Row order matters: handleKey() looks at indexes 0 to 4 while the reply box is open, so a row
    // inserted among the first five pushes one of them out of that set. Palette and unsubscribe
    // are listed under both Meta and Control, so either modifier works.
    static const QList<Binding> table{
        {Qt::Key_K, Qt::MetaModifier, true, Act::palette},
        {Qt::Key_K, Qt::ControlModifier, true, Act::palette},
        {Qt::Key_U, Qt::MetaModifier, true, Act::unsubscribe},
        {Qt::Key_U, Qt::ControlModifier, true, Act::unsubscribe},
        {Qt::Key_C, Qt::ControlModifier, true, Act::copyText},
        {Qt::Key_E, Qt::NoModifier, false, Act::archiveIt},
        {Qt::Key_Z, Qt::NoModifier, false, Act::undoIt},
        {Qt::Key_U, Qt::NoModifier, false, Act::unread},
        {Qt::Key_R, Qt::NoModifier, false, Act::reply},
        {Qt::Key_A, Qt::NoModifier, false, Act::replyAll},
        {Qt::Key_Return, Qt::NoModifier, false, Act::enter},
        {Qt::Key_F, Qt::NoModifier, false, Act::forwardIt},
        {Qt::Key_F, Qt::ShiftModifier, false, Act::filter},
        {Qt::Key_H, Qt::NoModifier, false, Act::remind},
        {Qt::Key_L, Qt::NoModifier, false, Act::labels},
        {Qt::Key_O, Qt::NoModifier, false, Act::links},
        {Qt::Key_J, Qt::NoModifier, true, Act::nextThread},
        {Qt::Key_N, Qt::NoModifier, true, Act::nextThread},
        {Qt::Key_K, Qt::NoModifier, true, Act::previousThread},
        {Qt::Key_P, Qt::NoModifier, true, Act::previousThread},
        {Qt::Key_Down, Qt::NoModifier, true, Act::down},
        {Qt::Key_Up, Qt::NoModifier, true, Act::up},
        {Qt::Key_Space, Qt::NoModifier, true, Act::space},
        {Qt::Key_Space, Qt::ShiftModifier, true, Act::pageUp},
        {Qt::Key_Backspace, Qt::NoModifier, false, Act::back},
        {Qt::Key_Escape, Qt::NoModifier, false, Act::escape},
        {Qt::Key_Home, Qt::NoModifier, false, Act::home},
        {Qt::Key_End, Qt::NoModifier, false, Act::end},
    };
    return table;
}

// Limits the comparison to the four modifiers the table can name. Other flags, such as the keypad
// one Qt adds to number pad keys, are dropped and cannot spoil an exact match.
constexpr Qt::KeyboardModifiers kChordMask =
    Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;

}  // namespace

// ------------------------------------------------------------------ keys

bool ThreadScreen::event(QEvent* e)
{
    // The screen's keys win over a focused child's shortcuts (a line edit's Ctrl+K).
    if (e->type() == QEvent::ShortcutOverride) {
        // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes
        // the key arrive as an ordinary key press instead, which handleKey() can then take. The
        // match is exact here too, so Ctrl+Shift+K goes on to QWidget.
        auto* key = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers mods = key->modifiers() & kChordMask;
        if ((mods == Qt::ControlModifier || mods == Qt::MetaModifier)
            && (key->key() == Qt::Key_K || key->key() == Qt::Key_U)) {
            e->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

// A key without a binding goes to QWidget, whose default is to ignore the event so that the parent
// widget gets a chance at it.
void ThreadScreen::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

// Scans the table from the top and runs the first row that matches key and modifiers. Returns true
// once a row matches, even if its action finds nothing to do, and false when none does. No member
// is touched after the switch, since an action may close the screen.
bool ThreadScreen::handleKey(QKeyEvent* event)
{
    int key = event->key();
    // The number pad's Enter has its own key code; folding it into Return lets one table row serve
    // both.
    if (key == Qt::Key_Enter)
        key = Qt::Key_Return;
    const Qt::KeyboardModifiers mods = event->modifiers() & kChordMask;
    const qsizetype rows = m_replyOpen ? 5 : bindings().size();
    for (qsizetype i = 0; i < rows; ++i) {
        const Binding& b = bindings().at(i);
        if (b.key != key || b.modifiers != mods)
            continue;
        // Still reports the key as taken, so the repeats of a held E do not archive thread after
        // thread and do not travel on to the parent either.
        if (event->isAutoRepeat() && !b.repeats)
            return true;
        QPointer<ThreadScreen> self(this);
        switch (b.action) {
        case Act::palette:
            fireAndForget(showThreadCommand(), QStringLiteral("Command palette failed"));
            break;
        case Act::unsubscribe:
            fireAndForget(openUnsubscribe(), QStringLiteral("Unsubscribe failed"));
            break;
        case Act::copyText:
            copy();
            break;
        case Act::archiveIt:
            archive();
            break;
        case Act::undoIt:
            undo();
            break;
        case Act::unread:
            markUnread();
            break;
        case Act::reply:
            openReply(false);
            break;
        case Act::replyAll:
            openReply(true);
            break;
        case Act::enter:
            // The returned bool is dropped: Enter counts as handled whether it pressed a focused
            // button or opened the reply.
            activateFocusedOr([self] {
                if (self)
                    self->openReply(false);
            });
            break;
        case Act::forwardIt:
            fireAndForget(forward(), QStringLiteral("Forward failed"));
            break;
        case Act::filter:
            fireAndForget(openCreateFilter(), QStringLiteral("Create filter failed"));
            break;
        case Act::remind:
            fireAndForget(openReminder(), QStringLiteral("Snooze failed"));
            break;
        case Act::labels:
            fireAndForget(openLabels(), QStringLiteral("Labels failed"));
            break;
        case Act::links:
            fireAndForget(openLinksAndAttachments(), QStringLiteral("Links palette failed"));
            break;
        case Act::nextThread:
            moveThread(1);
            break;
        case Act::previousThread:
            moveThread(-1);
            break;
        case Act::down:
            // The arrows move by a fixed step of 64, while Space and Shift+Space pass page() a
            // fraction, 0.82 forwards or backwards.
            scrollBy(64);
            break;
        case Act::up:
            scrollBy(-64);
            break;
        case Act::space:
            activateFocusedOr([self] {
                if (self)
                    self->page(0.82);
            });
            break;
        case Act::pageUp:
            page(-0.82);
            break;
        case Act::back:
            closeWithoutResult();
            break;
        case Act::escape:
            exitToInbox();
            break;
        case Act::home:
            scrollToEnd(true);
            break;
        case Act::end:
            scrollToEnd(false);
            break;
        }
        return true;
    }
    return false;
}

// Lets Enter and Space press the button that has the focus before they take their screen-wide
// meaning. Returns true if a button was pressed and false if the fallback ran. Focus on the screen
// itself, outside it, or on a disabled button leads to the fallback.
bool ThreadScreen::activateFocusedOr(const std::function<void()>& fallback)
{
    QWidget* focused = QApplication::focusWidget();
    if (focused && focused != this && isAncestorOf(focused)) {
        if (auto* button = qobject_cast<QAbstractButton*>(focused); button && button->isEnabled()) {
            // animateClick() shows the button pressed and releases it a moment later, so the
            // button's clicked signal comes after this method has returned.
            button->animateClick();
            return true;
        }
    }
    fallback();
    return false;
}

// Turns a key from the e-mail body's page into a QKeyEvent and runs it through the same table as
// real key presses. Text that is not a JSON object, or has no key name, is dropped before the
// focus moves. handleKey() is called directly, so a key without a binding ends here and does not
// reach a parent widget.
void ThreadScreen::handleEmailKey(const QString& json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();
    const QString name = o.value(QLatin1String("key")).toString();
    if (name.isEmpty())
        return;
    // Names longer than one character that have a Qt key. Another long name, such as "Tab", leaves
    // key at 0 and ends after the focus change.
    static const QHash<QString, int> named{
        {QStringLiteral("Escape"), Qt::Key_Escape}, {QStringLiteral("Enter"), Qt::Key_Return},
        {QStringLiteral("Backspace"), Qt::Key_Backspace}, {QStringLiteral("Home"), Qt::Key_Home},
        {QStringLiteral("End"), Qt::Key_End}, {QStringLiteral("ArrowUp"), Qt::Key_Up},
        {QStringLiteral("ArrowDown"), Qt::Key_Down}, {QStringLiteral("ArrowLeft"), Qt::Key_Left},
        {QStringLiteral("ArrowRight"), Qt::Key_Right},
    };
    int key = 0;
    if (const auto it = named.constFind(name); it != named.constEnd()) {
        key = *it;
    } else {
        // Counts code points and not QChars, so a character stored as a surrogate pair still
        // counts as one.
        const QList<uint> points = name.toUcs4();
        if (points.size() == 1) {
            // Letters are the key of their capital; other characters their own code.
            const QString lower = name.toLower();
            const uint c = lower.toUcs4().value(0);
            // For "r" this gives 114 - 97 + 65 = 82, which is Qt::Key_R; "R" is lowered first and
            // gives the same, with Shift carried by its own flag. A space keeps its code 32, which
            // equals Qt::Key_Space.
            key = (c >= 'a' && c <= 'z') ? int(c - 'a' + Qt::Key_A) : int(c);
        }
    }
    // Done before the check for an unknown key, so any named key pressed in the body brings the
    // focus back to the screen.
    setFocus(Qt::OtherFocusReason);
    if (!key)
        return;
    Qt::KeyboardModifiers mods;
    // A flag that is missing or not a boolean reads as false.
    if (o.value(QLatin1String("ctrl")).toBool(false) == true)
        mods |= Qt::ControlModifier;
    if (o.value(QLatin1String("meta")).toBool(false) == true)
        mods |= Qt::MetaModifier;
    if (o.value(QLatin1String("shift")).toBool(false) == true)
        mods |= Qt::ShiftModifier;
    if (o.value(QLatin1String("alt")).toBool(false) == true)
        mods |= Qt::AltModifier;
    QKeyEvent event(QEvent::KeyPress, key, mods);
    handleKey(&event);
}

// ------------------------------------------------------------------ actions

void ThreadScreen::archive(const QString& toastText)
{
    // The thread and its index are taken before archiving, because archiving can remove it from
    // the list and a later indexOf() would then give -1. If advanceFrom() finds another thread,
    // the screen stays open with an Undo toast; if not, it closes and hands the result to the
    // inbox.
    const MailThreadPtr thread = m_current;
    const int index = indexOf(thread);
    controller().archive(thread);
    if (advanceFrom(index)) {
        m_undo = UndoEntry{thread, nullptr};
        showUndoToast(toastText);
    } else {
        closeWith(ThreadResult::archived);
    }
}

// Brings back the thread of this screen's own undo entry or, without one, the controller's last
// archived thread. Does nothing if neither exists. The restored thread is shown again, and a
// reminder stored for it is cancelled.
void ThreadScreen::undo()
{
    std::optional<UndoEntry> entry = m_undo;
    if (!entry && controller().lastArchived())
        entry = UndoEntry{controller().lastArchived()->thread, nullptr};
    if (!entry)
        return;
    // Cleared before the work starts, so one entry is used for one undo.
    m_undo.reset();
    const MailThreadPtr thread = controller().live(entry->thread);
    // The controller's own undo fits only if its last archived thread is this one. Otherwise it
    // would bring back a different thread, so this one is unarchived by name.
    const auto& last = controller().lastArchived();
    if (last && last->thread->id == thread->id)
        controller().undoArchive();
    else
        controller().unarchive({thread});
    if (entry->reminder && m_config.services.cancelReminder) {
        auto cancel = m_config.services.cancelReminder;
        // Cancels only a reminder that was really stored. If storing has finished, this runs at
        // once with its outcome; if it is still running, it is left in the task's then, and the
        // callback from openReminder() calls it later. Undoing right after a snooze therefore does
        // not try to cancel before the reminder exists.
        const auto whenStored = [cancel, thread](bool ok) {
            if (ok)
                fireAndForget(cancel(thread), QStringLiteral("Cancelling the reminder failed"));
        };
        if (entry->reminder->done)
            whenStored(entry->reminder->ok);
        else
            entry->reminder->then = whenStored;
    }
    showThread(thread);
    toast(entry->reminder ? QStringLiteral("Snooze undone") : QStringLiteral("Archive undone"), 4s, true);
}

namespace {

// Stores the reminder of a snoozed thread; a failure brings the thread back
// and says so through the window's toasts, also after the screen closed.
QCoro::Task<> storeReminder(std::function<QCoro::Task<>(MailThreadPtr, Timestamp)> schedule, MailThreadPtr thread,
                            Timestamp time, QPointer<MailController> controller, QPointer<ToastHost> toasts,
                            std::function<void(bool ok)> done)
{
    // All parameters are taken by value and so live in the coroutine's frame, which lets the work
    // outlast the screen. The controller and the toast host are guarded pointers, checked before
    // use on failure. done() is called on success and on failure, so a waiting undo gets its
    // answer in both cases.
    bool ok = true;
    try {
        auto run = schedule(thread, time);
        co_await run;
    } catch (...) {
        ok = false;
        const QString error = currentExceptionText();
        if (controller)
            controller->unarchive({thread});
        if (toasts)
            toasts->showSnackBar(mailSnackBar(QStringLiteral("Snooze failed, back in inbox: ") + error));
    }
    done(ok);
}

}  // namespace

// Asks for a time, archives the thread at once and stores the reminder afterwards. Does nothing if
// the operation or the picker is not installed, or if no time is chosen. The ReminderTask is
// shared by the storing step and the undo entry, so either side can finish first.
QCoro::Task<> ThreadScreen::openReminder()
{
    QPointer<ThreadScreen> self(this);
    const auto schedule = m_config.services.scheduleReminder;
    const auto pick = mailScreenSeams().pickReminderTime;
    if (!schedule || !pick)
        co_return;
    auto picking = pick(this);
    const std::optional<Timestamp> time = co_await picking;
    // The screen may have been destroyed while the picker was open, so self is tested before any
    // member is read. The same test follows the other awaits in this file's screen methods.
    if (!self || !time)
        co_return;
    const MailThreadPtr thread = m_current;
    const int index = indexOf(thread);
    controller().archive(thread);
    auto task = std::make_shared<ReminderTask>();
    QPointer<MailController> c = m_config.services.controller;
    QPointer<ToastHost> toasts = ToastHost::of(this);
    const Timestamp at = *time;
    // The reminder is stored in the background, started after this step (so
    // the screen has moved on first); its outcome reaches an Undo that waits for it.
    QTimer::singleShot(0, c.data(), [schedule, thread, at, c, toasts, task] {
        fireAndForget(storeReminder(schedule, thread, at, c, toasts,
                                    [task](bool ok) {
                                        // done and ok are set before then is called. An undo that
                                        // comes later sees done and acts by itself; one that came
                                        // earlier has left its callback in then.
                                        task->done = true;
                                        task->ok = ok;
                                        if (task->then)
                                            task->then(ok);
                                    }),
                      QStringLiteral("Snooze failed"));
    });
    if (advanceFrom(index)) {
        m_undo = UndoEntry{thread, task};
        showUndoToast(QStringLiteral("Snoozed"));
    } else {
        closeWith(ThreadResult::snoozed);
    }
}

void ThreadScreen::markUnread()
{
    controller().markUnread(m_current);
    closeWith(ThreadResult::markedUnread);
}

QCoro::Task<> ThreadScreen::openLabels()
{
    QPointer<ThreadScreen> self(this);
    const auto show = mailScreenSeams().showLabelPicker;
    if (!show)
        co_return;
    auto picking = show(this, m_config.services.controller.data(), m_current, {});
    co_await picking;
    if (self)
        setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> ThreadScreen::openCreateFilter()
{
    QPointer<ThreadScreen> self(this);
    const auto createFilter = m_config.services.createFilter;
    const auto show = mailScreenSeams().showCreateFilterSheet;
    if (!createFilter || !show)
        co_return;
    // Thread and index are noted before the sheet opens, since the list may change while it is
    // shown and the index is needed afterwards to move on.
    const MailThreadPtr thread = m_current;
    const int index = indexOf(thread);
    const QString email = controller().accountOf(thread).email;
    // Stays empty when the opener gave no permission operation, and is passed to the sheet in that
    // state.
    std::function<void()> grant;
    if (auto permissions = m_config.services.grantPermissions)
        grant = [permissions, email] {
            fireAndForget(permissions(email), QStringLiteral("Permission request failed"));
        };
    QPointer<ToastHost> toasts = ToastHost::of(this);
    auto sheet = show(this, email, createFilter, grant, thread);
    const std::optional<QString> message = co_await sheet;
    if (!self)
        co_return;
    if (!message) {
        setFocus(Qt::OtherFocusReason);
        co_return;
    }
    // advanceFrom() runs only if the thread is now archived. A thread that was not archived stays
    // on screen with the toast; an archived one gives way to the next. With nothing left to show,
    // the screen closes, and the message goes through the toast host fetched before the wait.
    if (!controller().live(thread)->archived || advanceFrom(index)) {
        setFocus(Qt::OtherFocusReason);
        toast(*message, 4s, true);
        co_return;
    }
    closeWith(ThreadResult::archived);
    if (toasts)
        toasts->showSnackBar(mailSnackBar(*message));
}

QCoro::Task<> ThreadScreen::openUnsubscribe(bool blockOnly)
{
    QPointer<ThreadScreen> self(this);
    const auto show = mailScreenSeams().showUnsubscribePane;
    const auto perform = m_config.services.performUnsubscribe;
    if (!show || !perform)
        co_return;
    // The list as it was before the pane, kept to find a neighbour once the blocked thread is
    // gone. A thread that is not listed leaves position at -1, and mid(0) then makes the whole
    // list the candidates.
    const QList<MailThreadPtr> before = list();
    const MailThreadPtr thread = m_current;
    int position = -1;
    for (qsizetype i = 0; i < before.size(); ++i)
        if (before.at(i)->id == thread->id)
            position = int(i);
    std::function<QCoro::Task<>(MailUnsubscribeMethod)> act = [perform, thread](MailUnsubscribeMethod method) {
        return perform(thread, method);
    };
    auto pane = show(this, thread, blockOnly, act);
    const std::optional<MailUnsubscribeMethod> method = co_await pane;
    if (!self || !method)
        co_return;
    if (*method == MailUnsubscribeMethod::blockSender) {
        controller().hideFromInbox(thread);
        // The next thread after it, else the nearest before it, that is still listed.
        QList<MailThreadPtr> candidates = before.mid(position + 1);
        // With A, B, C, D listed and C blocked, position is 2 and the candidates are D, B, A. Each
        // is looked up by id in the current list, as hiding may have removed more than one thread;
        // if D is gone too, B is shown.
        for (int i = position - 1; i >= 0; --i)
            candidates.append(before.at(i));
        const QList<MailThreadPtr> now = list();
        for (const MailThreadPtr& candidate : std::as_const(candidates)) {
            const bool listed = std::any_of(now.begin(), now.end(),
                                            [&](const MailThreadPtr& t) { return t->id == candidate->id; });
            if (listed && candidate->id != thread->id) {
                showThread(candidate);
                toast(QStringLiteral("Blocked ") + thread->senderEmail, 4s, true);
                co_return;
            }
        }
        closeWith(ThreadResult::blocked);
        co_return;
    }
    setFocus(Qt::OtherFocusReason);
    // The web page only opens, so the thread stays. The other two go through archive() with their
    // own text, which brings its move to the next thread and its Undo. blockSender has returned
    // above; its case keeps the switch complete.
    switch (*method) {
    case MailUnsubscribeMethod::webPage:
        toast(QStringLiteral("Opened unsubscribe page"), 4s, true);
        break;
    case MailUnsubscribeMethod::oneClick:
        archive(QStringLiteral("Unsubscribed · archived"));
        break;
    case MailUnsubscribeMethod::email:
        archive(QStringLiteral("Unsubscribe request sent · archived"));
        break;
    case MailUnsubscribeMethod::blockSender:
        break;
    }
}

QCoro::Task<> ThreadScreen::forward()
{
    QPointer<ThreadScreen> self(this);
    const auto show = mailScreenSeams().showComposer;
    if (!m_config.services.sendMessage || !show) {
        toast(QStringLiteral("Forward is not part of Mirl Mail yet"), 2s);
        co_return;
    }
    const MailThreadPtr thread = m_current;
    MailMessagePtr message;
    // Walks back from the newest message and stops at the first that is not a draft. A thread of
    // drafts alone has nothing to forward, and the method ends without a toast.
    for (qsizetype i = thread->messages.size() - 1; i >= 0 && !message; --i)
        if (!thread->messages.at(i)->isDraft)
            message = thread->messages.at(i);
    if (!message)
        co_return;
    std::vector<QCoro::Task<ComposeAttachment>> downloads;
    if (const auto download = m_config.services.downloadAttachment) {
        for (const MailAttachment& attachment : message->attachments) {
            if (attachment.isInline())
                continue;
            // This lambda captures nothing and takes its data as parameters on purpose: a
            // coroutine copies its parameters into its frame, while captures would die with the
            // lambda at the end of this loop pass. A QCoro task starts when it is called, so the
            // downloads are already under way when the composer opens.
            auto fetch = [](std::function<QCoro::Task<DownloadedAttachment>(MailAttachment)> download,
                            MailAttachment attachment) -> QCoro::Task<ComposeAttachment> {
                auto loading = download(attachment);
                const DownloadedAttachment got = co_await loading;
                ComposeAttachment out;
                out.filename = got.filename;
                out.mimeType = got.mimeType;
                out.bytes = got.bytes;
                co_return out;
            };
            downloads.push_back(fetch(download, attachment));
        }
    }
    const MailAccount account = controller().accountOf(thread);
    auto composing = show(this, account, forwardDraft(*thread, *message), std::move(downloads));
    const std::optional<ComposerResult> result = co_await composing;
    if (!self || !result)
        co_return;
    setFocus(Qt::OtherFocusReason);
    toast(result->scheduledFor ? QStringLiteral("Forward scheduled") : QStringLiteral("Forwarded"));
}

// Copies the first selection found: in the focused line edit, text edit or label, then in any
// label of the screen, since a label can hold a selection without the focus. With no selection the
// clipboard is left as it was.
void ThreadScreen::copy()
{
    QWidget* focused = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focused); line && line->hasSelectedText()) {
        line->copy();
        return;
    }
    if (auto* text = qobject_cast<QTextEdit*>(focused); text && text->textCursor().hasSelection()) {
        text->copy();
        return;
    }
    if (auto* label = qobject_cast<QLabel*>(focused); label && label->hasSelectedText()) {
        QApplication::clipboard()->setText(label->selectedText());
        return;
    }
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->hasSelectedText()) {
            QApplication::clipboard()->setText(label->selectedText());
            return;
        }
    }
}

QCoro::Task<> ThreadScreen::openLinksAndAttachments()
{
    QPointer<ThreadScreen> self(this);
    const auto show = mailScreenSeams().showLinksAndAttachments;
    if (!show)
        co_return;
    auto palette = show(this, m_current);
    co_await palette;
    if (self)
        setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> ThreadScreen::showThreadCommand()
{
    QPointer<ThreadScreen> self(this);
    const auto show = mailScreenSeams().showCommandPalette;
    if (!show)
        co_return;
    // Wraps an action so that it runs only if the screen still exists when the command is chosen.
    // The actions get the screen as an argument and do not capture this.
    const auto run = [self](std::function<void(ThreadScreen&)> action) {
        return [self, action] {
            if (self)
                action(*self);
        };
    };
    // The key texts here are only for display. The working keys are in bindings(), so a changed
    // key has to be changed in both places.
    QList<PaletteCommand> commands{
        {QStringLiteral("Reply"), QStringLiteral("R"), run([](ThreadScreen& s) { s.openReply(false); })},
        {QStringLiteral("Reply all"), QStringLiteral("A"), run([](ThreadScreen& s) { s.openReply(true); })},
        {QStringLiteral("Forward"), QStringLiteral("F"),
         run([](ThreadScreen& s) { fireAndForget(s.forward(), QStringLiteral("Forward failed")); })},
        {QStringLiteral("Archive"), QStringLiteral("E"), run([](ThreadScreen& s) { s.archive(); })},
        {QStringLiteral("Mark unread"), QStringLiteral("U"), run([](ThreadScreen& s) { s.markUnread(); })},
        {QStringLiteral("Remind me"), QStringLiteral("H"),
         run([](ThreadScreen& s) { fireAndForget(s.openReminder(), QStringLiteral("Snooze failed")); })},
        {QStringLiteral("Label"), QStringLiteral("L"),
         run([](ThreadScreen& s) { fireAndForget(s.openLabels(), QStringLiteral("Labels failed")); })},
        {QStringLiteral("Unsubscribe"), QStringLiteral("⌘U"),
         run([](ThreadScreen& s) { fireAndForget(s.openUnsubscribe(), QStringLiteral("Unsubscribe failed")); })},
    };
    if (m_config.services.createFilter)
        commands.append({QStringLiteral("Create filter"), QStringLiteral("⇧F"), run([](ThreadScreen& s) {
                             fireAndForget(s.openCreateFilter(), QStringLiteral("Create filter failed"));
                         })});
    commands.append({QStringLiteral("Open links & attachments"), QStringLiteral("O"), run([](ThreadScreen& s) {
                         fireAndForget(s.openLinksAndAttachments(), QStringLiteral("Links palette failed"));
                     })});
    const int index = indexOf(m_current);
    const int count = int(list().size());
    // In a list of three, index 0 offers only Next, 1 offers both and 2 only Previous. A thread no
    // longer in the list has index -1 and gets neither.
    if (index >= 0 && index < count - 1)
        commands.append(
            {QStringLiteral("Next conversation"), QStringLiteral("J"), run([](ThreadScreen& s) { s.moveThread(1); })});
    if (index > 0)
        commands.append({QStringLiteral("Previous conversation"), QStringLiteral("K"),
                         run([](ThreadScreen& s) { s.moveThread(-1); })});
    commands.append(
        {QStringLiteral("Back to inbox"), QStringLiteral("Esc"), run([](ThreadScreen& s) { s.exitToInbox(); })});
    commands.append({QStringLiteral("Theme Picker"), QString(), run([](ThreadScreen& s) {
                         // The theme picker is looked up when the command is chosen, so the entry
                         // is listed even without one and then does nothing.
                         if (const auto pick = mailScreenSeams().showThemePicker)
                             fireAndForget(pick(&s), QStringLiteral("Theme picker failed"));
                     })});
    auto palette = show(this, commands);
    co_await palette;
    if (self)
        setFocus(Qt::OtherFocusReason);
}

