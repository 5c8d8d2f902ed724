#pragma once

#include "platform/timestamp.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class JsonWriter;

// The calendar invitation (or invitation answer) that one mail message
// carries, read from its text/calendar part. Never changed once made.
struct MailInvite
{
    QString uid;                               // never empty in a parsed invite
    QString method = QStringLiteral("REQUEST");  // upper-cased
    QString title;                             // SUMMARY with escapes undone
    std::optional<Timestamp> start;            // local, converted from its TZID
    std::optional<Timestamp> end;              // local
    bool allDay = false;
    QString organizerName;
    QString organizerEmail;  // without "mailto:", case kept
    std::optional<QString> meetingProvider;
    qint64 sequence = 0;
    QStringList attendees;          // lower-cased addresses, in order
    std::optional<QString> answer;  // upper-cased PARTSTAT of a REPLY
    QStringList echo;       // raw SUMMARY, DTSTART, DTEND, RECURRENCE-ID lines
    QStringList timeZones;  // raw VTIMEZONE lines outside the event

    bool isRequest() const { return method == u"REQUEST"; }
    // The Calendar event id: the uid before its first "@".
    QString eventId() const;

    // Reads the first event of decoded calendar text; none without a UID.
    // Never throws.
    static std::optional<MailInvite> parse(QStringView text);

    // Throws FormatException when "uid" is missing or any key has a wrong type.
    static MailInvite fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& out) const;
    QByteArray toJson() const;

    // The iCalendar REPLY answering this invite as `attendeeEmail`, folded
    // at 75 octets and ending in CRLF.
    QString replyIcs(const QString& attendeeEmail, const QString& attendeeName,
                     const Timestamp& stamp, const QString& partstat) const;
};
