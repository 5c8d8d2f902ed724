#pragma once

#include "models/mail_invite.h"
#include "models/mail_models.h"
#include "platform/clock.h"
#include "platform/timestamp.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <optional>

// Turns Gmail API thread and message resources (full or metadata format)
// into MailThread and MailMessage records, and holds the small readers of
// Gmail JSON that the other Gmail calls share (headers, addresses, dates,
// snippets, base64url). Pure and synchronous: the only outside reads are the
// body cleaners, the unsubscribe and invitation parsers and the DMARC test;
// the tag colours and the current time are handed in.
class GmailMessageParser
{
public:
    GmailMessageParser() = delete;

    // One address header value as display name and address.
    struct Address
    {
        QString name;
        QString email;
    };

    // The body a message shows.
    struct ExtractedBody
    {
        QString text;                       // cleaned plain text
        bool isHtml = false;
        std::optional<QString> richHtml;    // sanitised HTML for display
        std::optional<QString> sourceHtml;  // the decoded HTML source
    };

    // One parsed message, before the thread is assembled.
    struct ParsedMessage
    {
        MailMessagePtr message;
        Timestamp time;  // local
        std::optional<MailUnsubscribeInfo> unsubscribe;
        bool reminder = false;  // a reminder self-mail, hidden from the thread
        QHash<QString, QString> headers;
        QString subject;  // the Subject header as given (empty when absent)
        QStringList labelIds;
    };

    // The colours of the thread tags, taken from the palette when parsing.
    struct TagColors
    {
        QRgb reminder = 0;
        QRgb promotions = 0;
        QRgb updates = 0;

        // The current palette's lavender, peach and blue.
        static TagColors current();
    };

    // Throws GmailServiceException "Gmail returned an empty thread." when the
    // thread has no messages, FormatException for a message entry that is not
    // an object or has no payload object.
    static MailThreadPtr parseThread(const QString& threadId, const QString& accountEmail, const QJsonObject& thread,
                                     const TagColors& colors, const Timestamp& now);
    static MailThreadPtr parseThread(const QString& threadId, const QString& accountEmail, const QJsonObject& thread,
                                     const Clock& clock = Clock::system());
    static ParsedMessage parseMessage(const QJsonObject& message, const QString& accountEmail, const Timestamp& now);

    // Lower-cased header name to value for one part; the last of repeated
    // names wins; headers without a name are skipped. Folded values are
    // unfolded, and encoded words left in From, To, Cc, Bcc and Subject are
    // decoded.
    static QHash<QString, QString> headerMap(const QJsonObject& part);
    // Every value of the (lower-case) name in header order, decoded as above.
    static QStringList headerValues(const QJsonObject& part, const QString& lowerCaseName);
    // "Name <address>", "address (Name)", "Name <>" (the empty address) or a
    // bare address; of a list, the first. Quoted names and nested comments
    // read as RFC 5322 reads them. Linear in the text.
    static Address parseAddress(const QString& text);
    // internalDate, else an ISO 8601 Date header, else `now`; local time.
    static Timestamp messageDate(const QJsonObject& message, const std::optional<QString>& dateHeader,
                                 const Timestamp& now);
    // The text of an HTML snippet, trimmed, with white-space runs made single blanks.
    static QString cleanSnippet(const QString& text);
    // "Jane, me, Bob": first names (or "me") of the first three To and Cc entries.
    static QString recipientSummary(const QString& addresses, const QString& accountEmail);
    // The first readable HTML part, else the first plain part, else the
    // first inline text/plain part with a file name; parts with file names
    // otherwise are attachments, not bodies.
    static ExtractedBody extractBody(const QJsonObject& payload, const QString& subject);
    static QList<MailAttachment> extractAttachments(const QJsonObject& payload, const QString& messageId);
    // Inline images that the HTML never references list as ordinary attachments.
    static QList<MailAttachment> shownAttachments(const QList<MailAttachment>& attachments,
                                                  const std::optional<QString>& sourceHtml);
    // A message's only text when Gmail keeps it behind an attachment id: an
    // inline text/plain part with a file name and no data, in a message
    // whose parts hold no body.
    struct TextFile
    {
        QString messageId;
        QString attachmentId;
        QString charset;
        bool forwarded = false;
    };
    static std::optional<TextFile> textFileBody(const QJsonObject& message);
    // Whether the part's Content-Disposition says "inline".
    static bool isInlinePart(const QJsonObject& part);
    static std::optional<QString> normalizeContentId(const std::optional<QString>& text);
    static std::optional<MailInvite> extractInvite(const QJsonObject& payload);
    // The base64url body decoded as decodeText does; malformed input gives
    // the empty text.
    static QString decodeBody(const QString& data, const QString& charset = QString());
    // Bytes of a body part that are read for display: the first screens of
    // a huge body are shown quickly and in bounded memory, the rest not.
    static constexpr qsizetype shownBodyBytes = 2 * 1024 * 1024;
    // The body part decoded as decodeBody does, up to shownBodyBytes; an
    // HTML body cut there ends before its last tag (or character) begun.
    static QString decodeShownBody(const QString& data, const QString& charset, bool html);
    // Bytes decoded in `charset`; UTF-8 when it is empty, ASCII or unknown,
    // and Windows-1252 then when the bytes are no UTF-8.
    static QString decodeText(const QByteArray& bytes, const QString& charset = QString());
    // Calendar text with its folds (a line break before a blank or tab) undone.
    static QByteArray unfoldedCalendarBytes(const QByteArray& bytes);
    // Throws FormatException for invalid input.
    static QByteArray decodeBase64Url(const QString& data);
    // The charset parameter of a part's Content-Type header (empty when none).
    static QString partCharset(const QJsonObject& part);
    // Removes the read-receipt pixel images our own sent mail carries.
    static std::optional<QString> withoutReceiptImages(const std::optional<QString>& html);
};
