#pragma once

#include "models/mail_models.h"

#include <QString>

class Clock;

// Shared wording of the message components.
namespace reader {

// "Me" for the user's own message, else its sender.
QString senderName(const MailMessage& message);
// The time label without a leading "Today " (that exact prefix only).
QString withoutToday(const QString& label);
// The plain body on one line: white-space runs become one blank, ends trimmed.
QString previewText(const QString& body);

}  // namespace reader
