#pragma once

#include "models/compose_draft.h"
#include "platform/timestamp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class JsonWriter;

// One message the user chose to send later. A change of state builds a new
// record with the same id; records are matched by id.
struct ScheduledSendRecord
{
    QString id;  // account id, ":" and the scheduling time in microseconds
    QString accountId;
    std::optional<QString> draftId;    // the Gmail draft once saved there
    std::optional<ComposeDraft> draft;  // none in the copy shared between devices
    Timestamp dueAt;
    QString subject;
    QString recipients;  // To recipients shown in the list
    bool sent = false;

    // The copy shared with other devices: the message travels through Gmail drafts.
    ScheduledSendRecord withoutDraft() const;

    // Throws FormatException when a required key is missing, mistyped or
    // dueAt does not parse.
    static ScheduledSendRecord fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};
