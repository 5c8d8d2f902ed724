// The inbox's command palette rows and its shortcut reference sheet.
#include "inbox/inbox_screen.h"

#include "controller/mail_controller.h"
#include "inbox/inbox_list_view.h"
#include "inbox/inbox_thread_list_model.h"
#include "palette/command_palette.h"
#include "palette/shortcut_reference_sheet.h"
#include "platform/async.h"
#include "widgets/tavrin_shortcuts.h"

#include <QListView>

#include <memory>

// Fills only the seams that are still empty, so a handler set beforehand is kept and a second call
// changes nothing.
void InboxScreen::installPaletteSeams()
{
    if (!m_seams.showCommandPalette)
        m_seams.showCommandPalette = [this] {
            // The seam returns nothing while the member is a coroutine, so the task is handed to
            // fireAndForget with the text for a failure.
            fireAndForget(showCommandPalette(), QStringLiteral("Command palette failed"));
        };
    if (!m_seams.showShortcutReference)
        m_seams.showShortcutReference = [this] {
            fireAndForget(showShortcutReference(), QStringLiteral("Shortcut reference failed"));
        };
}

// Builds the rows anew from the selection, accounts and sidebar state at the time of the call;
// titles and optional rows do not follow later changes. The order of appending is the order of the
// list.
QList<PaletteCommand> InboxScreen::paletteCommands()
{
    QPointer<InboxScreen> self(this);
    // The guarded pointer is tested when the command runs, not when the list is built, so a
    // command that outlives the screen does nothing.
    const auto on = [self](std::function<void(InboxScreen&)> action) {
        return [self, action] {
            if (self)
                action(*self);
        };
    };
    // Takes a pointer to the member instead of a copy of the function, so the seam is read when
    // the command runs. One that is replaced after the list was built is called in its new form,
    // and an empty one makes the row do nothing.
    const auto seam = [self](std::function<void()> InboxScreenSeams::*member) {
        return [self, member] {
            if (self && self->m_seams.*member)
                (self->m_seams.*member)();
        };
    };
    const bool calendar = m_inputs.calendar != nullptr;
    QList<PaletteCommand> commands{
        {QStringLiteral("Compose"), QStringLiteral("C"), seam(&InboxScreenSeams::openCompose)},
        {QStringLiteral("Search mail"), QStringLiteral("/"), on([](InboxScreen& s) { s.focusSearch(); })},
        {QStringLiteral("Archive selected conversation"), QStringLiteral("E"),
         on([](InboxScreen& s) { s.archiveSelected(); })},
        {QStringLiteral("Mark selected conversation read or unread"), QStringLiteral("U"),
         on([](InboxScreen& s) { s.markSelectedUnread(); })},
        {QStringLiteral("Remind me"), QStringLiteral("H"),
         on([](InboxScreen& s) { fireAndForget(s.remindSelected(), QStringLiteral("Snooze failed")); })},
        {QStringLiteral("Label"), QStringLiteral("L"),
         on([](InboxScreen& s) { fireAndForget(s.labelSelected(), QStringLiteral("Labels failed")); })},
    };
    // Of the commands on the selected conversation only this one is left out without a selection;
    // archive, label and the others above are listed regardless.
    if (selectedThread())
        commands.append({QStringLiteral("Create filter from selected conversation"), QString(), on([](InboxScreen& s) {
                             fireAndForget(s.filterSelected(), QStringLiteral("Create filter failed"));
                         })});
    commands.append({QStringLiteral("Undo"), QStringLiteral("Z"), on([](InboxScreen& s) { s.undoArchive(); })});
    commands.append({QStringLiteral("Refresh inbox"), QStringLiteral("⌘R"),
                     on([](InboxScreen& s) { fireAndForget(s.refresh(), QStringLiteral("Refresh failed")); })});
    commands.append({QStringLiteral("Open shortcut reference"), platformKeys(QStringLiteral("⌘K → Shortcuts")),
                     seam(&InboxScreenSeams::showShortcutReference)});
    commands.append({QStringLiteral("Choose folder"), QStringLiteral("G then L"),
                     seam(&InboxScreenSeams::showFolderPicker)});
    commands.append({QStringLiteral("Switch account"), QStringLiteral("⌥1–9"),
                     seam(&InboxScreenSeams::showAccountSwitcher)});
    if (controller().accounts().size() >= 2) {
        // Captured by value so that title and effect agree: if this is true, the row reads "Split
        // inboxes by account" and calls setUnified(false), even if the mode has changed by then.
        const bool unified = controller().unified();
        commands.append({unified ? QStringLiteral("Split inboxes by account")
                                 : QStringLiteral("Unified inbox (all accounts)"),
                         QString(), on([unified](InboxScreen& s) { s.setUnified(!unified); })});
    }
    if (calendar) {
        commands.append({QStringLiteral("Open calendar"), QStringLiteral("G then C"),
                         seam(&InboxScreenSeams::openCalendar)});
        commands.append({QStringLiteral("New event"), QStringLiteral("B"), seam(&InboxScreenSeams::newEvent)});
        commands.append({QStringLiteral("Invitations to answer"), QString(), seam(&InboxScreenSeams::showInvitations)});
        commands.append({QStringLiteral("Show or hide calendars"), QString(),
                         seam(&InboxScreenSeams::openCalendarList)});
        commands.append({QStringLiteral("Join meeting"), QStringLiteral("⌘J"),
                         on([](InboxScreen& s) { s.joinMeeting(); })});
        // The title names what the toggle brings up, so a visible calendar sidebar offers the
        // sender details. The action flips whatever state it finds when run.
        commands.append({m_calendarSidebarShown ? QStringLiteral("Show sender details")
                                                : QStringLiteral("Show calendar sidebar"),
                         QStringLiteral("0"), on([](InboxScreen& s) { s.toggleCalendarSidebar(); })});
    }
    commands.append({QStringLiteral("Triage: deal with mail alike in groups"), QStringLiteral("G then R"),
                     seam(&InboxScreenSeams::openTriage)});
    commands.append({QStringLiteral("Theme Picker"), QString(), on([](InboxScreen& s) {
                         if (const auto pick = mailScreenSeams().showThemePicker)
                             fireAndForget(pick(&s), QStringLiteral("Theme picker failed"));
                     })});
    return commands;
}

QCoro::Task<> InboxScreen::showCommandPalette()
{
    QPointer<InboxScreen> self(this);
    // The list takes the focus back before a command runs: the commands on
    // the selected conversation do nothing while a text field has it, and a
    // command that moves the focus itself (search, sheets) keeps it.
    auto ran = std::make_shared<bool>(false);
    QList<PaletteCommand> commands = paletteCommands();
    for (PaletteCommand& command : commands) {
        // The original action is moved out first because the wrapper, which must still call it,
        // takes its place in the same field.
        std::function<void()> action = std::move(command.action);
        command.action = [self, ran, action] {
            *ran = true;
            if (self)
                self->m_list->setFocus(Qt::OtherFocusReason);
            if (action)
                action();
        };
    }
    // The leading :: is needed: inside the class the plain name finds the member coroutine, which
    // takes no arguments.
    auto palette = ::showCommandPalette(this, std::move(commands));
    // The screen may be destroyed while this is suspended, so no member may be touched afterwards
    // before self is tested.
    co_await palette;
    // Covers closing the palette without a choice. After a command such as "Search mail" the flag
    // is set, and focusing the list again would take the focus from the search field.
    if (self && !*ran && isVisible())
        m_list->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> InboxScreen::showShortcutReference()
{
    QPointer<InboxScreen> self(this);
    auto sheet = ::showShortcutReference(this);
    co_await sheet;
    // The sheet runs no commands through this code, so no flag is needed and the list regains the
    // focus whenever the screen is still there and visible.
    if (self && isVisible())
        m_list->setFocus(Qt::OtherFocusReason);
}
