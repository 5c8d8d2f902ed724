#pragma once

#include "models/mail_models.h"

#include <QString>
#include <QUrl>

#include <optional>

// What a fact is about; callers switch on the order.
enum class MailFactKind {
    package,
    flight,
    receipt,
};

QString mailFactKindName(MailFactKind kind);

// The one piece of practical information lifted out of a received message:
// a flight, a parcel or a receipt. Never changed once made.
struct MailFact
{
    MailFactKind kind = MailFactKind::receipt;
    QString headline;         // route, arrival or delivery state, or amount
    QString detail;           // further parts joined with " · "; may be empty
    std::optional<QUrl> link; // trip, tracking or receipt page
    QString linkLabel;        // the link's text in the mail ("Track package" for parcels)
    QString code;             // confirmation code or tracking number; may be empty
    QString codeLabel;        // "Confirmation", "Tracking number" or empty

    // "MailFact(MailFactKind.flight, headline, detail, link, code)", for diagnostics.
    QString toString() const;
};

// The fact of a message, or none. Remembered per message object (without
// keeping the object alive), so each object is examined at most once; a
// reloaded message is a new object and is examined again. Never throws on
// mail content. Call from the UI thread.
std::optional<MailFact> mailFactOf(const MailMessagePtr& message);
