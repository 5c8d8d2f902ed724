#pragma once

#include "google/gmail_quota_budget.h"
#include "google/google_auth_session.h"
#include "google/ios_push_registration.h"
#include "models/calendar_models.h"
#include "inbox/inbox_screen_inputs.h"
#include "models/mail_models.h"
#include "models/pending_mail_operation.h"
#include "platform/method_channel.h"
#include "shell/app_lifecycle.h"
#include "shell/app_phase.h"
#include "shell/mail_app_environment.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TypedTextCopies;
class ThreadFillWindow;
class CalendarController;
class ClockTimer;
class BrandLogos;
class CloudPushClient;
class DriveAppDataRecords;
class DueDelivery;
class GmailPushWatcher;
class GmailService;
class GoogleOAuthService;
class InboxModeStore;
class IosPlatformService;
class PlatformIntents;
class MailChangeWatcher;
class MailController;
class MailLocalStore;
class MailOperations;
class MailSyncEngine;
class ReminderScheduler;
class SendLaterScheduler;
class ShareTarget;
class ThreadPrerenderer;
class NotificationSettings;
class PhoneReaderActions;
class ReadReceipts;
class RecentSearchStore;
class TriageStore;
class UnsubscribeService;
class EmailPrefetchCache;
class MeetingReminders;
class WeatherUpdater;
class NetworkImageCache;
class EmailFonts;
class SenderPhotoCache;
class MailSenderImages;

// The root state of the application, alive as long as the process: it owns
// every service, the phase and the current MailController, restores the
// accounts, signs them in and out, keeps the mailbox cache written, runs the
// timers, reports the unread count on the window channel and reacts to the
// lifecycle. The shell's widgets read it and rebuild on `changed`.
class MailAppState : public QObject
{
    Q_OBJECT
public:
    MailAppState(MailAppEnvironment environment, MethodChannelEnd* windowChannel, QObject* parent = nullptr);
    ~MailAppState() override;

    // Start-up: creates the services, listens to the lifecycle and starts the restore.
    void start();

    AppPhase phase() const { return m_phase; }
    const QString& status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    bool canRetry() const { return m_canRetry; }
    // Why this build cannot sign in at all, said beside any other error.
    std::optional<QString> signInProblem() const;
    MailController* controller() const { return m_controller; }
    // The one calendar of the process, from the first installed controller on.
    CalendarController* calendar() const { return m_calendar.get(); }
    // Opens a clicked meeting notification's event; set by the calendar screens.
    using EventDetailsOpener = std::function<QCoro::Task<>(CalendarEvent event)>;
    void setEventDetailsOpener(EventDetailsOpener opener) { m_openEventDetails = std::move(opener); }

    // What the ready phase's inbox is given.
    InboxScreenInputs inboxInputs();

    // ---- operations the screens reach through callbacks
    // Never fails to the caller.
    QCoro::Task<> connectAccount();
    // The connect-account screen's Retry: back to loading and restore again.
    void retry();
    QCoro::Task<> removeAccount(MailAccount account);
    QCoro::Task<> selectFolder(MailFolder folder);
    QCoro::Task<> prepareInbox(MailAccount account);
    QCoro::Task<bool> loadMore();
    QCoro::Task<> refreshActiveAccount();
    QCoro::Task<> syncActiveAccountInBackground();
    // The mail operations for screens (sending, drafts, reminders, attachments,
    // unsubscribing, filters, contacts, permissions, prefetch and prerender).
    MailOperations& operations() const { return *m_operations; }
    // The background reads of threads near the cursor.
    ThreadFillWindow& fillWindow() const { return *m_fillWindow; }
    // The crash-safe copies of what the composers hold.
    const std::shared_ptr<TypedTextCopies>& typedCopies() const { return m_typedCopies; }

    // The send-later and reminder services join here once they exist; either
    // part may be null. Until a scheduler is installed, scheduling fails.
    void installScheduledSends(std::shared_ptr<DueDelivery> delivery, std::shared_ptr<SendLaterScheduler> scheduler);
    void installReminders(std::shared_ptr<DueDelivery> delivery, std::shared_ptr<ReminderScheduler> scheduler);
    // The reader's prerendering; without one, warming a thread only prefetches.
    void setThreadPrerenderer(std::shared_ptr<ThreadPrerenderer> prerenderer);
    // Where mailto links and tapped notifications wait for the inbox; set
    // before start.
    void setPlatformIntents(PlatformIntents* intents);

    // ---- for the shell and tests
    AppLifecycleSource* lifecycle() const { return m_lifecycle.get(); }
    Clock& clock() const { return m_clock; }
    MailSyncEngine& sync() const { return *m_sync; }
    GoogleOAuthService& auth() const { return *m_auth; }
    GmailService& gmail() const { return *m_gmail; }
    MailChangeWatcher* changeWatcher() const { return m_changeWatcher.get(); }
    bool accountCachePending() const { return m_accountCacheDirty; }
    IosPlatformService* iosPlatform() const { return m_iosPlatform.get(); }
    const QString& meetingAlertSignature() const { return m_meetingAlertSignature; }
    // What storageNoticeChanged last told; empty when all is saved.
    const QString& storageNotice() const { return m_storageNotice; }
    std::optional<int> lastUnreadTotal() const { return m_lastUnreadTotal; }

    // Standing notices over the inbox, for as long as what they tell of lasts.
    // The saved sign-in could not be read: nothing syncs or sends meanwhile.
    const std::optional<QString>& signInNotice() const { return m_signInNotice; }
    // No sync has worked for a while: the mail shown may not be current.
    const std::optional<QString>& staleMailNotice() const { return m_staleMailNotice; }
    // How long after the last sync that worked a failing one makes the mail
    // shown count as possibly stale.
    static constexpr std::chrono::minutes staleMailAfter{2};

signals:
    // The phase, status, error, Retry offer or installed controller changed.
    void changed();
    // A message for a toast over the inbox.
    void toastRequested(QString text);
    // A message that replaces the toasts on screen, shown for 6 s.
    void tellRequested(QString text);
    // An account lacks a Google permission: the window shows its banner.
    void permissionBannerRequested(QString email, QString text);
    // Queued changes cannot be saved in the data folder: the window shows
    // the words while it lasts; empty once the files are written again.
    void storageNoticeChanged(QString text);
    // signInNotice() or staleMailNotice() changed.
    void noticesChanged();

private:
    friend class MailOperations;
    enum class DeliveryKind { reminders, scheduledSends };

    // Restore and background sync.
    QCoro::Task<> restoreAccounts();
    QCoro::Task<> resumeCachedAccounts(QPointer<MailController> controller);
    QCoro::Task<> syncAccountsInBackground(QList<GoogleAuthSession> sessions);
    void installController(MailController* controller);
    void dropController();
    void didBecomeReady();
    void prefetchInboxZeroPicture();
    QCoro::Task<> syncFolderInBackground(GoogleAuthSession session, QString folderId);
    // The full copy of a thread shown from its headers, behind what the user
    // waits for, filled into the shown copy; none once it left the view.
    QCoro::Task<MailThreadPtr> fillInBackground(MailThreadPtr listed);
    // At a start, appends what a cached page holds after `lastShown`, the last
    // of its rows shown early, while those rows are still shown.
    void appendCachedRest(MailController& controller, const MailAccount& full, const MailThreadPtr& lastShown);
    QCoro::Task<> syncChangedAccount(GoogleAuthSession session);
    void cacheControllerState();
    void watchUnified();
    void scheduleAccountCache();
    void flushAccountCache();
    QCoro::Task<> configurePushNotifications();
    QCoro::Task<> alignUnifiedView();
    // Loads one folder of the session's account in full and lays the outbox over it.
    // Background reloads pass `QuotaPriority::background`: what the user waits for goes first.
    QCoro::Task<MailAccount> loadReconciled(GoogleAuthSession session, QString folderId, bool headersOnly,
                                            QuotaPriority priority = QuotaPriority::foreground);
    QCoro::Task<QStringList> sessionEmails();
    // The stored sessions; a secure store that cannot be read is told as the
    // sign-in notice until a read works again.
    QCoro::Task<QList<GoogleAuthSession>> readSessions();
    // The change watcher's read of an account's history id; a failed read is
    // a failed sync.
    QCoro::Task<std::optional<QString>> pollHistoryId(GoogleAuthSession session);
    // A background reload that failed is shown once, as "Gmail sync failed: "
    // and its text; the account's next failure is shown again only after a
    // load of it has succeeded.
    void noteSyncFailure(const QString& email, std::exception_ptr error);
    void noteSyncSuccess(const QString& email);
    // Gmail has just confirmed the account's mail as shown, or failed to sync it.
    void noteMailCurrent(const QString& email);
    void noteSyncTrouble(const QString& email);
    // Raises, re-words or ends the stale-mail notice, and arms its timer.
    void reviewStaleMail();
    void setSignInNotice(std::optional<QString> text);

    // Timers, unread count and notifications.
    void startDeliveries();
    QCoro::Task<> armWakeUp(DeliveryKind kind);
    QCoro::Task<> deliverDue(DeliveryKind kind);
    void reportUnread();
    void watchOutgoing();
    // A queued change Gmail refused for good: undone on screen, a refused
    // send's message back in the composer unless it is in Drafts, told once.
    void outboxRefused(const PendingMailOperation& operation, const QString& reason);
    void notificationSettingsChanged();
    void startCalendar();
    QStringList accountIds() const;
    QCoro::Task<> sendInviteAnswer(QString accountId, MailThreadPtr thread, MailMessagePtr message,
                                   RsvpStatus status);
    void notifyMeeting(const CalendarEvent& event, const QString& title, const QString& body);
    MethodCallResult handleWindowCall(const QString& method, const QVariant& argument);

    // The mobile host.
    QCoro::Task<> receiveRemoteNotification();
    QCoro::Task<> registerPushToken(IosPushRegistration registration);
    void scheduleMeetingAlerts();

    // Lifecycle.
    void didChangeAppLifecycleState(AppLifecycleState state);

    void setPhase(AppPhase phase);
    void dispose();

    MailAppEnvironment m_environment;
    QPointer<MethodChannelEnd> m_windowChannel;
    Clock& m_clock;
    Workers& m_workers;
    std::shared_ptr<HttpTransport> m_http;
    std::shared_ptr<SecureStore> m_secureStore;
    std::shared_ptr<Launcher> m_launcher;
    std::shared_ptr<AppLifecycleSource> m_lifecycle;

    // Created with the state.
    std::unique_ptr<MailLocalStore> m_localStore;
    std::shared_ptr<TypedTextCopies> m_typedCopies;
    std::unique_ptr<RecentSearchStore> m_recentSearches;
    std::unique_ptr<TriageStore> m_triageStore;
    std::unique_ptr<InboxModeStore> m_inboxModeStore;
    // Created once at start.
    std::unique_ptr<NotificationSettings> m_notificationSettings;
    std::unique_ptr<GoogleOAuthService> m_auth;
    std::unique_ptr<GmailService> m_gmail;
    std::unique_ptr<MailSyncEngine> m_sync;
    std::unique_ptr<DriveAppDataRecords> m_records;
    std::unique_ptr<ReadReceipts> m_readReceipts;  // none without the maker's API
    std::unique_ptr<UnsubscribeService> m_unsubscribeService;
    std::unique_ptr<EmailPrefetchCache> m_emailPrefetch;
    std::unique_ptr<BrandLogos> m_brandLogos;
    std::unique_ptr<NetworkImageCache> m_networkImages;  // installed process-wide while no other is
    std::unique_ptr<EmailFonts> m_emailFonts;  // installed process-wide while no other is
    std::unique_ptr<SenderPhotoCache> m_photoCache;
    std::unique_ptr<MailSenderImages> m_senderImages;  // the avatars' pictures
    std::unique_ptr<IosPlatformService> m_iosPlatform;
    QPointer<PlatformIntents> m_platformIntents;
    std::unique_ptr<CloudPushClient> m_cloudPush;  // none without the maker's API
    std::unique_ptr<GmailPushWatcher> m_pushWatcher;
    std::unique_ptr<PhoneReaderActions> m_phoneReaderActions;  // on first use
    // Send-later and reminder deliveries; none until those services exist.
    std::shared_ptr<DueDelivery> m_reminders;
    std::shared_ptr<DueDelivery> m_scheduledSends;
    std::shared_ptr<ReminderScheduler> m_reminderScheduler;
    std::shared_ptr<SendLaterScheduler> m_sendLater;
    std::shared_ptr<ThreadPrerenderer> m_prerenderer;
    std::shared_ptr<ShareTarget> m_shareTarget;
    std::unique_ptr<MailOperations> m_operations;
    std::unique_ptr<ThreadFillWindow> m_fillWindow;

    QPointer<MailController> m_controller;
    // The calendar: one per process, with its refresh, reminders and weather.
    std::unique_ptr<CalendarController> m_calendar;
    std::unique_ptr<ClockTimer> m_calendarTimer;
    std::unique_ptr<MeetingReminders> m_meetingReminders;
    QHash<QString, CalendarEvent> m_notifiedMeetings;
    QString m_meetingAlertSignature;  // the meeting alerts last handed to a mobile host
    EventDetailsOpener m_openEventDetails;
    std::unique_ptr<WeatherUpdater> m_weather;
    std::unique_ptr<MailChangeWatcher> m_changeWatcher;
    std::unique_ptr<ClockTimer> m_pushRenewTimer;
    std::unique_ptr<ClockTimer> m_inboxZeroTimer;
    std::unique_ptr<ClockTimer> m_accountCacheTimer;
    std::unique_ptr<ClockTimer> m_reminderTimer;
    std::unique_ptr<ClockTimer> m_scheduledSendTimer;
    // When the last delivery run of each kind started.
    std::optional<Timestamp> m_reminderRunStarted;
    std::optional<Timestamp> m_scheduledSendRunStarted;

    AppPhase m_phase = AppPhase::loading;
    QString m_status;
    std::optional<QString> m_error;
    bool m_canRetry = false;
    bool m_unifiedPreference = false;
    bool m_lastUnified = false;
    bool m_pushConfigured = false;
    bool m_accountCacheDirty = false;
    bool m_holdAccountCache = false;  // a start shows cached first rows while the rest is read
    bool m_outgoingWatched = false;
    bool m_calendarStarted = false;
    bool m_mailNotificationsOn = true;
    bool m_disposed = false;
    QString m_storageNotice;
    int m_outgoingCount = 0;
    QHash<QString, int> m_unreadByAccount;
    std::optional<int> m_lastUnreadTotal;
    QSet<QString> m_failingSyncs;  // e-mails whose last background reload failed
    QHash<QString, Timestamp> m_mailCurrentAt;     // when Gmail last confirmed each account's mail
    QHash<QString, Timestamp> m_syncTroubleSince;  // accounts whose syncs have failed since then
    std::unique_ptr<ClockTimer> m_staleMailTimer;
    std::optional<QString> m_signInNotice;
    std::optional<QString> m_staleMailNotice;
};
