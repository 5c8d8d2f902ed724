/*
 * Holds the application's state behind the root component: it builds the services, restores the
 * saved accounts and keeps the mailbox, local caches, timers and window channel in step. start()
 * wires the services and launches restoreAccounts(), which shows the cached mailbox when there is
 * one and otherwise loads from Gmail. installController() and didBecomeReady() then attach
 * calendar, change watcher, push and deliveries to the mailbox. Later work runs in coroutines that
 * read the sessions, load an account and hand it to m_controller. State and controller can go or
 * be replaced while a coroutine waits, so they are held in QPointers and tested again afterwards.
 */
#include "shell/mail_app_state.h"

#include "mail/typed_text_copies.h"

#include "inbox/inbox_zero.h"

#include "calendar/calendar_controller.h"
#include "calendar/meeting_reminders.h"
#include "calendar/weather.h"
#include "content/brand_logos.h"
#include "content/contact_photos.h"
#include "content/email_fonts.h"
#include "content/links.h"
#include "content/sender_photo_cache.h"
#include "content/unsubscribe_service.h"
#include "controller/mail_controller.h"
#include "google/cloud_push_client.h"
#include "google/drive_app_data_records.h"
#include "google/calendar_service.h"
#include "google/gmail_push_watcher.h"
#include "google/gmail_quota_budget.h"
#include "google/gmail_rate_limited_client.h"
#include "google/gmail_service.h"
#include "google/google_oauth_service.h"
#include "google/read_receipts.h"
#include "mail/email_prefetch_cache.h"
#include "mail/mail_change_watcher.h"
#include "mail/mail_sync_engine.h"
#include "platform/async.h"
#include "google/loopback_oauth_flow.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/form_factor.h"
#include "platform/network_image_cache.h"
#include "platform/secure_store.h"
#include "platform/workers.h"
#include "shell/due_delivery.h"
#include "shell/ios_platform_service.h"
#include "shell/platform_intents.h"
#include "shell/mail_operations.h"
#include "shell/thread_fill_window.h"
#include "shell/mail_sender_images.h"
#include "shell/reminder_scheduler.h"
#include "shell/send_later_scheduler.h"
#include "shell/shared_deliveries.h"
#include "shell/thread_prerenderer.h"
#include "shell/wake_up_delay.h"
#include "storage/app_data_directory.h"
#include "storage/calendar_visibility.h"
#include "storage/inbox_mode_store.h"
#include "storage/crash_safe_file.h"
#include "storage/mail_local_store.h"
#include "storage/notification_settings.h"
#include "storage/phone_reader_actions.h"
#include "storage/recent_search_store.h"
#include "storage/thread_store.h"
#include "storage/triage_store.h"

#include <algorithm>
#include <vector>

namespace {

// Gmail's own label id for the inbox. It is the folder loaded for an account that is not in the
// controller yet, and reportUnread() counts unread mail only in accounts that show it.
const QString kInbox = QStringLiteral("INBOX");

// The empty answers here and below serve callbacks that outlive the state: such a callback must
// still return a task of the right type, so it returns one that is already finished.
QCoro::Task<QStringList> noSessionEmails()
{
    co_return QStringList();
}

// Also used when a platform callback has done its work at once: the callback's type asks for a
// task, though there is nothing left to await.
QCoro::Task<> nothingToWaitFor()
{
    co_return;
}

QCoro::Task<QList<GoogleAuthSession>> noSessions()
{
    co_return QList<GoogleAuthSession>();
}

// The change watcher's answer for a history id once the state is gone; nullopt stands for no id
// read, not for an unchanged mailbox.
QCoro::Task<std::optional<QString>> noHistoryId()
{
    co_return std::nullopt;
}

// An exception_ptr gives up its type only by being thrown again, hence the rethrow. The pointer
// must not be null, as rethrowing a null one is undefined. The answer decides whether the user is
// offered a retry: a lost connection may come back, a refusal from Google would just repeat.
bool isNetworkFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpTransportException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The comparison is exact, letter case included. Callers read nullopt as "not signed in any more"
// and then drop the account, skip it or ask for a new sign-in. The session comes back as a copy,
// so it can be carried across a wait.
std::optional<GoogleAuthSession> sessionFor(const QList<GoogleAuthSession>& sessions, const QString& email)
{
    for (const GoogleAuthSession& s : sessions) {
        if (s.email == email)
            return s;
    }
    return std::nullopt;
}

// The pointer leads into the controller's own list and holds only until that list changes. Callers
// take what they need before a co_await and look the account up again after it.
const MailAccount* accountMatching(const MailController& controller, const QString& email)
{
    for (const MailAccount& a : controller.accounts()) {
        if (a.email == email)
            return &a;
    }
    return nullptr;
}

// The fixed part tells the user what stops working; the store's own message follows it and names
// the cause.
QString signInUnreadableText(const SecureStoreException& failure)
{
    return QStringLiteral("Your saved Google sign-in could not be read, so mail does not sync and queued mail "
                          "waits. ")
           + failure.message();
}

// "9:02 AM" today, "Yesterday 9:02 AM" or "Mon 9:02 AM" before.
QString sinceText(const Timestamp& time, const Timestamp& now)
{
    // What counts is the calendar day in local time, not the hours passed: mail last current at
    // 23:50 and looked at 00:10 gets the longer label, though only twenty minutes lie between.
    if (time.toLocal().date() == now.toLocal().date())
        return inboxTimeLabel(time, now);
    return messageTimeLabel(time, now);
}

// The fill window's answer when the state is gone; an empty pointer means that nothing was filled.
QCoro::Task<MailThreadPtr> noThread() { co_return MailThreadPtr(); }

// Holds a background reload open on the controller for as long as it runs.
class BackgroundLoadScope
{
public:
    // An empty account id makes the scope do nothing. The sync methods pass one when the session's
    // account is not in the controller, so there is no list to mark as loading.
    BackgroundLoadScope(MailController* controller, QString accountId)
        : m_controller(controller), m_accountId(std::move(accountId))
    {
        if (m_controller && !m_accountId.isEmpty())
            m_controller->beginBackgroundLoad(m_accountId);
    }
    // Being a local of a coroutine, the scope lives in its frame across the waits, so the load is
    // ended on success, on an early co_return and on an exception alike. Without that an account
    // could stay marked as loading.
    ~BackgroundLoadScope()
    {
        if (m_controller && !m_accountId.isEmpty())
            m_controller->endBackgroundLoad(m_accountId);
    }
    // A copy would call endBackgroundLoad() a second time for one begin.
    BackgroundLoadScope(const BackgroundLoadScope&) = delete;
    BackgroundLoadScope& operator=(const BackgroundLoadScope&) = delete;

private:
    // The controller may be deleted during the load the scope covers; the QPointer is then null
    // and the destructor leaves it alone.
    QPointer<MailController> m_controller;
    QString m_accountId;
};

// This and the next helpers build the default only when the host gave none, so a test that brings
// its own store never creates the keychain one. The result is shared ownership, so the host may
// keep its pointer too.
std::shared_ptr<SecureStore> secureStoreOf(const MailAppEnvironment& environment)
{
    if (environment.secureStore)
        return environment.secureStore;
    return std::make_shared<KeychainSecureStore>();
}

std::shared_ptr<Launcher> launcherOf(const MailAppEnvironment& environment)
{
    if (environment.launcher)
        return environment.launcher;
    return std::make_shared<DesktopLauncher>();
}

std::shared_ptr<HttpTransport> httpOf(const MailAppEnvironment& environment)
{
    if (environment.http)
        return environment.http;
    return std::make_shared<NetworkHttpTransport>();
}

std::shared_ptr<AppLifecycleSource> lifecycleOf(const MailAppEnvironment& environment)
{
    if (environment.lifecycle)
        return environment.lifecycle;
    return std::make_shared<WindowLifecycleSource>();
}

// Unlike the helpers above this hands out a plain reference and takes no ownership: a FileOps
// given by the host must stay alive while the stores built on it are in use.
FileOps& fileOpsOf(const MailAppEnvironment& environment)
{
    return environment.fileOps ? *environment.fileOps : FileOps::system();
}

}  // namespace

// The later initializers read m_environment, since the parameter has been moved from by then;
// m_environment must therefore be declared ahead of them in the class, as members are initialized
// in declaration order. Only local stores and helpers are made here. The network services wait for
// start(), which leaves room for the setters to be called in between.
MailAppState::MailAppState(MailAppEnvironment environment, MethodChannelEnd* windowChannel, QObject* parent)
    : QObject(parent),
      m_environment(std::move(environment)),
      m_windowChannel(windowChannel),
      m_clock(m_environment.clock ? *m_environment.clock : Clock::system()),
      m_workers(m_environment.workers ? *m_environment.workers : Workers::shared()),
      m_http(httpOf(m_environment)),
      m_secureStore(secureStoreOf(m_environment)),
      m_launcher(launcherOf(m_environment)),
      m_lifecycle(lifecycleOf(m_environment)),
      m_status(QStringLiteral("Opening Mirl Mail…"))
{
    const QString support = m_environment.paths.applicationSupport;
    // The stores take the same clock, file operations and workers as the rest, so that a test
    // which replaces these in the environment controls disk work and time everywhere at once.
    m_localStore = std::make_unique<MailLocalStore>(support, m_clock, fileOpsOf(m_environment), m_workers);
    m_typedCopies = std::make_shared<TypedTextCopies>(support, m_workers, fileOpsOf(m_environment));
    m_recentSearches = std::make_unique<RecentSearchStore>(support);
    m_triageStore = std::make_unique<TriageStore>(support, m_workers);
    m_inboxModeStore = std::make_unique<InboxModeStore>(support);
    m_shareTarget = m_environment.shareTarget ? m_environment.shareTarget : std::make_shared<DesktopShareTarget>();
    m_operations = std::make_unique<MailOperations>(*this);
    {
        // The fill window may still ask for a thread while the state is going away, so it reaches
        // the state through a QPointer and gets an empty thread once that is null.
        QPointer<MailAppState> self(this);
        m_fillWindow = std::make_unique<ThreadFillWindow>([self](MailThreadPtr thread) {
            return self ? self->fillInBackground(std::move(thread)) : noThread();
        });
    }
    m_operations->addContactPhotos = [](const QList<MailContact>& contacts) { addContactPhotos(contacts); };
}

// The two pointers are two sides of one job, and start() passes the same object for both:
// deliverDue() and armWakeUp() work through the DueDelivery side. Installing arms no timer; the
// first delivery run does that.
void MailAppState::installScheduledSends(std::shared_ptr<DueDelivery> delivery,
                                         std::shared_ptr<SendLaterScheduler> scheduler)
{
    m_scheduledSends = std::move(delivery);
    m_sendLater = std::move(scheduler);
}

void MailAppState::installReminders(std::shared_ptr<DueDelivery> delivery, std::shared_ptr<ReminderScheduler> scheduler)
{
    m_reminders = std::move(delivery);
    m_reminderScheduler = std::move(scheduler);
}

void MailAppState::setThreadPrerenderer(std::shared_ptr<ThreadPrerenderer> prerenderer)
{
    m_prerenderer = std::move(prerenderer);
}

// The pointer is borrowed. start() copies it into the platform callbacks, so this must be called
// before start(): set later, those callbacks would go on dropping mailto links and taps.
void MailAppState::setPlatformIntents(PlatformIntents* intents)
{
    m_platformIntents = intents;
}

// The host may have called dispose() already; its flag turns this second call into nothing.
MailAppState::~MailAppState()
{
    dispose();
}

// Builds the services in the order of their dependence: sign-in first, then Gmail on top of it,
// then the sync engine on top of Gmail and the local store. Restoring the accounts comes last,
// because it uses nearly everything made before. It is meant to run once, since later services
// keep references to the earlier ones.
void MailAppState::start()
{
    const QString support = m_environment.paths.applicationSupport;

    m_notificationSettings = std::make_unique<NotificationSettings>(support);
    // Connected before the load starts, so that a change signalled while the file is read is not
    // lost.
    connect(m_notificationSettings.get(), &NotificationSettings::changed, this,
            &MailAppState::notificationSettingsChanged);
    fireAndForget(m_notificationSettings->load(), QStringLiteral("Could not load notification settings"));

    fireAndForget(forgetTriageAi(*m_secureStore, support), QStringLiteral("Could not forget triage assistant"));

    // One budget serves the Gmail client, the Drive records and, in startCalendar(), the calendar.
    // Each has its own rate-limited client, but what they spend is counted together.
    GmailQuotaBudget& quotaBudget =
        m_environment.quotaBudget ? *m_environment.quotaBudget : gmailQuotaBudget();
    m_auth = std::make_unique<GoogleOAuthService>(*m_secureStore, *m_http, *m_launcher, m_clock,
                                                  m_environment.endpoints, BuildSettings::current());
    m_gmail = std::make_unique<GmailService>(*m_auth, std::make_unique<GmailRateLimitedClient>(m_http, m_clock, quotaBudget));
    m_gmail->setReadClock(m_clock);
    // The raw-thread cache lives in this run's data folder, not the default one.
    m_gmail->setThreadStore(std::make_shared<ThreadStore>(support, m_clock, m_workers));
    m_gmail->setWriteClock(m_clock);
    // Phone rows show invitation cards, which need the thread in full.
    m_gmail->setInvitationsInFull(isPhoneForm());
    m_sync = std::make_unique<MailSyncEngine>(*m_gmail, *m_localStore, m_clock);
    connect(m_sync.get(), &MailSyncEngine::changeRefused, this, &MailAppState::outboxRefused);
    connect(m_sync.get(), &MailSyncEngine::notice, this, &MailAppState::toastRequested);
    // The engine signals changes of many kinds, so the text is compared with the last one and
    // passed on only when it differs. An empty text means that saving works again and the strip
    // can go.
    connect(m_sync.get(), &MailSyncEngine::changed, this, [this] {
        const QString notice = m_sync ? m_sync->saveProblem().value_or(QString()) : QString();
        if (notice == m_storageNotice)
            return;
        m_storageNotice = notice;
        emit storageNoticeChanged(notice);
    });
    m_records = std::make_unique<DriveAppDataRecords>(*m_auth, std::make_unique<GmailRateLimitedClient>(m_http, m_clock, quotaBudget));
    {
        // The handler stays with the records object and may run late, from a request still under
        // way, so it holds the state by QPointer rather than by this.
        QPointer<MailAppState> self(this);
        m_records->setStorageFullHandler([self](QString accountId) {
            if (self)
                emit self->toastRequested(
                    QStringLiteral("Google Drive is full for %1: Send Later and reminders can't be saved to Drive "
                                   "for your other devices until you free up space. They still work on this device.")
                        .arg(accountId));
        });
    }

    // With the switch off, both deliveries stay null; deliverDue() and armWakeUp() then return at
    // once and no timer is armed.
    if (m_environment.sharedDeliveries) {
        QPointer<MailAppState> self(this);
        // The emails are given as a question, not as a list: accounts come and go while the
        // deliveries live, and the answer is read from the stored sessions when it is asked for.
        SharedDeliveryServices services{*m_gmail, *m_records, m_clock, [self] {
                                            return self ? self->sessionEmails() : noSessionEmails();
                                        }};
        auto reminders = std::make_shared<ReminderDelivery>(services, *m_secureStore);
        installReminders(reminders, reminders);
        auto sends = std::make_shared<ScheduledSendDelivery>(services, support, *m_secureStore,
                                                             fileOpsOf(m_environment));
        installScheduledSends(sends, sends);
    }

    // The result may be null. The raw pointer passed to Gmail is then null too, and
    // installController() gives the mailbox no receipt ids.
    m_readReceipts = ReadReceipts::fromEnvironment(*m_records, BuildSettings::current(), m_http,
                                                   m_environment.paths, m_clock);
    m_gmail->readReceipts = m_readReceipts.get();
    if (m_readReceipts) {
        QPointer<ReadReceipts> receipts = m_readReceipts.get();
        QPointer<MailAppState> self(this);
        // The lambda captures nothing and takes its pointers as parameters on purpose. Captures
        // live in the closure, which is gone once this block ends, while parameters are copied
        // into the coroutine's frame and last until it finishes.
        auto loadReceipts = [](QPointer<MailAppState> self, QPointer<ReadReceipts> receipts) -> QCoro::Task<> {
            auto emails = self->sessionEmails();
            QStringList list = co_await emails;
            // Both were alive at the start, but either may have gone while the sessions were read.
            if (!self || !receipts)
                co_return;
            auto load = receipts->load(list);
            co_await load;
        };
        fireAndForget(loadReceipts(self, receipts), QStringLiteral("Could not load read receipts"));
    }

    m_unsubscribeService = std::make_unique<UnsubscribeService>(m_http);

    m_emailPrefetch = std::make_unique<EmailPrefetchCache>(*m_http, m_clock);
    // An existing BrandLogos object is kept. The resolver comes from the environment's endpoints,
    // so a host that points the endpoints elsewhere moves these lookups as well.
    if (!m_brandLogos) {
        BrandLogosEnvironment logos;
        logos.applicationSupport = support;
        logos.http = m_http;
        logos.clock = &m_clock;
        logos.workers = &m_workers;
        logos.resolver = m_environment.endpoints.dnsOverHttps;
        m_brandLogos = std::make_unique<BrandLogos>(std::move(logos));
        setBrandLogos(m_brandLogos.get());
    }
    // The image cache is shared by the whole process. If one is installed already it stays in use
    // and m_networkImages remains null, which is how dispose() knows that there is nothing of ours
    // to take out.
    if (!networkImages()) {
        m_networkImages = std::make_unique<NetworkImageCache>(*m_http, nullptr, &m_workers, &m_clock);
        setNetworkImages(m_networkImages.get());
    }
    // The object is made in any case but installed only if no other is. didBecomeReady() starts
    // the installed one, which need not be this one.
    m_emailFonts = std::make_unique<EmailFonts>(m_environment.paths.applicationSupport, m_http, &m_clock, &m_workers);
    if (!installedEmailFonts())
        setEmailFonts(m_emailFonts.get());
    m_photoCache = std::make_unique<SenderPhotoCache>(m_http, m_clock, m_workers);
    m_senderImages = std::make_unique<MailSenderImages>(*m_photoCache, contactPhotos());
    setSenderImages(m_senderImages.get());

    {
        // The callbacks hold both objects by QPointer, since the host may call at any moment, also
        // during shutdown. Links and taps go to m_platformIntents, which keeps them until the
        // inbox is there; pushes and tokens are handled by the state itself.
        QPointer<MailAppState> self(this);
        QPointer<PlatformIntents> intents = m_platformIntents;
        IosPlatformService::Callbacks callbacks;
        callbacks.mailto = [intents](ComposeDraft draft) {
            if (intents)
                intents->receiveMailto(std::move(draft));
            return nothingToWaitFor();
        };
        callbacks.notificationTap = [intents](RemoteMailNotification notification) {
            if (intents)
                intents->receiveNotificationTap(std::move(notification));
            return nothingToWaitFor();
        };
        callbacks.meetingTap = [intents](MeetingNotificationTap tap) {
            if (intents)
                intents->receiveMeetingTap(std::move(tap));
            return nothingToWaitFor();
        };
        // The task is passed back, not dropped, so whoever awaits it learns when the reload caused
        // by the notification has ended.
        callbacks.remoteNotification = [self] {
            return self ? self->receiveRemoteNotification() : nothingToWaitFor();
        };
        callbacks.pushToken = [self](IosPushRegistration registration) {
            return self ? self->registerPushToken(std::move(registration)) : nothingToWaitFor();
        };
        m_iosPlatform = std::make_unique<IosPlatformService>(m_environment.platformChannel, std::move(callbacks));
    }

    // Without a configured push service the client is null and no watcher is made. The push
    // methods then return at once, and new mail is found by the change watcher alone.
    m_cloudPush = CloudPushClient::fromEnvironment(*m_auth, BuildSettings::current(), m_http);
    if (m_cloudPush)
        m_pushWatcher = std::make_unique<GmailPushWatcher>(*m_gmail, *m_auth, *m_cloudPush, m_environment.paths,
                                                           m_clock);

    // Connected only now because the handler uses m_sync without a test when the application
    // resumes.
    connect(m_lifecycle.get(), &AppLifecycleSource::stateChanged, this, &MailAppState::didChangeAppLifecycleState);

    setLinkLauncher(m_launcher);

    // Read ahead of the accounts. A link or tap that started the application arrives before there
    // is an inbox and waits in m_platformIntents until didBecomeReady() asks for the drain.
    fireAndForget(m_iosPlatform->initialize(), QStringLiteral("Could not read the launch request"));

    fireAndForget(restoreAccounts(), QStringLiteral("Could not restore accounts"));
}

// Takes the parts down in an order that matters: timers first, so that none starts new work; then
// the calendar's signal and the reminders built on the calendar, before the calendar itself; then
// the last cache write, while controller and engine still exist; then the controller, and the
// engine it works with after it.
void MailAppState::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is torn down, so that methods reached from the steps below see it:
    // notices are no longer changed and armWakeUp() arms no new timer.
    m_disposed = true;
    m_calendarTimer.reset();
    m_pushRenewTimer.reset();
    m_staleMailTimer.reset();
    if (m_changeWatcher)
        m_changeWatcher->dispose();
    if (m_calendar)
        m_calendar->disconnect(this);
    if (m_meetingReminders)
        m_meetingReminders->dispose();
    if (m_calendar)
        m_calendar->dispose();
    if (m_weather)
        m_weather->dispose();
    if (m_notificationSettings) {
        m_notificationSettings->disconnect(this);
        m_notificationSettings->dispose();
    }
    if (m_phoneReaderActions)
        m_phoneReaderActions->dispose();
    m_reminderTimer.reset();
    m_scheduledSendTimer.reset();
    // Changes wait up to 1.2 seconds for their write, see scheduleAccountCache(). This starts the
    // write now and must come before the controller is deleted, as the accounts are read from it.
    flushAccountCache();
    if (m_emailPrefetch)
        m_emailPrefetch->dispose();
    // The global pointers are cleared only while they still point to our objects. If someone has
    // installed another object since, clearing would take that one away.
    if (m_networkImages && networkImages() == m_networkImages.get())
        setNetworkImages(nullptr);
    if (m_emailFonts && installedEmailFonts() == m_emailFonts.get())
        setEmailFonts(nullptr);
    if (m_senderImages && &senderImages() == m_senderImages.get())
        setSenderImages(nullptr);
    if (m_lifecycle)
        m_lifecycle->disconnect(this);
    // The controller is a child of this object, and Qt deletes children only after the members are
    // gone, m_sync among them. The controller refers to the engine, so it is deleted by hand, and
    // at once rather than with deleteLater().
    if (m_controller) {
        m_controller->disconnect(this);
        delete m_controller.data();
    }
    if (m_sync) {
        m_sync->disconnect(this);
        m_sync->dispose();
    }
    // Only startCalendar() sets the handler, so the flag keeps a handler set by someone else in
    // place. Our handler is replaced by an empty one because the channel belongs to the host and
    // may go on delivering calls.
    if (m_windowChannel && m_calendarStarted)
        m_windowChannel->setMethodCallHandler({});
}

// Collects what the inbox screen needs as plain pointers and callbacks. It is a snapshot: the
// controller is the one of this moment, so after installController() has put in another, the
// screen needs new inputs. The plain pointers are borrowed from this state, which must outlive the
// screen.
InboxScreenInputs MailAppState::inboxInputs()
{
    QPointer<MailAppState> self(this);
    InboxScreenInputs in;
    in.controller = m_controller;
    in.calendar = m_calendar.get();
    in.gmail = m_gmail.get();
    in.triageStore = m_triageStore.get();
    in.emailPrefetch = m_emailPrefetch.get();
    // The captured pointer is read only before the wait. The closure may be gone by the time the
    // task resumes, so nothing after the co_await may touch a capture.
    in.addAccount = [self]() -> QCoro::Task<> {
        if (self) {
            auto run = self->connectAccount();
            co_await run;
        }
    };
    in.refreshActiveAccount = [self]() { return self->refreshActiveAccount(); };
    in.selectFolder = [self](MailFolder folder) { return self->selectFolder(std::move(folder)); };
    in.prepareInbox = [self](MailAccount account) { return self->prepareInbox(std::move(account)); };
    // Captured as a plain pointer: the operations object is made in the constructor and lives as
    // long as the state that owns it.
    MailOperations* ops = m_operations.get();
    in.sendMessage = [ops](ComposeDraft draft) { return ops->sendMessage(std::move(draft)); };
    in.scheduleSend = [ops](ComposeDraft draft, Timestamp time) {
        return ops->scheduleSend(std::move(draft), std::move(time));
    };
    in.loadContacts = [ops]() { return ops->loadContacts(); };
    in.sendReply = [ops](MailThreadPtr thread, QString body, std::optional<QString> receiptId) {
        return ops->sendReply(std::move(thread), std::move(body), std::move(receiptId));
    };
    in.scheduleReminder = [ops](MailThreadPtr thread, Timestamp time) {
        return ops->scheduleReminder(std::move(thread), std::move(time));
    };
    in.cancelReminder = [ops](MailThreadPtr thread) { return ops->cancelReminder(std::move(thread)); };
    in.shareAttachment = [ops](MailAttachment attachment) { return ops->shareAttachment(std::move(attachment)); };
    in.downloadAttachment = [ops](MailAttachment attachment) {
        return ops->downloadAttachment(std::move(attachment));
    };
    in.performUnsubscribe = [ops](MailThreadPtr thread, MailUnsubscribeMethod method) {
        return ops->performUnsubscribe(std::move(thread), method);
    };
    // Prefetching and prerendering are hints. They return nothing to wait for, and a failure does
    // not reach the screen, as the thread can still be loaded when it is opened.
    in.prefetchThread = [self](MailThreadPtr thread) {
        if (self)
            fireAndForget(self->operations().prefetchThread(std::move(thread)), QStringLiteral("Prefetch failed"));
    };
    in.outgoing = m_sync.get();
    in.saveDraft = [ops](ComposeDraft draft, std::optional<QString> draftId) {
        return ops->saveDraft(std::move(draft), std::move(draftId));
    };
    in.deleteDraft = [ops](QString draftId) { return ops->deleteDraft(std::move(draftId)); };
    in.typedCopies = m_typedCopies;
    in.findDraft = [ops](QString threadId, QString messageId) {
        return ops->findDraft(std::move(threadId), std::move(messageId));
    };
    in.prerenderThread = [self](MailThreadPtr thread) {
        if (self)
            fireAndForget(self->operations().prerenderThread(std::move(thread)), QStringLiteral("Prerender failed"));
    };
    in.loadMore = [self]() { return self->loadMore(); };
    GmailService* gmail = m_gmail.get();
    in.searchThreads = [gmail](QString accountId, QString query, std::optional<QString> pageToken) {
        return gmail->searchThreads(std::move(accountId), std::move(query), std::move(pageToken));
    };
    in.storedThreads = [gmail](QString accountId) { return gmail->storedThreads(std::move(accountId)); };
    // Gmail needs the account beside the thread, and only the controller knows which account a
    // thread belongs to. Without a controller the id is empty.
    in.loadFullThread = [self, gmail](MailThreadPtr thread) {
        const QString accountId = self && self->m_controller ? self->m_controller->accountOf(thread).id : QString();
        return gmail->loadFullThread(accountId, std::move(thread));
    };
    in.createFilter = [ops](MailThreadPtr thread, MailFilter filter, bool applyToExisting) {
        return ops->createFilter(std::move(thread), std::move(filter), applyToExisting);
    };
    in.grantPermissions = [ops](QString email) { return ops->grantPermissions(std::move(email)); };
    in.recentSearches = m_recentSearches.get();
    in.signIn = in.addAccount;
    in.removeAccount = [self](MailAccount account) { return self->removeAccount(std::move(account)); };
    in.syncActiveAccount = [self]() {
        if (self)
            fireAndForget(self->syncActiveAccountInBackground(), QStringLiteral("Background reload failed"));
    };
    in.notificationSettings = m_notificationSettings.get();
    in.phoneReaderActions = m_phoneReaderActions.get();
    in.readReceipts = m_readReceipts.get();
    return in;
}

// Emits even when the phase stays the same, so it also publishes m_status, m_error and m_canRetry.
// Callers set those first and the phase last; the other way round the screen would be built from
// old texts.
void MailAppState::setPhase(AppPhase phase)
{
    m_phase = phase;
    emit changed();
}

// Reads the sessions afresh on each call and lets a failure through. Unlike readSessions() it does
// not touch the sign-in notice.
QCoro::Task<QStringList> MailAppState::sessionEmails()
{
    auto load = m_auth->loadSessions();
    const QList<GoogleAuthSession> sessions = co_await load;
    QStringList emails;
    for (const GoogleAuthSession& s : sessions)
        emails.append(s.email);
    co_return emails;
}

// The one way from Gmail to an account that can be shown: it loads the folder, then lets the
// engine reconcile it with the local changes that are still queued. The account counts as synced
// only after both steps. Failures go to the caller, which decides between a toast, an error text
// and silence.
QCoro::Task<MailAccount> MailAppState::loadReconciled(GoogleAuthSession session, QString folderId, bool headersOnly,
                                                     QuotaPriority priority)
{
    QPointer<MailAppState> self(this);
    auto load = m_gmail->loadAccount(std::move(session), std::move(folderId), headersOnly, priority);
    MailAccount account = co_await load;
    // The engine is a member of the state, so without the state the account cannot be reconciled.
    // The return type has no empty value, hence an exception.
    if (!self)
        throw AppException(QStringLiteral("The application closed."));
    // Copied now, because the account is moved into the next call.
    const QString email = account.email;
    auto reconcile = m_sync->reconcileRemoteAccount(std::move(account));
    MailAccount reconciled = co_await reconcile;
    if (self)
        noteSyncSuccess(email);
    co_return reconciled;
}

// A run of failures gives one toast: the email stays in m_failingSyncs until a reload succeeds, so
// five failures in a row are told once. The time of the trouble is noted on each of them.
void MailAppState::noteSyncFailure(const QString& email, std::exception_ptr error)
{
    noteSyncTrouble(email);
    if (m_failingSyncs.contains(email))
        return;
    m_failingSyncs.insert(email);
    // Outside the inbox the failure is recorded without a toast; the loading and connect screens
    // show errors through m_error instead.
    if (m_phase == AppPhase::ready && m_controller)
        emit toastRequested(QStringLiteral("Gmail sync failed: ") + describeGoogleError(error));
}

// Only a completed reload ends a run of failures. noteMailCurrent() alone does not, as it is also
// reached when Gmail merely reports that nothing changed.
void MailAppState::noteSyncSuccess(const QString& email)
{
    m_failingSyncs.remove(email);
    noteMailCurrent(email);
}

// Records that the shown mail matches Gmail at this moment and forgets since when there was
// trouble, so the stale-mail notice goes if no other account needs it.
void MailAppState::noteMailCurrent(const QString& email)
{
    m_mailCurrentAt.insert(email, m_clock.now());
    m_syncTroubleSince.remove(email);
    reviewStaleMail();
    // Google answers again: a calendar that failed meanwhile loads now, not at its next timer.
    if (m_calendar && m_calendar->anyMonthFailed() && !m_calendar->loading())
        fireAndForget(m_calendar->refresh(), QStringLiteral("Calendar refresh failed"));
}

// Keeps the time of the first failure. Were it renewed on each one, an account that is retried
// often would hardly ever grow old enough for the notice.
void MailAppState::noteSyncTrouble(const QString& email)
{
    if (!m_syncTroubleSince.contains(email))
        m_syncTroubleSince.insert(email, m_clock.now());
    reviewStaleMail();
}

// Works out the stale-mail notice from scratch: it looks at the accounts in trouble, names the
// oldest time among those already stale, and sets one timer for the next account that will become
// stale. Called after each success or failure, and by its own timer, so notices also appear while
// nothing else happens.
void MailAppState::reviewStaleMail()
{
    m_staleMailTimer.reset();
    if (m_disposed)
        return;
    const Timestamp now = m_clock.now();
    const qint64 after = std::chrono::microseconds(staleMailAfter).count();
    std::optional<Timestamp> since;  // the oldest mail shown that is stale
    std::optional<Timestamp> due;    // when the next account's mail turns stale
    if (m_controller) {
        for (const MailAccount& account : m_controller->accounts()) {
            const auto trouble = m_syncTroubleSince.constFind(account.email);
            if (trouble == m_syncTroubleSince.constEnd())
                continue;
            // Gmail's last word on it; without one in this run, when the failing began.
            const Timestamp current = m_mailCurrentAt.value(account.email, *trouble);
            // Mail is stale once it is old enough and syncing also fails. With a limit of 10
            // minutes, as an example, mail current at 9:00 and failing from 9:04 turns stale at
            // 9:10; if the failing starts at 9:30, it is stale from 9:30 at once.
            const Timestamp stale = std::max(*trouble, current.addMicros(after));
            if (stale > now) {
                if (!due || stale < *due)
                    due = stale;
                continue;
            }
            // With several stale accounts the notice gives the oldest time, which then holds for
            // the others too.
            if (!since || current < *since)
                since = current;
        }
    }
    std::optional<QString> notice;
    if (since)
        notice = QStringLiteral("Mail has not synced since ") + sinceText(*since, now)
                 + QStringLiteral(": what is shown may not be current.");
    if (due) {
        QPointer<MailAppState> self(this);
        // The clock counts microseconds, the timer milliseconds. The division rounds down, so one
        // is added: 1500 microseconds become 2 ms. With 1 ms the timer would run before the mail
        // is stale and would have to be set again.
        const auto wait = std::chrono::milliseconds((due->microsSinceEpoch() - now.microsSinceEpoch()) / 1000 + 1);
        m_staleMailTimer = m_clock.startTimer(wait, [self] {
            if (self)
                self->reviewStaleMail();
        });
    }
    // This method runs after each sync, mostly with the same outcome; the banner is told only when
    // the text differs.
    if (notice == m_staleMailNotice)
        return;
    m_staleMailNotice = std::move(notice);
    emit noticesChanged();
}

// nullopt takes the notice away. An unchanged text sends no signal, so the regular session reads
// do not make the banner rebuild.
void MailAppState::setSignInNotice(std::optional<QString> text)
{
    if (m_disposed || text == m_signInNotice)
        return;
    m_signInNotice = std::move(text);
    emit noticesChanged();
}

// Reads the sessions for the background work and keeps the sign-in notice up to date on the way: a
// good read clears it, an unreadable secure store sets it. Another kind of exception leaves
// directly and does not touch the notice. The caller still gets the failure, so it cannot take an
// unreadable store for one without accounts.
QCoro::Task<QList<GoogleAuthSession>> MailAppState::readSessions()
{
    QPointer<MailAppState> self(this);
    std::optional<QString> unreadable;
    std::exception_ptr failure;
    QList<GoogleAuthSession> sessions;
    try {
        auto load = m_auth->loadSessions();
        sessions = co_await load;
    } catch (const SecureStoreException& e) {
        unreadable = signInUnreadableText(e);
        failure = std::current_exception();
    }
    if (self)
        setSignInNotice(unreadable);
    if (failure)
        std::rethrow_exception(failure);
    co_return sessions;
}

// Asks Gmail for the account's current history id, by which the change watcher sees whether
// anything happened. A failure counts towards the stale-mail notice but gives no toast, unlike a
// failed reload: a poll that fails has lost nothing the user asked for.
QCoro::Task<std::optional<QString>> MailAppState::pollHistoryId(GoogleAuthSession session)
{
    QPointer<MailAppState> self(this);
    const QString email = session.email;
    std::exception_ptr failure;
    std::optional<QString> id;
    try {
        auto read = m_gmail->historyIdOf(std::move(session));
        id = co_await read;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            noteSyncTrouble(email);
        std::rethrow_exception(failure);
    }
    co_return id;
}

// ------------------------------------------------------------------ restore

QCoro::Task<> MailAppState::restoreAccounts()
{
    // Three ways lead to the inbox. A large cache shows its first rows and appends the rest, a
    // small one is shown whole, and without a cache each stored session is loaded from Gmail. With
    // no session, or when none loads, the phase becomes signedOut.
    QPointer<MailAppState> self(this);
    try {
        // Started together; awaited in a fixed order. Big cached pages give
        // their first rows early.
        auto early = std::make_shared<std::optional<QList<MailAccount>>>();
        // The rows are kept in shared memory because the reader may call back after this coroutine
        // has ended; the callback's own share keeps the place valid.
        auto firstRows = [early](QList<MailAccount> first) { *early = std::move(first); };
        auto cached = m_sync->loadCachedAccounts(firstRows);
        auto unified = m_inboxModeStore->load();
        if (!m_phoneReaderActions)
            m_phoneReaderActions = std::make_unique<PhoneReaderActions>(m_environment.paths.applicationSupport);
        auto readerActions = m_phoneReaderActions->load();
        // The engine must have finished this before applyPendingToCached() is used below, so it is
        // awaited ahead of the others.
        auto initialized = m_sync->initialize();
        co_await initialized;
        if (!self)
            co_return;
        m_unifiedPreference = co_await unified;
        if (!self)
            co_return;
        co_await readerActions;
        if (!self)
            co_return;
        // The first rows are shown while the rest is read; the mailbox cache
        // is not written until the rest is in.
        QPointer<MailController> shownEarly;
        // The last row shown early, by account id. appendCachedRest() looks it up in the full list
        // to know where the rest begins.
        QHash<QString, MailThreadPtr> lastShown;
        // Showing part of the list pays only while the rest is still being read. If the whole
        // cache is in already, the plain way below shows it in one step.
        if (!cached.isReady() && *early) {
            for (const MailAccount& a : std::as_const(**early)) {
                if (!a.threads.isEmpty())
                    lastShown.insert(a.id, a.threads.last());
            }
            // Set before installController(), which otherwise writes the accounts to the cache
            // straight away and would replace the full cached page by its first rows.
            m_holdAccountCache = true;
            auto* controller = new MailController(m_sync->applyPendingToCached(**early), *m_sync, m_clock, this);
            early->reset();
            installController(controller);
            setPhase(AppPhase::ready);
            didBecomeReady();
            shownEarly = controller;
        }
        QList<MailAccount> accounts = co_await cached;
        if (!self)
            co_return;
        // The flag is tested beside the pointer because the controller may have been deleted
        // during the wait: the hold must be lifted in that case too, or the cache would not be
        // written again.
        if (shownEarly || m_holdAccountCache) {
            m_holdAccountCache = false;
            // The mailbox was dropped or replaced while the rest was read. What is shown now did
            // not come from this cache, so appending to it would mix two lists.
            if (!shownEarly || m_controller != shownEarly)
                co_return;
            for (const MailAccount& full : std::as_const(accounts))
                appendCachedRest(*shownEarly, full, lastShown.value(full.id));
            // The full list is written right here, so a write that is still scheduled finds
            // nothing to do.
            m_accountCacheDirty = false;
            fireAndForget(m_sync->cacheAccounts(shownEarly->accounts()),
                          QStringLiteral("Could not write the mailbox cache"));
            fireAndForget(m_sync->flush(), QStringLiteral("Outbox flush failed"));
            fireAndForget(resumeCachedAccounts(m_controller), QStringLiteral("Background reload failed"));
            startDeliveries();
            co_return;
        }
        // Changes that have not reached Gmail yet are laid over the cached rows, so that a thread
        // archived before the last exit does not show up again.
        accounts = m_sync->applyPendingToCached(accounts);

        if (!accounts.isEmpty()) {
            auto* controller = new MailController(accounts, *m_sync, m_clock, this);
            installController(controller);
            setPhase(AppPhase::ready);
            didBecomeReady();
            fireAndForget(m_sync->flush(), QStringLiteral("Outbox flush failed"));
            fireAndForget(resumeCachedAccounts(m_controller), QStringLiteral("Background reload failed"));
            startDeliveries();
            co_return;
        }

        auto loadSessions = m_auth->loadSessions();
        const QList<GoogleAuthSession> sessions = co_await loadSessions;
        if (!self)
            co_return;
        // No sessions is the normal first start, not an error, so m_error is left alone.
        if (sessions.isEmpty()) {
            setPhase(AppPhase::signedOut);
            co_return;
        }
        // Starts at false and becomes true when at least one account fails for want of a network.
        m_canRetry = false;
        QList<MailAccount> loaded;
        QStringList failures;
        for (const GoogleAuthSession& session : sessions) {
            if (!self)
                co_return;
            m_status = QStringLiteral("Syncing ") + session.email + QStringLiteral("…");
            emit changed();
            // One account's failure must not keep the others away, so it is caught inside the loop
            // and its text collected. Headers are enough to show the list.
            try {
                auto load = loadReconciled(session, kInbox, true);
                loaded.append(co_await load);
            } catch (...) {
                if (!self)
                    co_return;
                if (isNetworkFailure(std::current_exception()))
                    m_canRetry = true;
                failures.append(describeGoogleError(std::current_exception()));
            }
        }
        if (!self)
            co_return;
        // Nothing can be shown, so the texts of the failures go to the connect screen, one line
        // per account.
        if (loaded.isEmpty()) {
            m_error = failures.join(u'\n');
            setPhase(AppPhase::signedOut);
            co_return;
        }
        // Some accounts may have failed; the inbox opens with those that loaded, and m_error keeps
        // the texts of the rest.
        installController(new MailController(loaded, *m_sync, m_clock, this));
        m_error = failures.isEmpty() ? std::nullopt : std::optional<QString>(failures.join(u'\n'));
        setPhase(AppPhase::ready);
        didBecomeReady();
        // The lists were loaded with headers only; these reloads bring the folders in full while
        // the user can already read.
        for (const GoogleAuthSession& session : sessions)
            fireAndForget(syncChangedAccount(session), QStringLiteral("Background reload failed"));
        fireAndForget(m_sync->flush(), QStringLiteral("Outbox flush failed"));
        startDeliveries();
    } catch (...) {
        // Reached when a step outside the loop fails, such as reading the secure store. The user
        // gets the connect screen with the reason instead of an endless loading screen.
        if (!self)
            co_return;
        m_error = describeGoogleError(std::current_exception());
        setPhase(AppPhase::signedOut);
    }
}

std::optional<QString> MailAppState::signInProblem() const
{
    return LoopbackOAuthFlow::notConfiguredProblem(BuildSettings::current());
}

// The status is set before the phase, because setPhase() is what makes the screen read it. The
// restore then runs in full again, cache first.
void MailAppState::retry()
{
    m_status = QStringLiteral("Loading inbox…");
    setPhase(AppPhase::loading);
    fireAndForget(restoreAccounts(), QStringLiteral("Could not restore accounts"));
}

// Checks the cached mailbox against the stored sessions before it syncs: accounts without a
// session are taken out, and if none is left the connect screen returns. An unreadable store
// throws in readSessions() and so leaves the cached mail in view; only a successful read with no
// sessions signs out.
QCoro::Task<> MailAppState::resumeCachedAccounts(QPointer<MailController> controller)
{
    QPointer<MailAppState> self(this);
    try {
        auto load = readSessions();
        const QList<GoogleAuthSession> sessions = co_await load;
        if (!self || !controller || m_controller != controller)
            co_return;
        if (sessions.isEmpty()) {
            dropController();
            setPhase(AppPhase::signedOut);
            co_return;
        }
        // The ids are collected first, since removeAccount() changes the list this loop walks
        // through.
        QStringList orphans;
        for (const MailAccount& account : controller->accounts()) {
            if (!sessionFor(sessions, account.email))
                orphans.append(account.id);
        }
        // removeAccount() returns true when no account is left. The start value covers a mailbox
        // that was empty from the beginning, where the loop does not run.
        bool empty = controller->accounts().isEmpty();
        for (const QString& id : orphans)
            empty = controller->removeAccount(id);
        if (empty) {
            dropController();
            setPhase(AppPhase::signedOut);
            co_return;
        }
        auto syncAll = syncAccountsInBackground(sessions);
        co_await syncAll;
    } catch (...) {
        // The cached mailbox stays as it is.
    }
}

// Takes the accounts one after another with background priority, so that requests the user waits
// for are not crowded out. A failed account is noted and the next one still gets its turn.
QCoro::Task<> MailAppState::syncAccountsInBackground(QList<GoogleAuthSession> sessions)
{
    QPointer<MailAppState> self(this);
    if (!m_controller)
        co_return;
    QPointer<MailController> controller = m_controller;
    QStringList failures;
    for (const GoogleAuthSession& session : sessions) {
        const MailAccount* match = accountMatching(*controller, session.email);
        const QString folderId = match ? match->selectedFolderId : kInbox;
        // The controller shows the account as loading for this turn of the loop only; the scope
        // ends it at each continue and return below.
        const BackgroundLoadScope scope(controller, match ? match->id : QString());
        std::optional<MailAccount> loaded;
        try {
            auto load = loadReconciled(session, folderId, false, QuotaPriority::background);
            loaded = co_await load;
        } catch (...) {
            if (!self)
                co_return;
            failures.append(describeGoogleError(std::current_exception()));
            noteSyncFailure(session.email, std::current_exception());
        }
        // Tested after both outcomes, since the failure path has waited as well. If another
        // controller is shown, this run ends and leaves the work to whatever installed that one.
        if (!self || !controller || m_controller != controller)
            co_return;
        if (!loaded)
            continue;
        // Another folder opened meanwhile: the reload only refreshes the cached copy.
        const MailAccount* shown = accountMatching(*controller, session.email);
        if (shown && shown->selectedFolderId != folderId)
            fireAndForget(m_sync->cacheAccountSnapshot(std::move(*loaded)), QStringLiteral("Folder snapshot not saved"));
        else
            controller->receiveBackgroundAccount(std::move(*loaded));
    }
    // The texts are published once, at the end, so the screen is not rebuilt for each failed
    // account.
    if (!failures.isEmpty()) {
        m_error = failures.join(u'\n');
        emit changed();
    }
}

// Puts a new mailbox in place and moves all wiring to it: receipts, the unified preference, change
// handling, unread count, cache and photos. The controller is created with this state as its
// parent; the state decides when it goes. The caller sets the phase afterwards.
void MailAppState::installController(MailController* controller)
{
    if (controller == m_controller)
        return;
    if (m_controller) {
        // Disconnected first, so a last signal of the old mailbox is not taken for one of the new.
        // deleteLater() lets code of the old controller that is still on the call stack finish.
        m_controller->disconnect(this);
        m_controller->deleteLater();
    }
    if (m_readReceipts) {
        QPointer<ReadReceipts> receipts = m_readReceipts.get();
        controller->setReceipts([receipts](const QString& accountId) -> std::optional<QString> {
            return receipts ? receipts->newReceiptId(accountId) : std::nullopt;
        });
    }
    m_controller = controller;
    // The calendar is started once, with the first mailbox, and kept for later ones. It asks
    // accountIds(), which reads m_controller, so the pointer had to be set before.
    if (!m_calendarStarted)
        startCalendar();
    // The stored preference is applied before the signal is connected and is noted as the last
    // value seen, so watchUnified() does not take the restoring for a choice of the user.
    m_lastUnified = m_unifiedPreference;
    controller->setUnified(m_unifiedPreference);
    connect(controller, &MailController::changed, this, [this] {
        cacheControllerState();
        watchUnified();
        if (m_phase == AppPhase::ready)
            m_operations->loadContactPhotos();
    });
    reportUnread();
    if (!m_holdAccountCache)
        fireAndForget(m_sync->cacheAccounts(controller->accounts()), QStringLiteral("Could not write the mailbox cache"));
    addAccountPhotos(controller->accounts());
}

// Leaves the state without a mailbox; the caller then sets the phase to signedOut. The stale-mail
// check at the end finds no accounts and so takes its notice away. The calendar and the services
// stay for the next sign-in.
void MailAppState::dropController()
{
    if (!m_controller)
        return;
    m_controller->disconnect(this);
    m_controller->deleteLater();
    m_controller = nullptr;
    reviewStaleMail();
}

void MailAppState::prefetchInboxZeroPicture()
{
    // The picture changes every hour: warm the cache now and then hourly.
    fireAndForget(prefetchInboxZero(networkImages(), &m_clock), QStringLiteral("Inbox-zero picture prefetch failed"));
    // The timer repeats by itself and calls this same method, so it is created on the first call
    // only; a later call just warms the cache again.
    if (!m_inboxZeroTimer) {
        QPointer<MailAppState> self(this);
        m_inboxZeroTimer = m_clock.startTimer(
            std::chrono::seconds(3600),
            [self] {
                if (self)
                    self->prefetchInboxZeroPicture();
            },
            true);
    }
}

// Runs each time an inbox becomes ready: after a restore, a retry and a further sign-in. Parts
// that must exist once are therefore guarded by a pointer or a flag, while the rest, such as
// permissions and the folder alignment, is repeated for the accounts of now.
void MailAppState::didBecomeReady()
{
    if (m_platformIntents)
        m_platformIntents->schedulePlatformIntentDrain();
    if (m_brandLogos)
        m_brandLogos->start();
    prefetchInboxZeroPicture();
    if (!m_weather)
        m_weather = WeatherUpdater::fromUrl(BuildSettings::current().apiBaseUrl, m_http, m_clock);
    if (m_weather)
        m_weather->start();
    // A second connection would run watchOutgoing() twice for one change, hence the flag.
    if (!m_outgoingWatched) {
        m_outgoingWatched = true;
        connect(m_sync.get(), &MailSyncEngine::changed, this, &MailAppState::watchOutgoing);
    }
    fireAndForget(alignUnifiedView(), QStringLiteral("Could not align the unified view"));
    fireAndForget(m_operations->checkPermissions(), QStringLiteral("Permission check failed"));
    m_operations->loadContactPhotos();
    emailFonts().start();
    if (!m_changeWatcher) {
        QPointer<MailAppState> self(this);
        m_changeWatcher = std::make_unique<MailChangeWatcher>(
            [self] { return self ? self->readSessions() : noSessions(); },
            [self](GoogleAuthSession session) {
                return self ? self->pollHistoryId(std::move(session)) : noHistoryId();
            },
            [self](GoogleAuthSession session) -> QCoro::Task<> {
                if (!self)
                    co_return;
                auto sync = self->syncChangedAccount(std::move(session));
                co_await sync;
            },
            m_clock);
        m_changeWatcher->setOnUnchanged([self](const GoogleAuthSession& session) {
            if (!self)
                return;
            // Unchanged since a reload that failed is no proof that the mail
            // shown is current: Gmail answers again, so that reload runs again.
            if (self->m_failingSyncs.contains(session.email))
                fireAndForget(self->syncChangedAccount(session), QStringLiteral("Background reload failed"));
            else
                self->noteMailCurrent(session.email);
        });
        // The lifecycle signals only changes, so a window that is hidden already has to be told to
        // the watcher here.
        m_changeWatcher->start(m_lifecycle->state() == AppLifecycleState::hidden
                               || m_lifecycle->state() == AppLifecycleState::paused);
        fireAndForget(m_changeWatcher->check(), QStringLiteral("Change check failed"));
    }
    // The flag also tells the other methods that push is in use: a new setting, a resume or a
    // removed account renews the watches only once it is set.
    if (!m_pushConfigured) {
        m_pushConfigured = true;
        fireAndForget(configurePushNotifications(), QStringLiteral("Could not renew push watches"));
        if (m_pushWatcher) {
            QPointer<MailAppState> self(this);
            m_pushRenewTimer = m_clock.startTimer(
                std::chrono::hours(1),
                [self] {
                    if (self)
                        fireAndForget(self->configurePushNotifications(),
                                      QStringLiteral("Could not renew push watches"));
                },
                true);
        }
    }
}

// Brings Gmail's push watches in line with the mail notification setting, which counts as on while
// no settings exist. There is no new device registration to hand over here; registerPushToken() is
// the way for that.
QCoro::Task<> MailAppState::configurePushNotifications()
{
    if (!m_pushWatcher)
        co_return;
    const bool enabled = m_notificationSettings ? m_notificationSettings->mail() : true;
    auto renew = m_pushWatcher->renew(enabled, std::nullopt);
    co_await renew;
}

// Reloads one folder in full and shows it if it is still the selected one. Its failures are dealt
// with inside, so callers may start it without waiting, or await several in a row without one
// stopping the others.
QCoro::Task<> MailAppState::syncFolderInBackground(GoogleAuthSession session, QString folderId)
{
    QPointer<MailAppState> self(this);
    const MailAccount* shown = m_controller ? accountMatching(*m_controller, session.email) : nullptr;
    const BackgroundLoadScope scope(m_controller, shown ? shown->id : QString());
    try {
        auto load = loadReconciled(session, folderId, false, QuotaPriority::background);
        MailAccount loaded = co_await load;
        if (!self)
            co_return;
        // Looked up anew: during the load the account may have been removed, the controller
        // replaced or another folder opened.
        const MailAccount* match = m_controller ? accountMatching(*m_controller, session.email) : nullptr;
        if (match && match->selectedFolderId == folderId) {
            m_controller->receiveBackgroundAccount(std::move(loaded));
            co_return;
        }
        // The user has moved on, so the result goes to the cache instead of the screen, and the
        // folder opens with it next time.
        auto snapshot = m_sync->cacheAccountSnapshot(std::move(loaded));
        co_await snapshot;
    } catch (const FileStoreException&) {
        // A local file, not Gmail: the folder's cached copy is only older.
        debugCurrentFailure(QStringLiteral("Folder snapshot not saved: "));
    } catch (...) {
        // The shown mailbox stays as it is; the user learns that it is not updating.
        if (self)
            noteSyncFailure(session.email, std::current_exception());
    }
}

// Reads the full content of a thread that was listed with headers only. The answer is the filled
// thread, or an empty pointer when there is no point in filling it: the mailbox changed or the
// thread is out of view.
QCoro::Task<MailThreadPtr> MailAppState::fillInBackground(MailThreadPtr listed)
{
    QPointer<MailAppState> self(this);
    QPointer<MailController> controller = m_controller;
    if (!controller)
        co_return MailThreadPtr();
    // A reload may have put another copy in the list meanwhile; a thread no
    // longer in view (another folder, archived) is read when opened.
    const MailThreadPtr thread = controller->live(listed);
    if (!thread->partial)
        co_return thread;
    if (controller->indexOfVisible(thread->id) < 0)
        co_return MailThreadPtr();
    const QString accountId = controller->accountOf(thread).id;
    auto load = m_gmail->loadFullThread(accountId, thread, QuotaPriority::background);
    const MailThreadPtr full = co_await load;
    if (!self || !controller || m_controller != controller)
        co_return MailThreadPtr();
    // Tested again, because the thread may have been filled by another read meanwhile. It is
    // filled in place, so the list and an open reader that share the object both see the content.
    if (thread->partial) {
        thread->fillFrom(*full);
        controller->notifyThreadsFilled();
    }
    co_return thread;
}

// Reloads the selected folder of each account in view: one account normally, several in the
// unified view. Accounts without a session are passed over quietly, while refreshActiveAccount()
// raises an error for them.
QCoro::Task<> MailAppState::syncActiveAccountInBackground()
{
    QPointer<MailAppState> self(this);
    if (!m_controller)
        co_return;
    auto load = readSessions();
    const QList<GoogleAuthSession> sessions = co_await load;
    if (!self || !m_controller)
        co_return;
    // A QCoro task starts running when it is created, so the reloads go on side by side and the
    // loop below merely waits for the last.
    std::vector<QCoro::Task<>> running;
    for (const MailAccount& account : m_controller->viewAccounts()) {
        if (auto session = sessionFor(sessions, account.email))
            running.push_back(syncFolderInBackground(*session, account.selectedFolderId));
    }
    for (QCoro::Task<>& task : running)
        co_await task;
}

// The account's folder is looked up at the time of the call, so a change found by the watcher
// reloads what the user sees now. An account no longer in the mailbox is left alone.
QCoro::Task<> MailAppState::syncChangedAccount(GoogleAuthSession session)
{
    if (!m_controller)
        co_return;
    const MailAccount* match = accountMatching(*m_controller, session.email);
    if (!match)
        co_return;
    auto sync = syncFolderInBackground(session, match->selectedFolderId);
    co_await sync;
}

void MailAppState::cacheControllerState()
{
    if (m_controller) {
        scheduleAccountCache();
        addAccountPhotos(m_controller->accounts());
    }
    reportUnread();
}

void MailAppState::scheduleAccountCache()
{
    if (!m_controller)
        return;
    m_accountCacheDirty = true;
    QPointer<MailAppState> self(this);
    m_accountCacheTimer = m_clock.startTimer(std::chrono::milliseconds(1200), [self] {
        if (self)
            self->flushAccountCache();
    });
}

void MailAppState::flushAccountCache()
{
    m_accountCacheTimer.reset();
    // While restoreAccounts() still holds the cache, the list is incomplete. The dirty mark is
    // kept in that case, and the restore writes the full list itself.
    if (!m_accountCacheDirty || m_holdAccountCache)
        return;
    m_accountCacheDirty = false;
    if (m_controller)
        fireAndForget(m_sync->cacheAccounts(m_controller->accounts()),
                      QStringLiteral("Could not write the mailbox cache"));
}

// ------------------------------------------------------------------ accounts and folders

QCoro::Task<> MailAppState::connectAccount()
{
    // Signs in and adds the account to the mailbox that was open, or opens a first one. During the
    // sign-in the phase is loading; if it fails or is cancelled, the user gets back to where it
    // began, inbox or connect screen.
    QPointer<MailAppState> self(this);
    QPointer<MailController> remembered = m_controller;
    const bool hadController = bool(remembered);
    m_status = QStringLiteral("Waiting for Google…");
    m_error = std::nullopt;
    m_canRetry = false;
    setPhase(AppPhase::loading);

    bool signedIn = false;
    bool cancelled = false;
    std::exception_ptr failure;
    try {
        auto signIn = m_auth->signIn();
        const GoogleAuthSession session = co_await signIn;
        if (!self)
            co_return;
        signedIn = true;
        // The session was just stored: the secure store works again.
        setSignInNotice(std::nullopt);
        m_status = QStringLiteral("Loading ") + session.email + QStringLiteral("…");
        emit changed();
        auto load = loadReconciled(session, kInbox, true);
        MailAccount account = co_await load;
        if (!self)
            co_return;
        // The earlier mailbox may have been dropped during the sign-in, so the pointer is tested
        // again. If it is gone, the new account starts a mailbox of its own.
        if (hadController && remembered)
            remembered->addOrReplaceAccount(std::move(account));
        else
            installController(new MailController({std::move(account)}, *m_sync, m_clock, this));
        setPhase(AppPhase::ready);
        // Read before didBecomeReady(), which sets the flag and renews the watches itself the
        // first time. For a further account it does not, so the renewal that includes the new
        // account is started here.
        const bool wasConfigured = m_pushConfigured;
        didBecomeReady();
        fireAndForget(syncChangedAccount(session), QStringLiteral("Background reload failed"));
        if (wasConfigured)
            fireAndForget(configurePushNotifications(), QStringLiteral("Could not renew push watches"));
        co_return;
    } catch (const GoogleOAuthCancelledException&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    const AppPhase back = hadController && m_controller ? AppPhase::ready : AppPhase::signedOut;
    // Cancelling is the user's own choice and leaves no error text.
    if (cancelled) {
        setPhase(back);
        co_return;
    }
    const QString text = describeGoogleError(failure);
    m_error = text;
    // A retry restores from the stored sessions, so it helps only if the sign-in itself succeeded
    // and just the loading of mail failed for want of a network.
    m_canRetry = signedIn && isNetworkFailure(failure);
    setPhase(back);
    // The text is in m_error in both cases; in the inbox it is shown as a toast as well.
    if (back == AppPhase::ready)
        emit toastRequested(text);
}

// Removes the account's traces step by step, and its entry in the mailbox last. The account is
// taken by value, because the controller's copy may go while this waits. A step that throws ends
// the removal there, so a failure before removeSession() leaves the account signed in and in view.
QCoro::Task<> MailAppState::removeAccount(MailAccount account)
{
    QPointer<MailAppState> self(this);
    if (m_reminders) {
        auto forget = m_reminders->removeAccount(account.email);
        co_await forget;
        if (!self)
            co_return;
    }
    auto load = m_auth->loadSessions();
    const QList<GoogleAuthSession> sessions = co_await load;
    if (!self)
        co_return;
    // Giving up the push watch needs the account's session, so it has to come before that session
    // is deleted.
    if (auto session = sessionFor(sessions, account.email); session && m_pushWatcher) {
        auto forget = m_pushWatcher->forget(*session);
        co_await forget;
        if (!self)
            co_return;
    }
    auto contacts = m_localStore->removeContacts(account.id);
    co_await contacts;
    if (!self)
        co_return;
    auto threads = m_gmail->forgetStoredThreads(account.email);
    co_await threads;
    if (!self)
        co_return;
    auto triage = m_triageStore->remove(account.email);
    co_await triage;
    if (!self)
        co_return;
    auto removeSession = m_auth->removeSession(account.email);
    co_await removeSession;
    if (!self)
        co_return;
    // The renewal runs after the session is gone and so covers the accounts that remain.
    if (m_pushConfigured)
        fireAndForget(configurePushNotifications(), QStringLiteral("Could not renew push watches"));
    auto outbox = m_sync->removeAccount(account.id);
    co_await outbox;
    if (!self || !m_controller)
        co_return;
    // True means that this was the last account, and the connect screen takes over.
    if (m_controller->removeAccount(account.id)) {
        dropController();
        setPhase(AppPhase::signedOut);
    }
}

// Appends the part of a cached page that was not shown early. With 200 cached threads of which 50
// are in view, lastShown is at index 49, from is 50 and the other 150 are appended. The row is
// found by its pointer, so both lists must hold the same thread object.
void MailAppState::appendCachedRest(MailController& controller, const MailAccount& full, const MailThreadPtr& lastShown)
{
    const qsizetype from = lastShown ? full.threads.indexOf(lastShown) + 1 : 0;
    // Zero means there is no such row, either because none was shown or because indexOf() gave -1.
    // Appending the whole list would then show rows twice.
    if (from <= 0)
        return;
    // The rest goes after the rows shown, unless something replaced them meanwhile.
    bool stillShown = false;
    for (const MailAccount& a : controller.accounts()) {
        stillShown = stillShown || (a.id == full.id && a.selectedFolderId == full.selectedFolderId &&
                                    a.threads.contains(lastShown));
    }
    if (stillShown && from < full.threads.size()) {
        MailAccount rest = full;
        rest.threads = full.threads.mid(from);
        // The queued changes are applied to the rest as they were to the first rows. The page
        // token comes from the full page, so further loading goes on behind the last cached
        // thread.
        QList<MailAccount> applied = m_sync->applyPendingToCached({std::move(rest)});
        controller.appendPage(full.id, MailPage{applied.first().threads, full.nextPageToken});
    }
}

// Opens a folder of the active account, from the cache if possible and otherwise from Gmail, and
// lets a full reload follow in both cases. Choosing the folder that is open already does nothing.
// A failure goes to the caller, since the user is waiting for the result.
QCoro::Task<> MailAppState::selectFolder(MailFolder folder)
{
    QPointer<MailAppState> self(this);
    if (!m_controller || m_controller->activeAccount().selectedFolderId == folder.id)
        co_return;
    QPointer<MailController> controller = m_controller;
    // Kept from before the wait: the folder belongs to this account, also when the user switches
    // to another one while it loads.
    const QString email = controller->activeAccount().email;
    auto load = m_auth->loadSessions();
    const QList<GoogleAuthSession> sessions = co_await load;
    if (!self || m_controller != controller || !controller)
        co_return;
    const std::optional<GoogleAuthSession> session = sessionFor(sessions, email);
    if (!session)
        throw GoogleOAuthException(QStringLiteral("Sign in again to open ") + folder.name + QStringLiteral("."));

    // A big cached page shows its first rows; the rest is read when the list
    // is scrolled to it (the reload that follows usually replaces it first).
    auto loadCached = m_sync->loadCachedFirstRows(email, folder.id);
    std::optional<MailAccount> cached = co_await loadCached;
    if (!self || m_controller != controller || !controller)
        co_return;
    if (cached) {
        QList<MailAccount> applied = m_sync->applyPendingToCached({*cached});
        // The second argument is true only if the account is still the active one after the waits,
        // so a late result does not pull the user back from another account.
        controller->addOrReplaceAccount(applied.first(), controller->activeAccount().email == email);
        fireAndForget(syncFolderInBackground(*session, folder.id), QStringLiteral("Background reload failed"));
        fireAndForget(alignUnifiedView(), QStringLiteral("Could not align the unified view"));
        co_return;
    }
    // A first display needs headers only (a fifth of a full read's quota);
    // the full folder follows in the background, as after a sign-in.
    auto fetch = loadReconciled(*session, folder.id, true);
    MailAccount loaded = co_await fetch;
    if (!self || m_controller != controller || !controller)
        co_return;
    controller->addOrReplaceAccount(std::move(loaded), controller->activeAccount().email == email);
    fireAndForget(syncFolderInBackground(*session, folder.id), QStringLiteral("Background reload failed"));
    fireAndForget(alignUnifiedView(), QStringLiteral("Could not align the unified view"));
}

// Puts an account's cached inbox in place ahead of its use, then reloads it in the background. It
// is a convenience: without a cached copy or a session it stops quietly, and the account is not
// made active.
QCoro::Task<> MailAppState::prepareInbox(MailAccount account)
{
    QPointer<MailAppState> self(this);
    if (!m_controller)
        co_return;
    QPointer<MailController> controller = m_controller;
    auto loadCached = m_sync->loadCachedAccount(account.id, kInbox);
    std::optional<MailAccount> cached = co_await loadCached;
    if (!cached || !self || !controller || m_controller != controller)
        co_return;
    bool held = false;
    // The account may have been removed while its cache was read, and addOrReplaceAccount() would
    // bring it back.
    for (const MailAccount& a : controller->accounts())
        held = held || a.id == account.id;
    if (!held)
        co_return;
    QList<MailAccount> applied = m_sync->applyPendingToCached({*cached});
    controller->addOrReplaceAccount(applied.first(), false);
    auto load = m_auth->loadSessions();
    const QList<GoogleAuthSession> sessions = co_await load;
    if (!self)
        co_return;
    if (auto session = sessionFor(sessions, account.email))
        fireAndForget(syncFolderInBackground(*session, kInbox), QStringLiteral("Background reload failed"));
}

// Extends the lists in view and tells whether there is more to come. The cache is used up first; a
// call that found cached rows sends no request to Gmail, so the next pages come with a later call.
QCoro::Task<bool> MailAppState::loadMore()
{
    QPointer<MailAppState> self(this);
    if (!m_controller)
        co_return false;
    QPointer<MailController> controller = m_controller;
    // The rest of a cached page comes before any page from Gmail.
    bool fromCache = false;
    for (const MailAccount& account : controller->viewAccounts()) {
        if (!account.cachedRest)
            continue;
        fromCache = true;
        // Held by a share of its own. After the wait, the same pointer in the account proves that
        // its list is still the one this rest belongs to.
        const std::shared_ptr<const CachedPageRest> rest = account.cachedRest;
        const QString id = account.id;
        auto read = m_sync->loadCachedRest(rest);
        std::optional<QList<MailThreadPtr>> threads = co_await read;
        if (!self || !controller || m_controller != controller)
            co_return false;
        const MailAccount* now = nullptr;
        for (const MailAccount& a : controller->accounts())
            now = a.id == id ? &a : now;
        if (!now || now->cachedRest != rest)
            continue;  // another list was put in meanwhile
        MailAccount more = *now;
        more.threads = threads.value_or(QList<MailThreadPtr>{});
        QList<MailAccount> applied = m_sync->applyPendingToCached({std::move(more)});
        // Without its rest (its files went) the list goes on from Gmail.
        controller->appendPage(id, MailPage{applied.first().threads, now->nextPageToken});
    }
    // hasMore() is asked after the rows were appended, so the answer describes the lists as they
    // are now.
    if (fromCache) {
        for (const MailAccount& account : controller->viewAccounts()) {
            if (account.hasMore())
                co_return true;
        }
        co_return false;
    }
    // ids, tokens and requests run in parallel: entry i of each belongs to the same account.
    // Accounts without a token are at their end and get no entry.
    QStringList ids;
    QStringList tokens;
    std::vector<QCoro::Task<MailPage>> requests;
    for (const MailAccount& account : controller->viewAccounts()) {
        if (!account.nextPageToken)
            continue;
        ids.append(account.id);
        tokens.append(*account.nextPageToken);
        // The user waits for the rows: headers only (a fifth of a full read's
        // quota); a thread is read in full when opened or when the cursor
        // comes near it.
        requests.push_back(m_gmail->loadMore(account, true));
    }
    // The requests were started together above; awaiting them in order keeps pages.at(i) matched
    // to ids.at(i).
    QList<MailPage> pages;
    for (QCoro::Task<MailPage>& request : requests)
        pages.append(co_await request);
    if (!self || !controller || m_controller != controller)
        co_return false;
    for (int i = 0; i < ids.size(); ++i) {
        // A page only continues the list it was asked for: after a reload put
        // in another list meanwhile, appending it would leave a gap.
        const MailAccount* account = nullptr;
        for (const MailAccount& a : controller->accounts())
            account = a.id == ids.at(i) ? &a : account;
        if (account && account->nextPageToken == tokens.at(i)) {
            controller->appendPage(ids.at(i), pages.at(i));
        }
    }
    // One account with a token is enough for a further call to bring something.
    for (const MailAccount& account : controller->viewAccounts()) {
        if (account.nextPageToken)
            co_return true;
    }
    co_return false;
}

// The refresh the user asks for: full loads at normal priority, with failures passed on to the
// caller. Background reloads use syncActiveAccountInBackground() instead.
QCoro::Task<> MailAppState::refreshActiveAccount()
{
    QPointer<MailAppState> self(this);
    if (!m_controller)
        co_return;
    QPointer<MailController> controller = m_controller;
    auto load = m_auth->loadSessions();
    const QList<GoogleAuthSession> sessions = co_await load;
    if (!self || !controller)
        co_return;
    // The targets are fixed before the first request, so an account without a session stops the
    // refresh before anything is loaded.
    QList<QPair<GoogleAuthSession, QString>> targets;
    for (const MailAccount& account : controller->viewAccounts()) {
        const std::optional<GoogleAuthSession> session = sessionFor(sessions, account.email);
        if (!session)
            throw GoogleOAuthException(QStringLiteral("Sign in again to refresh ") + account.email + QStringLiteral("."),
                                       true);
        targets.append({*session, account.selectedFolderId});
    }
    // Queued changes go out first, so that the lists Gmail returns already contain them.
    auto flush = m_sync->flush();
    co_await flush;
    if (!self)
        co_return;
    std::vector<QCoro::Task<MailAccount>> loads;
    for (const auto& [session, folderId] : targets)
        loads.push_back(loadReconciled(session, folderId, false));
    // Each reload is shown as soon as it is in; the first failure reaches the caller.
    std::exception_ptr firstFailure;
    // The loads run together. A failure is kept until all of them are awaited, so the accounts
    // that did load are still shown.
    for (QCoro::Task<MailAccount>& task : loads) {
        try {
            MailAccount loaded = co_await task;
            if (self && controller && m_controller == controller)
                controller->addOrReplaceAccount(std::move(loaded), false);
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

// In the unified view the accounts should show the same folder. This moves the others to the
// active account's folder, from the cache or from Gmail, and stops as soon as the user changes
// folder, view or mailbox, since the target is then out of date.
QCoro::Task<> MailAppState::alignUnifiedView()
{
    QPointer<MailAppState> self(this);
    if (!m_controller || !m_controller->showsUnified())
        co_return;
    QPointer<MailController> controller = m_controller;
    const QString target = controller->activeAccount().selectedFolderId;
    auto load = m_auth->loadSessions();
    const QList<GoogleAuthSession> sessions = co_await load;
    // self is tested first, because m_controller is read through this object, which may be gone.
    // The lambda refers to locals of the coroutine, which stay in its frame across the waits.
    auto unchanged = [&] {
        return self && controller && m_controller == controller && controller->showsUnified()
               && controller->activeAccount().selectedFolderId == target;
    };
    if (!unchanged())
        co_return;
    // A copy, as the loop waits and replaces accounts in the controller's list while it runs.
    const QList<MailAccount> accounts = controller->accounts();
    for (const MailAccount& account : accounts) {
        if (account.selectedFolderId == target)
            continue;
        bool hasFolder = false;
        for (const MailFolder& f : account.folders)
            hasFolder = hasFolder || f.id == target;
        const std::optional<GoogleAuthSession> session = sessionFor(sessions, account.email);
        // A label of one account need not exist in another; such an account keeps its own folder.
        if (!hasFolder || !session)
            continue;
        auto loadCached = m_sync->loadCachedFirstRows(account.email, target);
        std::optional<MailAccount> cached = co_await loadCached;
        if (!unchanged())
            co_return;
        // Nothing cached, so the folder is loaded from Gmail. A failure is passed over: the
        // account stays on its old folder and the others still follow.
        if (!cached) {
            std::optional<MailAccount> loaded;
            try {
                auto fetch = loadReconciled(*session, target, false);
                loaded = co_await fetch;
            } catch (...) {
            }
            if (!unchanged())
                co_return;
            if (loaded)
                controller->addOrReplaceAccount(std::move(*loaded), false);
            continue;
        }
        QList<MailAccount> applied = m_sync->applyPendingToCached({*cached});
        controller->addOrReplaceAccount(applied.first(), false);
        fireAndForget(syncFolderInBackground(*session, target), QStringLiteral("Background reload failed"));
    }
}

// Called on each controller change, so it first compares with the last value seen and stops there
// in the usual case. A real switch is saved, and turning the unified view on also aligns the
// folders.
void MailAppState::watchUnified()
{
    if (!m_controller)
        return;
    const bool unified = m_controller->unified();
    if (unified == m_lastUnified)
        return;
    m_lastUnified = unified;
    if (unified != m_unifiedPreference) {
        m_unifiedPreference = unified;
        fireAndForget(m_inboxModeStore->save(unified), QStringLiteral("Could not save the inbox mode"));
    }
    if (unified)
        fireAndForget(alignUnifiedView(), QStringLiteral("Could not align the unified view"));
}

// ------------------------------------------------------------------ timers and reports

void MailAppState::startDeliveries()
{
    // Each run delivers what is due now and then arms the timer for the next time, so this is
    // enough to set both cycles going after a start or a resume.
    fireAndForget(deliverDue(DeliveryKind::reminders), QStringLiteral("Reminder delivery failed"));
    fireAndForget(deliverDue(DeliveryKind::scheduledSends), QStringLiteral("Send-later delivery failed"));
}

// Sets the timer for the next delivery of one kind. The old timer goes first, so it cannot fire
// while the due times are read. Assigning the new one replaces a timer that an overlapping call
// may have set, which leaves one for each kind.
QCoro::Task<> MailAppState::armWakeUp(DeliveryKind kind)
{
    QPointer<MailAppState> self(this);
    DueDelivery* delivery = kind == DeliveryKind::reminders ? m_reminders.get() : m_scheduledSends.get();
    std::unique_ptr<ClockTimer>& timer = kind == DeliveryKind::reminders ? m_reminderTimer : m_scheduledSendTimer;
    timer.reset();
    if (!delivery)
        co_return;
    auto load = delivery->dueTimes();
    const QList<Timestamp> dueTimes = co_await load;
    if (!self || m_disposed)
        co_return;
    // The delivery may have been replaced while its times were read.
    DueDelivery* read = kind == DeliveryKind::reminders ? m_reminders.get() : m_scheduledSends.get();
    // Reading the times is also where a delivery finds that its records cannot be loaded; the
    // problem is taken from it and shown here.
    if (const std::optional<QString> problem = read ? read->takeLoadProblem() : std::nullopt)
        emit toastRequested(*problem);
    std::unique_ptr<ClockTimer>& armed = kind == DeliveryKind::reminders ? m_reminderTimer : m_scheduledSendTimer;
    const std::optional<Timestamp>& lastRun =
        kind == DeliveryKind::reminders ? m_reminderRunStarted : m_scheduledSendRunStarted;
    // When the timer fires, deliverDue() runs and arms the next one, which closes the circle. The
    // start of the last run goes into the delay along with the due times.
    armed = m_clock.startTimer(nextWakeUpDelay(dueTimes, m_clock.now(), lastRun), [self, kind] {
        if (self)
            fireAndForget(self->deliverDue(kind), QStringLiteral("Delivery failed"));
    });
}

// Runs one delivery and arms the next wake-up, also when nothing was due. The start time is stored
// before the run, because armWakeUp() reads it afterwards.
QCoro::Task<> MailAppState::deliverDue(DeliveryKind kind)
{
    QPointer<MailAppState> self(this);
    DueDelivery* delivery = kind == DeliveryKind::reminders ? m_reminders.get() : m_scheduledSends.get();
    if (!delivery)
        co_return;
    (kind == DeliveryKind::reminders ? m_reminderRunStarted : m_scheduledSendRunStarted) = m_clock.now();
    auto run = delivery->deliverDue();
    const int delivered = co_await run;
    if (!self)
        co_return;
    auto arm = armWakeUp(kind);
    co_await arm;
    if (!self)
        co_return;
    // A delivered reminder changes what the mailbox should show, so the folders in view are
    // reloaded. A scheduled send does not need this, nor does a run that delivered nothing.
    if (kind == DeliveryKind::reminders && delivered > 0 && m_phase == AppPhase::ready && m_controller) {
        try {
            auto reload = syncActiveAccountInBackground();
            co_await reload;
        } catch (...) {
        }
    }
}

// Counts unread inbox threads for the window's badge. An account that shows another folder keeps
// its last known count: with 3 unread in one account and 2 in another, opening Sent in the first
// leaves the total at 5 instead of dropping it to 2.
void MailAppState::reportUnread()
{
    if (!m_controller)
        return;
    QSet<QString> present;
    for (const MailAccount& account : m_controller->accounts()) {
        present.insert(account.id);
        if (account.selectedFolderId != kInbox)
            continue;
        int count = 0;
        // The condition counts as 1 or 0. Archived threads can still be in the list for a while
        // and are left out.
        for (const MailThreadPtr& thread : account.threads)
            count += thread->unread && !thread->archived;
        m_unreadByAccount.insert(account.id, count);
    }
    // Accounts that were removed must not go on adding to the total. erase() returns the next
    // position, so the iterator is advanced only in the other branch.
    for (auto it = m_unreadByAccount.begin(); it != m_unreadByAccount.end();) {
        if (present.contains(it.key()))
            ++it;
        else
            it = m_unreadByAccount.erase(it);
    }
    int total = 0;
    for (int count : std::as_const(m_unreadByAccount))
        total += count;
    // This runs on each controller change, so the window is told only when the number differs.
    if (m_lastUnreadTotal == total)
        return;
    m_lastUnreadTotal = total;
    if (m_windowChannel)
        m_windowChannel->send(QStringLiteral("setUnread"), total);
}

// Fewer outgoing messages than last time means that some left the queue, most likely sent. If the
// Sent folder is open, it is reloaded to show them; a drop from 2 to 1 triggers this, a rise does
// not.
void MailAppState::watchOutgoing()
{
    if (!m_controller)
        return;
    int count = 0;
    for (const MailAccount& account : m_controller->viewAccounts())
        count += int(m_sync->outgoingThreads(account.id).size());
    const bool dropped = count < m_outgoingCount;
    m_outgoingCount = count;
    if (dropped && m_controller->activeAccount().selectedFolderId == QStringLiteral("SENT"))
        fireAndForget(syncActiveAccountInBackground(), QStringLiteral("Background reload failed"));
}

// Handles a queued change that Gmail refused for good: the change is undone in the mailbox, and
// the user is told. A refused message must not lose its text, so unless the engine reports it
// among the drafts, it is opened again in the composer.
void MailAppState::outboxRefused(const PendingMailOperation& operation, const QString& reason)
{
    const QString subject = m_controller ? m_controller->undoRefusedChange(operation) : QString();
    const bool send = operation.type == PendingMailOperationType::sendMessage
                      || operation.type == PendingMailOperationType::sendReply;
    if (send && !MailSyncEngine::refusedSendIsInDrafts(operation) && m_platformIntents) {
        const QJsonObject& p = operation.payload;
        ComposeDraft draft;
        // A new message carries its whole draft in the payload. A reply was queued with single
        // fields only, so its draft is put together from them: a stored subject "Lunch" becomes
        // "Re: Lunch", addressed to the sender.
        if (operation.type == PendingMailOperationType::sendMessage) {
            draft = ComposeDraft::fromJson(p.value(u"draft").toObject());
        } else {
            draft.to = p.value(u"senderEmail").toString();
            draft.subject = QStringLiteral("Re: ") + p.value(u"subject").toString();
            draft.body = p.value(u"body").toString();
            draft.threadId = operation.threadId;
            // The threading headers are set only if the payload holds them as text; otherwise the
            // draft's fields stay unset rather than becoming empty strings.
            if (p.value(u"lastMessageId").isString())
                draft.inReplyTo = p.value(u"lastMessageId").toString();
            if (p.value(u"references").isString())
                draft.references = p.value(u"references").toString();
        }
        // Set for both kinds, so the composer sends again from the account that was refused. The
        // intents object keeps the draft until the composer can open.
        draft.accountId = operation.accountId;
        m_platformIntents->receiveMailto(std::move(draft));
    }
    emit toastRequested(MailSyncEngine::refusalText(operation, subject, reason));
}

// The signal comes for the other settings too, so the mail switch is compared with its last value.
// Before push is configured the new value is just remembered, as didBecomeReady() reads the
// setting itself.
void MailAppState::notificationSettingsChanged()
{
    const bool mail = m_notificationSettings->mail();
    if (mail == m_mailNotificationsOn)
        return;
    m_mailNotificationsOn = mail;
    if (m_pushConfigured)
        fireAndForget(configurePushNotifications(), QStringLiteral("Could not renew push watches"));
}

// Creates the calendar, its five-minute refresh, the window's call handler and the meeting
// reminders. installController() calls it once, on the first mailbox; the flag set here also tells
// dispose() that the window handler is ours.
void MailAppState::startCalendar()
{
    m_calendarStarted = true;
    GmailQuotaBudget& quotaBudget =
        m_environment.quotaBudget ? *m_environment.quotaBudget : gmailQuotaBudget();
    auto service = std::make_shared<CalendarService>(
        *m_auth, std::make_unique<GmailRateLimitedClient>(m_http, m_clock, quotaBudget));
    auto visibility = std::make_shared<CalendarVisibility>(m_environment.paths.applicationSupport);
    QPointer<MailAppState> self(this);
    // The account ids are asked for through a callback, so the calendar follows accounts that are
    // added or removed later.
    m_calendar = std::make_unique<CalendarController>(
        std::move(service), [self] { return self ? self->accountIds() : QStringList(); }, std::move(visibility),
        m_clock);
    m_calendar->setEmailAnswer(
        [self](QString accountId, MailThreadPtr thread, MailMessagePtr message, RsvpStatus status) -> QCoro::Task<> {
            // The caller waits for a sent answer, so a plain return would look like success.
            if (!self)
                throw GmailServiceException(QStringLiteral("Could not send the answer"));
            return self->sendInviteAnswer(std::move(accountId), std::move(thread), std::move(message), status);
        });
    fireAndForget(m_calendar->loadInvitations(), QStringLiteral("Could not load invitations"));
    m_calendarTimer = m_clock.startTimer(
        std::chrono::seconds(300),
        [self] {
            if (self && self->m_calendar)
                fireAndForget(self->m_calendar->refresh(), QStringLiteral("Calendar refresh failed"));
        },
        true);
    if (m_windowChannel) {
        // The channel belongs to the host and can outlive the state; calls that come too late are
        // answered as not implemented.
        m_windowChannel->setMethodCallHandler([self](const QString& method, const QVariant& argument) {
            return self ? self->handleWindowCall(method, argument) : MethodCallResult::notImplemented();
        });
    }
    m_meetingReminders = std::make_unique<MeetingReminders>(
        *m_calendar,
        [self](const CalendarEvent& event, const QString& title, const QString& body) {
            if (self)
                self->notifyMeeting(event, title, body);
        },
        m_clock);
    m_meetingReminders->start();
    // A phone schedules its own meeting alerts from these; a desktop is
    // reminded by the checks above alone.
    if (isPhoneForm())
        connect(m_calendar.get(), &CalendarController::changed, this, &MailAppState::scheduleMeetingAlerts);
}

QStringList MailAppState::accountIds() const
{
    QStringList ids;
    if (!m_controller)
        return ids;
    for (const MailAccount& account : m_controller->accounts())
        ids.append(account.id);
    return ids;
}

// Sends the answer to an invitation by mail in the account's name. If the account is no longer in
// the mailbox, the display name stays empty and the answer is still sent.
QCoro::Task<> MailAppState::sendInviteAnswer(QString accountId, MailThreadPtr thread, MailMessagePtr message,
                                             RsvpStatus status)
{
    QString displayName;
    if (m_controller) {
        for (const MailAccount& account : m_controller->accounts()) {
            if (account.id == accountId) {
                displayName = account.name;
                break;
            }
        }
    }
    // These are the iCalendar words for a participant's status. A status other than accepted or
    // tentative is sent as declined.
    const QString answer = status == RsvpStatus::accepted    ? QStringLiteral("ACCEPTED")
                           : status == RsvpStatus::tentative ? QStringLiteral("TENTATIVE")
                                                             : QStringLiteral("DECLINED");
    GmailService* gmail = m_gmail.get();
    auto send = gmail->sendInviteReply(accountId, thread, message, answer, displayName);
    co_await send;
}

// Remembers the event under the id that goes out with the notification, so that handleWindowCall()
// can find it when the user clicks. The id joins account email and event id, as the same event can
// be in the calendars of two accounts.
void MailAppState::notifyMeeting(const CalendarEvent& event, const QString& title, const QString& body)
{
    if (m_notificationSettings && !m_notificationSettings->meetings())
        return;
    const QString id = event.accountEmail + u'/' + event.id;
    m_notifiedMeetings.insert(id, event);
    if (!m_windowChannel)
        return;
    QVariantMap map;
    map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("body"), body);
    // Without an online meeting the key is left out altogether, so the window can tell that there
    // is nothing to join.
    if (event.meeting)
        map.insert(QStringLiteral("joinUrl"), event.meeting->url.toString());
    m_windowChannel->send(QStringLiteral("notify"), map);
}

// Answers the window's calls. Other methods, unknown ids and clicks before the details view is in
// place are accepted without effect, so the window does not get an error for them.
MethodCallResult MailAppState::handleWindowCall(const QString& method, const QVariant& argument)
{
    if (method != u"notificationClicked")
        return MethodCallResult::success();
    const QString id = argument.isNull() ? QString() : argument.toString();
    const auto found = m_notifiedMeetings.constFind(id);
    if (found == m_notifiedMeetings.cend() || !m_calendar || !m_openEventDetails)
        return MethodCallResult::success();
    // The meeting may have been moved since the notification, so the calendar's present copy is
    // preferred. The remembered event is used when the calendar does not hold it any more.
    const CalendarEventPtr live = m_calendar->live(*found);
    const CalendarEvent event = live ? *live : *found;
    fireAndForget(m_openEventDetails(event), QStringLiteral("Could not show the meeting"));
    return MethodCallResult::success();
}

// ------------------------------------------------------------------ mobile host

QCoro::Task<> MailAppState::receiveRemoteNotification()
{
    // Before the inbox is ready there is no list to reload, and the restore under way brings the
    // mail anyway.
    if (m_phase != AppPhase::ready)
        co_return;
    auto syncing = syncActiveAccountInBackground();
    co_await syncing;
}

// Passes a device's new push registration to the watcher together with the present mail setting,
// so a token that arrives while notifications are off does not turn them on.
QCoro::Task<> MailAppState::registerPushToken(IosPushRegistration registration)
{
    if (!m_pushWatcher)
        co_return;
    const bool enabled = m_notificationSettings ? m_notificationSettings->mail() : true;
    auto renew = m_pushWatcher->renew(enabled, std::move(registration));
    co_await renew;
}

// Hands the phone the alerts for the next three days, so it can remind without the application
// running. It is called on each calendar change, including those its own ensureLoaded() may cause,
// and the signature below keeps this from scheduling the same alerts again.
void MailAppState::scheduleMeetingAlerts()
{
    if (!m_calendar || !m_iosPlatform)
        return;
    const Timestamp now = m_clock.now();
    const Timestamp until = now.addSecs(3 * 24 * 60 * 60);
    fireAndForget(m_calendar->ensureLoaded(now, until), QStringLiteral("Calendar load failed"));
    // With meeting notifications off the list stays empty. It still goes out if the last one was
    // not empty, so the platform gets to know that no alerts are wanted.
    QList<ScheduledMeetingAlert> alerts;
    if (m_notificationSettings && m_notificationSettings->meetings())
        alerts = MeetingReminders::upcomingMeetingAlerts(m_calendar->eventsBetween(now, until), now);
    QStringList parts;
    for (const ScheduledMeetingAlert& alert : alerts)
        parts.append(alert.id + u'|' + alert.title);
    // Two alerts give a text such as "a1|Standup,b2|Lunch". The same text as last time means the
    // phone has this list already.
    const QString signature = parts.join(u',');
    if (signature == m_meetingAlertSignature)
        return;
    m_meetingAlertSignature = signature;
    fireAndForget(m_iosPlatform->scheduleMeetingAlerts(std::move(alerts)),
                  QStringLiteral("Could not schedule meeting alerts"));
}

// ------------------------------------------------------------------ lifecycle

void MailAppState::didChangeAppLifecycleState(AppLifecycleState state)
{
    // A window that merely lost the focus is inactive, not hidden, and the change watcher is not
    // told to hide for it.
    const bool hidden = state == AppLifecycleState::hidden || state == AppLifecycleState::paused;
    if (m_changeWatcher)
        m_changeWatcher->setHidden(hidden);
    // An application in the background may be ended without notice, before the cache timer fires,
    // so the pending write is started now.
    if (hidden || state == AppLifecycleState::inactive)
        flushAccountCache();
    // What follows catches up on the time away and is for the return to the foreground only.
    if (state != AppLifecycleState::resumed)
        return;
    // The queue of local changes is set going ahead of the reload, followed by the deliveries,
    // whose timers may have been held up while the application slept.
    fireAndForget(m_sync->flush(), QStringLiteral("Outbox flush failed"));
    fireAndForget(syncActiveAccountInBackground(), QStringLiteral("Background reload failed"));
    startDeliveries();
    if (m_calendar)
        fireAndForget(m_calendar->refresh(), QStringLiteral("Calendar refresh failed"));
    if (m_phase == AppPhase::ready)
        prefetchInboxZeroPicture();
    if (m_weather)
        fireAndForget(m_weather->refresh(false), QStringLiteral("Weather refresh failed"));
    // The hourly renewal may not have run in the background, and Gmail's watches expire if they
    // are not renewed.
    if (m_pushConfigured)
        fireAndForget(configurePushNotifications(), QStringLiteral("Could not renew push watches"));
}
