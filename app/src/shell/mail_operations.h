#pragma once

#include "models/compose_draft.h"
#include "models/mail_filter.h"
#include "models/mail_models.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class MailAppState;
class MailController;

// The root state's operations on mail that the screens get as callbacks:
// sending now and later, replies, Gmail drafts, follow-up reminders,
// attachments, unsubscribing, filters, contacts, and the check and re-grant
// of Google permissions. Owned by MailAppState and alive as long as it; works
// on the state's current MailController and services. Everything runs on the
// UI event loop.
class MailOperations
{
public:
    explicit MailOperations(MailAppState& state);

    // Sending fails with "No active Gmail account." while no controller is installed.
    QCoro::Task<> sendMessage(ComposeDraft draft);
    QCoro::Task<> sendReply(MailThreadPtr thread, QString body, std::optional<QString> receiptId);
    QCoro::Task<> scheduleSend(ComposeDraft draft, Timestamp dueAt);
    // The draft's account when the controller holds exactly that id, else the active account's.
    static QString sendingAccount(const MailController& controller, const ComposeDraft& draft);

    QCoro::Task<QString> saveDraft(ComposeDraft draft, std::optional<QString> draftId);
    QCoro::Task<> deleteDraft(QString draftId);
    QCoro::Task<std::optional<QString>> findDraft(QString threadId, QString messageId);

    QCoro::Task<> scheduleReminder(MailThreadPtr thread, Timestamp dueAt);
    QCoro::Task<> cancelReminder(MailThreadPtr thread);

    QCoro::Task<DownloadedAttachment> downloadAttachment(MailAttachment attachment);
    // Writes the attachment into our private share folder and hands it to the share target.
    QCoro::Task<> shareAttachment(MailAttachment attachment);

    QCoro::Task<> performUnsubscribe(MailThreadPtr thread, MailUnsubscribeMethod method);
    // How many existing threads the filter changed (0 without applyToExisting).
    QCoro::Task<int> createFilter(MailThreadPtr thread, MailFilter filter, bool applyToExisting);

    // The active account's contacts; none without a controller.
    QCoro::Task<QList<MailContact>> loadContacts();
    // Starts reading the contacts of each account not asked yet in this run.
    void loadContactPhotos();

    // Offers the permission banner for the first stored account not checked
    // yet in this run that lacks a permission.
    QCoro::Task<> checkPermissions();
    // The re-consent flow for one account; reports through toasts, never fails.
    QCoro::Task<> grantPermissions(QString email);

    // Fills the prefetch cache with the thread's pictures; never fails.
    QCoro::Task<> prefetchThread(MailThreadPtr thread);
    // Renders the thread's newest bodies ahead of the click (prefetch only
    // while no prerenderer is installed).
    QCoro::Task<> prerenderThread(MailThreadPtr thread);

    // The reason shown for a missing scope (the full identifier when unknown).
    static QString scopeReason(const QString& scope);
    static QString permissionBannerText(const QString& email, const QStringList& missingScopes);

    // Where contacts' photo addresses go whenever contacts are read or
    // fetched (the process-wide photo map joins here).
    std::function<void(const QList<MailContact>&)> addContactPhotos;

    const QHash<QString, QString>& draftAccounts() const { return m_draftAccounts; }
    const QSet<QString>& checkedPermissions() const { return m_checkedPermissions; }
    const QSet<QString>& contactPhotoAccounts() const { return m_contactPhotoAccounts; }

    static constexpr qint64 contactsMaxAgeMicros = qint64(12) * 3600 * 1000 * 1000;
    // Stored contacts older than 12 hours are fetched again in the background.
    static bool contactsNeedRefresh(const Timestamp& savedAt, const Timestamp& now);

private:
    QCoro::Task<QList<MailContact>> contactsOf(QString accountId);
    QCoro::Task<QList<MailContact>> refreshContacts(QString accountId);
    QCoro::Task<> refreshContactsQuietly(QString accountId);
    QCoro::Task<> readContactsForPhotos(QString accountId);
    QCoro::Task<> prerenderMessage(MailThreadPtr thread, MailMessagePtr message);
    QCoro::Task<> runScheduledSendDelivery();
    // Clears the toasts and shows `text` for 6 s, when a window shows the state.
    void tell(const QString& text);
    MailController& requireController() const;

    MailAppState& m_state;
    // Gmail draft id -> the account that saved or found it in this run.
    QHash<QString, QString> m_draftAccounts;
    QSet<QString> m_checkedPermissions;
    QSet<QString> m_contactPhotoAccounts;
};
