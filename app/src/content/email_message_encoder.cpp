/*
 * Builds whole mail messages as lists of header and body lines, which rawForm joins with CRLF and
 * returns as unpadded base64url text. encode and encodeDraft only arrange arguments for
 * encodeMimeMessage, while encodeInviteReply and encodeReminderMessage lay out their own fixed
 * structure. In encodeMimeMessage the body grows from the inside out: plain text or a text and
 * HTML pair comes first, then a related wrapper for inline images, then a mixed wrapper for other
 * attachments. Header values pass through singleLine before they join the list, because a line
 * break inside one would begin a new header. Nothing here keeps state between calls; the time
 * comes from the caller's clock, stamp or record.
 */
#include "content/email_message_encoder.h"

#include "content/encoded_words.h"
#include "models/mail_invite.h"
#include "models/mail_models.h"
#include "models/reminder_record.h"
#include "platform/ecma_regex.h"
#include "platform/json_writer.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

const QString kCrlf = QStringLiteral("\r\n");

// An entry may itself hold several CRLF-separated lines, as bodies and folded base64 do. An empty
// entry becomes the blank line that ends a header block: "A", "", "B" gives A, a blank line, then
// B. No CRLF follows the last entry.
QString rawForm(const QStringList& lines)
{
    return QString::fromLatin1(lines.join(kCrlf).toUtf8().toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The subject is encoded even when it is plain ASCII, so "Hi" becomes =?UTF-8?B?SGk=?=. Encoded
// words need the standard base64 alphabet with its padding, unlike the outer form made by rawForm.
QString subjectLine(const QString& subject)
{
    return QStringLiteral("Subject: =?UTF-8?B?")
           + QString::fromLatin1(singleLine(subject).toUtf8().toBase64()) + QStringLiteral("?=");
}

// One pass over the input, so the ampersands of the entities it writes are not escaped again:
// a<b&c gives a&lt;b&amp;c. Both kinds of quote are covered, which makes the result fit for
// attribute values as well as text.
QString htmlEscape(const QString& text)
{
    QString out;
    // The extra eighth is only a guess at the room entities need; the string still grows when it
    // is exceeded.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&#39;"); break;
        case u'/': out += QStringLiteral("&#47;"); break;
        default: out += c;
        }
    }
    return out;
}

// CR LF and lone CR become LF.
QString lfOnly(const QString& text)
{
    QString out = text;
    // Pairs must go first. If lone CRs were replaced before them, each CR LF would turn into two
    // line feeds and double the line breaks.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(u'\r', u'\n');
    return out;
}

QString escapedWithBreaks(const QString& text)
{
    // Escaping comes before the breaks are put in, otherwise the br tags would be escaped and
    // shown as text.
    return htmlEscape(lfOnly(text)).replace(u'\n', QStringLiteral("<br>"));
}

QString base64Lines(const QByteArray& bytes)
{
    return foldBase64(QString::fromLatin1(bytes.toBase64()));
}

// A file name single-lined and without double quotes.
QString plainFileName(const QString& filename)
{
    QString name = singleLine(filename);
    name.remove(u'"');
    return name;
}

// A file name inside a quoted parameter. Quotes are dropped and a backslash
// is written as a quoted pair, so the name can never end the quoted string.
// A name beyond ASCII travels as encoded words, which every reader of the
// "name" parameter understands.
QString quotedFileName(const QString& filename)
{
    QString name = plainFileName(filename);
    if (!isPlainAscii(name))
        return u'"' + encodeWords(name) + u'"';
    // Double quotes are already gone, so the backslash is the one character left to escape:
    // a\b.txt is written as "a\\b.txt".
    name.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + name + u'"';
}

// The disposition's file name parameter: RFC 2231 (UTF-8, percent-encoded)
// for a name beyond ASCII, else the quoted name.
QString fileNameParameter(const QString& filename)
{
    const QString name = plainFileName(filename);
    if (isPlainAscii(name))
        return QStringLiteral("filename=") + quotedFileName(filename);
    // The listed characters stay bare because the extended parameter syntax allows them, along
    // with letters, digits and the marks Qt leaves alone. Everything else becomes UTF-8 percent
    // codes, so é.pdf gives %C3%A9.pdf and a space gives %20. The value takes no quotes in this
    // form.
    return QStringLiteral("filename*=UTF-8''")
           + QString::fromLatin1(name.toUtf8().toPercentEncoding(QByteArrayLiteral("!#$&+^`|~")));
}

// An address list with every display name beyond ASCII written as encoded
// words (raw UTF-8 names are garbled or refused by mail servers). ASCII
// entries and the addresses themselves stay as they are.
QString encodedAddressList(const QString& list)
{
    if (isPlainAscii(list))
        return list;
    QStringList out;
    for (const QString& piece : splitAddresses(list)) {
        // The last "<" starts the address, since a quoted name may contain one too. A bare address
        // gives -1 and an entry without a name gives 0; both leave the name empty, and the entry
        // is then kept unchanged.
        const qsizetype open = piece.endsWith(u'>') ? piece.lastIndexOf(u'<') : -1;
        QString name = open > 0 ? ecma::trim(QStringView(piece).left(open)) : QString();
        if (isPlainAscii(piece) || name.isEmpty()) {
            out.append(piece);
            continue;
        }
        // An encoded word may not stand inside a quoted string, so the quotes come off and quoted
        // pairs are resolved before encoding.
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) {
            QString inner;
            const QString quoted = name.mid(1, name.size() - 2);
            for (qsizetype i = 0; i < quoted.size(); ++i) {
                if (quoted[i] == u'\\' && i + 1 < quoted.size())
                    ++i;
                inner += quoted[i];
            }
            name = inner;
        }
        // Reached when only the address part goes beyond ASCII. The original piece is kept,
        // because the unwrapped name may need its quotes.
        if (isPlainAscii(name)) {
            out.append(piece);
            continue;
        }
        out.append(encodeWords(name) + u' ' + piece.mid(open));
    }
    return out.join(QStringLiteral(", "));
}

// The media type goes into Content-Type unquoted; anything but a plain
// type/subtype (parameters, quotes, spaces) could add parameters of its own.
QString safeMimeType(const QString& mimeType)
{
    static const QRegularExpression plain =
        ecma::regex(QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+$"));
    // Parameters are not cut off but make the whole value fail: "image/png; name=x" becomes
    // application/octet-stream, as does an empty type.
    const QString type = singleLine(mimeType);
    if (plain.match(type).hasMatch())
        return type;
    return QStringLiteral("application/octet-stream");
}

QString contentTypeLine(const ComposeAttachment& attachment)
{
    return QStringLiteral("Content-Type: ") + safeMimeType(attachment.mimeType)
           + QStringLiteral("; name=") + quotedFileName(attachment.filename);
}

QString pixelImage(const MailReceipt& receipt)
{
    return QStringLiteral("<img src=\"") + receipt.pixelUrl
           + QStringLiteral("\" width=\"1\" height=\"1\" alt=\"\" "
                            "style=\"display:block;width:1px;height:1px;border:0\">");
}

}  // namespace

// A run of breaks becomes one space, so "a", two CRLFs and "b" give "a b". Text of nothing but
// breaks and spaces ends up empty, which the message builders treat as an absent optional header.
QString singleLine(const QString& text)
{
    static const QRegularExpression breaks = ecma::regex(QStringLiteral("[\\r\\n]+"));
    QString out = text;
    out.replace(breaks, QStringLiteral(" "));
    return ecma::trim(out);
}

// MIME allows at most 76 characters on an encoded line. As 76 is a multiple of 4, no base64 group
// is split: 100 characters give lines of 76 and 24. Empty input gives empty text, and no break
// follows the last piece.
QString foldBase64(const QString& text)
{
    QStringList pieces;
    for (qsizetype i = 0; i < text.size(); i += 76)
        pieces.append(text.mid(i, 76));
    return pieces.join(kCrlf);
}

QString plainTextHtml(const QString& text)
{
    return QStringLiteral("<div dir=\"auto\">") + escapedWithBreaks(text) + QStringLiteral("</div>");
}

// The string arguments stand in another order than in encode and are all of one type, so the
// compiler will not notice a swap.
QString encodeMimeMessage(const QString& body, const QString& from,
                          const std::optional<QString>& inReplyTo,
                          const std::optional<MailReceipt>& receipt,
                          const std::optional<QString>& references, const QString& subject,
                          const QString& to, const MimeMessageExtras& extras, const Clock& clock)
{
    // Line breaks are removed before the list is split and encoded, so a folded address list is
    // handled as one line.
    const QString sender = encodedAddressList(singleLine(from));
    const QString recipients = encodedAddressList(singleLine(to));
    const QString cc = encodedAddressList(singleLine(extras.cc));
    const QString bcc = encodedAddressList(singleLine(extras.bcc));
    const QString replyTo = singleLine(inReplyTo.value_or(QString()));
    const QString refs = singleLine(references.value_or(QString()));

    QStringList lines;
    lines.append(QStringLiteral("From: ") + sender);
    lines.append(QStringLiteral("To: ") + recipients);
    if (!cc.isEmpty())
        lines.append(QStringLiteral("Cc: ") + cc);
    if (!bcc.isEmpty())
        lines.append(QStringLiteral("Bcc: ") + bcc);
    lines.append(subjectLine(subject));
    lines.append(QStringLiteral("MIME-Version: 1.0"));
    if (!replyTo.isEmpty())
        lines.append(QStringLiteral("In-Reply-To: ") + replyTo);
    if (!refs.isEmpty())
        lines.append(QStringLiteral("References: ") + refs);
    if (receipt) {
        // The id may come from a stored draft; it must stay one header line.
        lines.append(QStringLiteral("X-Mirl-Mail-Receipt: ") + singleLine(receipt->id));
        if (!extras.html)
            lines.append(QStringLiteral("X-Mirl-Mail-Format: plain"));
    }

    std::optional<QString> html = extras.html;
    // The pixel needs HTML to live in, so a receipt forces an HTML part. Without one in the
    // extras, it is derived from the plain body, which is the case marked by the plain format
    // header above.
    if (receipt)
        html = html.value_or(plainTextHtml(body)) + pixelImage(*receipt);

    // Going through LF first gives CRLF for each kind of break, without doubling the CR of pairs
    // already there.
    QString plainBody = lfOnly(body);
    plainBody.replace(u'\n', kCrlf);

    // One time value serves all boundaries of the message. The differing prefixes keep nested ones
    // apart, and none is the beginning of another, which matters because readers match a boundary
    // at the start of a line.
    const QString t = QString::number(clock.now().microsSinceEpoch());

    // Holds one complete MIME entity: its own headers, a blank line and its data. That lets it
    // follow either the message headers or a boundary line, so each wrapper below can take it in
    // unchanged.
    QStringList content;
    if (!html) {
        content << QStringLiteral("Content-Type: text/plain; charset=UTF-8")
                << QStringLiteral("Content-Transfer-Encoding: 8bit") << QString() << plainBody;
    } else {
        QString htmlBody = *html;
        htmlBody.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        htmlBody.replace(u'\n', kCrlf);
        const QString a = QStringLiteral("mirl-mail-alt-") + t;
        // Readers show the last alternative they understand, so plain text precedes HTML. The
        // closing boundary carries two extra hyphens.
        content << QStringLiteral("Content-Type: multipart/alternative; boundary=\"") + a + u'"'
                << QString() << QStringLiteral("--") + a
                << QStringLiteral("Content-Type: text/plain; charset=UTF-8")
                << QStringLiteral("Content-Transfer-Encoding: 8bit") << QString() << plainBody
                << QStringLiteral("--") + a
                << QStringLiteral("Content-Type: text/html; charset=UTF-8")
                << QStringLiteral("Content-Transfer-Encoding: 8bit") << QString() << htmlBody
                << QStringLiteral("--") + a + QStringLiteral("--");
    }

    QList<ComposeAttachment> inlineImages;
    QList<ComposeAttachment> ordinary;
    for (const ComposeAttachment& attachment : extras.attachments) {
        // A content id is useful only if HTML can refer to it. In a message without HTML, such an
        // image is sent as an ordinary attachment, so it stays visible to the reader.
        if (html && attachment.contentId)
            inlineImages.append(attachment);
        else
            ordinary.append(attachment);
    }

    if (!inlineImages.isEmpty()) {
        const QString r = QStringLiteral("mirl-mail-rel-") + t;
        QStringList related;
        related << QStringLiteral("Content-Type: multipart/related; boundary=\"") + r + u'"'
                << QString() << QStringLiteral("--") + r;
        // The text comes first because a related group takes its first part as the root that
        // refers to the others.
        related += content;
        for (const ComposeAttachment& image : inlineImages) {
            const QString id = singleLine(*image.contentId);
            related << QStringLiteral("--") + r << contentTypeLine(image)
                    << QStringLiteral("Content-Disposition: inline; ") + fileNameParameter(image.filename)
                    << QStringLiteral("Content-ID: <") + id + u'>'
                    << QStringLiteral("X-Attachment-Id: ") + id
                    << QStringLiteral("Content-Transfer-Encoding: base64") << QString()
                    << base64Lines(image.bytes);
        }
        related << QStringLiteral("--") + r + QStringLiteral("--");
        content = related;
    }

    if (!ordinary.isEmpty()) {
        const QString m = QStringLiteral("mirl-mail-") + t;
        QStringList mixed;
        mixed << QStringLiteral("Content-Type: multipart/mixed; boundary=\"") + m + u'"' << QString()
              << QStringLiteral("--") + m;
        mixed += content;
        for (const ComposeAttachment& file : ordinary) {
            mixed << QStringLiteral("--") + m << contentTypeLine(file)
                  << QStringLiteral("Content-Disposition: attachment; ") + fileNameParameter(file.filename)
                  << QStringLiteral("Content-Transfer-Encoding: base64") << QString()
                  << base64Lines(file.bytes);
        }
        mixed << QStringLiteral("--") + m + QStringLiteral("--");
        content = mixed;
    }

    // No blank line is added here: content starts with its own Content-Type header, which must
    // still belong to the message's header block.
    lines += content;
    return rawForm(lines);
}

QString EmailMessageEncoder::encode(const QString& body, const QString& from,
                                    const QString& subject, const QString& to,
                                    const std::optional<QString>& inReplyTo,
                                    const std::optional<MailReceipt>& receipt,
                                    const std::optional<QString>& references, const Clock& clock)
{
    return encodeMimeMessage(body, from, inReplyTo, receipt, references, subject, to, {}, clock);
}

// Gives the bare address when the name is blank or merely repeats it in any letter case; otherwise
// the name goes in front of the address in angle brackets.
QString mailboxOf(const QString& name, const QString& address)
{
    const QString shown = ecma::trim(singleLine(name));
    if (shown.isEmpty() || shown.compare(address, Qt::CaseInsensitive) == 0)
        return address;
    // A name with one of these characters must be quoted. Unquoted, the comma in "Sales, North"
    // would split it into two list entries.
    static const QString specials = QStringLiteral("()<>[]:;@\\,.\"");
    const bool plainWords = std::none_of(shown.begin(), shown.end(), [](QChar c) { return specials.contains(c); });
    if (plainWords)
        return shown + QStringLiteral(" <") + address + u'>';
    QString escaped = shown;
    // Backslashes are doubled first; the other order would double those just added before the
    // quotes.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + QStringLiteral("\" <") + address + u'>';
}

QString EmailMessageEncoder::encodeDraft(const ComposeDraft& draft, const QString& from,
                                         const std::optional<MailReceipt>& receipt,
                                         const Clock& clock, const QString& fromName)
{
    // A name beyond ASCII is still raw here. encodedAddressList later removes the quoting done by
    // mailboxOf and writes the name as encoded words.
    return encodeMimeMessage(draft.body, mailboxOf(fromName, from), draft.inReplyTo, receipt, draft.references,
                             draft.subject, draft.to,
                             {.cc = draft.cc,
                              .bcc = draft.bcc,
                              .html = draft.htmlBody,
                              .attachments = draft.attachments},
                             clock);
}

QString EmailMessageEncoder::encodeInviteReply(const QString& from,
                                               const std::optional<QString>& inReplyTo,
                                               const MailInvite& invite,
                                               const QString& displayName,
                                               const Timestamp& stamp, const QString& partstat,
                                               const std::optional<QString>& references)
{
    // Only the sender's side is lowered, so an attendee matches when the list holds it in lower
    // case. With no match, the sender's address is used as given.
    const QString lowered = from.toLower();
    QString attendee = from;
    for (const QString& address : invite.attendees) {
        if (address == lowered) {
            attendee = address;
            break;
        }
    }

    // The status goes into the calendar text as it stands, so only the three
    // known answers pass; anything else is the decline it is worded as.
    QString status = QStringLiteral("DECLINED");
    QString verb = QStringLiteral("declined");
    QString label = QStringLiteral("Declined");
    if (partstat == u"ACCEPTED") {
        status = partstat;
        verb = QStringLiteral("accepted");
        label = QStringLiteral("Accepted");
    } else if (partstat == u"TENTATIVE") {
        status = partstat;
        verb = QStringLiteral("tentatively accepted");
        label = QStringLiteral("Tentatively accepted");
    }

    const QString ics = invite.replyIcs(attendee, displayName, stamp, status);

    const QString title = invite.title.isEmpty() ? QStringLiteral("Invitation") : invite.title;
    const QString replyTo = singleLine(inReplyTo.value_or(QString()));
    // The answered message goes last in the chain: references "a b" and a replied-to id "c" give
    // "a b c". Blank values are left out, so a missing chain leaves just the id.
    QStringList refParts;
    if (references && !ecma::trim(*references).isEmpty())
        refParts.append(*references);
    if (inReplyTo && !ecma::trim(*inReplyTo).isEmpty())
        refParts.append(*inReplyTo);
    const QString refs = singleLine(refParts.join(u' '));

    QStringList lines;
    lines << QStringLiteral("From: ") + singleLine(from)
          << QStringLiteral("To: ") + singleLine(invite.organizerEmail)
          << subjectLine(label + QStringLiteral(": ") + title) << QStringLiteral("MIME-Version: 1.0");
    if (!replyTo.isEmpty())
        lines << QStringLiteral("In-Reply-To: ") + replyTo;
    if (!refs.isEmpty())
        lines << QStringLiteral("References: ") + refs;

    QString who = singleLine(displayName);
    if (who.isEmpty())
        who = singleLine(from);
    // The boundary comes from the same stamp as the calendar data, so equal arguments give equal
    // boundaries.
    const QString s = QStringLiteral("mirl-mail-rsvp-") + QString::number(stamp.microsSinceEpoch());
    // The calendar part stands last, so readers that understand it prefer it over the sentence.
    // Base64 carries its line breaks and characters beyond ASCII unchanged.
    lines << QStringLiteral("Content-Type: multipart/alternative; boundary=\"") + s + u'"' << QString()
          << QStringLiteral("--") + s << QStringLiteral("Content-Type: text/plain; charset=UTF-8")
          << QStringLiteral("Content-Transfer-Encoding: 8bit") << QString()
          << who + QStringLiteral(" has ") + verb + QStringLiteral(" this invitation.")
          << QStringLiteral("--") + s
          << QStringLiteral("Content-Type: text/calendar; charset=UTF-8; method=REPLY")
          << QStringLiteral("Content-Transfer-Encoding: base64") << QString()
          << base64Lines(ics.toUtf8()) << QStringLiteral("--") + s + QStringLiteral("--");
    return rawForm(lines);
}

// Writes a message from the account to itself, threaded to the mail it concerns, with the due time
// and thread id stored in the HTML for later reading.
QString encodeReminderMessage(const ReminderRecord& record)
{
    const QString address = singleLine(record.accountId);
    const QString lastMessageId = singleLine(record.lastMessageId.value_or(QString()));
    // The chain is split at spaces below so that whole ids are compared; an id that is merely part
    // of a longer one does not count as present.
    QString references = singleLine(record.references.value_or(QString()));
    // Gmail files a message into a thread only when it references it, so the
    // chain ends with the message answered, as in a reply.
    if (!lastMessageId.isEmpty() && !references.split(u' ', Qt::SkipEmptyParts).contains(lastMessageId))
        references = references.isEmpty() ? lastMessageId : references + u' ' + lastMessageId;

    JsonWriter json;
    json.beginObject()
        .field(u"version", 1)
        .field(u"dueAt", record.dueAt.toUtc().toIso8601())
        .field(u"sourceThreadId", record.threadId)
        .endObject();
    // This alphabet has only letters, digits, hyphen and underscore, so the payload can stand in a
    // quoted attribute without escaping.
    const QString payload = QString::fromLatin1(
        json.bytes().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

    // The first div is hidden and carries only data; the second shows the body, escaped so that
    // its text cannot close the element.
    const QString html = QStringLiteral("<div data-mirl-mail-reminder=\"v1\" data-payload=\"")
                         + payload
                         + QStringLiteral("\" style=\"display:none!important\"></div><div>")
                         + escapedWithBreaks(record.body) + QStringLiteral("</div>");

    QStringList lines;
    lines << QStringLiteral("From: Reminder <") + address + u'>' << QStringLiteral("To: ") + address
          << subjectLine(QStringLiteral("Re: ") + record.subject) << QStringLiteral("MIME-Version: 1.0")
          << QStringLiteral("Content-Type: text/html; charset=UTF-8")
          << QStringLiteral("Content-Transfer-Encoding: 8bit")
          << QStringLiteral("X-Mirl-Mail-Reminder: v1");
    if (!lastMessageId.isEmpty())
        lines << QStringLiteral("In-Reply-To: ") + lastMessageId;
    if (!references.isEmpty())
        lines << QStringLiteral("References: ") + references;
    lines << QString() << html;
    return rawForm(lines);
}
