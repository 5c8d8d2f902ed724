/*
 * Connects the inbox screen to the surfaces that open over it, by putting functions of its own
 * into the screen's seams and by listening to the screen and the folder panel. A folder chosen in
 * either layout ends in openAccountFolder, which changes the account first where needed. The flows
 * are coroutines and may still be waiting when the screen, which owns this object, goes away, so
 * what they touch after a wait is checked through a QPointer. Flows that cover the list hand it
 * the keyboard focus back once their surface has closed.
 */
#include "inbox/folders/inbox_places.h"

#include "controller/mail_controller.h"
#include "inbox/folders/folder_overlay.h"
#include "inbox/folders/folder_panel.h"
#include "inbox/folders/phone_folder_dialog.h"
#include "inbox/inbox_screen.h"
#include "inbox/scheduled_time.h"
#include "platform/async.h"
#include "platform/form_factor.h"
#include "settings/account_sheet.h"
#include "settings/remove_account_dialog.h"
#include "settings/theme_picker.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QListView>

namespace {

// A free coroutine that takes its arguments by value, so they live in its own frame. The lambda
// that starts it may be destroyed while the switch is still waiting.
QCoro::Task<> runSwitch(QPointer<InboxScreen> screen, int index)
{
    if (!screen)
        co_return;
    auto run = screen->switchToAccount(index);
    co_await run;
}

// An empty function ends the flow without a word. The by-value parameter keeps the function, and
// whatever it captured, alive until the task it returned is done.
QCoro::Task<> runSignIn(std::function<QCoro::Task<>()> signIn)
{
    if (!signIn)
        co_return;
    auto run = signIn();
    co_await run;
}

// The check comes first because the sheet's route closes between the user's choice and this call,
// and the screen may have gone in that time.
QCoro::Task<> runRemove(QPointer<InboxPlaces> places, MailAccount account)
{
    if (!places)
        co_return;
    auto run = places->confirmRemoveAccount(std::move(account));
    co_await run;
}

}  // namespace

InboxPlaces::InboxPlaces(InboxScreen* screen) : QObject(screen), m_screen(screen)
{
    // of() looks the object up by this name, so both strings must change together.
    setObjectName(QStringLiteral("inbox-places"));
    m_overlay = new FolderOverlay(screen->listArea());
    connect(m_overlay, &FolderOverlay::scrimClicked, this,
            [this] { fireAndForget(closeFolders(), QStringLiteral("Closing the folders failed")); });
    connect(m_overlay, &FolderOverlay::panelCreated, this, [this](FolderPanel* panel) {
        connect(panel, &FolderPanel::closeRequested, this,
                [this] { fireAndForget(closeFolders(), QStringLiteral("Closing the folders failed")); });
        connect(panel, &FolderPanel::folderChosen, this, [this](const MailAccount& account, const MailFolder& folder) {
            fireAndForget(closeFolders(), QStringLiteral("Closing the folders failed"));
            // The folder starts to open without waiting for the panel to finish closing.
            fireAndForget(openAccountFolder(account, folder), QStringLiteral("Opening the folder failed"));
        });
    });
    // The panel follows the accounts' folders and the rows shown.
    connect(screen, &InboxScreen::rebuilt, this, [this] {
        // A closed overlay can be skipped, since showFolderPicker hands it fresh inputs when it
        // opens.
        if (!m_overlay->isClosed())
            m_overlay->setInputs(panelInputs());
        if (m_phoneFolders) {
            FolderPanelInputs inputs = panelInputs();
            // panelInputs answers for the desktop. Both fields must be set again here as in
            // showPhoneFolders, or the first rebuild under an open dialog would give it the
            // desktop look and move the focus.
            inputs.autofocus = false;
            inputs.compact = true;
            m_phoneFolders->panel()->setInputs(std::move(inputs));
        }
    });
    connect(screen, &InboxScreen::accountSwitched, this, [this] {
        if (!m_overlay->isClosed())
            fireAndForget(closeFolders(), QStringLiteral("Closing the folders failed"));
    });

    // setSeams replaces the whole set, so the present one is taken as the base; seams that were
    // filled in elsewhere survive.
    InboxScreenSeams seams = screen->seams();
    // The functions are stored in the screen, which can outlive this object, so they hold a
    // guarded pointer rather than a bare this.
    QPointer<InboxPlaces> self(this);
    seams.showFolderPicker = [self] {
        if (self)
            fireAndForget(self->showFolderPicker(), QStringLiteral("The folder panel failed"));
    };
    seams.closeOpenFolders = [self] {
        // The answer tells the caller whether there was a panel to close. The phone's dialog is
        // not counted here.
        if (!self || self->m_overlay->isClosed())
            return false;
        fireAndForget(self->closeFolders(), QStringLiteral("Closing the folders failed"));
        return true;
    };
    seams.showAccountSwitcher = [self] {
        if (self)
            fireAndForget(self->showAccountSwitcher(), QStringLiteral("The settings sheet failed"));
    };
    seams.openCompose = [self] {
        if (self)
            fireAndForget(self->openCompose(), QStringLiteral("The composer failed"));
    };
    screen->setSeams(std::move(seams));
}

// Looks among the direct children only, which is where the constructor puts the object. Null comes
// back for a null screen and for one without places.
InboxPlaces* InboxPlaces::of(const InboxScreen* screen)
{
    return screen ? screen->findChild<InboxPlaces*>(QStringLiteral("inbox-places"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

// Calling it twice is harmless: the second call returns the first object, so signals are not
// connected twice and no second overlay is made.
InboxPlaces* installInboxPlaces(InboxScreen* screen)
{
    if (InboxPlaces* existing = InboxPlaces::of(screen))
        return existing;
    return new InboxPlaces(screen);
}

PhoneFolderDialog* InboxPlaces::phoneFolderDialog() const
{
    return m_phoneFolders.data();
}

AccountSheet* InboxPlaces::accountSheet() const
{
    return m_sheet.data();
}

// Without a screen or a controller the list is empty too, which the panel inputs carry on as no
// accounts to label.
QList<MailAccount> InboxPlaces::folderPanelAccounts() const
{
    const MailController* controller = m_screen ? m_screen->inputs().controller.data() : nullptr;
    if (!controller || !controller->searchesAll())
        return {};
    return controller->accounts();
}

// Builds the inputs anew from the controller and the rows on screen at the moment of the call.
// Without a controller the account stays a default one and the rest is still filled.
FolderPanelInputs InboxPlaces::panelInputs() const
{
    FolderPanelInputs inputs;
    inputs.autofocus = true;
    if (const MailController* controller = m_screen ? m_screen->inputs().controller.data() : nullptr)
        inputs.account = controller->activeAccount();
    inputs.labelAccounts = folderPanelAccounts();
    inputs.openCount = m_screen ? int(m_screen->displayedThreads().size()) : 0;
    return inputs;
}

// Uses listOnScreen, so the phone's list gets the focus in the phone layout. A hidden screen is
// left alone, as its list is not what the user is looking at.
void InboxPlaces::focusList()
{
    if (m_screen && m_screen->isVisible())
        m_screen->listOnScreen()->setFocus(Qt::OtherFocusReason);
}

// Works as a toggle in both layouts: the desktop asks the overlay, and showPhoneFolders makes the
// same choice for its own dialog.
QCoro::Task<> InboxPlaces::showFolderPicker()
{
    if (!m_screen)
        co_return;
    if (isPhoneForm()) {
        auto show = showPhoneFolders();
        co_await show;
        co_return;
    }
    if (m_overlay->isOpenOrOpening()) {
        auto close = closeFolders();
        co_await close;
        co_return;
    }
    m_overlay->open(panelInputs());
}

// Shows the panel as a route of its own and returns when that route has closed, whether by a
// choice, the scrim or a second call.
QCoro::Task<> InboxPlaces::showPhoneFolders()
{
    QPointer<InboxPlaces> self(this);
    QPointer<InboxScreen> screen = m_screen;
    auto* navigator = Navigator::of(screen);
    if (!navigator)
        co_return;
    // The second call only starts the closing. The first one is still waiting on the route and
    // gives the focus back when it ends.
    if (m_phoneFolders) {
        m_phoneFolders->closeWith(std::nullopt);
        co_return;
    }
    FolderPanelInputs inputs = panelInputs();
    inputs.autofocus = false;
    inputs.compact = true;
    auto* panel = new FolderPanel(std::move(inputs));
    auto* dialog = new PhoneFolderDialog(panel);
    // Kept as a QPointer, which turns null when the dialog is destroyed; that is how the next call
    // knows to open a new one.
    m_phoneFolders = dialog;
    QPointer<PhoneFolderDialog> guard(dialog);
    connect(panel, &FolderPanel::closeRequested, dialog, [guard] {
        if (guard)
            guard->closeWith(std::nullopt);
    });
    connect(panel, &FolderPanel::folderChosen, this,
            [self, guard](const MailAccount& account, const MailFolder& folder) {
                // The dialog is told to close before the folder opens, but its closing is not
                // waited for.
                if (guard)
                    guard->closeWith(std::nullopt);
                if (self)
                    fireAndForget(self->openAccountFolder(account, folder), QStringLiteral("Opening the folder failed"));
            });
    auto* route = navigator->pushOverlay(dialog);
    auto closed = route->result();
    co_await closed;
    if (self && screen)
        focusList();
}

QCoro::Task<> InboxPlaces::closeFolders()
{
    QPointer<InboxPlaces> self(this);
    auto close = m_overlay->close();
    co_await close;
    // Opened again meanwhile: the panel keeps the focus.
    if (!self || !m_overlay->isClosed())
        co_return;
    focusList();
}

// Takes account and folder by value, because the signal's arguments are gone once the coroutine
// first waits. The account is looked up by id rather than by position, as the panel's list and the
// controller's are separate copies of the order.
QCoro::Task<> InboxPlaces::openAccountFolder(MailAccount account, MailFolder folder)
{
    QPointer<InboxScreen> screen = m_screen;
    if (!screen || !screen->inputs().controller)
        co_return;
    MailController& controller = *screen->inputs().controller;
    int index = -1;
    for (qsizetype i = 0; i < controller.accounts().size(); ++i)
        if (controller.accounts().at(i).id == account.id)
            index = int(i);
    if (index >= 0 && index != controller.activeIndex()) {
        // Goes to the controller directly instead of through the screen's switchToAccount, which
        // would lead to the new account's Inbox before the chosen folder.
        controller.switchAccount(index);
        screen->clearFolderHistory();
    }
    auto open = screen->openFolder(std::move(folder));
    co_await open;
}

// Runs the sheet and then at most one action picked in it. Choosing account 1, for example, stores
// a function that calls runSwitch with 1 and closes the sheet's route; the wait on the sheet then
// ends, the focus goes back to the list and the stored function runs. Closing the sheet without a
// choice leaves the function empty.
QCoro::Task<> InboxPlaces::showAccountSwitcher()
{
    QPointer<InboxPlaces> self(this);
    QPointer<InboxScreen> screen = m_screen;
    if (!screen)
        co_return;
    // A reference into the screen, so it may be read only before the first wait.
    const InboxScreenInputs& in = screen->inputs();
    // What to do once the sheet has gone; each action closes the sheet first.
    auto after = std::make_shared<std::function<QCoro::Task<>()>>();
    AccountSheetInputs inputs;
    inputs.controller = in.controller;
    inputs.phoneReaderActions = in.phoneReaderActions;
    inputs.notificationSettings = in.notificationSettings;
    inputs.readReceipts = in.readReceipts;
    inputs.phoneLayout = isPhoneForm();
    inputs.showAppearance = true;
    // The callbacks are made before the sheet they have to close, so they share a pointer that is
    // filled in once the sheet exists.
    auto sheet = std::make_shared<QPointer<AccountSheet>>();
    const auto closeThen = [sheet, after](std::function<QCoro::Task<>()> action) {
        *after = std::move(action);
        if (*sheet)
            Navigator::closeRouteOf(sheet->data(), std::nullopt);
    };
    // Takes effect at once and leaves the sheet open, unlike the actions below that go through
    // closeThen.
    inputs.onUnifiedChanged = [screen](bool on) {
        if (screen)
            screen->setUnified(on);
    };
    inputs.onSelectAccount = [closeThen, screen](int index) {
        closeThen([screen, index] { return runSwitch(screen, index); });
    };
    // Copied out of the inputs, because the action runs after the sheet's wait, when the reference
    // must no longer be used.
    const auto signIn = in.addAccount;
    inputs.onAddAccount = [closeThen, signIn] { closeThen([signIn] { return runSignIn(signIn); }); };
    const auto reconnect = in.signIn;
    inputs.onReconnect = [closeThen, reconnect] { closeThen([reconnect] { return runSignIn(reconnect); }); };
    inputs.onRemoveAccount = [closeThen, self](MailAccount account) {
        closeThen([self, account] { return runRemove(self, account); });
    };
    auto* content = new AccountSheet(std::move(inputs));
    *sheet = content;
    m_sheet = content;
    AdaptiveSheetOptions options;
    options.recessed = true;
    options.scrollsItself = true;
    auto shown = showAdaptiveSheet(screen, content, options);
    co_await shown;
    if (!self || !screen)
        co_return;
    focusList();
    if (*after) {
        // The copy keeps the running function in this frame, whatever happens to the shared one.
        const auto action = *after;
        auto run = action();
        co_await run;
    }
}

QCoro::Task<> InboxPlaces::confirmRemoveAccount(MailAccount account)
{
    QPointer<InboxPlaces> self(this);
    QPointer<InboxScreen> screen = m_screen;
    if (!screen)
        co_return;
    auto ask = askRemoveAccount(screen, account);
    const bool yes = co_await ask;
    if (!self || !screen)
        co_return;
    focusList();
    // The answer may come after the screen was hidden or lost its remove function; a yes then does
    // nothing.
    if (!yes || !screen->isVisible() || !screen->inputs().removeAccount)
        co_return;
    // Copied so that the function lives through the wait even if the screen does not.
    const auto remove = screen->inputs().removeAccount;
    auto run = remove(std::move(account));
    co_await run;
}

// Starts with an empty draft and no attachments under way, from the account that is active now.
// The account is copied, so a switch while the composer is open does not change it.
QCoro::Task<> InboxPlaces::openCompose()
{
    QPointer<InboxScreen> screen = m_screen;
    const auto show = mailScreenSeams().showComposer;
    if (!screen || !show || !screen->inputs().controller)
        co_return;
    const MailAccount account = screen->inputs().controller->activeAccount();
    ComposeDraft draft;
    std::vector<QCoro::Task<ComposeAttachment>> pending;
    auto composer = show(screen, account, std::move(draft), std::move(pending));
    const std::optional<ComposerResult> result = co_await composer;
    // No result means there is nothing to report, and a hidden screen shows no toast.
    if (!screen || !result || !screen->isVisible())
        co_return;
    ToastHost* toasts = ToastHost::of(screen);
    if (!toasts)
        co_return;
    const QString text = result->scheduledFor
                             ? QStringLiteral("Message scheduled for ") + scheduledTime(*result->scheduledFor)
                             : QStringLiteral("Message sent");
    toasts->showSnackBar(mailSnackBar(text));
}

QCoro::Task<> InboxPlaces::showThemePicker()
{
    QPointer<InboxPlaces> self(this);
    if (!m_screen)
        co_return;
    // The leading colons pick the free function; without them the name would mean this member,
    // which takes no arguments.
    auto picker = ::showThemePicker(m_screen);
    co_await picker;
    if (self)
        focusList();
}
