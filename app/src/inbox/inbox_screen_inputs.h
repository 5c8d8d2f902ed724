#pragma once

#include "models/compose_draft.h"
#include "models/mail_filter.h"
#include "models/mail_models.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class CalendarController;
class EmailPrefetchCache;
class GmailService;
class MailController;
class MailSyncEngine;
class NotificationSettings;
class PhoneReaderActions;
class ReadReceipts;
class RecentSearchStore;
class TriageStore;

class TypedTextCopies;

// Everything the inbox screen is given by the root state: its services and
// the root state's operations, in the order of the screen's fields. The
// services are owned by the root state and outlive the screen; an absent one
// is null. An operation left empty is not offered by this build.
struct InboxScreenInputs
{
    QPointer<MailController> controller;
    GmailService* gmail = nullptr;
    TriageStore* triageStore = nullptr;
    CalendarController* calendar = nullptr;  // none until the calendar starts

    std::function<QCoro::Task<>()> addAccount;
    std::function<QCoro::Task<>()> refreshActiveAccount;
    std::function<QCoro::Task<>(MailFolder folder)> selectFolder;
    std::function<QCoro::Task<>(MailAccount account)> prepareInbox;
    std::function<QCoro::Task<>(ComposeDraft draft)> sendMessage;
    std::function<QCoro::Task<>(ComposeDraft draft, Timestamp time)> scheduleSend;
    std::function<QCoro::Task<QList<MailContact>>()> loadContacts;
    std::function<QCoro::Task<>(MailThreadPtr thread, QString body, std::optional<QString> receiptId)> sendReply;
    std::function<QCoro::Task<>(MailThreadPtr thread, Timestamp time)> scheduleReminder;
    std::function<QCoro::Task<>(MailThreadPtr thread)> cancelReminder;
    std::function<QCoro::Task<>(MailAttachment attachment)> shareAttachment;
    std::function<QCoro::Task<DownloadedAttachment>(MailAttachment attachment)> downloadAttachment;
    std::function<QCoro::Task<>(MailThreadPtr thread, MailUnsubscribeMethod method)> performUnsubscribe;
    std::function<void(MailThreadPtr thread)> prefetchThread;
    // The outbox, read through its outgoingThreads operation.
    MailSyncEngine* outgoing = nullptr;
    std::function<QCoro::Task<QString>(ComposeDraft draft, std::optional<QString> draftId)> saveDraft;
    std::function<QCoro::Task<>(QString draftId)> deleteDraft;
    // Crash-safe copies of what the reply boxes hold; none: no copies.
    std::shared_ptr<TypedTextCopies> typedCopies;
    std::function<QCoro::Task<std::optional<QString>>(QString threadId, QString messageId)> findDraft;
    std::function<void(MailThreadPtr thread)> prerenderThread;
    EmailPrefetchCache* emailPrefetch = nullptr;
    std::function<QCoro::Task<bool>()> loadMore;
    std::function<QCoro::Task<MailPage>(QString accountId, QString query, std::optional<QString> pageToken)>
        searchThreads;
    std::function<QCoro::Task<QList<MailThreadPtr>>(QString accountId)> storedThreads;
    std::function<QCoro::Task<MailThreadPtr>(MailThreadPtr thread)> loadFullThread;
    std::function<QCoro::Task<int>(MailThreadPtr thread, MailFilter filter, bool applyToExisting)> createFilter;
    std::function<QCoro::Task<>(QString email)> grantPermissions;
    RecentSearchStore* recentSearches = nullptr;
    std::function<QCoro::Task<>()> signIn;
    std::function<QCoro::Task<>(MailAccount account)> removeAccount;
    std::function<void()> syncActiveAccount;
    NotificationSettings* notificationSettings = nullptr;
    PhoneReaderActions* phoneReaderActions = nullptr;
    ReadReceipts* readReceipts = nullptr;  // none without the maker's API
};
