#pragma once

#include "platform/timestamp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class JsonWriter;
struct ComposeDraft;

// The kinds of queued Gmail change; the order is stored nowhere but callers
// switch on it. The JSON form is the value's name.
enum class PendingMailOperationType {
    archive,
    restoreToInbox,
    markRead,
    markUnread,
    blockSenderAndReportSpam,
    sendMessage,
    sendReply,
    modifyLabels,
};

QString pendingMailOperationTypeName(PendingMailOperationType type);
std::optional<PendingMailOperationType> pendingMailOperationTypeFromName(QStringView name);

// One queued Gmail change of the outbox. Immutable: a changed copy replaces
// the old one in the queue.
struct PendingMailOperation
{
    QString id;
    QString accountId;  // the account's e-mail address
    PendingMailOperationType type = PendingMailOperationType::archive;
    Timestamp createdAt;              // UTC
    std::optional<QString> threadId;  // absent only for sendMessage
    // Kind-specific data: "senderEmail" (block), "draft" (send), the reply
    // fields, "add"/"remove" (labels), "gmailDraftId" once a draft exists.
    QJsonObject payload;
    int attempts = 0;  // failed executions so far

    // A sendMessage operation carrying the draft's JSON form.
    static PendingMailOperation send(const QString& accountId, const Timestamp& createdAt,
                                     const ComposeDraft& draft, const QString& id);

    // "archive", "block", "send", ... as ids begin.
    static QString idPrefix(PendingMailOperationType type);
    // Prefix, ":", createdAt in microseconds since the epoch, ":", sequence.
    static QString makeId(PendingMailOperationType type, const Timestamp& createdAt,
                          qint64 sequence);

    PendingMailOperation copyWith(std::optional<int> attempts,
                                  std::optional<QJsonObject> payload = std::nullopt) const;

    // Queued operations with the same key replace each other: archive and
    // restore of a thread, read and unread of a thread, a block of one sender
    // in one thread. Sends, replies and label changes have none.
    std::optional<QString> coalescingKey() const;

    static PendingMailOperation fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};
