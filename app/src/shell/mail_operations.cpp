/*
 * Carries out the mail actions screens ask for: sending, drafts, reminders, attachments,
 * unsubscribing, filters, contacts, permissions and warming threads before they are opened. An
 * action usually takes an account id from the current MailController and then awaits a service
 * owned by MailAppState. That state also owns this object, and it can be destroyed while a
 * coroutine is suspended. Methods that use the state or their own members after a co_await
 * therefore hold a QPointer to the state and stop, or skip that part, once it is null. Two
 * memories link separate calls: which account a draft belongs to, and which accounts have had
 * their permissions checked.
 */
#include "shell/mail_operations.h"

#include "content/unsubscribe_exception.h"
#include "content/unsubscribe_service.h"
#include "controller/mail_controller.h"
#include "google/gmail_service.h"
#include "google/google_oauth_exception.h"
#include "google/google_oauth_service.h"
#include "mail/email_prefetch_cache.h"
#include "mail/mail_sync_engine.h"
#include "models/gmail_service_exception.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/launcher.h"
#include "platform/safe_file_save.h"
#include "platform/share_target.h"
#include "shell/due_delivery.h"
#include "shell/mail_app_state.h"
#include "shell/reminder_scheduler.h"
#include "shell/send_later_scheduler.h"
#include "shell/thread_fill_window.h"
#include "shell/thread_prerenderer.h"
#include "storage/mail_local_store.h"

#include <QDir>
#include <QPointer>
#include <QUrl>

#include <chrono>

namespace {

const QString kNoAccount = QStringLiteral("No active Gmail account.");
// Caps the work for one long thread. Each page is rendered twice, before and after its pictures
// are fetched, so 3 means at most six renders per thread.
constexpr int kPrerenderedMessages = 3;

// Cuts a scope down to what follows its last slash: "auth/gmail.modify" gives "gmail.modify". With
// no slash the scope comes back whole, and one ending in a slash gives an empty string, for which
// scopeReason falls back to the full scope.
QString scopeName(const QString& scope)
{
    const int slash = int(scope.lastIndexOf(u'/'));
    return slash >= 0 ? scope.mid(slash + 1) : scope;
}

}  // namespace

MailOperations::MailOperations(MailAppState& state) : m_state(state) {}

// For actions that make no sense without an account: the throw reaches whoever awaits the calling
// coroutine. The controller is held by a QPointer and can be replaced, so use the returned
// reference before the next co_await and copy out the ids needed later.
MailController& MailOperations::requireController() const
{
    if (!m_state.m_controller)
        throw GmailServiceException(kNoAccount);
    return *m_state.m_controller;
}

// Emits through the state, so a coroutine that has awaited must first check that the state still
// exists.
void MailOperations::tell(const QString& text)
{
    emit m_state.tellRequested(text);
}

// ------------------------------------------------------------------ sending

QString MailOperations::sendingAccount(const MailController& controller, const ComposeDraft& draft)
{
    // The draft's own account counts only while it is still among the controller's accounts. If it
    // has been removed, or the draft names none, the active account sends instead.
    if (draft.accountId) {
        for (const MailAccount& account : controller.accounts()) {
            if (account.id == *draft.accountId)
                return account.id;
        }
    }
    return controller.activeAccount().id;
}

QCoro::Task<> MailOperations::sendMessage(ComposeDraft draft)
{
    // The id is taken before the draft is moved into the call; afterwards draft.accountId may no
    // longer be read.
    const QString accountId = sendingAccount(requireController(), draft);
    auto send = m_state.m_sync->sendMessage(accountId, std::move(draft));
    co_await send;
}

QCoro::Task<> MailOperations::sendReply(MailThreadPtr thread, QString body, std::optional<QString> receiptId)
{
    // A reply goes out from the account that holds the thread, whichever account is active. The
    // lookup has to come before the thread is moved.
    const QString accountId = requireController().accountOf(thread).id;
    auto send = m_state.m_sync->sendReply(accountId, std::move(thread), std::move(body), std::move(receiptId));
    co_await send;
}

// Hands the message to the scheduler, then starts a delivery run and re-arms the wake-up timer.
// The steps keep this order because both the run and the timer have to see the new entry, so an
// entry that is already due need not wait for a timer.
QCoro::Task<> MailOperations::scheduleSend(ComposeDraft draft, Timestamp dueAt)
{
    QPointer<MailAppState> self(&m_state);
    const QString accountId = sendingAccount(requireController(), draft);
    // The scheduler is installed separately and may be null. Throwing tells the composer that
    // nothing was scheduled; a quiet return would look like success.
    if (!m_state.m_sendLater)
        throw AppException(QStringLiteral("Sending later is not available."));
    auto schedule = m_state.m_sendLater->schedule(accountId, std::move(draft), dueAt);
    co_await schedule;
    if (!self)
        co_return;
    // The run goes on beside the re-arming; the service joins a run in progress.
    fireAndForget(runScheduledSendDelivery(), QStringLiteral("Send-later delivery failed"));
    auto arm = m_state.armWakeUp(MailAppState::DeliveryKind::scheduledSends);
    co_await arm;
}

QCoro::Task<> MailOperations::runScheduledSendDelivery()
{
    // The local shared_ptr keeps the delivery alive through the await, even if
    // installScheduledSends puts another in its place meanwhile. With none installed there is
    // nothing to run, which is not an error.
    std::shared_ptr<DueDelivery> delivery = m_state.m_scheduledSends;
    if (!delivery)
        co_return;
    auto run = delivery->deliverDue();
    co_await run;
}

// ------------------------------------------------------------------ drafts

QCoro::Task<QString> MailOperations::saveDraft(ComposeDraft draft, std::optional<QString> draftId)
{
    QPointer<MailAppState> self(&m_state);
    const QString accountId = sendingAccount(requireController(), draft);
    QString id;
    if (!draftId) {
        auto create = m_state.m_gmail->createDraft(accountId, std::move(draft), false);
        id = co_await create;
    } else {
        id = *draftId;
        auto update = m_state.m_gmail->updateDraft(accountId, id, std::move(draft));
        co_await update;
    }
    // Remembered for deleteDraft, which is given only a draft id. The member belongs to an object
    // that dies with the state, hence the check; the id is still returned when the state is gone.
    if (self)
        m_draftAccounts.insert(id, accountId);
    co_return id;
}

// Deletes in the account remembered by saveDraft or findDraft, so switching the active account in
// between does no harm. A draft unknown to both is looked for in the active account.
QCoro::Task<> MailOperations::deleteDraft(QString draftId)
{
    QString accountId;
    if (auto it = m_draftAccounts.find(draftId); it != m_draftAccounts.end()) {
        // Copied before the erase, which invalidates the iterator.
        accountId = it.value();
        m_draftAccounts.erase(it);
    } else {
        accountId = requireController().activeAccount().id;
    }
    auto remove = m_state.m_gmail->deleteDraft(accountId, std::move(draftId));
    co_await remove;
}

QCoro::Task<std::optional<QString>> MailOperations::findDraft(QString threadId, QString messageId)
{
    QPointer<MailAppState> self(&m_state);
    // Looked up while threadId still holds its value; the next call moves it away.
    const QString accountId = requireController().accountOfThreadId(threadId).id;
    auto find = m_state.m_gmail->draftIdForMessage(accountId, std::move(threadId), std::move(messageId));
    const std::optional<QString> found = co_await find;
    // Recorded as in saveDraft, so a draft that was found rather than saved here is also deleted
    // from its own account.
    if (found && self)
        m_draftAccounts.insert(*found, accountId);
    co_return found;
}

// ------------------------------------------------------------------ reminders

QCoro::Task<> MailOperations::scheduleReminder(MailThreadPtr thread, Timestamp dueAt)
{
    QPointer<MailAppState> self(&m_state);
    // Without a controller the request is dropped quietly, whereas a missing scheduler throws,
    // because then the user's reminder cannot be kept.
    if (!m_state.m_controller)
        co_return;
    const QString accountId = m_state.m_controller->accountOf(thread).id;
    std::shared_ptr<ReminderScheduler> reminders = m_state.m_reminderScheduler;
    if (!reminders)
        throw AppException(QStringLiteral("Follow-up reminders are not available."));
    auto schedule = reminders->schedule(accountId, dueAt, std::move(thread));
    co_await schedule;
    if (!self)
        co_return;
    // The new reminder may be due before the one the timer is set for, so the wake-up is worked
    // out again once it is stored.
    auto arm = m_state.armWakeUp(MailAppState::DeliveryKind::reminders);
    co_await arm;
}

QCoro::Task<> MailOperations::cancelReminder(MailThreadPtr thread)
{
    QPointer<MailAppState> self(&m_state);
    if (!m_state.m_controller)
        co_return;
    const QString accountId = m_state.m_controller->accountOf(thread).id;
    // The local copy keeps the scheduler alive while the cancel is awaited, even if
    // installReminders replaces it.
    std::shared_ptr<ReminderScheduler> reminders = m_state.m_reminderScheduler;
    if (!reminders)
        throw AppException(QStringLiteral("Follow-up reminders are not available."));
    auto cancel = reminders->cancel(accountId, thread->id);
    co_await cancel;
    if (!self)
        co_return;
    // The cancelled reminder may have been the one the timer was waiting for.
    auto arm = m_state.armWakeUp(MailAppState::DeliveryKind::reminders);
    co_await arm;
}

// ------------------------------------------------------------------ attachments

QCoro::Task<DownloadedAttachment> MailOperations::downloadAttachment(MailAttachment attachment)
{
    const QString accountId = requireController().accountOfAttachment(attachment).id;
    auto download = m_state.m_gmail->downloadAttachment(accountId, std::move(attachment));
    DownloadedAttachment downloaded = co_await download;
    co_return downloaded;
}

// Downloads the attachment, writes it to a "shared" folder under the temporary path and gives that
// file to the platform's share target. The file is not removed here afterwards, since the
// receiving app may still be reading it.
QCoro::Task<> MailOperations::shareAttachment(MailAttachment attachment)
{
    QPointer<MailAppState> self(&m_state);
    auto download = downloadAttachment(std::move(attachment));
    const DownloadedAttachment downloaded = co_await download;
    if (!self)
        co_return;
    const QString folder = QDir(m_state.m_environment.paths.temporary).filePath(QStringLiteral("shared"));
    ensurePrivateFolder(folder);
    // The returned path is what counts from here on, not the attachment's filename: it is the file
    // that gets shared. The error text names it relative to the folder, so "shared/report.pdf" is
    // told as "Could not share report.pdf."
    const QString path = saveNewFile(folder, downloaded.filename, downloaded.bytes);
    std::shared_ptr<ShareTarget> target = m_state.m_shareTarget;
    auto share = target->shareFile(path, downloaded.mimeType);
    const bool shared = co_await share;
    if (!shared)
        throw AppException(QStringLiteral("Could not share ") + QDir(folder).relativeFilePath(path)
                           + QStringLiteral("."));
}

// ------------------------------------------------------------------ unsubscribe and filters

QCoro::Task<> MailOperations::performUnsubscribe(MailThreadPtr thread, MailUnsubscribeMethod method)
{
    MailController& controller = requireController();
    const std::optional<MailUnsubscribeInfo> info = thread->unsubscribe;
    switch (method) {
    case MailUnsubscribeMethod::oneClick: {
        if (!info)
            throw UnsubscribeException(QStringLiteral("No unsubscribe request found."));
        auto post = m_state.m_unsubscribeService->performOneClick(*info);
        co_await post;
        co_return;
    }
    case MailUnsubscribeMethod::webPage: {
        // A thread without details or without a web address yields an empty URL, which is invalid,
        // so it ends in the same exception as a malformed one. A plain http page is refused too.
        const QUrl url(info ? info->webUrl.value_or(QString()) : QString(), QUrl::StrictMode);
        // Only a secure page: the address comes from the sender.
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
            throw UnsubscribeException(QStringLiteral("No unsubscribe page found."));
        std::shared_ptr<Launcher> launcher = m_state.m_launcher;
        auto open = launcher->openUrl(url);
        const bool opened = co_await open;
        if (!opened)
            throw UnsubscribeException(QStringLiteral("Could not open the unsubscribe page."));
        co_return;
    }
    case MailUnsubscribeMethod::email: {
        if (!info || !info->mailtoUrl || info->mailtoUrl->isEmpty())
            throw UnsubscribeException(QStringLiteral("No unsubscribe email found."));
        const QString accountId = controller.accountOf(thread).id;
        auto send = m_state.m_gmail->sendUnsubscribeEmail(accountId, *info->mailtoUrl);
        co_await send;
        co_return;
    }
    // Needs no request from here: the controller does the work, so there is nothing to await.
    case MailUnsubscribeMethod::blockSender:
        controller.blockSenderAndReportSpam(thread);
        co_return;
    }
}

// Creates the filter and, if asked, applies it to mail already there. Returns how many ids
// applyFilter reported as changed; 0 also stands for "not applied to existing mail" and for "no
// controller".
QCoro::Task<int> MailOperations::createFilter(MailThreadPtr thread, MailFilter filter, bool applyToExisting)
{
    QPointer<MailAppState> self(&m_state);
    if (!m_state.m_controller)
        co_return 0;
    QPointer<MailController> controller = m_state.m_controller;
    const MailAccount& account = controller->accountOf(thread);
    // Id and email are copied because the account reference points into the controller, which may
    // change or go away during the awaits below.
    const QString accountId = account.id;
    const QString email = account.email;
    bool refused = false;
    try {
        auto create = m_state.m_gmail->createFilter(accountId, filter);
        co_await create;
    } catch (const MailFilterPermissionException&) {
        refused = true;
    }
    // Thrown anew with the account's email, so the caller knows which account lacks the
    // permission. Other errors from createFilter pass through untouched.
    if (refused) {
        // The next permission check asks about this account again.
        if (self)
            m_checkedPermissions.remove(email);
        throw MailFilterPermissionException(email);
    }
    if (!applyToExisting)
        co_return 0;
    auto apply = m_state.m_gmail->applyFilter(accountId, filter);
    const QSet<QString> changed = co_await apply;
    // Gmail has already made the change, so only the screen is left to update. That happens only
    // if the controller from the start is still the installed one; the count is returned either
    // way.
    if (self && controller && m_state.m_controller == controller)
        controller->applyFilterResult(accountId, filter, changed);
    co_return int(changed.size());
}

// ------------------------------------------------------------------ contacts

QCoro::Task<QList<MailContact>> MailOperations::loadContacts()
{
    if (!m_state.m_controller)
        co_return QList<MailContact>{};
    auto read = contactsOf(m_state.m_controller->activeAccount().id);
    QList<MailContact> contacts = co_await read;
    co_return contacts;
}

// Answers from the stored list when there is one, even an old one, and renews it in the
// background, so the caller waits for the network only the first time. A stored but empty list
// counts as stored.
QCoro::Task<QList<MailContact>> MailOperations::contactsOf(QString accountId)
{
    QPointer<MailAppState> self(&m_state);
    auto load = m_state.m_localStore->loadContacts(accountId);
    const std::optional<StoredContacts> stored = co_await load;
    if (!stored) {
        // No photos are added on this path, because refreshContacts already does so.
        auto refresh = refreshContacts(accountId);
        QList<MailContact> fetched = co_await refresh;
        co_return fetched;
    }
    if (!self)
        co_return stored->contacts;
    if (addContactPhotos)
        addContactPhotos(stored->contacts);
    if (contactsNeedRefresh(stored->savedAt, m_state.m_clock.now()))
        fireAndForget(refreshContactsQuietly(accountId), QStringLiteral("Contacts refresh failed"));
    co_return stored->contacts;
}

bool MailOperations::contactsNeedRefresh(const Timestamp& savedAt, const Timestamp& now)
{
    // Strictly greater: a list exactly at the age limit is still fresh. If the clock was set back
    // and savedAt lies in the future, the difference is negative and no refresh starts.
    return now.microsSinceEpoch() - savedAt.microsSinceEpoch() > contactsMaxAgeMicros;
}

// Fetches the contacts, passes them on for their photos and saves them. The save is awaited, so a
// failed write reaches the caller as an exception although the fetch worked. If the state is gone
// after the fetch, the list is returned unsaved.
QCoro::Task<QList<MailContact>> MailOperations::refreshContacts(QString accountId)
{
    QPointer<MailAppState> self(&m_state);
    auto fetch = m_state.m_gmail->loadContacts(accountId);
    QList<MailContact> contacts = co_await fetch;
    if (!self)
        co_return contacts;
    if (addContactPhotos)
        addContactPhotos(contacts);
    auto save = m_state.m_localStore->saveContacts(accountId, contacts);
    co_await save;
    co_return contacts;
}

QCoro::Task<> MailOperations::refreshContactsQuietly(QString accountId)
{
    try {
        auto refresh = refreshContacts(std::move(accountId));
        co_await refresh;
    } catch (...) {
        // The stored list stays; the next read tries again.
    }
}

// Reads the contacts of each account not yet read for its photos. Calling it again is cheap:
// accounts already marked are skipped, so only new ones and those whose read failed are tried.
void MailOperations::loadContactPhotos()
{
    if (!m_state.m_controller)
        return;
    for (const MailAccount& account : m_state.m_controller->accounts()) {
        if (m_contactPhotoAccounts.contains(account.id))
            continue;
        // Marked before the read starts. A second call meanwhile then does not read again, and a
        // read that fails can take the mark away afterwards.
        m_contactPhotoAccounts.insert(account.id);
        fireAndForget(readContactsForPhotos(account.id), QStringLiteral("Contacts read failed"));
    }
}

// The list itself is thrown away; what is wanted is that contactsOf passes the contacts to
// addContactPhotos on its way.
QCoro::Task<> MailOperations::readContactsForPhotos(QString accountId)
{
    QPointer<MailAppState> self(&m_state);
    bool failed = false;
    try {
        auto read = contactsOf(accountId);
        co_await read;
    } catch (...) {
        failed = true;
    }
    // Asked again at the next call.
    if (failed && self)
        m_contactPhotoAccounts.remove(accountId);
}

// ------------------------------------------------------------------ permissions

QString MailOperations::scopeReason(const QString& scope)
{
    static const QHash<QString, QString> reasons{
        {QStringLiteral("gmail.modify"), QStringLiteral("read and organize mail")},
        {QStringLiteral("gmail.settings.basic"), QStringLiteral("make filters and block senders")},
        {QStringLiteral("contacts.readonly"), QStringLiteral("suggest your saved contacts")},
        {QStringLiteral("contacts.other.readonly"), QStringLiteral("suggest people you have emailed")},
        {QStringLiteral("calendar.events"), QStringLiteral("show, create and answer calendar events")},
        {QStringLiteral("calendar.calendarlist.readonly"), QStringLiteral("show your calendars")},
        {QStringLiteral("drive.appdata"), QStringLiteral("share reminders and Send Later between your devices")},
    };
    // A scope missing from the table is shown in full, so a newly requested permission still
    // appears in the banner, if less readably.
    return reasons.value(scopeName(scope), scope);
}

namespace {

QString reasonsOf(const QStringList& scopes)
{
    QStringList reasons;
    for (const QString& scope : scopes)
        reasons.append(MailOperations::scopeReason(scope));
    return reasons.join(QStringLiteral(", "));
}

}  // namespace

// Joins the reasons with commas. With the scopes for gmail.settings.basic and
// calendar.calendarlist.readonly the text ends "to make filters and block senders, show your
// calendars."
QString MailOperations::permissionBannerText(const QString& email, const QStringList& missingScopes)
{
    return email + QStringLiteral(" needs one more Google permission, to ") + reasonsOf(missingScopes)
           + QStringLiteral(".");
}

// Asks about the stored accounts in turn and stops at the first that lacks a scope, so one call
// raises at most one banner. With accounts A, B and C where B lacks one, A and B end up marked and
// C is left for the next call.
QCoro::Task<> MailOperations::checkPermissions()
{
    QPointer<MailAppState> self(&m_state);
    auto load = m_state.m_auth->loadSessions();
    const QList<GoogleAuthSession> sessions = co_await load;
    if (!self)
        co_return;
    for (const GoogleAuthSession& session : sessions) {
        if (m_checkedPermissions.contains(session.email))
            continue;
        // Marked before the await, so a check running at the same time does not ask about the same
        // account.
        m_checkedPermissions.insert(session.email);
        auto ask = m_state.m_auth->missingScopes(session);
        const QStringList missing = co_await ask;
        if (!self)
            co_return;
        if (missing.isEmpty())
            continue;
        emit m_state.permissionBannerRequested(session.email, permissionBannerText(session.email, missing));
        co_return;
    }
}

// Signs the account in again to obtain the missing scopes, then tells the result. Errors end here:
// cancelling is silent, and other failures become a message, provided the state still exists.
QCoro::Task<> MailOperations::grantPermissions(QString email)
{
    QPointer<MailAppState> self(&m_state);
    try {
        // Read before signIn, which stores the session it obtains. Afterwards it would be too late
        // to know what had been stored for an account picked by mistake.
        auto before = m_state.m_auth->loadSessions();
        const QList<GoogleAuthSession> stored = co_await before;
        if (!self)
            co_return;
        auto signIn = m_state.m_auth->signIn(email);
        const GoogleAuthSession session = co_await signIn;
        if (!self)
            co_return;
        // Compared without regard to case, so the same address in different capitals is not taken
        // for another account.
        if (session.email.toLower() != email.toLower()) {
            // Keep nothing of the account the user picked by mistake: put back
            // what was stored for it, or forget the session sign-in stored.
            std::optional<GoogleAuthSession> previous;
            for (const GoogleAuthSession& s : stored) {
                if (s.email == session.email)
                    previous = s;
            }
            if (previous) {
                auto restore = m_state.m_auth->saveSession(*previous);
                co_await restore;
            } else {
                auto forget = m_state.m_auth->removeSession(session.email);
                co_await forget;
            }
            if (!self)
                co_return;
            tell(QStringLiteral("That was ") + session.email + QStringLiteral(". Choose ") + email
                 + QStringLiteral(" to update it."));
            co_return;
        }
        auto ask = m_state.m_auth->missingScopes(session);
        const QStringList missing = co_await ask;
        if (!self)
            co_return;
        qCDebug(mirlDebug).noquote() << QStringLiteral("Permissions for ") + email
                                            + QStringLiteral(" after consent; missing: ")
                                            + missing.join(QStringLiteral(", "));
        if (!missing.isEmpty()) {
            tell(QStringLiteral("Google did not grant permission to ") + reasonsOf(missing)
                 + QStringLiteral(". Tick every box on the consent screen."));
            // The mark has to go first, or the check would pass over this account and not offer
            // its banner again.
            m_checkedPermissions.remove(email);
            fireAndForget(checkPermissions(), QStringLiteral("Permission check failed"));
            co_return;
        }
        tell(QStringLiteral("Permissions updated for ") + email);
        fireAndForget(refreshContactsQuietly(email), QStringLiteral("Contacts refresh failed"));
        auto pause = m_state.m_clock.delay(std::chrono::seconds(2));
        co_await pause;
        if (!self)
            co_return;
        // The updated account normally still carries its mark, so this check moves on to the
        // others. A banner for the next one comes at least 2 s after the success message.
        auto check = checkPermissions();
        co_await check;
    } catch (const GoogleOAuthCancelledException&) {
    } catch (...) {
        if (self)
            tell(QStringLiteral("Could not update permissions: ") + currentExceptionText());
    }
}

// ------------------------------------------------------------------ prefetch and prerender

QCoro::Task<> MailOperations::prefetchThread(MailThreadPtr thread)
{
    if (!m_state.m_controller || !m_state.m_emailPrefetch)
        co_return;
    if (thread->partial) {
        // Shown from its headers: nothing to fetch for until it is read in full.
        QPointer<MailAppState> self(&m_state);
        // The fill may finish long after this call or after the state is gone, so the callback
        // holds a weak pointer and goes through the state to reach this object.
        m_state.fillWindow().want(thread, [self](MailThreadPtr filled) {
            if (self)
                fireAndForget(self->operations().prefetchThread(std::move(filled)), QStringLiteral("Prefetch failed"));
        });
        co_return;
    }
    const QString accountId = m_state.m_controller->accountOf(thread).id;
    GmailService* gmail = m_state.m_gmail.get();
    // The function carries its own copy of the account id and does not use the controller, which
    // may be replaced while downloads run. It does hold a plain pointer to the state's
    // GmailService, so it must not be called once that is gone.
    EmailPrefetchCache::DownloadFunction download = [gmail, accountId](MailAttachment attachment) {
        return gmail->downloadAttachment(accountId, std::move(attachment));
    };
    auto prefetch = m_state.m_emailPrefetch->prefetchThread(accountId, std::move(download), std::move(thread));
    co_await prefetch;
}

// Renders the first pages of a thread, fetches its pictures and renders the same pages again. The
// first pass makes the text ready without waiting for downloads. Five pages are cut to three and
// give six renders; two pages give four. Without a prerenderer only the prefetch is done.
QCoro::Task<> MailOperations::prerenderThread(MailThreadPtr thread)
{
    QPointer<MailAppState> self(&m_state);
    if (thread->partial && m_state.m_controller) {
        m_state.fillWindow().want(thread, [self](MailThreadPtr filled) {
            if (self)
                fireAndForget(self->operations().prerenderThread(std::move(filled)),
                              QStringLiteral("Prerender failed"));
        });
        co_return;
    }
    std::shared_ptr<ThreadPrerenderer> prerenderer = m_state.m_prerenderer;
    if (!prerenderer) {
        auto prefetch = prefetchThread(std::move(thread));
        co_await prefetch;
        co_return;
    }
    QList<MailMessagePtr> pages = prerenderer->readerEmailPages(thread);
    if (pages.size() > kPrerenderedMessages)
        pages.resize(kPrerenderedMessages);
    // With nothing to render, the pictures are not fetched either.
    if (pages.isEmpty())
        co_return;
    // One page at a time, and the state is checked after each, because the loop calls a method of
    // this object again. The thread is passed as a copy since both passes need it.
    for (const MailMessagePtr& message : pages) {
        auto render = prerenderMessage(thread, message);
        co_await render;
        if (!self)
            co_return;
    }
    auto prefetch = prefetchThread(thread);
    co_await prefetch;
    if (!self)
        co_return;
    // Again, now with the pictures the prefetch stored.
    for (const MailMessagePtr& message : pages) {
        auto render = prerenderMessage(thread, message);
        co_await render;
        if (!self)
            co_return;
    }
}

QCoro::Task<> MailOperations::prerenderMessage(MailThreadPtr thread, MailMessagePtr message)
{
    std::shared_ptr<ThreadPrerenderer> prerenderer = m_state.m_prerenderer;
    // Checked for every message, not once per thread: the controller may be dropped while an
    // earlier page is rendering.
    if (!m_state.m_controller || !prerenderer)
        co_return;
    const QString accountId = m_state.m_controller->accountOf(thread).id;
    // Stays empty when the cache has no entry for this message, as is usual in the first pass, and
    // the page is then rendered without stored pictures. The lookup must come before thread and
    // message are moved.
    EmailPrefetchData images;
    if (m_state.m_emailPrefetch) {
        if (auto entry = m_state.m_emailPrefetch->lookup(accountId, thread->id, *message))
            images = *entry;
    }
    auto render = prerenderer->prerenderMessage(accountId, std::move(thread), std::move(message), std::move(images));
    co_await render;
}
