#include "receipt_person.h"

#include "platform/ecma_regex.h"

#include <QRegularExpression>

ReceiptPerson ReceiptPerson::parse(const QString& recipient)
{
    static const QRegularExpression pattern = ecma::regex(QStringLiteral("^(.*)<([^>]+)>\\s*$"));
    const QString text = ecma::trim(recipient);
    const QRegularExpressionMatch match = pattern.match(text);
    const QString address = ecma::trim(match.hasMatch() ? match.captured(2) : text);
    QString name = match.hasMatch() ? ecma::trim(match.captured(1)) : QString();
    // The size check keeps a lone quote mark from counting as both the opening and the closing
    // one.
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = ecma::trim(QStringView(name).mid(1, name.size() - 2));
    if (name.isEmpty()) {
        const qsizetype at = address.indexOf(u'@');
        name = at < 0 ? address : address.left(at);
    }
    return {name};
}
