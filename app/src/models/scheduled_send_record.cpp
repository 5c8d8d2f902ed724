/*
 * Stores a delayed message as JSON and reads it back. Reading fails on a bad due time but
 * tolerates a record with no embedded draft, which is the shape withoutDraft produces; writing
 * keeps the keys and puts null for what is unset.
 */
#include "models/scheduled_send_record.h"

#include "models/record_json.h"
#include "platform/json_writer.h"

namespace {

Timestamp dueTime(const QJsonObject& json)
{
    const auto t = Timestamp::parseIso8601(recordjson::requiredString(json, u"dueAt"));
    if (!t)
        recordjson::fail(u"dueAt", u"a time");
    return *t;
}

}  // namespace

ScheduledSendRecord ScheduledSendRecord::withoutDraft() const
{
    // Works on a copy, so this record keeps its draft; draftId stays in the copy as the remaining
    // link to the message.
    ScheduledSendRecord copy = *this;
    copy.draft.reset();
    return copy;
}

ScheduledSendRecord ScheduledSendRecord::fromJson(const QJsonObject& json)
{
    using namespace recordjson;
    ScheduledSendRecord r;
    r.id = requiredString(json, u"id");
    r.accountId = requiredString(json, u"accountId");
    r.dueAt = dueTime(json);
    r.draftId = optionalString(json, u"draftId");
    // A missing draft or a null one, as writeJson emits, is no object and leaves r.draft empty.
    if (const QJsonValue draft = json.value(u"draft"); draft.isObject())
        r.draft = ComposeDraft::fromJson(draft.toObject());
    r.subject = stringOr(json, u"subject", QStringLiteral("(No subject)"));
    r.recipients = stringOr(json, u"recipients");
    r.sent = boolOr(json, u"sent", false);
    return r;
}

void ScheduledSendRecord::writeJson(JsonWriter& out) const
{
    out.beginObject();
    out.field(u"id", id);
    out.field(u"accountId", accountId);
    if (draftId)
        out.field(u"draftId", *draftId);
    else
        out.nullField(u"draftId");
    // The key is written by itself, so both branches must follow it with exactly one value.
    out.key(u"draft");
    if (draft)
        draft->writeJson(out);
    else
        out.null();
    out.field(u"dueAt", dueAt.toIso8601());
    out.field(u"subject", subject);
    out.field(u"recipients", recipients);
    out.field(u"sent", sent);
    out.endObject();
}

QByteArray ScheduledSendRecord::toJson() const
{
    JsonWriter out;
    writeJson(out);
    return out.bytes();
}
