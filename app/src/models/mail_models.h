#pragma once

#include "models/compact_text.h"
#include "models/compose_draft.h"
#include "models/mail_invite.h"
#include "models/ordered_string_set.h"
#include "platform/clock.h"
#include "platform/timestamp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class JsonWriter;
class MailMessage;
class MailThread;

// Threads and messages have identity: screens and the mailbox share the same
// objects and change them in place.
using MailMessagePtr = std::shared_ptr<MailMessage>;
using MailThreadPtr = std::shared_ptr<MailThread>;

// The JSON forms below read with these rules: a required key that is missing
// or of the wrong type throws FormatException; optional keys that are missing
// or null read as their defaults.

// A Gmail label shown as a folder.
struct MailFolder
{
    QString id;  // "INBOX", "SENT", a user label id, or a local placeholder
    QString name;
    bool system = false;

    static MailFolder fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};

// Metadata of one attachment or inline part.
struct MailAttachment
{
    QString id;         // empty when the content came inline with the message
    QString messageId;  // Gmail id of the holding message ("sent" for a local copy)
    QString filename;
    QString mimeType;
    qint64 size = 0;
    std::optional<QString> contentId;
    std::optional<QString> contentLocation;
    std::optional<QString> embeddedData;  // base64url content when it came along

    bool isInline() const;

    static MailAttachment fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};

// An address-book entry.
struct MailContact
{
    QString name;
    QString email;
    std::optional<QString> photoUrl;

    // "Name <email>" when the name is not blank, else the bare email.
    QString address() const;

    static MailContact fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};

// The List-Unsubscribe data of a thread.
struct MailUnsubscribeInfo
{
    std::optional<QString> oneClickUrl;
    std::optional<QString> oneClickPost;  // the List-Unsubscribe-Post value
    std::optional<QString> webUrl;
    std::optional<QString> mailtoUrl;
    // A passing DKIM signature covers both unsubscribe headers.
    bool dkimVerified = false;

    bool canOneClick() const;
    bool hasAction() const;

    static MailUnsubscribeInfo fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};

// How an unsubscribe is carried out; callers switch on the order.
enum class MailUnsubscribeMethod {
    oneClick,
    webPage,
    email,
    blockSender,
};

// One message of a thread.
class MailMessage
{
public:
    MailMessage(QString sender, QString senderEmail, QString recipients, QString timeLabel,
                QString body);

    QString sender;
    QString senderEmail;
    QString recipients;  // one-line summary shown under the sender
    bool dmarcPass = false;
    std::optional<Timestamp> sentAt;
    std::optional<QString> receiptId;
    QString gmailId;  // empty for local messages
    bool isDraft = false;
    QString to;
    QString cc;
    QString bcc;
    QList<MailAttachment> attachments;
    bool isMine = false;
    bool isNew = false;
    std::optional<MailInvite> invite;

    // Computed from sentAt when it is set, else the label given at construction.
    QString timeLabel(const Clock& clock = Clock::system()) const;
    QString timeLabel(const Timestamp& now) const;
    const QString& storedTimeLabel() const { return m_timeLabel; }

    // The plain and HTML bodies are held compressed and decoded on every call:
    // read them once into a local where they are needed more than once.
    QString body() const { return m_body.text(); }
    void setBody(QStringView text) { m_body = CompactText(text); }
    std::optional<QString> htmlBody() const;
    void setHtmlBody(const std::optional<QString>& html);
    // Both bodies in the form they are held in, as a stored record gives them.
    void setStoredBodies(CompactText body, std::optional<CompactText> html);
    // An HTML body that is not empty, told without decoding it.
    bool hasHtmlBody() const { return !m_htmlBody.isEmpty(); }
    // Both bodies equal those of `other`, told without decoding them.
    bool sameBodies(const MailMessage& other) const
    {
        return m_body == other.m_body && m_htmlBodySet == other.m_htmlBodySet && m_htmlBody == other.m_htmlBody;
    }

    // The pieces of to, then cc, then bcc (repeats kept).
    QStringList allRecipients() const;

    static MailMessagePtr fromJson(const QJsonObject& json);
    // The time label written is the one shown at `now`.
    void writeJson(JsonWriter& out, const Timestamp& now) const;
    void writeJson(JsonWriter& out, const Clock& clock = Clock::system()) const;
    QByteArray toJson(const Clock& clock = Clock::system()) const;

private:
    QString m_timeLabel;
    CompactText m_body;
    CompactText m_htmlBody;
    bool m_htmlBodySet = false;  // an empty HTML body is not the same as none
};

// One conversation: the inbox row and its messages.
class MailThread
{
public:
    // The messages and label ids are copied, so the caller's lists are never shared.
    MailThread(QString id, QString sender, QString senderEmail, QString subject, QString snippet,
               QString summary, QString timeLabel, QList<MailMessagePtr> messages = {});

    QString id;
    QString sender;
    QString senderEmail;
    QString subject;
    QString snippet;
    QString summary;
    QList<MailMessagePtr> messages;  // oldest first
    bool unread = true;
    bool archived = false;
    std::optional<QString> label;
    std::optional<QRgb> labelColor;
    std::optional<QString> lastMessageId;
    std::optional<QString> references;
    std::optional<MailUnsubscribeInfo> unsubscribe;
    std::optional<Timestamp> date;
    OrderedStringSet labelIds;
    bool partial = false;  // headers only; the full thread is still to be fetched

    // Computed from date when it is set, else the label given at construction.
    QString timeLabel(const Clock& clock = Clock::system()) const;
    QString timeLabel(const Timestamp& now) const;
    const QString& storedTimeLabel() const { return m_timeLabel; }

    // An invitation request someone else sent in this thread.
    bool hasInvites() const;
    QList<MailInvite> invites() const;

    // Same fields (the stored time label), own message list holding the same
    // message objects, own label-id set.
    MailThreadPtr copy() const;
    // Takes the other thread's message objects and clears `partial`; nothing else changes.
    void fillFrom(const MailThread& other);

    static MailThreadPtr fromJson(const QJsonObject& json);
    // The threads of a JSON list of thread objects, the same as fromJson of
    // each; nothing when the text is not such a list. Throws as fromJson does.
    static std::optional<QList<MailThreadPtr>> listFromJson(const QByteArray& text);
    void writeJson(JsonWriter& out, const Timestamp& now) const;
    void writeJson(JsonWriter& out, const Clock& clock = Clock::system()) const;
    QByteArray toJson(const Clock& clock = Clock::system()) const;

private:
    QString m_timeLabel;
};

// The threads of a cached page that a folder switch has not read yet (see
// MailLocalStore::loadAccountFirstRows).
struct CachedPageRest;

// One signed-in Gmail mailbox with the loaded page of its selected folder.
struct MailAccount
{
    QString id;  // the account's e-mail address as signed in
    QString name;
    QString email;
    QString initials;
    QRgb accent = 0;
    std::optional<QString> subtitle;
    std::optional<QString> pictureUrl;
    QList<MailThreadPtr> threads;  // display order
    QList<MailFolder> folders;
    QString selectedFolderId = QStringLiteral("INBOX");
    std::optional<QString> nextPageToken;
    // The rest of the cached page these threads were read from, still on
    // disk: it comes after them, before the page nextPageToken names. Saves
    // keep it on disk; a list put in place of this one drops it.
    std::shared_ptr<const CachedPageRest> cachedRest;

    // More threads follow, from the cache or from Gmail.
    bool hasMore() const { return nextPageToken.has_value() || cachedRest != nullptr; }

    // The folder of selectedFolderId, or the built-in Inbox when it is not loaded.
    MailFolder selectedFolder() const;
    // Threads of the loaded page that are not archived.
    int folderCount() const;

    static MailAccount fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out, const Timestamp& now) const;
    void writeJson(JsonWriter& out, const Clock& clock = Clock::system()) const;
    QByteArray toJson(const Clock& clock = Clock::system()) const;
};

// One fetched page of a folder listing or search.
struct MailPage
{
    QList<MailThreadPtr> threads;
    std::optional<QString> nextPageToken;  // none when the listing is complete
};

// The thread archived last, kept for undo (the live object, not a copy).
struct ArchivedThread
{
    QString accountId;
    MailThreadPtr thread;
};

// Row label: a time of day today, "Yesterday", a weekday within a week, else m/d/yy.
QString inboxTimeLabel(const Timestamp& time, const Timestamp& now);
QString inboxTimeLabel(const Timestamp& time, const Clock& clock = Clock::system());
// Message label: "Today 3:04 PM", "Yesterday 3:04 PM", else "Tue 3:04 PM".
QString messageTimeLabel(const Timestamp& time, const Timestamp& now);
QString messageTimeLabel(const Timestamp& time, const Clock& clock = Clock::system());

// Splits a header value at commas outside double quotes and angle brackets;
// pieces are trimmed and empty ones dropped.
QStringList splitAddresses(QStringView text);
// The text inside the first "<...>", or the whole text, trimmed.
QString addressEmail(const QString& text);
