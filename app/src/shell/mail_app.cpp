/*
 * Puts the program's window together: it connects the root state to the screens, notices and
 * toasts, and gives the screens functions for opening one another. startMailApp loads the theme
 * and then makes MailApp, whose constructor creates the state, installs the openers, shows the
 * first screen and starts the state. From then on each change signal leads to rebuild(), which
 * picks the screen for the current phase, and to showNotices(). Many openers outlive the call that
 * installed them, so they hold guarded pointers and check them when they run. On the way out the
 * state is destroyed before the screens.
 */
#include "shell/mail_app.h"

#include "calendar/event_editor.h"
#include "calendar/calendar_format.h"
#include "calendar/calendar_screen.h"
#include "calendar/event_details.h"
#include "calendar/invitations.h"
#include "calendar/invite_card.h"
#include "compose/compose_sheet.h"
#include "mail/typed_text_copies.h"
#include "content/brand_logos.h"
#include "content/email_fonts.h"
#include "content/links.h"
#include "controller/mail_controller.h"
#include "inbox/folders/inbox_places.h"
#include "inbox/beside_rail_page.h"
#include "inbox/inbox_screen.h"
#include "models/mailto_draft.h"
#include "platform/app_exception.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/form_factor.h"
#include "platform/method_channel.h"
#include "mail/email_prefetch_cache.h"
#include "palette/command_palette.h"
#include "palette/links_palette.h"
#include "reader/attachments/attachment_viewer.h"
#include "reader/attachments/attachment_viewer_env.h"
#include "reader/thread_screen.h"
#include "reader/web/email_body_metrics.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/email_web_view_pool_host.h"
#include "reader/web/rich_email_body.h"
#include "reader/reminder_picker.h"
#include "reader/reply/inline_reply_composer.h"
#include "reader/unsubscribe_pane.h"
#include "shell/app_lifecycle.h"
#include "shell/connect_account_screen.h"
#include "shell/loading_mail_screen.h"
#include "shell/mail_app_state.h"
#include "shell/reader_prerenderer.h"
#include "shell/mail_operations.h"
#include "shell/notice_banner.h"
#include "shell/permission_banner.h"
#include "shell/platform_intents.h"
#include "settings/theme_choice.h"
#include "settings/theme_picker.h"
#include "storage/theme_store.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "triage/create_filter_sheet.h"
#include "triage/label_picker.h"
#include "triage/triage_screen.h"

#include "widgets/keyboard_route_observer.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/toast_host.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// The compose sheet with the root state's operations.
template<typename T>
QCoro::Task<T> programEnded()
{
    // The co_return that follows is not reached, but it makes this a coroutine: the exception is
    // kept in the task and comes out where the task is awaited, instead of being thrown at the
    // caller that asked for it.
    throw AppException(QStringLiteral("The program has ended."));
    co_return T();
}

template<>
QCoro::Task<void> programEnded<void>()
{
    throw AppException(QStringLiteral("The program has ended."));
    co_return;
}

// With `recovered`, the draft is the copy of what an earlier run's composer held.
QCoro::Task<std::optional<ComposerResult>> openComposeSheet(
    QPointer<MailAppState> state, QPointer<QWidget> context, MailAccount account, ComposeDraft draft,
    std::shared_ptr<std::vector<QCoro::Task<ComposeAttachment>>> pending,
    std::optional<TypedTextCopies::Copy> recovered = std::nullopt)
{
    // The arguments are guarded pointers because a reopened composer can be asked for long after
    // it was set up; with either one gone there is nothing to show.
    if (!state || !context)
        co_return std::nullopt;
    MailOperations* operations = &state->operations();
    ComposeSheetInputs inputs;
    inputs.account = std::move(account);
    if (const MailController* controller = state->controller())
        inputs.fromChoices = controller->fromChoices();
    inputs.onSend = [operations](ComposeDraft d) { return operations->sendMessage(std::move(d)); };
    inputs.onSchedule = [operations](ComposeDraft d, Timestamp at) {
        return operations->scheduleSend(std::move(d), std::move(at));
    };
    inputs.loadContacts = [operations] { return operations->loadContacts(); };
    // A sheet still open when the program ends saves its draft as it goes,
    // after the state: that save finds nothing to go through (its local copy stays).
    inputs.saveDraft = [state](ComposeDraft d, std::optional<QString> id) {
        return state ? state->operations().saveDraft(std::move(d), std::move(id)) : programEnded<QString>();
    };
    inputs.deleteDraft = [state](QString id) {
        return state ? state->operations().deleteDraft(std::move(id)) : programEnded<void>();
    };
    inputs.initialDraft = std::move(draft);
    // The attachment source is left unset when there are none, so the sheet has nothing to wait
    // for. The lambda shares ownership of the tasks, which keeps them alive as long as the sheet
    // may ask.
    if (pending && !pending->empty())
        inputs.pendingAttachments = [pending] { return awaitComposeAttachments(pending); };
    inputs.clock = &state->clock();
    inputs.typedCopies = state->typedCopies();
    // The recovered copy replaces the draft set above and brings the id of its saved draft, if it
    // had one.
    if (recovered) {
        inputs.initialDraft = recovered->draft;
        inputs.recovered = true;
        inputs.recoveredDraftId = recovered->draftId;
    }
    auto showing = showComposeSheet(context, std::move(inputs));
    const std::optional<ComposeResult> result = co_await showing;
    // No result means the sheet closed without sending or scheduling, and the caller gets nothing.
    // A sent message gives a result with an empty scheduledFor; a scheduled one carries its time
    // there.
    if (!result)
        co_return std::nullopt;
    ComposerResult composed;
    if (!result->sent)
        composed.scheduledFor = result->scheduledAt;
    co_return composed;
}

// A task that is already complete, for handlers that must return one but have nothing to wait for.
QCoro::Task<> finished()
{
    co_return;
}

// The composer an earlier run left with text Gmail may not hold opens again
// with it once the inbox is ready. Looked for at the start, before anything
// new can be typed.
QCoro::Task<> reopenTypedComposer(QPointer<MailAppState> state, QPointer<PlatformIntents> intents)
{
    if (!state)
        co_return;
    // The shared pointer keeps the store alive during the read, even if the state is destroyed
    // meanwhile. That is also why the state is checked again afterwards.
    std::shared_ptr<TypedTextCopies> copies = state->typedCopies();
    auto reading = copies->read(TypedTextCopies::composerKey());
    std::optional<TypedTextCopies::Copy> copy = co_await reading;
    if (!copy || !state || !intents)
        co_return;
    // This lambda is itself a coroutine, so its captures are read before it first waits; by the
    // time it resumes, the function object holding them may be gone.
    intents->receiveComposerToReopen([state, copy](QWidget* context) -> QCoro::Task<> {
        if (!state || !state->controller())
            co_return;
        // Asked for when the composer opens, not when the copy was read: the controller may not
        // exist before the inbox is ready.
        MailAccount account = state->controller()->activeAccount();
        ComposeDraft draft = copy->draft;
        auto opening = openComposeSheet(state, context, std::move(account), std::move(draft), nullptr, copy);
        co_await opening;
    });
}

}  // namespace

MailApp::MailApp(MailAppEnvironment environment, MethodChannelEnd* windowChannel, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Mirl Mail"));
    setObjectName(QStringLiteral("mailApp"));
    // Standard widgets (fields, check boxes, labels) take the palette's colours.
    QApplication::setPalette(buildMailTheme().palette);
    // This and the settings below are in place before the state is made, and they read from the
    // environment before it is moved into the state.
    GoogleEndpoints::setCurrent(environment.endpoints);
    AttachmentViewerEnvironment attachments;
    attachments.paths = environment.paths;
    attachments.launcher = environment.launcher;
    attachments.workers = environment.workers;
    attachments.clock = environment.clock;
    setAttachmentViewerEnvironment(std::move(attachments));
    setThemeStoreFolder(environment.paths.applicationSupport);
    // Copied out because the environment has been moved from by the time it is needed.
    const bool webViews = environment.webViews;
    std::optional<ComposeDraft> startupDraft;
    if (environment.startupMailto) {
        try {
            startupDraft = parseMailtoDraft(*environment.startupMailto);
        } catch (const FormatException&) {
            // Not a mailto link we can use: the program starts as usual.
        }
    }
    m_state = new MailAppState(std::move(environment), windowChannel, this);
    // Needs m_state, which the openers capture and which receives the event details opener.
    installScreenSeams();
    if (webViews)
        installEmailViews(windowChannel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_signInNotice = new NoticeBanner(QStringLiteral("sign-in-notice"), this);
    m_staleMailNotice = new NoticeBanner(QStringLiteral("stale-mail-notice"), this);
    m_storageNotice = new NoticeBanner(QStringLiteral("storage-banner"), this);
    // This order is the order on screen, storage notice at the top, and differs from the order of
    // creation above. All three start hidden.
    for (NoticeBanner* notice : {m_storageNotice, m_signInNotice, m_staleMailNotice}) {
        notice->hide();
        layout->addWidget(notice);
    }
    m_navigator = new Navigator(this);
    layout->addWidget(m_navigator);
    m_routeObserver = new KeyboardRouteObserver(this);
    m_routeObserver->observe(m_navigator);
    m_toasts = new ToastHost(this, m_state->clock());
    // PlatformIntents asks for the screen through this function each time, because m_screen
    // changes with the phase.
    QPointer<MailApp> app(this);
    m_intents = new PlatformIntents(*m_state, m_navigator, [app]() -> QWidget* { return app ? app->m_screen : nullptr; },
                                    this);
    m_state->setPlatformIntents(m_intents);
    // Handed over before the state starts, so the link waits in the intents until there is an
    // inbox to open it over.
    if (startupDraft)
        m_intents->receiveMailto(std::move(*startupDraft));
    fireAndForget(reopenTypedComposer(m_state, m_intents), QStringLiteral("Reopening the composer failed"));
    // The screen is brought up to date first, then the notices, which depend on the same phase.
    connect(m_state, &MailAppState::changed, this, [this] {
        rebuild();
        showNotices();
    });
    connect(m_state, &MailAppState::noticesChanged, this, &MailApp::showNotices);
    connect(m_state, &MailAppState::toastRequested, this, &MailApp::showToast);
    connect(m_state, &MailAppState::tellRequested, this, &MailApp::tell);
    connect(m_state, &MailAppState::permissionBannerRequested, this, &MailApp::showPermissionBanner);
    connect(m_state, &MailAppState::storageNoticeChanged, this, &MailApp::showStorageNotice);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &MailApp::paletteChanged);
    // Other kinds of lifecycle source, or none at all, need no window to watch and are passed
    // over.
    if (auto* window = qobject_cast<WindowLifecycleSource*>(m_state->lifecycle()))
        window->watch(this);
    // The first frame shows "Opening Mirl Mail…" before any account work has finished.
    rebuild();
    // Comes last, so that signals sent during start-up already find their slots and a screen to
    // change.
    m_state->start();
}

namespace {

// The triage screen over the inbox, for the inbox's own session; once it has
// closed the inbox takes the keys back and counts its Inbox again.
QCoro::Task<> showTriage(QPointer<InboxScreen> screen)
{
    // A vanished inbox, one without a session, or one outside a navigator ends this quietly.
    TriageSession* session = screen ? screen->triageSession() : nullptr;
    Navigator* navigator = screen ? Navigator::of(screen) : nullptr;
    if (!session || !navigator)
        co_return;
    session->markViewed();
    // A rail button pressed beside triage leaves its action for after the page.
    auto after = std::make_shared<std::function<void()>>();
    // The phone has no rail: the screen is a page of its own.
    QWidget* page = isPhoneForm()
                        ? static_cast<QWidget*>(new TriageScreen(session))
                        : new BesideRailPage(screen, new TriageScreen(session),
                                             [after](std::function<void()> action) { *after = std::move(action); });
    // Resumes when the page has closed. The inbox may have been replaced during that time, hence
    // the check below.
    auto shown = navigator->pushAndWait(page);
    co_await shown;
    if (!screen)
        co_return;
    // The inbox takes over again before the rail action runs, so an action that opens another page
    // starts from a settled inbox. Without a rail press the stored function is empty and is
    // skipped.
    screen->triageClosed();
    if (*after)
        (*after)();
}

void installTriageOpener(InboxScreen* inbox)
{
    // The opener is stored in the inbox itself and its coroutine can outlast it, so both work from
    // a guarded pointer.
    QPointer<InboxScreen> screen(inbox);
    inbox->seams().openTriage = [screen] { fireAndForget(showTriage(screen), QStringLiteral("Triage failed")); };
}

// Gives an empty list while there is no controller.
QList<CalendarAccountEntry> calendarAccounts(const InboxScreen& inbox)
{
    QList<CalendarAccountEntry> accounts;
    if (const MailController* controller = inbox.inputs().controller)
        for (const MailAccount& account : controller->accounts())
            accounts.append({account.id, account.email});
    return accounts;
}

QCoro::Task<> openCalendar(QPointer<InboxScreen> inbox, bool showCalendarList, Clock* clock)
{
    if (!inbox || !inbox->inputs().calendar)
        co_return;
    auto showing = showCalendarScreen(inbox, inbox->inputs().calendar, calendarAccounts(*inbox),
                                      inbox->inputs().loadContacts, showCalendarList, clock);
    co_await showing;
    // Focus goes back to the thread list if the inbox is still there and showing; otherwise the
    // keys are left with whatever has them now.
    if (inbox && inbox->isVisible())
        inbox->threadList()->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<> openEventEditor(QPointer<InboxScreen> inbox, std::optional<Timestamp> start)
{
    // Copied into a local so that the call does not depend on the shared seam staying unchanged.
    // An empty one means no editor is installed, and nothing opens.
    const auto show = calendarScreenSeams().showEventEditor;
    if (!inbox || !inbox->inputs().calendar || !show)
        co_return;
    std::optional<QString> accountId;
    // The active account is passed as the editor's starting account; without a controller it is
    // left open.
    if (const MailController* controller = inbox->inputs().controller)
        accountId = controller->activeAccount().id;
    auto editing = show(inbox, calendarAccounts(*inbox), inbox->inputs().calendar, inbox->inputs().loadContacts,
                        std::move(start), std::move(accountId));
    co_await editing;
    if (inbox && inbox->isVisible())
        inbox->threadList()->setFocus(Qt::OtherFocusReason);
}

// The calendar page, the new-event editor and the invitations, opened from the inbox.
void installCalendarOpeners(InboxScreen* inbox, Clock& clock)
{
    // The clock is held by reference in the openers below, so it has to live as long as they can
    // be called.
    QPointer<InboxScreen> screen(inbox);
    InboxScreenSeams& seams = inbox->seams();
    seams.openCalendar = [screen, &clock] {
        fireAndForget(openCalendar(screen, false, &clock), QStringLiteral("The calendar failed"));
    };
    seams.openCalendarList = [screen, &clock] {
        fireAndForget(openCalendar(screen, true, &clock), QStringLiteral("The calendar failed"));
    };
    seams.newEvent = [screen] {
        fireAndForget(openEventEditor(screen, std::nullopt), QStringLiteral("The event editor failed"));
    };
    seams.newEventAt = [screen](Timestamp start) {
        fireAndForget(openEventEditor(screen, start), QStringLiteral("The event editor failed"));
    };
    seams.showInvitations = [screen] {
        // Looked up at each press, so the inbox uses whatever opener is installed at that time.
        const auto show = calendarScreenSeams().showInvitations;
        if (screen && screen->inputs().calendar && show)
            fireAndForget(show(screen, screen->inputs().calendar), QStringLiteral("Invitations failed"));
    };
}

}  // namespace

// Fills tables that are shared by the whole program, so the functions can still be called after
// this window's state is gone. Those that use the state hold a guarded pointer and fall back to no
// clock, the system clock or an empty value.
void MailApp::installScreenSeams()
{
    MailScreenSeams& seams = mailScreenSeams();
    QPointer<MailAppState> state = m_state;
    seams.pickReminderTime = [state](QWidget* context) {
        return showReminderPicker(context, state ? &state->clock() : nullptr);
    };
    seams.showUnsubscribePane = [](QWidget* context, MailThreadPtr thread, bool blockOnly,
                                   std::function<QCoro::Task<>(MailUnsubscribeMethod)> perform) {
        return showUnsubscribePane(context, std::move(thread), std::move(perform), blockOnly);
    };
    seams.showCreateFilterSheet = [](QWidget* context, QString accountEmail,
                                     CreateFilterSheet::CreateFilter createFilter,
                                     std::function<void()> grantPermissions,
                                     MailThreadPtr thread) -> QCoro::Task<std::optional<QString>> {
        // Turns the sheet's result into the message for the user; a sheet closed without creating
        // a filter gives no message.
        const std::optional<CreateFilterResult> created = co_await showCreateFilterSheet(
            context, std::move(thread), std::move(accountEmail), std::move(createFilter), std::move(grantPermissions));
        co_return created ? std::optional<QString>(createdFilterMessage(*created)) : std::nullopt;
    };
    seams.showLabelPicker = [](QWidget* context, MailController* controller, MailThreadPtr thread,
                               QList<MailThreadPtr> more) {
        return showLabelPicker(context, controller, std::move(thread), std::move(more));
    };
    seams.showThemePicker = [](QWidget* context) { return showThemePicker(context); };
    seams.showComposer = [state](QWidget* context, MailAccount account, ComposeDraft draft,
                                 std::vector<QCoro::Task<ComposeAttachment>> pendingAttachments) {
        // QCoro tasks can be moved but not copied. Behind a shared pointer they can be captured by
        // the copyable function that the sheet receives.
        auto pending = std::make_shared<std::vector<QCoro::Task<ComposeAttachment>>>(std::move(pendingAttachments));
        return openComposeSheet(state, context, std::move(account), std::move(draft), std::move(pending));
    };
    // Mailto links open the composer; one that arrives before the inbox waits for it.
    QPointer<MailApp> app(this);
    setMailtoHandler([app](ComposeDraft draft) -> QCoro::Task<> {
        if (app && app->m_intents)
            app->m_intents->receiveMailto(std::move(draft));
        return finished();
    });
    seams.showCommandPalette = [](QWidget* context, QList<PaletteCommand> commands) {
        return showCommandPalette(context, std::move(commands));
    };
    seams.showLinksAndAttachments = [state](QWidget* context, MailThreadPtr thread) {
        AttachmentDownload download;
        std::optional<MailAccount> account;
        if (state) {
            MailOperations* operations = &state->operations();
            download = [operations](MailAttachment a) { return operations->downloadAttachment(std::move(a)); };
            // The account is the one the thread belongs to, which need not be the active one.
            // Without a state, controller or thread it stays empty, and the palette still opens.
            if (MailController* controller = state->controller(); controller && thread)
                account = controller->accountOf(thread);
        }
        return showLinksAndAttachments(context, std::move(download), std::move(thread), std::move(account));
    };
    CalendarScreenSeams& calendar = calendarScreenSeams();
    calendar.showEventDetails = [](QWidget* context, CalendarController* controller, CalendarEvent event) {
        return showEventDetails(context, controller, std::move(event));
    };
    calendar.showInvitations = [](QWidget* context, CalendarController* controller) {
        return showInvitations(context, controller);
    };
    calendar.showEventEditor = [state](QWidget* context, QList<CalendarAccountEntry> accounts,
                                       CalendarController* controller, CalendarLoadContacts loadContacts,
                                       std::optional<Timestamp> start, std::optional<QString> accountId) {
        return showEventEditor(context, std::move(accounts), controller, std::move(loadContacts), std::move(start),
                               std::move(accountId), state ? &state->clock() : nullptr);
    };
    // A clicked meeting notification opens the meeting's details over the window.
    QPointer<MailApp> self(this);
    // The calendar is checked again here because a tap can arrive before it exists or after
    // sign-out.
    m_state->setEventDetailsOpener([self](CalendarEvent event) -> QCoro::Task<> {
        if (!self || !self->m_state || !self->m_state->calendar())
            co_return;
        auto shown = showEventDetails(self, self->m_state->calendar(), std::move(event));
        co_await shown;
    });
    calendar.joinMeeting = [](MeetingLink link) {
        fireAndForget(joinMeeting(std::move(link)), QStringLiteral("Could not open the meeting"));
    };
    // The unnamed int and the second callback are part of the seam's signature but are not used
    // for this card.
    calendar.buildInviteCard = [state](CalendarController* controller, CalendarEvent event, int, std::function<void()> open,
                                       std::function<void()>, QWidget* parent) -> QWidget* {
        InviteCardInputs inputs;
        inputs.identifier = event.id;
        inputs.headline = invitedBy(event);
        inputs.title = event.title;
        // The wording depends on the current time, taken from the state's clock so that it agrees
        // with the rest of the program; the system clock stands in once the state is gone.
        inputs.whenLine = inviteWhen(event.start, event.end, event.allDay,
                                     state ? state->clock().now() : Clock::system().now());
        if (event.meeting)
            inputs.meetingProvider = event.meeting->provider;
        inputs.answer = controller ? controller->answerTo(event) : std::nullopt;
        inputs.series = event.recurring();
        // The answer is clicked long after the card is built, when the controller or the parent
        // may have been destroyed.
        QPointer<CalendarController> owner(controller);
        QPointer<QWidget> host(parent);
        inputs.onAnswer = [owner, event, host](RsvpStatus status) {
            // Searched for at the click, because the parent may not have been placed under a toast
            // host when the card was made.
            QPointer<ToastHost> toasts = host ? ToastHost::of(host) : nullptr;
            fireAndForget(answerInvitation(owner, event, status, toasts), QStringLiteral("Could not answer"));
        };
        inputs.onOpen = std::move(open);
        return new InviteCard(std::move(inputs), parent);
    };
    ThreadScreen::setInlineReplyFactory([state](InlineReplyInputs inputs) -> QWidget* {
        return makeInlineReplyComposer(std::move(inputs), state ? state->clock() : Clock::system());
    });
}

// Runs after the state exists and before the constructor connects its own slot to changed. The
// pool is therefore asked to warm up before rebuild() makes the inbox for the ready phase.
void MailApp::installEmailViews(MethodChannelEnd* windowChannel)
{
    EmailWebViewPool& pool = emailWebViewPool();
    // Prerendered pages are laid out here, off screen, at the reader's body width.
    m_poolHost = new EmailWebViewPoolHost(&pool, this);
    // resizeEvent repeats these two settings. A page prepared at another width would have to be
    // laid out again in the reader.
    m_poolHost->setBodyWidth(emailBodyWidth(width()));
    m_poolHost->setVisibleHeight(height());
    m_state->setThreadPrerenderer(std::make_shared<ReaderPrerenderer>(pool));
    QPointer<MethodChannelEnd> channel(windowChannel);
    // The hook is shared by all thread screens. What a body needs is copied out of the config
    // here, since richBody is called later, once for each message body.
    ThreadScreen::cardPartsHook() = [channel](ReaderCardParts& parts, const ThreadScreenConfig& config) {
        const auto download = config.services.downloadAttachment;
        EmailPrefetchCache* prefetch = config.services.emailPrefetch;
        QPointer<MailController> controller = config.services.controller;
        const MailThreadPtr thread = config.thread;
        parts.richBody = [channel, download, prefetch, controller, thread](const MailMessagePtr& message,
                                                                           QWidget* parent) -> QWidget* {
            RichEmailBody::Inputs inputs;
            inputs.html = message->htmlBody().value_or(QString());
            inputs.textColor = MailColors::readerCardText();
            inputs.plainText = message->body();
            for (const MailAttachment& a : message->attachments)
                if (a.isInline())
                    inputs.inlineAttachments.append(a);
            inputs.download = download;
            if (prefetch && controller) {
                // The thread in the config may be an older copy, so the current one is asked for
                // before the lookup, which goes by account id, thread id and message. A miss
                // leaves the images empty.
                const MailThreadPtr live = controller->live(thread);
                if (const auto found = prefetch->lookup(controller->accountOf(live).id, live->id, *message))
                    inputs.images = found->images();
            }
            RichEmailBody::Callbacks callbacks;
            // The enclosing thread screen, found when the page reports.
            auto body = std::make_shared<QPointer<QWidget>>();
            // Walks up from the body widget when the page reports something, so it finds the
            // screen the body is in at that time. It gives null while the widget is not made yet,
            // is gone, or has no thread screen above it.
            const auto screenOf = [body]() -> ThreadScreen* {
                for (QWidget* w = body->data(); w; w = w->parentWidget())
                    if (auto* screen = qobject_cast<ThreadScreen*>(w))
                        return screen;
                return nullptr;
            };
            callbacks.onKey = [screenOf](const QString& json) {
                if (ThreadScreen* screen = screenOf())
                    screen->handleEmailKey(json);
            };
            callbacks.onFocus = [screenOf] {
                if (ThreadScreen* screen = screenOf())
                    screen->setFocus(Qt::OtherFocusReason);
            };
            // The attachment list is copied into the callback here, before inputs is moved into
            // the widget below.
            callbacks.onOpenAttachment = [body, download, inline_ = inputs.inlineAttachments](const MailAttachment& a) {
                if (!*body || !download)
                    return;
                int start = 0;
                // Finds the clicked image's place in the list by id and filename together. With
                // three inline images and a click on the second, start is 1; without a match the
                // viewer begins at the first.
                for (qsizetype i = 0; i < inline_.size(); ++i)
                    if (inline_.at(i).id == a.id && inline_.at(i).filename == a.filename)
                        start = int(i);
                fireAndForget(showAttachmentViewer(body->data(), inline_, download, start),
                              QStringLiteral("Attachment viewer failed"));
            };
            // The callbacks have to exist before the widget they refer to. They share the pointer
            // cell made above, which is filled in right after this.
            auto* widget = new RichEmailBody(std::move(inputs), std::move(callbacks), &emailWebViewPool(),
                                             channel.data(), parent);
            *body = widget;
            return widget;
        };
    };
    connect(m_state, &MailAppState::changed, this, [this] {
        // The flag makes this happen once per window: later changes in the ready phase, or signing
        // in again, do not repeat it.
        if (m_state->phase() == AppPhase::ready && !m_poolWarmed) {
            m_poolWarmed = true;
            fireAndForget(emailWebViewPool().warmUp(), QStringLiteral("Warming the mail views failed"));
        }
    });
    // Mail pages are paused while the program is hidden or paused, and go on in any other
    // lifecycle state.
    if (AppLifecycleSource* lifecycle = m_state->lifecycle())
        connect(lifecycle, &AppLifecycleSource::stateChanged, this, [](AppLifecycleState state) {
            emailWebViewPool().setPaused(state == AppLifecycleState::hidden || state == AppLifecycleState::paused);
        });
}

void MailApp::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // There is no pool host when web views are off.
    if (m_poolHost) {
        m_poolHost->setBodyWidth(emailBodyWidth(width()));
        m_poolHost->setVisibleHeight(height());
    }
}

MailApp::~MailApp()
{
    // The handler is shared by the whole program, so this window takes its own out before it goes.
    setMailtoHandler({});
    // Triage checkpoints into the state's store as it ends: it ends first.
    for (InboxScreen* inbox : findChildren<InboxScreen*>())
        inbox->dropTriageSession();
    // The state goes first, while the screens it feeds still exist.
    disconnect(m_state, nullptr, this, nullptr);
    // Deleted by hand because Qt would delete children later, in the base class destructor, in an
    // order that does not put the state before the screens. A deleted child leaves its parent's
    // list, so it is not deleted twice.
    delete m_state;
}

// Makes the screen for the current phase, or keeps the present one when it still fits. With
// inPlaceOf the new screen takes that route's place; without it the whole route stack is reset.
void MailApp::rebuild(NavigatorRoute* inPlaceOf)
{
    const MailAppState& s = *m_state;
    const int phase = int(s.phase());
    QWidget* next = nullptr;
    switch (s.phase()) {
    case AppPhase::loading:
        // While loading goes on, new status texts go into the screen that is already there.
        if (auto* loading = qobject_cast<LoadingMailScreen*>(m_screen.data()); loading && m_builtPhase == phase) {
            loading->setStatus(s.status());
            return;
        }
        next = new LoadingMailScreen(s.status());
        break;
    // Built anew on every change, because the error, the sign-in problem and the retry choice are
    // fixed in the screen's constructor.
    case AppPhase::signedOut: {
        QPointer<MailAppState> state = m_state;
        std::function<void()> retry;
        // An empty function tells the screen to leave the Retry button out.
        if (s.canRetry())
            retry = [state] {
                if (state)
                    state->retry();
            };
        next = new ConnectAccountScreen(
            [state] {
                if (state)
                    fireAndForget(state->connectAccount(), QStringLiteral("Sign-in failed"));
            },
            std::move(retry), s.error(), s.signInProblem());
        break;
    }
    case AppPhase::ready:
        // A state change within the same session must not throw away the inbox and what is open
        // over it. A different controller means a different session, so the inbox is made again.
        if (m_screen && m_builtPhase == phase && m_builtController == s.controller())
            return;
    {
        auto* inbox = new InboxScreen(m_state->inboxInputs(), m_state->clock());
        inbox->seams().prefetchFonts = [](const QString& html) {
            fireAndForget(emailFonts().prefetch(html), QStringLiteral("Prefetching web fonts failed"));
        };
        inbox->installSearch();
        installInboxPlaces(inbox);
        installTriageOpener(inbox);
        // The inbox is the receiver, so the connection ends with it and replaced inboxes hear no
        // more lifecycle changes.
        if (AppLifecycleSource* lifecycle = m_state->lifecycle())
            connect(lifecycle, &AppLifecycleSource::stateChanged, inbox, &InboxScreen::didChangeAppLifecycleState);
        inbox->seams().prefetchLogos = [](const QStringList& senders) {
            fireAndForget(brandLogos().prefetch(senders), QStringLiteral("Sender logos"));
        };
        installCalendarOpeners(inbox, m_state->clock());
        next = inbox;
        break;
    }
    }
    // Phase and controller are recorded together with the screen; the next call compares against
    // them to decide whether it can be kept.
    m_builtPhase = phase;
    m_builtController = s.controller();
    m_screen = next;
    if (inPlaceOf)
        m_navigator->replace(inPlaceOf, next);
    else
        // A new phase starts a new route stack: sheets over the old screen go with it.
        m_navigator->resetTo(next);
}

void MailApp::paletteChanged()
{
    QApplication::setPalette(buildMailTheme().palette);
    // The stateless phase screens are built again in place (sheets above
    // them stay); everything else reads the palette when it paints.
    if (m_state->phase() != AppPhase::ready && m_screen) {
        // No phase has this value, so the loading screen counts as outdated and is built again
        // instead of just getting its status set.
        m_builtPhase = -1;
        // Has to be looked up before rebuild() puts the new screen into m_screen.
        NavigatorRoute* first = m_navigator->routeOf(m_screen);
        rebuild(first);
    }
    // Covers widgets at every depth but not this one, which gets its own update at the end.
    const QList<QWidget*> all = findChildren<QWidget*>();
    for (QWidget* w : all)
        w->update();
    update();
}

void MailApp::showToast(const QString& text)
{
    // After the next frame: the inbox is back on screen first.
    QPointer<ToastHost> toasts = m_toasts;
    // A zero timer runs once the events at hand are done. It belongs to this window, so it does
    // not fire after the window is gone.
    QTimer::singleShot(0, this, [toasts, text] {
        if (toasts)
            toasts->showSnackBar(mailSnackBar(text));
    });
}

PermissionBanner* MailApp::permissionBanner() const
{
    return m_permissionBanner.data();
}

NoticeBanner* MailApp::signInNotice() const
{
    // isVisibleTo answers for the notice inside this window, so it is right even while the window
    // itself has not been shown. A hidden notice is reported as null.
    return m_signInNotice->isVisibleTo(this) ? m_signInNotice : nullptr;
}

NoticeBanner* MailApp::staleMailNotice() const
{
    return m_staleMailNotice->isVisibleTo(this) ? m_staleMailNotice : nullptr;
}

// Both notices need the ready phase as well as a text, so neither covers the loading or sign-in
// screen. The text is set just when the notice will be shown; a hidden one keeps its old text.
void MailApp::showNotices()
{
    const bool ready = m_state->phase() == AppPhase::ready;
    const std::optional<QString>& signIn = m_state->signInNotice();
    if (ready && signIn) {
        QPointer<MailAppState> state = m_state;
        m_signInNotice->setNotice(*signIn, QStringLiteral("Sign in again"), [state] {
            if (state)
                fireAndForget(state->connectAccount(), QStringLiteral("Sign-in failed"));
        });
    }
    m_signInNotice->setVisible(ready && signIn);
    const std::optional<QString>& stale = m_state->staleMailNotice();
    if (ready && stale)
        m_staleMailNotice->setNotice(*stale);
    m_staleMailNotice->setVisible(ready && stale);
}

// Replaces whatever snack bars are showing, at once and for six seconds, unlike showToast, which
// waits its turn.
void MailApp::tell(const QString& text)
{
    m_toasts->clearSnackBars();
    m_toasts->showSnackBar(mailSnackBar(text, std::nullopt, std::chrono::seconds(6)));
}

void MailApp::showPermissionBanner(const QString& email, const QString& text)
{
    // One banner at a time: a request for another account takes the place of the earlier one.
    if (m_permissionBanner)
        delete m_permissionBanner.data();
    QPointer<MailAppState> state = m_state;
    m_permissionBanner = new PermissionBanner(email, text, [state](QString email) {
        if (state)
            fireAndForget(state->operations().grantPermissions(std::move(email)),
                          QStringLiteral("Permission grant failed"));
    });
    // Goes in at the top, above the three notices. The cast relies on the constructor having given
    // this window a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_permissionBanner);
}

NoticeBanner* MailApp::storageBanner() const
{
    return m_storageNotice->isVisibleTo(this) ? m_storageNotice : nullptr;
}

// An empty text is the signal that the storage problem is over and hides the notice.
void MailApp::showStorageNotice(const QString& text)
{
    if (!text.isEmpty())
        m_storageNotice->setNotice(text);
    m_storageNotice->setVisible(!text.isEmpty());
}

// The theme is set before the window exists, so the first screen is already painted in the chosen
// colours and no palette change has to be handled. The environment is taken by value so that it
// survives the wait for the load, and is moved on after that.
QCoro::Task<MailApp*> startMailApp(MailAppEnvironment environment, MethodChannelEnd* windowChannel, QWidget* parent)
{
    ThemeStore themes(environment.paths.applicationSupport);
    auto load = themes.load();
    std::optional<QString> id = co_await load;
    mailPalette().setValue(mailPaletteById(id));
    co_return new MailApp(std::move(environment), windowChannel, parent);
}
