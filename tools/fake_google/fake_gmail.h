#pragma once

#include "fake_google_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// Gmail API v1 under /gmail/v1/users/{userId}/..., where {userId} is "me"
// or the caller's own address.
//
// Read routes (this file):
//   "gmail.users.getProfile"            GET /gmail/v1/users/{userId}/profile
//   "gmail.users.labels.list"           GET /gmail/v1/users/{userId}/labels
//   "gmail.users.labels.get"            GET /gmail/v1/users/{userId}/labels/{id}
//   "gmail.users.threads.list"          GET /gmail/v1/users/{userId}/threads
//   "gmail.users.threads.get"           GET /gmail/v1/users/{userId}/threads/{id}
//   "gmail.users.messages.list"         GET /gmail/v1/users/{userId}/messages
//   "gmail.users.messages.get"          GET /gmail/v1/users/{userId}/messages/{id}
//   "gmail.users.messages.attachments.get"
//                                       GET /gmail/v1/users/{userId}/messages/{id}/attachments/{attachmentId}
// Write routes (modify, drafts, send, filters) live in fake_gmail_write.cpp
// over the same mailbox state.
//
// Every answer honours the partial-response parameter "fields" for the
// simple forms "a,b", "a(b,c)" and "a/b".
class FakeGmail
{
public:
    // A label as labels.list shows it.
    struct Label
    {
        QString id;
        QString name;
        QString type = QStringLiteral("user");  // "system" or "user"
        QString messageListVisibility;           // empty: left out
        QString labelListVisibility;             // empty: left out
        std::optional<QJsonObject> color;        // {"textColor","backgroundColor"}
    };

    // One part of a message as the API's "payload" shows it. Body bytes are
    // the part's content with its transfer encoding undone, still in the
    // charset that its Content-Type names.
    struct Part
    {
        QString partId;
        QString mimeType;
        QString filename;
        QList<QPair<QString, QString>> headers;  // in order, values unfolded
        QByteArray data;                         // leaf content (empty for multiparts)
        QString attachmentId;                    // set: the body is served only by attachments.get
        std::vector<Part> parts;
    };

    struct Message
    {
        QString id;
        QString threadId;
        QStringList labelIds;
        QString snippet;
        qint64 internalDate = 0;  // ms since the epoch
        qint64 historyId = 0;
        Part payload;
        QByteArray raw;  // the RFC 822 source
    };

    struct Thread
    {
        QString id;
        QStringList messageIds;  // oldest first
    };

    // One account's mailbox.
    struct Mailbox
    {
        qint64 historyId = 1000;
        std::vector<Label> labels;       // system labels first, then user labels in creation order
        std::map<QString, Thread> threads;
        std::map<QString, Message> messages;
        std::map<QString, QByteArray> attachments;  // attachment id -> content
        // The zone in which a search reads a day ("after:2026/03/02" is that
        // day's midnight there). Gmail's API guide says Pacific time; a test
        // may give the account a zone of its own.
        QByteArray searchTimeZone = "America/Los_Angeles";

        Label* label(const QString& id);
        Thread* thread(const QString& id);
        Message* message(const QString& id);
        // The thread's history id: the highest of its messages'.
        qint64 threadHistoryId(const Thread& thread) const;
        // The newest internalDate of the thread's messages.
        qint64 threadDate(const Thread& thread) const;
        // Raises the mailbox history id and stamps the message with it (any
        // change to a message goes through here, so listings report it).
        void touch(Message& message);
        int messagesTotal() const { return int(messages.size()); }
        int threadsTotal() const { return int(threads.size()); }
    };

    // Options of addMessage.
    struct NewMessage
    {
        QString threadId;  // empty: a new thread
        // Gmail's rule for sent messages and drafts: the message joins
        // `threadId` only when it sets In-Reply-To and References and its
        // Subject matches the thread's (reply and forward prefixes and case
        // aside); otherwise it starts a thread of its own.
        bool onlyReplies = false;
        QStringList labelIds = {QStringLiteral("INBOX"), QStringLiteral("UNREAD")};
        std::optional<qint64> internalDate;  // none: the Date header, else the server's now
        // Leaf parts whose content is longer than this get an attachment id
        // even without a file name (Gmail does so for big bodies); parts with
        // a file name always do.
        qsizetype inlineLimit = 64 * 1024;
    };

    explicit FakeGmail(FakeGoogleServer& server);

    // The account's mailbox, made with Gmail's system labels on first use.
    Mailbox& mailbox(const QString& email);

    // Files a message given as RFC 822 text into the mailbox (parsed into the
    // API's part tree, attachments split off) and returns its id.
    QString addMessage(const QString& email, const QByteArray& rfc822, const NewMessage& options);
    QString addMessage(const QString& email, const QByteArray& rfc822);
    // Adds a user label and returns it.
    Label& addLabel(const QString& email, const QString& name);

    // New ids in Gmail's form (16 lowercase hex digits) and attachment ids.
    QString newId();
    QString newAttachmentId();

    // The API forms. `format` is "full", "metadata", "minimal" or "raw";
    // `metadataHeaders` empty means every header (metadata format).
    QJsonObject messageJson(const Mailbox& box, const Message& message, const QString& format,
                            const QStringList& metadataHeaders = {}) const;
    QJsonObject threadJson(const Mailbox& box, const Thread& thread, const QString& format,
                           const QStringList& metadataHeaders = {}) const;
    static QJsonObject labelJson(const Mailbox& box, const Label& label, bool withCounts);

    // Thread ids matching a search query ("q") and label ids, newest first.
    // The query is read as Gmail documents its search: words and quoted
    // phrases, operators (from:, to:, subject:, in:, is:, label:, has:,
    // filename:, before:/after:/older:/newer:, older_than:/newer_than:, ...),
    // OR and {}, "-" and brackets. Spam and Trash stay out unless includeSpamTrash.
    QStringList findThreads(const Mailbox& box, const QString& query, const QStringList& labelIds,
                            bool includeSpamTrash) const;
    QStringList findMessages(const Mailbox& box, const QString& query, const QStringList& labelIds,
                             bool includeSpamTrash) const;

    // The Pub/Sub topic of the account's last inbox watch ("users.watch"), empty when none.
    QString watchTopic(const QString& email) const;

    // Scopes that allow reading a mailbox.
    static QStringList readScopes();
    // Scopes that allow changing a mailbox.
    static QStringList modifyScopes();

    // The caller's account when the path's {userId} (request.arg(1)) names it.
    FakeGoogleServer::Caller caller(const FakeRequest& request, const QStringList& anyOfScopes);
    // Google's 404 for an unknown id.
    static FakeResponse notFound();
    // `object` cut down to the request's "fields" parameter, as JSON.
    static FakeResponse answer(const FakeRequest& request, const QJsonObject& object);

private:
    FakeResponse profile(FakeRequest& request);
    FakeResponse listLabels(FakeRequest& request);
    FakeResponse getLabel(FakeRequest& request);
    FakeResponse listThreads(FakeRequest& request);
    FakeResponse getThread(FakeRequest& request);
    FakeResponse listMessages(FakeRequest& request);
    FakeResponse getMessage(FakeRequest& request);
    FakeResponse getAttachment(FakeRequest& request);
    FakeResponse watch(FakeRequest& request);

    bool matches(const Mailbox& box, const Message& message, const QString& query, const QStringList& labelIds,
                 bool includeSpamTrash) const;

    FakeGoogleServer& m_server;
    std::map<QString, Mailbox> m_mailboxes;
    std::map<QString, QString> m_watchTopics;
    quint64 m_nextId = 0;
};
