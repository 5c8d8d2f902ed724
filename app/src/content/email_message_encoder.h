#pragma once

#include "models/compose_draft.h"
#include "platform/clock.h"
#include "platform/timestamp.h"

#include <QList>
#include <QString>

#include <optional>

struct MailInvite;
struct ReminderRecord;

// The read receipt an outgoing message carries: its id and the address of the
// invisible image that reports the open.
struct MailReceipt
{
    QString id;  // 32 lowercase hexadecimal characters
    QString pixelUrl;
};

// Builds the MIME text of outgoing mail and returns it in Gmail's raw form
// (base64url of the UTF-8 bytes, without "="). Gmail adds Date and Message-ID,
// so neither is written. Nothing here sends anything.
//
// The clock only gives the time used in the multipart boundaries; tests pass a
// manual clock to get fixed bytes.
class EmailMessageEncoder
{
public:
    // A plain-text message without Cc, Bcc, HTML or attachments.
    static QString encode(const QString& body, const QString& from, const QString& subject,
                          const QString& to, const std::optional<QString>& inReplyTo = std::nullopt,
                          const std::optional<MailReceipt>& receipt = std::nullopt,
                          const std::optional<QString>& references = std::nullopt,
                          const Clock& clock = Clock::system());

    // A draft with its recipients, bodies, attachments and reply headers;
    // From carries `fromName` (the account's display name) when there is one.
    static QString encodeDraft(const ComposeDraft& draft, const QString& from,
                               const std::optional<MailReceipt>& receipt = std::nullopt,
                               const Clock& clock = Clock::system(), const QString& fromName = {});

    // The answer to an invitation: a short text part and the iCalendar REPLY,
    // addressed to the organizer. `partstat` is "ACCEPTED", "TENTATIVE" or
    // "DECLINED"; anything else is sent as "DECLINED". The stamp also names
    // the boundary.
    static QString encodeInviteReply(const QString& from, const std::optional<QString>& inReplyTo,
                                     const MailInvite& invite, const QString& displayName,
                                     const Timestamp& stamp, const QString& partstat,
                                     const std::optional<QString>& references = std::nullopt);
};

// The optional parts of a message, given by name.
struct MimeMessageExtras
{
    QString cc;
    QString bcc;
    std::optional<QString> html;
    QList<ComposeAttachment> attachments;
};

// The message every encoder above and the reply draft build on; `from` is the
// sending account's bare address, or a "Name <address>" mailbox.
QString encodeMimeMessage(const QString& body, const QString& from,
                          const std::optional<QString>& inReplyTo,
                          const std::optional<MailReceipt>& receipt,
                          const std::optional<QString>& references, const QString& subject,
                          const QString& to, const MimeMessageExtras& extras = {},
                          const Clock& clock = Clock::system());

// The follow-up reminder mailed to the account's own address into the
// reminded thread; it carries the hidden reminder marker and the header that
// identify it, and a reply's subject and references so that Gmail threads it.
QString encodeReminderMessage(const ReminderRecord& record);

// Base64 text cut into lines of 76 characters joined with CR LF.
QString foldBase64(const QString& text);

// "Ann Lee <ann@x.org>": the name quoted where it needs it; the address alone without one.
QString mailboxOf(const QString& name, const QString& address);

// Plain text as HTML: escaped, "<br>" line breaks, inside <div dir="auto">.
QString plainTextHtml(const QString& text);

// A header value on one line: each run of CR and LF becomes one space, then
// the ends are trimmed.
QString singleLine(const QString& text);
