#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class JsonWriter;
class MailThread;

// A file attached to an outgoing message, content included.
struct ComposeAttachment
{
    QString filename;
    QString mimeType;
    QByteArray bytes;
    // Set for an image placed in the HTML body (referenced there as "cid:" + id).
    std::optional<QString> contentId;

    // "bytes" is Base64 with padding; both alphabets are accepted on reading.
    static ComposeAttachment fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};

// The content of a received attachment fetched for viewing or saving.
struct DownloadedAttachment
{
    QString filename;
    QString mimeType;
    QByteArray bytes;
};

// The To and Cc lines of a reply to everyone, each joined with ", ".
struct ReplyAllRecipients
{
    QString cc;
    QString to;
};

// The addresses a reply to everyone goes to: the last message's sender and To
// recipients in To, its Cc recipients in Cc, the own address and repeats left out.
ReplyAllRecipients replyAllRecipients(const MailThread& thread, const QString& ownAddress);

// The optional inputs of ComposeDraft::reply.
struct ComposeReplyOptions
{
    std::optional<QString> accountId{};
    QList<ComposeAttachment> attachments{};
    std::optional<QString> htmlBody{};
    // The replying account's own address for a reply to everyone; none
    // answers the sender only.
    std::optional<QString> replyAllFrom{};
};

// An outgoing message as the composers build it and as it travels to the
// sender (outbox, send later, Gmail drafts). Treated as immutable once built.
struct ComposeDraft
{
    QString to;  // header text, addresses separated by commas
    QString cc;
    QString bcc;
    QString subject;
    QString body;
    std::optional<QString> htmlBody;
    QList<ComposeAttachment> attachments;
    std::optional<QString> threadId;
    std::optional<QString> inReplyTo;
    std::optional<QString> references;
    // The account to send from; the active account sends when it names none loaded.
    std::optional<QString> accountId;
    std::optional<QString> receiptId;
    // The autosaved Gmail draft of this message, deleted once it is sent.
    std::optional<QString> discardDraftId;

    // The reply to a thread; the body is taken as given (nothing is quoted).
    static ComposeDraft reply(const MailThread& thread, const QString& body,
                              const ComposeReplyOptions& options = {});

    // A copy with another receipt id; the attachment list is shared, not copied.
    ComposeDraft withReceiptId(std::optional<QString> receiptId) const;

    static ComposeDraft fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};
