/*
 * Builds queued mailbox changes, gives them their ids and coalescing keys, and converts them to
 * and from JSON. The type name is the link between the two directions: writeJson stores it and
 * fromJson looks it up again through the list of types. Reading fails on the first field that
 * doesn't fit, so a caller gets a complete operation or an exception. Times are turned to UTC both
 * when read and when written.
 */
#include "models/pending_mail_operation.h"

#include "models/compose_draft.h"
#include "models/record_json.h"
#include "platform/json_writer.h"

#include <QJsonDocument>

#include <limits>

using namespace recordjson;

namespace {

// The lookup by name searches this list, so a new type has to be added here as well. Without its
// entry, operations of that type could be written but not read back.
constexpr PendingMailOperationType allTypes[] = {
    PendingMailOperationType::archive,
    PendingMailOperationType::restoreToInbox,
    PendingMailOperationType::markRead,
    PendingMailOperationType::markUnread,
    PendingMailOperationType::blockSenderAndReportSpam,
    PendingMailOperationType::sendMessage,
    PendingMailOperationType::sendReply,
    PendingMailOperationType::modifyLabels,
};

}  // namespace

// These names are the stored form: changing one makes fromJson reject records written with the old
// name.
QString pendingMailOperationTypeName(PendingMailOperationType type)
{
    switch (type) {
    case PendingMailOperationType::archive:
        return QStringLiteral("archive");
    case PendingMailOperationType::restoreToInbox:
        return QStringLiteral("restoreToInbox");
    case PendingMailOperationType::markRead:
        return QStringLiteral("markRead");
    case PendingMailOperationType::markUnread:
        return QStringLiteral("markUnread");
    case PendingMailOperationType::blockSenderAndReportSpam:
        return QStringLiteral("blockSenderAndReportSpam");
    case PendingMailOperationType::sendMessage:
        return QStringLiteral("sendMessage");
    case PendingMailOperationType::sendReply:
        return QStringLiteral("sendReply");
    case PendingMailOperationType::modifyLabels:
        return QStringLiteral("modifyLabels");
    }
    // Reached only by a value outside the enumeration, since each listed type returns above.
    return {};
}

// Compares with the names the writer uses, so both directions share one table. The match is exact,
// including case.
std::optional<PendingMailOperationType> pendingMailOperationTypeFromName(QStringView name)
{
    for (PendingMailOperationType t : allTypes) {
        if (pendingMailOperationTypeName(t) == name)
            return t;
    }
    return std::nullopt;
}

PendingMailOperation PendingMailOperation::send(const QString& accountId,
                                                const Timestamp& createdAt,
                                                const ComposeDraft& draft, const QString& id)
{
    PendingMailOperation op;
    op.id = id;
    op.accountId = accountId;
    op.type = PendingMailOperationType::sendMessage;
    op.createdAt = createdAt;
    // The draft's JSON bytes are parsed back so that the payload holds a nested object rather than
    // a text with JSON inside. threadId stays unset and attempts stays 0.
    op.payload.insert(QStringLiteral("draft"), QJsonDocument::fromJson(draft.toJson()).object());
    return op;
}

QString PendingMailOperation::idPrefix(PendingMailOperationType type)
{
    switch (type) {
    case PendingMailOperationType::blockSenderAndReportSpam:
        return QStringLiteral("block");
    case PendingMailOperationType::sendMessage:
        return QStringLiteral("send");
    case PendingMailOperationType::sendReply:
        return QStringLiteral("reply");
    case PendingMailOperationType::modifyLabels:
        return QStringLiteral("labels");
    // The remaining types, archive, restoreToInbox, markRead and markUnread, use their stored name
    // as prefix.
    default:
        return pendingMailOperationTypeName(type);
    }
}

// A send created at 1700000000000000 microseconds with sequence 3 gets "send:1700000000000000:3".
// The sequence tells apart operations of one type created in the same microsecond.
QString PendingMailOperation::makeId(PendingMailOperationType type, const Timestamp& createdAt,
                                     qint64 sequence)
{
    return idPrefix(type) + u':' + QString::number(createdAt.microsSinceEpoch()) + u':'
           + QString::number(sequence);
}

// An argument without a value keeps the current field, while an empty object does replace the
// payload. The id and createdAt carry over, so the copy can be matched to the operation it
// replaces.
PendingMailOperation PendingMailOperation::copyWith(std::optional<int> newAttempts,
                                                    std::optional<QJsonObject> newPayload) const
{
    PendingMailOperation op = *this;
    if (newAttempts)
        op.attempts = *newAttempts;
    if (newPayload)
        op.payload = std::move(*newPayload);
    return op;
}

std::optional<QString> PendingMailOperation::coalescingKey() const
{
    const QString thread = threadId.value_or(QString());
    switch (type) {
    case PendingMailOperationType::archive:
    case PendingMailOperationType::restoreToInbox:
        return accountId + u':' + thread + QStringLiteral(":inbox");
    case PendingMailOperationType::markRead:
    case PendingMailOperationType::markUnread:
        return accountId + u':' + thread + QStringLiteral(":read");
    case PendingMailOperationType::blockSenderAndReportSpam:
        // Per thread: blocking a sender again from another thread must not
        // drop the spam report of the first one.
        return accountId + u':' + payload.value(u"senderEmail").toString() + u':' + thread
               + QStringLiteral(":blocked");
    // Each of these stands for itself: two messages waiting to be sent must both go out.
    case PendingMailOperationType::sendMessage:
    case PendingMailOperationType::sendReply:
    case PendingMailOperationType::modifyLabels:
        return std::nullopt;
    }
    return std::nullopt;
}

PendingMailOperation PendingMailOperation::fromJson(const QJsonObject& json)
{
    PendingMailOperation op;
    op.id = requiredString(json, u"id");
    op.accountId = requiredString(json, u"accountId");
    const auto type = pendingMailOperationTypeFromName(requiredString(json, u"type"));
    if (!type)
        fail(u"type", u"a known operation");
    op.type = *type;
    const auto createdAt = Timestamp::parseIso8601(requiredString(json, u"createdAt"));
    if (!createdAt)
        fail(u"createdAt", u"a date");
    op.createdAt = createdAt->toUtc();
    op.threadId = optionalString(json, u"threadId");
    // An absent or null payload leaves the empty object, but any other type that is not an object
    // fails the read.
    const QJsonValue payload = json.value(u"payload");
    if (!isAbsent(payload)) {
        if (!payload.isObject())
            fail(u"payload", u"an object");
        op.payload = payload.toObject();
    }
    const qint64 attempts = integerOr(json, u"attempts", 0);
    // Checked while still 64 bits wide, because the cast below would change a larger number:
    // 2147483648 fails here instead of turning negative.
    if (attempts < std::numeric_limits<int>::min() || attempts > std::numeric_limits<int>::max())
        fail(u"attempts", u"a count");
    op.attempts = int(attempts);
    return op;
}

void PendingMailOperation::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"id", id)
        .field(u"accountId", accountId)
        .field(u"type", pendingMailOperationTypeName(type))
        .field(u"createdAt", createdAt.toUtc().toIso8601());
    // The key is written even without a thread, as null, which optionalString reads back as none.
    out.key(u"threadId");
    if (threadId)
        out.value(*threadId);
    else
        out.null();
    out.key(u"payload").value(QJsonValue(payload));
    out.field(u"attempts", attempts);
    out.endObject();
}

QByteArray PendingMailOperation::toJson() const
{
    JsonWriter w;
    writeJson(w);
    return w.bytes();
}
