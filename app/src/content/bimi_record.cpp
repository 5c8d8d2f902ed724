/*
 * Extracts TXT texts from a JSON answer of a DNS resolver and parses one such text into a record
 * of tags. The two public functions are used in that order and keep no results between calls.
 * Malformed input gives an empty optional or a skipped entry instead of an exception.
 */
#include "bimi_record.h"

#include "platform/ecma_regex.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QUrl>

namespace {

std::optional<QString> httpsUrl(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    // Only the part before the first comma is considered. If that part is not a usable https URL
    // the result is none, and later parts are not tried.
    const QString item = value->section(u',', 0, 0).trimmed();
    const QUrl url(item);
    if (!url.isValid() || url.scheme().toLower() != QStringLiteral("https") || url.host().isEmpty())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

// The inner texts of the double-quoted strings of `data`, unescaped and
// joined; none when it holds no quoted string.
std::optional<QString> quotedStrings(const QString& data)
{
    QString joined;
    bool found = false;
    qsizetype i = 0;
    while (i < data.size()) {
        if (data[i] != u'"') {
            ++i;
            continue;
        }
        // Find the closing quote first, so an unterminated string counts as none.
        qsizetype j = i + 1;
        QString inner;
        bool closed = false;
        while (j < data.size()) {
            if (data[j] == u'\\' && j + 1 < data.size()) {
                // A backslash makes the next character literal, so an escaped quote does not close
                // the string. The data "a\"b" "c" yields a"bc.
                inner += data[j + 1];
                j += 2;
                continue;
            }
            if (data[j] == u'"') {
                closed = true;
                break;
            }
            inner += data[j];
            ++j;
        }
        // Strings closed before the unterminated one are still returned.
        if (!closed)
            break;
        found = true;
        joined += inner;
        i = j + 1;
    }
    if (!found)
        return std::nullopt;
    return joined;
}

}  // namespace

std::optional<BimiRecord> parseBimiRecord(const QString& text)
{
    static const QRegularExpression version =
        ecma::regex(QStringLiteral("^\\s*v\\s*=\\s*BIMI1\\s*$"), ecma::IgnoreCase);
    const QStringList pieces = text.split(u';');
    // The version has to be the first piece and fill it completely: " v = bimi1 " passes,
    // "v=BIMI10" does not.
    if (!version.match(pieces.first()).hasMatch())
        return std::nullopt;
    std::optional<QString> l;
    std::optional<QString> a;
    std::optional<QString> avp;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& piece = pieces[i];
        // The first equals sign separates name and value, so "l=x?y=1" keeps "x?y=1" as its value.
        // Pieces without one, such as the empty piece after a final semicolon, are skipped, and a
        // repeated tag overwrites the earlier value.
        const qsizetype eq = piece.indexOf(u'=');
        if (eq < 0)
            continue;
        const QString name = piece.left(eq).trimmed().toLower();
        const QString value = piece.mid(eq + 1).trimmed();
        if (name == QStringLiteral("l"))
            l = value;
        else if (name == QStringLiteral("a"))
            a = value;
        else if (name == QStringLiteral("avp"))
            avp = value;
    }
    BimiRecord record;
    record.location = httpsUrl(l);
    record.authority = httpsUrl(a);
    record.personal = avp && avp->toLower() == QStringLiteral("personal");
    return record;
}

QStringList txtRecordStrings(const QJsonObject& answer)
{
    QStringList out;
    for (const QJsonValue& element : answer.value(QStringLiteral("Answer")).toArray()) {
        if (!element.isObject())
            continue;
        const QJsonObject record = element.toObject();
        const QJsonValue type = record.value(QStringLiteral("type"));
        const QJsonValue data = record.value(QStringLiteral("data"));
        // Type 16 is TXT in DNS. An answer can also carry other types, such as the aliases
        // followed on the way, and those are passed over.
        if (!type.isDouble() || type.toDouble() != 16 || !data.isString())
            continue;
        const QString text = data.toString();
        out.append(quotedStrings(text).value_or(text));
    }
    return out;
}
