#pragma once

#include "platform/timestamp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class JsonWriter;

// A follow-up reminder on a thread: the conversation comes back to the inbox
// at dueAt unless someone has answered. Matched by id.
struct ReminderRecord
{
    QString id;  // account id, ":" and the thread id
    QString accountId;
    QString threadId;
    QString subject;
    QString body;  // text of the reminder mail
    Timestamp dueAt;
    bool sent = false;
    std::optional<QString> lastMessageId;  // so the reminder mail joins the conversation
    std::optional<QString> references;

    // Throws FormatException when a required key is missing, mistyped or
    // dueAt does not parse.
    static ReminderRecord fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;
};
