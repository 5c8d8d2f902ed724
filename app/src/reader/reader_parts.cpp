/*
 * Pure string helpers for the sender, time label and one-line preview of a message.
 */
#include "reader_parts.h"

#include "platform/ecma_regex.h"

#include <QRegularExpression>

namespace reader {

QString senderName(const MailMessage& message)
{
    return message.isMine ? QStringLiteral("Me") : message.sender;
}

QString withoutToday(const QString& label)
{
    // The blank belongs to the prefix: "Today 9:05 AM" becomes "9:05 AM", but a bare "Today"
    // stays.
    static const QString today = QStringLiteral("Today ");
    return label.startsWith(today) ? label.mid(today.size()) : label;
}

QString previewText(const QString& body)
{
    static const QRegularExpression spaces = ecma::regex(QStringLiteral("\\s+"));
    QString out = body;
    out.replace(spaces, QStringLiteral(" "));
    return ecma::trim(out);
}

}  // namespace reader
