/*
 * Turns a reminder into JSON and back. fromJson fills a fresh record key by key and leaves bad
 * input to throw, so a caller gets a complete record or none; writeJson emits the same keys in a
 * fixed order, and toJson runs it on a writer of its own to get the bytes.
 */
#include "models/reminder_record.h"

#include "models/record_json.h"
#include "platform/json_writer.h"

ReminderRecord ReminderRecord::fromJson(const QJsonObject& json)
{
    using namespace recordjson;
    ReminderRecord r;
    r.id = requiredString(json, u"id");
    r.accountId = requiredString(json, u"accountId");
    r.threadId = requiredString(json, u"threadId");
    r.subject = requiredString(json, u"subject");
    r.body = requiredString(json, u"body");
    // Text that is present but unreadable as a time gives an empty optional, so it must be
    // rejected before the dereference below.
    const auto due = Timestamp::parseIso8601(requiredString(json, u"dueAt"));
    if (!due)
        fail(u"dueAt", u"a time");
    r.dueAt = *due;
    r.sent = boolOr(json, u"sent", false);
    r.lastMessageId = optionalString(json, u"lastMessageId");
    r.references = optionalString(json, u"references");
    return r;
}

void ReminderRecord::writeJson(JsonWriter& out) const
{
    // An empty optional is written as an explicit null, so the set of keys stays the same for each
    // record.
    const auto optional = [&out](QStringView key, const std::optional<QString>& value) {
        if (value)
            out.field(key, *value);
        else
            out.nullField(key);
    };
    out.beginObject();
    out.field(u"id", id);
    out.field(u"accountId", accountId);
    out.field(u"threadId", threadId);
    out.field(u"subject", subject);
    out.field(u"body", body);
    out.field(u"dueAt", dueAt.toIso8601());
    out.field(u"sent", sent);
    optional(u"lastMessageId", lastMessageId);
    optional(u"references", references);
    out.endObject();
}

QByteArray ReminderRecord::toJson() const
{
    JsonWriter out;
    writeJson(out);
    return out.bytes();
}
