/*
 * Composes sample e-mails as RFC 822 text and files them into one account's mailbox of the fake
 * Gmail. Small builders produce header blocks, leaf parts and multiparts with bare "\n" line ends;
 * a sample joins them, and add() turns the line ends into CRLF and hands the text over. Builder
 * output nests because a leaf or multipart starts with its own Content-Type header, which also
 * completes the header block that headersFor() leaves open. Dates derive from the shared m_base,
 * so equal inputs give equal mail. The fixed samples each return a thread id, which is also how
 * later messages are put into the same thread.
 */
#include "fake_gmail_samples.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTimeZone>

#include <algorithm>

namespace {

// Accepts text with either kind of line end, or a mix of both.
QByteArray crlf(QByteArray text)
{
    // Existing CRLF pairs are reduced first; otherwise the next replacement would turn "\r\n" into
    // "\r\r\n".
    text.replace("\r\n", "\n");
    text.replace("\n", "\r\n");
    return text;
}

// The charset must be one this Qt build can encode: the UTF family and Latin-1 are built in, while
// others depend on the codecs Qt was built with.
QByteArray encode(const QString& text, const char* charset)
{
    QStringEncoder encoder(charset);
    return encoder.encode(text);
}

// Quoted-printable of 8-bit text (lines are short already).
QByteArray quotedPrintable(const QByteArray& data)
{
    // Upper-case digits, as the quoted-printable standard asks for.
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : data) {
        // char may be signed, so a byte such as 0xE9 could be negative and c >> 4 would index
        // before the table; the cast keeps the value in 0..255.
        const auto c = static_cast<unsigned char>(ch);
        // Line feeds and printable ASCII other than '=' pass through. The rest is escaped, tabs
        // and carriage returns included: 0xE9 becomes "=E9" and '=' itself "=3D". No soft breaks
        // are inserted, so an input line stays one output line.
        if (c == '\n' || (c >= 32 && c < 127 && c != '=')) {
            out.append(char(c));
        } else {
            out.append('=');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

// A tiny valid PNG (1 by 1, transparent) and stand-ins for bigger files.
QByteArray png()
{
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
}

// Repeats the seed with a running number, "pdf0 pdf1 pdf2 ...", and cuts the result to exactly
// `size` bytes, so the content is the same on every run. A size of 0 gives an empty array.
QByteArray filler(const QByteArray& seed, int size)
{
    QByteArray out;
    out.reserve(size);
    int i = 0;
    while (out.size() < size)
        out.append(seed + QByteArray::number(i++) + ' ');
    // The loop stops after the piece that reaches or passes `size`, so the last one may have to be
    // cut.
    out.truncate(size);
    return out;
}

const char* const kLorem =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
    "magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo.";

}  // namespace

// `account` serves both as the mailbox key and as the recipient or sender address in the samples.
// `base` should be in UTC, since headersFor() prints its clock time with a fixed +0000 offset.
FakeGmailSamples::FakeGmailSamples(FakeGmail& gmail, QString account, QDateTime base)
    : m_gmail(gmail), m_account(std::move(account)), m_base(std::move(base))
{
}

// Wraps at 76 characters, the MIME limit, which is 57 input bytes a line. The 4009-byte PDF of
// attachments() encodes to 5348 characters, hence 70 full lines and one of 28. Empty input gives
// no line at all.
QByteArray FakeGmailSamples::base64Lines(const QByteArray& data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\n";
    return out;
}

// Returns a complete part: headers, blank line, body. `encoding` is both written to the header and
// applied to the content; a value other than "base64" or "quoted-printable" only labels the bytes,
// so the caller must pass content that already fits it.
QByteArray FakeGmailSamples::leaf(const QByteArray& contentType, const QByteArray& content, const QByteArray& encoding,
                                  const QList<QByteArray>& extraHeaders)
{
    QByteArray out = "Content-Type: " + contentType + "\n";
    out += "Content-Transfer-Encoding: " + encoding + "\n";
    // Extra headers come without a line end and must be added before the blank line, which closes
    // the header block; after it they would be read as body text.
    for (const QByteArray& h : extraHeaders)
        out += h + "\n";
    out += "\n";
    if (encoding == "base64")
        out += base64Lines(content);
    else if (encoding == "quoted-printable")
        out += quotedPrintable(content);
    else
        out += content;
    return out;
}

// Wraps finished parts, each with its own headers, between delimiter lines. The result is itself a
// valid part, so multiparts can be nested, but each level then needs its own boundary, and no
// boundary may occur as a delimiter line inside a part's content.
QByteArray FakeGmailSamples::multipart(const QByteArray& subtype, const QByteArray& boundary,
                                       const QList<QByteArray>& parts, const QList<QByteArray>& extraHeaders)
{
    QByteArray out = "Content-Type: multipart/" + subtype + "; boundary=\"" + boundary + "\"\n";
    for (const QByteArray& h : extraHeaders)
        out += h + "\n";
    out += "\n";
    // A delimiter has to start on a new line, so a part that lacks a final newline gets one. In
    // MIME the line break before a delimiter belongs to the delimiter, not to the part.
    for (const QByteArray& part : parts)
        out += "--" + boundary + "\n" + part + (part.endsWith('\n') ? "" : "\n");
    // The trailing "--" marks the end of the multipart; without it a parser would go on looking
    // for parts.
    out += "--" + boundary + "--\n";
    return out;
}

// Writes the top-level headers, dated `minutes` after m_base, and deliberately no blank line after
// them: the leaf or multipart appended next adds Content-Type and closes the block. Entries of
// `extra` may be folded over several lines, with continuation lines starting with white space.
QByteArray FakeGmailSamples::headersFor(const QString& from, const QString& to, const QString& subject, int minutes,
                                        const QList<QByteArray>& extra) const
{
    // Widened before multiplying, so that a large minute count can't overflow int.
    const QDateTime when = m_base.addSecs(qint64(minutes) * 60);
    QByteArray out;
    out += "Delivered-To: " + m_account.toUtf8() + "\n";
    for (const QByteArray& h : extra)
        out += h + "\n";
    // The C locale gives the English day and month names that mail dates require, whatever the
    // system language.
    out += "Date: " + QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000")).toUtf8() + "\n";
    out += "From: " + from.toUtf8() + "\n";
    out += "To: " + to.toUtf8() + "\n";
    out += "Subject: " + subject.toUtf8() + "\n";
    // The id is made of the send time in seconds and the minute offset, so it is stable between
    // runs; two messages with the same base and the same offset would share it.
    out += "Message-ID: <" + QByteArray::number(when.toSecsSinceEpoch()) + "." + QByteArray::number(minutes)
           + "@mail.example>\n";
    out += "MIME-Version: 1.0\n";
    return out;
}

// Files the message and returns the id of its thread, not of the message. With `threadId` given,
// the message joins that thread whatever its headers say, because NewMessage::onlyReplies stays
// false; when it is empty, a new thread starts. No internalDate is set, so the Date header decides
// the message's time.
QString FakeGmailSamples::add(const QByteArray& rfc822, const QStringList& labels, const QString& threadId)
{
    FakeGmail::NewMessage options;
    options.threadId = threadId;
    options.labelIds = labels;
    // addMessage() returns a message id, which is looked up in the same mailbox to reach the
    // thread id.
    return m_gmail.mailbox(m_account).message(m_gmail.addMessage(m_account, crlf(rfc822), options))->threadId;
}

namespace {

// A folded Authentication-Results header reporting DKIM, SPF and DMARC as passed for `domain`.
// `policy` goes verbatim into the DMARC comment, for example "p=REJECT sp=NONE". There is no final
// newline because headersFor() adds one.
QByteArray authResults(const QByteArray& domain, const QByteArray& policy, const QByteArray& signature = "Zx81Qw7e")
{
    return "Authentication-Results: mx.google.com;\n"
           "       dkim=pass header.i=@" + domain + " header.s=sel1 header.b=" + signature + ";\n"
           "       spf=pass (google.com: domain of bounce@" + domain + " designates 192.0.2.10 as permitted sender) "
           "smtp.mailfrom=bounce@" + domain + ";\n"
           "       dmarc=pass (" + policy + " dis=NONE) header.from=" + domain;
}

}  // namespace

// A plain text and an HTML version of one message, in MIME's order from simplest to richest. The
// HTML goes out as quoted-printable, so the '=' of its attributes travels as "=3D" and must be
// decoded before use.
QString FakeGmailSamples::alternative()
{
    const QString to = m_account;
    QByteArray mail = headersFor(QStringLiteral("Grace Hopper <grace@navy.example>"), to,
                                 QStringLiteral("Compiler notes for Thursday"), 0,
                                 {authResults("navy.example", "p=REJECT sp=REJECT")});
    mail += multipart("alternative", "000000000000a1b2c3d4e5f60708",
                      {leaf("text/plain; charset=\"UTF-8\"",
                            "Hi Ada,\n\nThe new compiler passes all tests. Notes attached below.\n\nGrace\n"),
                       leaf("text/html; charset=\"UTF-8\"",
                            "<div dir=\"ltr\"><div>Hi Ada,</div><div><br></div><div>The new compiler passes "
                            "<b>all</b> tests. Notes attached below.</div><div><br></div><div>Grace</div></div>\n",
                            "quoted-printable")});
    return add(mail, {QStringLiteral("INBOX"), QStringLiteral("UNREAD"), QStringLiteral("IMPORTANT"),
                      QStringLiteral("CATEGORY_PERSONAL")});
}

// Three images tied to the HTML in different ways: the first by Content-ID, the second with a
// Content-ID the HTML doesn't use and no file name, the third by a Content-Location equal to the
// src of the second img tag. The sender's display name contains a comma and so has to stay in
// quotes, or it would read as two addresses.
QString FakeGmailSamples::related()
{
    QByteArray mail = headersFor(QStringLiteral("\"Brand, Team\" <team@brand.example>"), m_account,
                                 QStringLiteral("Your March report"), 5);
    // The cid reference is written in mixed case while the part's Content-ID is lower case, so the
    // two meet only in a comparison that ignores case.
    const QByteArray html =
        "<html><body><p><img src=\"cid:Logo@Mail\" alt=\"Brand\"></p><p>Your report for March is ready.</p>"
        "<p><img src=\"https://cdn.brand.example/banner.png\" alt=\"\"></p></body></html>\n";
    mail += multipart("related", "rel-0001",
                      {multipart("alternative", "alt-0001",
                                 {leaf("text/plain; charset=UTF-8", "Your report for March is ready.\n"),
                                  leaf("text/html; charset=UTF-8", html)}),
                       leaf("image/png; name=\"logo.png\"", png(), "base64",
                            {"Content-Disposition: inline; filename=\"logo.png\"", "Content-ID: <logo@mail>",
                             "X-Attachment-Id: logo@mail"}),
                       leaf("image/png", png(), "base64",
                            {"Content-Disposition: inline", "Content-ID: <chart@mail>"}),
                       leaf("image/png; name=\"banner.png\"", png(), "base64",
                            {"Content-Location: https://cdn.brand.example/banner.png"})});
    return add(mail, {QStringLiteral("INBOX"), QStringLiteral("CATEGORY_UPDATES")});
}

// One calendar text is sent twice, as a text/calendar alternative beside the readable versions and
// as a base64 attachment. The event's times and UID are constants that don't follow m_base, so
// repeated calls, as from addRealistic(), invite to the same event: 14:00 UTC, which is the 15:00
// CET of the subject.
QString FakeGmailSamples::invitation()
{
    // The ATTENDEE property is folded in mid-value: the next line's leading space marks the
    // continuation and is dropped on unfolding, which gives RSVP=TRUE.
    const QByteArray ics =
        "BEGIN:VCALENDAR\n"
        "PRODID:-//Google Inc//Google Calendar 70.9054//EN\n"
        "VERSION:2.0\n"
        "CALSCALE:GREGORIAN\n"
        "METHOD:REQUEST\n"
        "BEGIN:VEVENT\n"
        "DTSTART:20260305T140000Z\n"
        "DTEND:20260305T150000Z\n"
        "DTSTAMP:20260302T080000Z\n"
        "ORGANIZER;CN=Margaret Hamilton:mailto:margaret@apollo.example\n"
        "UID:7kq3c1m5v0example@google.com\n"
        "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=\n"
        " TRUE;CN=" + m_account.toUtf8() + ";X-NUM-GUESTS=0:mailto:" + m_account.toUtf8() + "\n"
        "SEQUENCE:0\n"
        "STATUS:CONFIRMED\n"
        "SUMMARY:Guidance review\n"
        "END:VEVENT\n"
        "END:VCALENDAR\n";
    QByteArray mail = headersFor(QStringLiteral("Margaret Hamilton <margaret@apollo.example>"), m_account,
                                 QStringLiteral("Invitation: Guidance review @ Thu 5 Mar 2026 15:00 - 16:00 (CET)"), 10,
                                 {"Reply-To: Margaret Hamilton <margaret@apollo.example>"});
    mail += multipart(
        "mixed", "mixed-0002",
        {multipart("alternative", "alt-0002",
                   {leaf("text/plain; charset=\"UTF-8\"; format=flowed; delsp=yes",
                         "Guidance review\nThursday 5 March 2026 15:00 - 16:00 (CET)\n"),
                    leaf("text/html; charset=\"UTF-8\"",
                         "<div><h2>Guidance review</h2><p>Thursday 5 March 2026 15:00 &ndash; 16:00 (CET)</p>"
                         "<p><a href=\"https://calendar.example/event?eid=abc\">More details</a></p></div>\n"),
                    leaf("text/calendar; charset=\"UTF-8\"; method=REQUEST", ics)}),
         leaf("application/ics; name=\"invite.ics\"", ics, "base64",
              {"Content-Disposition: attachment; filename=\"invite.ics\""})});
    return add(mail, {QStringLiteral("INBOX"), QStringLiteral("UNREAD")});
}

// Two attachments whose type and name look real but whose content is numbered filler, so they can
// be fetched and compared but not opened. One file name contains a space and therefore needs its
// quotes. Both are far below the default inlineLimit of 64 KB; it is the file name that earns them
// an attachment id.
QString FakeGmailSamples::attachments()
{
    QByteArray mail = headersFor(QStringLiteral("Alan Turing <alan@bletchley.example>"), m_account,
                                 QStringLiteral("Paper draft and photo"), 15);
    mail += multipart("mixed", "mixed-0003",
                      {leaf("text/plain; charset=UTF-8", "Here is the draft of the paper and the photo from Tuesday.\n"),
                       leaf("application/pdf; name=\"computable numbers.pdf\"", "%PDF-1.4\n" + filler("pdf", 4000),
                            "base64", {"Content-Disposition: attachment; filename=\"computable numbers.pdf\""}),
                       leaf("image/jpeg; name=\"tuesday.jpg\"", filler("jpeg", 3000), "base64",
                            {"Content-Disposition: attachment; filename=\"tuesday.jpg\""})});
    return add(mail, {QStringLiteral("INBOX")});
}

// A thread of three: a received mail at minute 20, the account's own reply at 25 and a reminder at
// 90 that the account sends to itself. The later two carry no In-Reply-To header, so only the
// thread id passed to add() holds them together.
QString FakeGmailSamples::reminder()
{
    QByteArray first = headersFor(QStringLiteral("Linus <linus@kernel.example>"), m_account,
                                  QStringLiteral("Patch review"), 20,
                                  {authResults("kernel.example", "p=QUARANTINE sp=QUARANTINE")});
    first += leaf("text/plain; charset=UTF-8", "Could you look at the scheduler patch this week?\n\nLinus\n");
    const QString threadId = add(first, {QStringLiteral("INBOX")});

    // The receipt id appears both in a header and in the URL of the image at the end of the HTML,
    // so the sent copy can be matched with its tracking image. The Bcc line is kept, as on a
    // sender's own copy.
    QByteArray reply = headersFor(QStringLiteral("Ada Lovelace <") + m_account + u'>',
                                  QStringLiteral("Linus <linus@kernel.example>"), QStringLiteral("Re: Patch review"), 25,
                                  {QByteArray("X-Mirl-Mail-Receipt: ") + kReceiptId,
                                   "Bcc: archive@example.org"});
    reply += multipart(
        "alternative", "mirl-mail-alt-1",
        {leaf("text/plain; charset=UTF-8", "Yes, I will look at it tomorrow.\n"),
         leaf("text/html; charset=UTF-8",
              QByteArray("<div dir=\"auto\">Yes, I will look at it <b>tomorrow</b>.</div>"
                         "<img alt=\"\" src=\"https://api.mirl.example/r/")
                  + kReceiptId + ".gif\">\n")});
    add(reply, {QStringLiteral("SENT")}, threadId);

    // As the client sends it: a reply's subject, told apart by its header.
    QByteArray self = headersFor(QStringLiteral("Reminder <") + m_account + u'>', m_account,
                                 QStringLiteral("Re: Patch review"), 90, {"X-Mirl-Mail-Reminder: v1"});
    // The hidden first div marks the message a second time, inside the body, so it can be
    // recognised from either its header or its HTML.
    self += leaf("text/html; charset=UTF-8",
                 "<div data-mirl-mail-reminder=\"v1\" style=\"display:none!important\"></div>"
                 "<div>Follow up on the patch</div>\n",
                 "8bit");
    // Labelled as incoming unread mail, without SENT, although the account is the sender too.
    add(self, {QStringLiteral("INBOX"), QStringLiteral("UNREAD")}, threadId);
    return threadId;
}

// Two plain text messages; the second goes to two recipients and holds new text, a signature and a
// quotation, in that order. Only "Count me in!" is new: the signature starts at the "-- " line,
// whose trailing space is part of the convention, and the quotation at the "On ... wrote:" line.
QString FakeGmailSamples::quotedReply()
{
    QByteArray first = headersFor(QStringLiteral("Bob Roe <bob@roe.example>"), m_account,
                                  QStringLiteral("Lunch on Friday?"), 30);
    first += leaf("text/plain; charset=UTF-8", "Shall we meet for lunch on Friday at noon?\n\nBob\n");
    const QString threadId = add(first, {QStringLiteral("INBOX")});
    QByteArray second = headersFor(QStringLiteral("Carl Coe <carl@coe.example>"),
                                   QStringLiteral("Bob Roe <bob@roe.example>, ") + m_account,
                                   QStringLiteral("Re: Lunch on Friday?"), 35,
                                   {"In-Reply-To: <lunch@mail.example>", "References: <lunch@mail.example>"});
    second += leaf("text/plain; charset=UTF-8",
                   "Count me in!\n\n-- \nCarl Coe\nCoe & Partners\n\n"
                   "On Mon, Mar 2, 2026 at 8:30 AM Bob Roe <bob@roe.example> wrote:\n"
                   "> Shall we meet for lunch on Friday at noon?\n>\n> Bob\n");
    add(second, {QStringLiteral("INBOX"), QStringLiteral("UNREAD")}, threadId);
    return threadId;
}

// Bulk mail with list headers and designed HTML. The unsubscribe header offers a mailto and a web
// address, and the Post header announces one-click unsubscribing. The short signature given to
// authResults() is the start of the b= value in DKIM-Signature and must change with it, since
// header.b is what links a result to its signature.
QString FakeGmailSamples::newsletter()
{
    QByteArray mail = headersFor(
        QStringLiteral("Weekly News <news@news.example.com>"), m_account, QStringLiteral("This week: 12 new offers"),
        40,
        {authResults("news.example.com", "p=REJECT sp=REJECT", "AbCdEfGh"),
         "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=news.example.com; s=sel1;\n"
         "        h=From:To:Subject:Date:List-Unsubscribe:List-Unsubscribe-Post;\n"
         "        bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=; b=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789",
         "List-Unsubscribe: <mailto:unsub@news.example.com?subject=unsubscribe>,\n"
         " <https://news.example.com/u/123?t=abc>",
         "List-Unsubscribe-Post: List-Unsubscribe=One-Click", "List-Id: Weekly News <weekly.news.example.com>"});
    QByteArray html =
        "<!DOCTYPE html><html><head><style>.card{padding:12px}</style></head><body>"
        "<table width=\"600\" align=\"center\"><tr><td><h1>This week</h1>";
    for (int i = 0; i < 12; ++i)
        html += "<table class=\"card\"><tr><td><img src=\"https://cdn.news.example.com/" + QByteArray::number(i)
                + ".jpg\" width=\"180\"></td><td><h2>Offer " + QByteArray::number(i) + "</h2><p>" + kLorem
                + "</p><a href=\"https://news.example.com/o/" + QByteArray::number(i) + "\">Shop now</a></td></tr></table>";
    // The web unsubscribe link repeats the one in the header. The 1 by 1 image stands apart from
    // the twelve 180 pixel wide offer pictures by its size.
    html += "<p><a href=\"https://news.example.com/u/123?t=abc\">Unsubscribe</a></p>"
            "<img src=\"https://t.news.example.com/o.gif\" width=\"1\" height=\"1\"></td></tr></table></body></html>\n";
    mail += multipart("alternative", "news-0004",
                      {leaf("text/plain; charset=UTF-8", "This week: 12 new offers. View in your browser.\n"),
                       leaf("text/html; charset=UTF-8", html, "quoted-printable")});
    return add(mail, {QStringLiteral("INBOX"), QStringLiteral("UNREAD"), QStringLiteral("CATEGORY_PROMOTIONS"),
                      QStringLiteral("CATEGORY_UPDATES")});
}

// Non-ASCII text in all places it can occur: sender name and subject as Q-encoded words, the body
// as windows-1252 bytes in quoted-printable. The euro sign (0x80) and the en dash (0x96) tell the
// charset from Latin-1, where these bytes are control characters; 0xE9 is "é" in both.
QString FakeGmailSamples::windows1252()
{
    QByteArray mail = headersFor(QStringLiteral("=?windows-1252?Q?Ren=E9_Descartes?= <rene@philo.example>"),
                                 m_account, QStringLiteral("=?windows-1252?Q?Caf=E9_=96_demain?="), 45);
    mail += leaf("text/plain; charset=\"windows-1252\"",
                 encode(QStringLiteral("Bonjour Ada,\n\nUn café demain ? « Je pense, donc je suis » – "
                                       "ça coûte 5 € au plus.\n\nRené\n"),
                        "windows-1252"),
                 "quoted-printable");
    return add(mail, {QStringLiteral("INBOX"), QStringLiteral("UNREAD")});
}

// ISO-2022-JP switches character sets with escape sequences and uses 7-bit bytes only, so the body
// needs no quoted-printable. Undecoded it looks like plain ASCII, and only the declared charset
// tells how to read it.
QString FakeGmailSamples::iso2022jp()
{
    QByteArray mail = headersFor(QStringLiteral("Yukihiro <matz@ruby.example>"), m_account,
                                 QStringLiteral("=?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?="), 50);
    mail += leaf("text/plain; charset=ISO-2022-JP",
                 encode(QStringLiteral("こんにちは、エイダさん。\n明日の会議の資料を送ります。\n"), "ISO-2022-JP"));
    return add(mail, {QStringLiteral("INBOX")});
}

// In DMARC, p covers the domain that publishes the policy and sp its subdomains. The sender here
// is a subdomain, so p=REJECT doesn't apply to it but sp=NONE does.
QString FakeGmailSamples::subdomainPolicy()
{
    QByteArray mail = headersFor(QStringLiteral("Shop <news@mail.shop.example>"), m_account,
                                 QStringLiteral("Spring sale"), 55,
                                 {authResults("mail.shop.example", "p=REJECT sp=NONE")});
    mail += leaf("text/plain; charset=UTF-8", "Everything 20 % off until Sunday.\n");
    return add(mail, {QStringLiteral("INBOX"), QStringLiteral("CATEGORY_PROMOTIONS")});
}

// Files all fixed samples and maps a short name to each one's thread id. Callers look the names
// up, and some differ from the method's, such as "quoted" and "subdomain".
std::map<QString, QString> FakeGmailSamples::addAll()
{
    // A braced list is evaluated from left to right, so the messages are filed in this order.
    // Dates mostly follow it, minutes 0 to 55, but the reminder at minute 90 is the newest
    // message.
    return {{QStringLiteral("alternative"), alternative()},
            {QStringLiteral("related"), related()},
            {QStringLiteral("invitation"), invitation()},
            {QStringLiteral("attachments"), attachments()},
            {QStringLiteral("reminder"), reminder()},
            {QStringLiteral("quoted"), quotedReply()},
            {QStringLiteral("newsletter"), newsletter()},
            {QStringLiteral("windows1252"), windows1252()},
            {QStringLiteral("iso2022jp"), iso2022jp()},
            {QStringLiteral("subdomain"), subdomainPolicy()}};
}

// Cycles through five kinds of thread and returns one thread id per step, in creation order. A
// full round files 1 + 6 + 1 + 1 + 3 = 12 messages, so a count of 10 gives 10 ids and 24 messages.
QStringList FakeGmailSamples::addRealistic(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        const int minutes = 100 + i;
        const QByteArray n = QByteArray::number(i);
        QString id;
        switch (i % 5) {
        case 0: {  // a long designed newsletter (about 120 KB of HTML)
            QByteArray html = "<!DOCTYPE html><html><head><style>.c{padding:8px}.b{color:#fff}"
                              "@media(max-width:600px){.c{display:block}}</style></head><body>"
                              "<table width=\"100%\"><tr><td align=\"center\">";
            int k = 0;
            // The limit applies to the HTML before encoding; quoted-printable then makes it
            // longer, with three characters for each '='.
            while (html.size() < 120 * 1024) {
                const QByteArray kk = QByteArray::number(k++);
                html += "<table class=\"c\" width=\"600\" style=\"background:#fff\"><tr><td width=\"200\">"
                        "<a href=\"https://shop.example/i/" + kk + "?utm_source=mail\"><img src=\"https://cdn.shop.example/"
                        + kk + ".jpg\" width=\"180\" height=\"120\" alt=\"Item\"></a></td><td style=\"font-size:14px\">"
                        "<h2>Offer " + kk + "</h2><p>" + kLorem + "</p><a class=\"b\" href=\"https://shop.example/b/"
                        + kk + "\">Buy</a></td></tr></table>";
            }
            html += "<p><a href=\"https://shop.example/unsubscribe\">Unsubscribe</a></p></td></tr></table></body></html>\n";
            QByteArray mail = headersFor(QStringLiteral("Shop Deals <deals@shop.example>"), m_account,
                                         QStringLiteral("Deals of the week #") + QString::number(i), minutes,
                                         {authResults("shop.example", "p=REJECT sp=REJECT"),
                                          "List-Unsubscribe: <https://shop.example/unsubscribe?u=" + n + ">"});
            mail += multipart("alternative", "deal-" + n,
                              {leaf("text/plain; charset=UTF-8", QByteArray(kLorem) + "\n"),
                               leaf("text/html; charset=UTF-8", html, "quoted-printable")});
            id = add(mail, {QStringLiteral("INBOX"), QStringLiteral("CATEGORY_PROMOTIONS")});
            break;
        }
        case 1: {  // a conversation of six messages, each quoting the one before
            QByteArray history;
            // Even messages come from the partner and odd ones from the account. `id` starts
            // empty, so the first add() opens the thread and the other five join it.
            for (int m = 0; m < 6; ++m) {
                const bool mine = m % 2 == 1;
                const QString from = mine ? QStringLiteral("Ada Lovelace <") + m_account + u'>'
                                          : QStringLiteral("Jane Doe <jane@partner.example>");
                const QString to = mine ? QStringLiteral("Jane Doe <jane@partner.example>") : m_account;
                QByteArray text = "Message " + QByteArray::number(m) + " of the planning thread. " + kLorem + "\n";
                QByteArray htmlText = "<div dir=\"ltr\"><p>Message " + QByteArray::number(m) + " of the planning thread.</p><p>"
                                      + kLorem + "</p></div>";
                // `history` is the whole previous text with its own quotations, so the depth grows
                // by one each time: in message 5 the line of message 0 stands behind five "> "
                // marks. The text ends in a newline, so split() yields a last empty piece, which
                // becomes a bare "> " line.
                if (!history.isEmpty()) {
                    text += "\nOn Mon, Mar 2, 2026 someone wrote:\n";
                    for (const QByteArray& line : history.split('\n'))
                        text += "> " + line + "\n";
                    // The HTML quotes the plain text history, escaped so that its "<" and ">" show
                    // as characters instead of becoming markup.
                    htmlText += "<div class=\"gmail_quote\"><div class=\"gmail_attr\">On Mon, Mar 2, 2026 someone wrote:"
                                "</div><blockquote class=\"gmail_quote\" style=\"margin:0 0 0 .8ex;border-left:1px solid "
                                "#ccc;padding-left:1ex\">" + QString::fromUtf8(history).toHtmlEscaped().toUtf8() + "</blockquote></div>";
                }
                history = text;
                // One minute apart, ending one minute before this step's own time: for i = 1 the
                // offsets are 95 to 100.
                QByteArray mail = headersFor(from, to, QStringLiteral("Re: Planning ") + QString::number(i),
                                             minutes - 6 + m);
                mail += multipart("alternative", "conv-" + n + "-" + QByteArray::number(m),
                                  {leaf("text/plain; charset=UTF-8", text, "quoted-printable"),
                                   leaf("text/html; charset=UTF-8", htmlText + "\n", "quoted-printable")});
                const QStringList labels = mine ? QStringList{QStringLiteral("SENT")}
                                                : QStringList{QStringLiteral("INBOX"), QStringLiteral("UNREAD")};
                id = add(mail, labels, id);
            }
            break;
        }
        case 2:
            // The fixed samples have offsets of their own, so the base is moved for the call and
            // then moved back; left shifted, it would push all later messages further on. For i =
            // 2 the invitation lands at 102 + 10 = 112 minutes.
            m_base = m_base.addSecs(qint64(minutes) * 60);
            id = invitation();
            m_base = m_base.addSecs(-qint64(minutes) * 60);
            break;
        case 3:
            m_base = m_base.addSecs(qint64(minutes) * 60);
            id = related();
            m_base = m_base.addSecs(-qint64(minutes) * 60);
            break;
        default:
            m_base = m_base.addSecs(qint64(minutes) * 60);
            // The thread's own offsets still apply, so for i = 4 its messages are dated 124, 129
            // and 194 minutes after the base, later than those of the next few steps.
            id = reminder();
            m_base = m_base.addSecs(-qint64(minutes) * 60);
            break;
        }
        ids.append(id);
    }
    return ids;
}

// Files `count` short promotions spread in turn over `senders` addresses, and returns one thread
// id per message. `senders` must not be 0, as it is the divisor of the modulo.
QStringList FakeGmailSamples::addBulkInbox(int count, int senders)
{
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        const int k = i % senders;
        const QByteArray kk = QByteArray::number(k);
        const QString from = QStringLiteral("Sender %1 <sender%1@bulk%1.example>").arg(k);
        QList<QByteArray> extra;
        // Senders with an even number look like mailing lists, the others give no way to
        // unsubscribe. With 5 senders, message 7 comes from sender 2 and has the list headers.
        if (k % 2 == 0) {
            extra.append("List-Id: Offers <offers.bulk" + kk + ".example>");
            extra.append("List-Unsubscribe: <https://bulk" + kk + ".example/leave>");
        }
        const QByteArray mail = headersFor(from, m_account, QStringLiteral("Deals of week %1").arg(i), 2000 + i, extra)
                                + "Content-Type: text/plain; charset=utf-8\n\nThis week's offers, number "
                                + QByteArray::number(i) + ".\n";
        ids.append(add(mail, {QStringLiteral("INBOX"), QStringLiteral("UNREAD"), QStringLiteral("CATEGORY_PROMOTIONS")}));
    }
    return ids;
}

// Fills the mailbox with `count` inbox messages and `folderSize` more under each of three user
// labels, and returns the number of threads made. Everything is drawn from one seeded generator,
// so adding, removing or reordering a single draw changes all mail that follows for a given seed.
int FakeGmailSamples::addGenerated(int count, quint32 seed, int folderSize)
{
    static const char* const firstNames[] = {"Jane", "Omar", "Li", "Priya", "Tom", "Sofia", "Kenji", "Amara", "Lucas", "Nina"};
    static const char* const lastNames[] = {"Doe", "Haddad", "Wei", "Nair", "Berg", "Rossi", "Sato", "Okafor", "Meyer", "Novak"};
    static const char* const topics[] = {"Quarterly numbers", "Lunch on Friday", "Design review", "Travel plans",
                                         "Invoice", "Release notes", "Hiring update", "Team offsite", "Budget draft",
                                         "Customer call"};
    QRandomGenerator random(seed);
    // Time runs backwards from here, while the other samples are dated forwards from m_base.
    const QDateTime newest = m_base;
    int threads = 0;
    // Shared by all addThreads() calls, so each label's threads are older than those filed before
    // them.
    qint64 minutesBack = 0;
    QByteArray me = m_account.toUtf8();

    // One message as RFC 822 text; HTML ones carry remote images.
    auto message = [&](const QString& from, const QString& to, const QString& subject, qint64 minutesAgo, bool html,
                       const QByteArray& tag, const QByteArray& inReplyTo) {
        const QDateTime when = newest.addSecs(-minutesAgo * 60);
        QByteArray mail = "Delivered-To: " + me + "\n";
        mail += "Date: " + QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss +0000")).toUtf8() + "\n";
        mail += "From: " + from.toUtf8() + "\nTo: " + to.toUtf8() + "\nSubject: " + subject.toUtf8() + "\n";
        mail += "Message-ID: <" + tag + "@gen.example>\n";
        // The parent is named by its tag, the same string its Message-ID was built from, so the
        // headers form a proper reply chain.
        if (!inReplyTo.isEmpty())
            mail += "In-Reply-To: <" + inReplyTo + "@gen.example>\nReferences: <" + inReplyTo + "@gen.example>\n";
        mail += "MIME-Version: 1.0\n";
        // Between 60 and 199 characters. Drawn before the HTML check, so both kinds of message use
        // up this number.
        const QByteArray text = QByteArray(kLorem).left(60 + int(random.bounded(140))) + "\n";
        if (!html)
            return mail + leaf("text/plain; charset=UTF-8", text);
        QByteArray body = "<!DOCTYPE html><html><body><table width=\"600\" align=\"center\">";
        // Between 3 and 8 stories, each with a remote image whose name includes the message's tag
        // and is thus distinct within a run.
        const int items = 3 + int(random.bounded(6));
        for (int k = 0; k < items; ++k) {
            const QByteArray kk = tag + "-" + QByteArray::number(k);
            body += "<tr><td><img src=\"https://images.news.example/" + kk + ".jpg\" width=\"560\" height=\"200\" alt=\"\">"
                    "<h2>Story " + QByteArray::number(k + 1) + "</h2><p>" + kLorem + "</p>"
                    "<a href=\"https://news.example/s/" + kk + "\">Read more</a></td></tr>";
        }
        body += "</table><img src=\"https://track.news.example/open/" + tag + ".gif\" width=\"1\" height=\"1\">"
                "</body></html>\n";
        return mail + multipart("alternative", "gen-" + tag,
                                {leaf("text/plain; charset=UTF-8", text),
                                 leaf("text/html; charset=UTF-8", body, "quoted-printable")});
    };

    // Threads of 1 to 5, mostly short.
    auto threadLength = [&] {
        // r lies in 0..99, so lengths 1 to 5 come up in 60, 20, 10, 6 and 4 percent of cases,
        // about 1.7 messages a thread.
        const quint32 r = random.bounded(100u);
        return r < 60 ? 1 : r < 80 ? 2 : r < 90 ? 3 : r < 96 ? 4 : 5;
    };
    auto person = [&] {
        // The bounds here must match the sizes of the name tables. First and last name are drawn
        // separately, which allows 100 combinations.
        const char* first = firstNames[random.bounded(10u)];
        const char* last = lastNames[random.bounded(10u)];
        return QStringLiteral("%1 %2 <%3.%4@corp.example>")
            .arg(QLatin1String(first), QLatin1String(last), QString::fromLatin1(first).toLower(),
                 QString::fromLatin1(last).toLower());
    };
    const QString mine = QStringLiteral("Ada Lovelace <") + m_account + u'>';

    // `messages` counts messages, not threads; a count of 0 adds nothing.
    auto addThreads = [&](int messages, const QStringList& labels) {
        int made = 0;
        while (made < messages) {
            // The last thread is cut short so that the total is met exactly.
            const int length = std::min(threadLength(), messages - made);
            const bool html = random.bounded(4u) == 0;
            const QString other = person();
            // The running thread number keeps subjects distinct within a run. An HTML thread skips
            // the topic draw.
            const QString subject = html ? QStringLiteral("Photo report %1").arg(threads)
                                         : QStringLiteral("%1 %2").arg(QLatin1String(topics[random.bounded(10u)])).arg(threads);
            // Oldest message first, each thread a little older than the last.
            minutesBack += 3 + random.bounded(30u);
            QString threadId;
            QByteArray previous;
            for (int m = 0; m < length; ++m) {
                // HTML threads are one-sided, with all messages from the other person; in plain
                // ones the account writes every second message.
                const bool fromMe = !html && m % 2 == 1;
                // Seed, thread and position, as in "7.12.0". Different seeds therefore give
                // different Message-IDs, while a second run with the same seed repeats them.
                const QByteArray tag = QByteArray::number(seed) + "." + QByteArray::number(threads) + "."
                                       + QByteArray::number(m);
                // The last message is minutesBack old and each earlier one two minutes older: with
                // minutesBack 10 and three messages, 14, 12 and 10 minutes.
                const QByteArray mail = message(fromMe ? mine : other, fromMe ? other : mine,
                                                m == 0 ? subject : QStringLiteral("Re: ") + subject,
                                                minutesBack + (length - 1 - m) * 2, html, tag, previous);
                QStringList messageLabels = fromMe ? QStringList{QStringLiteral("SENT")} : labels;
                // About a third of the inbox threads that end with the other person's message are
                // left unread. The draw stands before the label test, so label threads use up a
                // number too; swapping the conditions would change the sequence.
                if (!fromMe && m == length - 1 && random.bounded(3u) == 0 && labels.contains(QStringLiteral("INBOX")))
                    messageLabels.append(QStringLiteral("UNREAD"));
                threadId = add(mail, messageLabels, threadId);
                previous = tag;
            }
            made += length;
            ++threads;
        }
    };

    addThreads(count, {QStringLiteral("INBOX")});
    for (const char* name : {"Projects", "Receipts", "Travel"}) {
        const QString labelName = QString::fromLatin1(name);
        std::vector<FakeGmail::Label>& labels = m_gmail.mailbox(m_account).labels;
        const auto known = std::find_if(labels.begin(), labels.end(),
                                        [&](const FakeGmail::Label& l) { return l.name == labelName; });
        // A label that already exists under this name is reused, so a second run adds no
        // duplicate. The id is copied out because addLabel() may grow the vector, which
        // invalidates iterators and references to its elements.
        const QString id = known != labels.end() ? known->id : m_gmail.addLabel(m_account, labelName).id;
        // These threads get the user label without INBOX, as archived mail would; the account's
        // own replies in them carry just SENT.
        addThreads(folderSize, {id});
    }
    return threads;
}
