#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One parsed brand-indicator TXT record.
struct BimiRecord
{
    std::optional<QString> location;   // the "l" tag as an https URL
    std::optional<QString> authority;  // the "a" tag as an https URL: the evidence document
    bool personal = false;             // "avp=personal"
};

// The record in one TXT text, or none when it is not a version 1 record.
std::optional<BimiRecord> parseBimiRecord(const QString& text);

// The TXT texts of a DNS-over-HTTPS JSON answer, one per TXT record in answer
// order, each record's quoted character-strings unescaped and joined.
QStringList txtRecordStrings(const QJsonObject& answer);
