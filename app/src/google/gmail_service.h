#pragma once

#include "platform/http_transport.h"
#include "content/gmail_message_parser.h"
#include "google/gmail_rate_limited_client.h"
#include "models/gmail_service_exception.h"
#include "google/google_session_provider.h"
#include "google/session_renewal.h"
// Used by the thread-change, draft and contact operations.
#include "models/compose_draft.h"
#include "models/mail_filter.h"
#include "models/mail_models.h"
#include "models/reminder_record.h"
#include "platform/clock.h"
#include "platform/timestamp.h"
#include "content/email_message_encoder.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

// Used by the reading operations.
#include "models/triage_models.h"

#include "google/google_api_url.h"

#include <QHash>
#include <QJsonObject>

class ThreadStore;


class ReadReceipts;

// The client of the Gmail API (and of the People API for contacts) for every
// signed-in account. Each operation names its account by its e-mail address
// exactly as the stored session holds it.
class GmailService
{
public:
    // Without a client, one is made over the network transport and the
    // process-wide quota budget.
    explicit GmailService(GoogleSessionProvider& auth, std::unique_ptr<GmailRateLimitedClient> client = nullptr);
    virtual ~GmailService();
    GmailService(const GmailService&) = delete;
    GmailService& operator=(const GmailService&) = delete;

    GmailRateLimitedClient& client() { return *m_client; }

protected:
    // The account's stored session with a good access token; fails with "No
    // saved Google session for <id>." when no stored session has exactly that
    // e-mail (letter case matters).
    QCoro::Task<GoogleAuthSession> sessionFor(QString accountId);
    static HttpHeaders headers(const QString& accessToken);
    // Ends a coroutine whose service went away while it waited (quitting
    // while requests are on the wire): throws instead of touching it.
    static void ensureAlive(const std::weak_ptr<const bool>& alive);
    // Throws the worded GmailServiceException for any status outside 200..299.
    static void ensureSuccess(const HttpResponse& response, const QString& action);
    // ensureSuccess, and the answer must be the JSON object the call returns:
    // a 2xx page of HTML or a cut-off body fails (without a status, so it is
    // tried again) instead of passing for done.
    static QJsonObject ensureJsonAnswer(const HttpResponse& response, const QString& action);

    // The Gmail API URL of users/me/ followed by `segments` (each escaped as one path segment).
    static QUrl gmailUrl(const QStringList& segments, const GoogleQuery& query = {});
    // The same on Gmail's upload URI, with uploadType=multipart.
    static QUrl gmailUploadUrl(const QStringList& segments);
    // The People API URL of `segments` below its version root.
    static QUrl peopleUrl(const QStringList& segments, const GoogleQuery& query = {});

    // Sends one authorised request for the account and returns the answer
    // whatever its status; a body is JSON text in UTF-8.
    QCoro::Task<HttpResponse> sendRequest(QString accountId, QByteArray method, QUrl url,
                                          std::optional<QByteArray> jsonBody = std::nullopt,
                                          QuotaPriority priority = QuotaPriority::foreground);

    // ---- Reading: accounts, folders, thread pages, searches, single threads
    // and their two caches, the Inbox reads of the triage scan and the change
    // watcher (gmail_service_pages.cpp; parsing in gmail_message_parser.cpp).
public:
    // The pseudo-folder of everything outside Spam and Trash.
    static const QString kAllMailFolderId;  // "__ALL_MAIL__"

    // One Inbox message of a listing.
    struct InboxMessage
    {
        QString id;
        QString threadId;
    };
    struct InboxPage
    {
        QList<InboxMessage> messages;
        std::optional<QString> nextPageToken;
    };

    // The account with its folders and the first page of `folderId` (the
    // Inbox when the account has no such folder).
    // A background load yields the quota to what the user waits for.
    QCoro::Task<MailAccount> loadAccount(GoogleAuthSession session, QString folderId = QStringLiteral("INBOX"),
                                         bool headersOnly = false,
                                         QuotaPriority priority = QuotaPriority::foreground);
    // The next page of the account's selected folder; an empty page, without
    // any request, when there is none. `headersOnly` reads a fifth of the
    // quota per thread; its threads are partial.
    QCoro::Task<MailPage> loadMore(MailAccount account, bool headersOnly = false);
    // Ten headers-only threads of a Gmail search.
    QCoro::Task<MailPage> searchThreads(QString accountId, QString query,
                                        std::optional<QString> pageToken = std::nullopt);
    // The thread fetched from Gmail in full.
    QCoro::Task<MailThreadPtr> loadThread(QString accountId, QString threadId);
    QCoro::Task<MailThreadPtr> loadFullThread(QString accountId, MailThreadPtr thread,
                                              QuotaPriority priority = QuotaPriority::foreground);
    // Every thread in the raw-thread cache, most recently used first.
    QCoro::Task<QList<MailThreadPtr>> storedThreads(QString accountId);
    QCoro::Task<> forgetStoredThreads(QString accountId);
    // The change watcher's and the triage scan's reads are background work:
    // they yield the quota to what the user waits for.
    QCoro::Task<std::optional<QString>> historyIdOf(GoogleAuthSession session);
    QCoro::Task<InboxPage> inboxPage(QString accountId, std::optional<QString> pageToken = std::nullopt);
    // None when the message is gone.
    QCoro::Task<std::optional<TriageItem>> item(QString accountId, QString threadId, QString messageId);
    QCoro::Task<std::optional<int>> inboxCount(QString accountId);

    // Pages read from headers also read in full the threads that carry an
    // invitation (a calendar file), so that rows showing invitation cards
    // have them with the first rows. Off until set.
    void setInvitationsInFull(bool on) { m_invitationsInFull = on; }

    // The raw-thread cache, made with its defaults on first use unless set.
    ThreadStore& threadStore();
    void setThreadStore(std::shared_ptr<ThreadStore> store);
    // Time of the parsed messages' labels and of dates that Gmail left out.
    void setReadClock(Clock& clock);

    // The name shown for a label id, else `fallback`.
    static QString folderName(const QString& labelId, const QString& fallback);
    // Sort rank of a label id among folders.
    static int folderRank(const QString& labelId);
    static QString initials(const QString& name, const QString& email);
    // `names` for "metadataHeaders", each followed by its other usual
    // spellings: Gmail does not say that it matches them regardless of case.
    static QStringList metadataHeaderNames(const QStringList& names);

protected:
    MailThreadPtr parseThread(const QString& threadId, const QString& accountEmail, const QJsonObject& thread) const;

private:
    // A parsed thread with the history id and format of the body it came from.
    struct ParsedThreadEntry
    {
        bool full = false;
        QString historyId;
        MailThreadPtr thread;
    };

    QCoro::Task<QList<MailFolder>> loadFolders(HttpHeaders headers, QuotaPriority priority);
    QCoro::Task<MailPage> loadThreadPage(QString account, QString folderId, HttpHeaders headers, int pageSize,
                                         bool headersOnly = false, std::optional<QString> pageToken = std::nullopt,
                                         std::optional<QString> search = std::nullopt,
                                         QuotaPriority priority = QuotaPriority::foreground,
                                         std::optional<Timestamp> olderThan = std::nullopt);
    // Ids of the folder's threads that carry an invitation, newest first,
    // from before `olderThan` when given; none when Gmail could not say.
    QCoro::Task<QSet<QString>> invitationThreadIds(QString folderId, HttpHeaders headers, int pageSize,
                                                   std::optional<Timestamp> olderThan, QuotaPriority priority);
    QCoro::Task<MailThreadPtr> loadThread(QString threadId, QString account, HttpHeaders headers,
                                          std::optional<QString> historyId, bool headersOnly = false,
                                          QuotaPriority priority = QuotaPriority::foreground);
    QCoro::Task<HttpResponse> getWithHeaders(QUrl url, HttpHeaders headers,
                                             QuotaPriority priority = QuotaPriority::foreground);
    QCoro::Task<> fillTextFileBodies(MailThreadPtr thread, QList<GmailMessageParser::TextFile> files,
                                     HttpHeaders headers, QuotaPriority priority);

    // Account id -> thread id -> parsed thread.
    QHash<QString, QHash<QString, ParsedThreadEntry>> parsedThreads;
    std::shared_ptr<ThreadStore> m_threadStore;
    Clock* m_readClock = &Clock::system();
    bool m_invitationsInFull = false;
    // Reading coroutines look at it after waiting on a worker or an event-loop
    // turn: the service may have been destroyed meanwhile.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    // ---- end of reading

private:
    GoogleSessionProvider& m_auth;
    std::unique_ptr<GmailRateLimitedClient> m_client;
    // Every request goes through it: a 401 renews the session once.
    SessionRenewal m_renewal;

    // ---- Writing: thread changes, labels and filters; drafts and sending;
    // contacts and attachments (gmail_service_changes.cpp,
    // gmail_service_drafts.cpp, gmail_service_contacts.cpp).
public:
    // What Gmail answered to a push watch.
    struct InboxWatch
    {
        Timestamp expiresAt;  // local time
        QString historyId;
    };

    // The receipt service, or none when receipts are off for this build; the
    // shell sets it once. Only mail created to be sent asks it for a receipt.
    QPointer<ReadReceipts> readReceipts;

    // Time of multipart boundaries, invitation answer stamps and the default
    // watch expiry.
    void setWriteClock(Clock& clock);

    // Thread label changes. A thread that is gone fails with statusCode 404.
    // The calls the outbox makes are virtual so that tests can stand in for Gmail.
    virtual QCoro::Task<> markRead(QString accountId, QString threadId);
    virtual QCoro::Task<> markUnread(QString accountId, QString threadId);
    virtual QCoro::Task<> archive(QString accountId, QString threadId);
    virtual QCoro::Task<> restoreToInbox(QString accountId, QString threadId);
    // Sends nothing when both lists are empty.
    virtual QCoro::Task<> modifyLabels(QString accountId, QString threadId, QStringList addLabelIds,
                                       QStringList removeLabelIds);
    // Makes sure a filter sends the sender's mail to the trash (creating it
    // only when none exists), then moves the thread to Spam.
    virtual QCoro::Task<> blockSenderAndReportSpam(QString accountId, QString threadId, QString senderEmail);
    // Throws MailFilterPermissionException when the account did not grant
    // filter management; a filter Gmail already has counts as created.
    QCoro::Task<> createFilter(QString accountId, MailFilter filter);
    // Applies the filter's actions to existing mail (at most about 5000
    // messages) and gives the ids of the threads it changed.
    QCoro::Task<QSet<QString>> applyFilter(QString accountId, MailFilter filter);
    // A new user label; a name already taken gives the user's label of that name.
    virtual QCoro::Task<MailFolder> createLabel(QString accountId, QString name);

    // Drafts. `toSend` marks the draft that is about to be sent, the only
    // kind that carries a read receipt. A `messageId` ("<...>") is written
    // as the draft's Message-ID, so that findDraft can find it again.
    virtual QCoro::Task<QString> createDraft(QString accountId, ComposeDraft draft, bool toSend = false,
                                             std::optional<QString> messageId = std::nullopt);
    QCoro::Task<> updateDraft(QString accountId, QString draftId, ComposeDraft draft);
    // A draft already gone counts as deleted.
    virtual QCoro::Task<> deleteDraft(QString accountId, QString draftId);
    // A draft already sent fails with statusCode 404, which callers take as sent.
    virtual QCoro::Task<> sendDraft(QString accountId, QString draftId);
    // The draft holding that message, else the thread's only draft, else none.
    QCoro::Task<std::optional<QString>> draftIdForMessage(QString accountId, QString threadId, QString messageId);
    virtual QCoro::Task<QString> createReplyDraft(QString accountId, MailThreadPtr thread, QString body,
                                                  std::optional<QString> receiptId,
                                                  std::optional<QString> messageId = std::nullopt);
    // The draft whose message has that Message-ID, else none.
    virtual QCoro::Task<std::optional<QString>> findDraft(QString accountId, QString messageId);
    QCoro::Task<> sendReminder(ReminderRecord record);
    // Whether someone other than the account wrote in the thread after the
    // reminded message.
    QCoro::Task<bool> hasReceivedReplySince(ReminderRecord record);
    QCoro::Task<> sendUnsubscribeEmail(QString accountId, QString mailtoLink);
    // `answer` is "ACCEPTED", "TENTATIVE" or "DECLINED".
    QCoro::Task<> sendInviteReply(QString accountId, MailThreadPtr thread, MailMessagePtr message, QString answer,
                                  QString displayName);
    QCoro::Task<InboxWatch> watchInbox(QString accountId, QString topicName);

    // The account's own contacts, then other contacts with new addresses;
    // one entry per address.
    QCoro::Task<QList<MailContact>> loadContacts(QString accountId);
    // Content that came with the message is decoded without any request.
    QCoro::Task<DownloadedAttachment> downloadAttachment(QString accountId, MailAttachment attachment);

    // The address form the calls above accept (the outbox checks a block's
    // address with it before queuing what Gmail would refuse forever).
    static bool looksLikeEmail(const QString& text);

protected:
    // One request with the given access token; `jsonContentType` adds the
    // JSON content type to a request without a body.
    QCoro::Task<HttpResponse> sendWithToken(QString accessToken, QByteArray method, QUrl url,
                                            std::optional<QByteArray> jsonBody = std::nullopt,
                                            bool jsonContentType = false);

private:
    QCoro::Task<> modifyThread(QString accountId, QString threadId, QStringList addLabelIds,
                               QStringList removeLabelIds);
    static bool isScopeRefusal(const QByteArray& body);
    std::optional<MailReceipt> receiptFor(const QString& accountId, const std::optional<QString>& receiptId) const;
    // One multipart upload of a message (its MIME bytes) with its JSON
    // metadata to the upload URI of users/me/ followed by `segments`.
    QCoro::Task<HttpResponse> uploadMessage(QString accessToken, QByteArray method, QStringList segments,
                                            QByteArray metadata, QByteArray mime);
    QCoro::Task<QString> createDraftRaw(QString accessToken, QByteArray mime, std::optional<QString> threadId);
    QCoro::Task<> sendRaw(QString accessToken, QByteArray mime, std::optional<QString> threadId);
    QCoro::Task<> collectPeople(QString accessToken, QList<MailContact>* contacts, QString listKey,
                                QStringList path, GoogleQuery query, QSet<QString>* seen);

    Clock* m_writeClock = &Clock::system();
    // ---- end of writing
};
