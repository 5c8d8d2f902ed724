/*
 * Checks the outgoing mail encoder from two sides. Builder functions each make one message from
 * fixed values; messageBytes() compares their bytes with stored fixtures, and the gmime tests
 * parse the same messages with an independent reader and compare structure, decoded headers and
 * content. Those tests are skipped when the reader is absent. The remaining tests call the text
 * helpers for folding, escaping and encoded words directly, or search the encoded bytes for single
 * lines. A change to a builder therefore touches its fixture and its gmime test together.
 */
#include "gmime_reader.h"

#include "models/compose_draft.h"
#include "models/mail_invite.h"
#include "models/reminder_record.h"
#include "platform/ecma_regex.h"
#include "content/email_message_encoder.h"
#include "content/encoded_words.h"

#include "manual_clock.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The boundary time of every message built here.
constexpr qint64 kT = 1709287200123456;  // 2024-03-01T10:00:00.123456Z

// Boundaries are built from the clock's microseconds, so a clock that stands still is what lets a
// whole message be compared with a file byte for byte.
const ManualClock& fixedClock()
{
    static ManualClock clock(Timestamp::fromMicros(kT));
    return clock;
}

// The macro must be a string literal, since it is joined with the path at compile time. qFatal()
// ends the whole run, not just the current test, when the file cannot be opened.
QByteArray fixture(const QString& name)
{
    QFile file(QStringLiteral(MIRL_FIXTURES_DIR "/mime/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The message text behind Gmail's raw form.
QByteArray decodeRaw(const QString& raw)
{
    QByteArray padded = raw.toLatin1();
    // The raw form carries no '=' padding, so it is put back until the length is a multiple of
    // four: 10 characters get two. The abort flag then turns a character outside the alphabet into
    // a failure instead of skipping it.
    while (padded.size() % 4 != 0)
        padded += '=';
    const auto decoded = QByteArray::fromBase64Encoding(
        padded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        qFatal("raw form is not base64url");
    return *decoded;
}

QByteArray bytesFrom(int first, int count, int step = 1)
{
    QByteArray out;
    // Values wrap at 256: bytesFrom(0, 57, 7) climbs to 252 at i = 36 and goes on with 3.
    // bytesFrom(0, 20) holds NUL, LF and CR, which text handling would damage.
    for (int i = 0; i < count; ++i)
        out += char((first + i * step) % 256);
    return out;
}

ComposeAttachment attachment(const QString& filename, const QString& mimeType,
                             const QByteArray& bytes, std::optional<QString> contentId = std::nullopt)
{
    return ComposeAttachment{filename, mimeType, bytes, std::move(contentId)};
}

ComposeDraft draft(const QString& to, const QString& subject, const QString& body)
{
    ComposeDraft d;
    d.to = to;
    d.subject = subject;
    d.body = body;
    return d;
}

const MailReceipt kReceipt{u"0123456789abcdef0123456789abcdef"_s,
                           u"https://api.mirl.example/r/0123456789abcdef0123456789abcdef.gif"_s};

// Content of the attachments in the fixtures.
const QByteArray kLogo = bytesFrom(0, 20);
const QByteArray kChart = QByteArray("\x89PNG\r\n\x1a\n", 8) + bytesFrom(200, 40);
const QByteArray kPhoto = bytesFrom(0, 57, 7);  // one full base64 line
const QByteArray kNotes = QByteArray(57, 'n') + '!';  // one byte more: a second line
const QByteArray kPdf = QByteArray("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
const QByteArray kInlineImage = bytesFrom(100, 60);
const QByteArray kSignature = bytesFrom(30, 15);
const QByteArray kEvil = QByteArrayLiteral("evil content");

// The body uses LF, CRLF and a lone CR, which must all end up as CRLF; gmimePlain() holds the
// expected text.
QString plainMessage()
{
    return EmailMessageEncoder::encode(u"Hello,\nline two\r\nline three\rend\n"_s, u"me@example.com"_s,
                                       u"Quarterly plan"_s, u"Ann Smith <ann@example.com>"_s,
                                       u"<m1@mail.example.com>"_s, std::nullopt,
                                       u"<m0@mail.example.com> <m1@mail.example.com>"_s, fixedClock());
}

QString alternativeMessage()
{
    ComposeDraft d = draft(u"Jörg Müller <joerg@example.de>, bob@example.com"_s,
                           u"Grüße aus Köln 🎉"_s, u"Hi Jörg,\nsee you"_s);
    d.cc = u"Zoë <zoe@example.com>"_s;
    d.bcc = u"dave@example.com"_s;
    // In HTML the rules differ from plain text: LF becomes CRLF, but a lone CR is left as it is,
    // so the odd "\r\n\r" near the end stays unchanged.
    d.htmlBody = u"<p>Hi <b>Jörg</b>,</p>\n<p>see you</p>\r\n\r<i>x</i>"_s;
    return EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, std::nullopt, fixedClock());
}

QString relatedMessage()
{
    ComposeDraft d = draft(u"ann@example.com"_s, u"Charts"_s, u"See the charts."_s);
    d.htmlBody = u"<p><img src=\"cid:logo\"> and <img src=\"cid:chart@mirl\"></p>"_s;
    d.attachments = {attachment(u"logo.gif"_s, u"image/gif"_s, kLogo, u"logo"_s),
                     attachment(u"chart.png"_s, u"image/png"_s, kChart, u"chart@mirl"_s)};
    return EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, std::nullopt, fixedClock());
}

QString mixedMessage()
{
    ComposeDraft d = draft(u"ann@example.com"_s, u"Files"_s, u"Two files."_s);
    d.attachments = {attachment(u"photo.jpg"_s, u"image/jpeg"_s, kPhoto, u"photo"_s),
                     attachment(u"notes.txt"_s, u"text/plain"_s, kNotes)};
    return EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, std::nullopt, fixedClock());
}

QString nestedMessage()
{
    ComposeDraft d = draft(u"ann@example.com"_s, u"Report"_s, u"Report attached."_s);
    d.htmlBody = u"<p>Report attached.</p><img src=\"cid:ii_1\">"_s;
    d.attachments = {attachment(u"inline.png"_s, u"image/png"_s, kInlineImage, u"ii_1"_s),
                     attachment(u"Report \"final\".pdf"_s, u"application/pdf"_s, kPdf)};
    return EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, std::nullopt, fixedClock());
}

// A plain draft with a receipt: the image with a content id goes inline.
QString receiptMessage()
{
    // The last break is LF followed by a lone CR, which are two line breaks and not one, so an
    // empty line stands before "bye". The receipt needs HTML to hold its image, so the encoder
    // makes an HTML part from this text.
    ComposeDraft d = draft(u"ann@example.com"_s, u"Thanks"_s,
                           u"Thanks & <regards>\r\nAnn's \"note\" 1/2\n\rbye"_s);
    d.attachments = {attachment(u"sig.png"_s, u"image/png"_s, kSignature, u"sig"_s)};
    return EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, kReceipt, fixedClock());
}

MailInvite teamSync()
{
    MailInvite invite;
    invite.uid = u"evt123@google.com"_s;
    invite.title = u"Team sync"_s;
    invite.organizerName = u"Olga Ott"_s;
    invite.organizerEmail = u"Olga@Example.com"_s;
    invite.sequence = 2;
    invite.attendees = {u"x@example.com"_s, u"me@example.com"_s};
    invite.echo = {u"SUMMARY:Team sync"_s, u"DTSTART:20240305T100000Z"_s, u"DTEND:20240305T110000Z"_s};
    return invite;
}

// The UTC time noted here holds in a zone one hour ahead of UTC. reminder() leans on the same
// zone: its local 9:00 is expected as 08:00Z in gmimeReminder().
const Timestamp kAnswerStamp = Timestamp::local(2024, 3, 1, 11, 0);  // 10:00 UTC

QString inviteReplyMessage()
{
    return EmailMessageEncoder::encodeInviteReply(u"Me@Example.com"_s, u"<inv@google.com>"_s,
                                                  teamSync(), u"Mia Meyer"_s, kAnswerStamp,
                                                  u"ACCEPTED"_s, u"<a@x> <b@y>"_s);
}

// Display names, a quoted name with a comma and file names beyond ASCII.
QString internationalMessage()
{
    ComposeDraft d = draft(u"\"Müller, Jörg\" <joerg@example.de>, Zoë Ångström <zoe@example.com>, bob@example.com"_s,
                           u"Grüße"_s, u"Anbei."_s);
    d.cc = u"Łukasz <lukasz@example.pl>"_s;
    d.htmlBody = u"<p>Anbei.</p><img src=\"cid:bild\">"_s;
    d.attachments = {attachment(u"Bild 🎉.png"_s, u"image/png"_s, kLogo, u"bild"_s),
                     attachment(u"Übersicht März 2024 – Quartalsbericht der Abteilung.pdf"_s, u"application/pdf"_s, kPdf)};
    return EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, std::nullopt, fixedClock());
}

// The body is text, not HTML: its tags must be escaped, and its CRLF and lone CR each become one
// break tag.
ReminderRecord reminder()
{
    ReminderRecord record;
    record.id = u"me@example.com:18e0a1b2c3d4"_s;
    record.accountId = u"me@example.com"_s;
    record.threadId = u"18e0a1b2c3d4"_s;
    record.subject = u"Plan"_s;
    record.body = u"Follow up on <b>this</b>\r\nplease\rnow"_s;
    record.dueAt = Timestamp::local(2024, 3, 4, 9, 0);
    record.lastMessageId = u"<last@mail.example.com>"_s;
    record.references = u"<first@mail.example.com> <last@mail.example.com>"_s;
    return record;
}

QString reminderMessage()
{
    return encodeReminderMessage(reminder());
}

// Line breaks in every value that reaches a header.
QString injectionMessage()
{
    // Each added X-Evil line has its own number from 0 to 8, so the expected values show where a
    // piece of text ended up: 1 in the subject, 6 in the receipt header.
    ComposeDraft d = draft(u"ann@example.com\r\nBcc: spy@evil.example"_s, u"Hi\r\n\r\nX-Evil: 1"_s,
                           u"body"_s);
    // Cc and Bcc hold blanks and line breaks alone, so both headers must be left out, not written
    // empty.
    d.cc = u"\r\n \n"_s;
    d.bcc = u" \r\n"_s;
    d.inReplyTo = u"<a@b>\nX-Evil: 2"_s;
    d.references = u"<r@b>\rX-Evil: 3"_s;
    d.attachments = {
        attachment(u"pic\r\nX-Evil: 7.png"_s, u"image/png"_s, kEvil, u"img\r\nX-Evil: 8"_s),
        attachment(u"evil\"\r\nX-Evil: 4.txt"_s, u"text/plain\r\nX-Evil: 5"_s, kEvil),
        attachment(u"a\"; b=c \\"_s, u"image/png\"; name=\"x"_s, kEvil),
        attachment(u"dir\\file.txt"_s, u"text/plain"_s, kEvil),
    };
    const MailReceipt receipt{u"abc\r\nX-Evil: 6"_s, u"https://api.mirl.example/r/x.gif"_s};
    return EmailMessageEncoder::encodeDraft(d, u"me@example.com\r\nX-Evil: 0"_s, receipt, fixedClock());
}

}  // namespace

// Qt Test takes the private slots as tests and feeds one the rows of the slot of the same name
// plus _data, so the two must be renamed together.
class TstMime : public QObject
{
    Q_OBJECT

private slots:
    void fromCarriesTheDisplayName_data();
    void fromCarriesTheDisplayName();
    void foldBase64Lines_data();
    void foldBase64Lines();
    void plainTextAsHtml_data();
    void plainTextAsHtml();
    void singleLineValues_data();
    void singleLineValues();

    void messageBytes_data();
    void messageBytes();

    void gmimePlain();
    void gmimeAlternativeWithEncodedWords();
    void gmimeRelatedInlineImages();
    void gmimeMixedAttachments();
    void gmimeNestedParts();
    void gmimeReceiptPixel();
    void gmimeInviteReply();
    void gmimeReminder();
    void gmimeInjectedLinesStayInTheirHeader();
    void gmimeInternationalNames();
    void encodedWordsStayShort();
    void decodedWords_data();
    void decodedWords();

    void receiptOnHtmlHasNoFormatHeader();
    void subjectIsOneEncodedWord_data();
    void subjectIsOneEncodedWord();
    void inviteTentativeWithoutNameOrTitle();
    void inviteUnknownAnswerDeclines();
    void inviteReferencesSkipBlankValues();
    void boundaryUsesTheClock();
};

void TstMime::foldBase64Lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("lineLengths");

    QTest::newRow("empty") << QString() << QList<int>{0};
    QTest::newRow("76") << QString(76, u'A') << QList<int>{76};
    QTest::newRow("77") << QString(77, u'A') << QList<int>{76, 1};
    // 152 is exactly two full lines; a break after the last one would add a length of 0.
    QTest::newRow("152") << QString(152, u'A') << QList<int>{76, 76};
    QTest::newRow("57 bytes") << QString::fromLatin1(QByteArray(57, 'x').toBase64()) << QList<int>{76};
    // 58 bytes make 80 base64 characters, 76 on the first line and 4 on the second.
    QTest::newRow("58 bytes") << QString::fromLatin1(QByteArray(58, 'x').toBase64())
                              << QList<int>{76, 4};
}

void TstMime::foldBase64Lines()
{
    QFETCH(QString, text);
    QFETCH(QList<int>, lineLengths);

    const QString folded = foldBase64(text);
    QList<int> lengths;
    for (const QString& line : folded.split(u"\r\n"_s))
        lengths.append(int(line.size()));
    QCOMPARE(lengths, lineLengths);
    QCOMPARE(QString(folded).remove(u"\r\n"_s), text);
}

void TstMime::plainTextAsHtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    QTest::newRow("empty") << QString() << u"<div dir=\"auto\"></div>"_s;
    QTest::newRow("escapes") << u"a&b <c> \"d\" 'e' f/g"_s
                             << u"<div dir=\"auto\">a&amp;b &lt;c&gt; &quot;d&quot; &#39;e&#39; f&#47;g</div>"_s;
    // CRLF counts as one break, and a lone CR or LF as one each, so the two LF after 3 give an
    // empty line.
    QTest::newRow("line ends") << u"1\r\n2\r3\n\n4"_s << u"<div dir=\"auto\">1<br>2<br>3<br><br>4</div>"_s;
    // Text that looks escaped is still text, so its ampersand is escaped again. Each character is
    // escaped a single time, though; the ampersand that an escape brings in is left alone.
    QTest::newRow("escaped once") << u"&amp;"_s << u"<div dir=\"auto\">&amp;amp;</div>"_s;
}

void TstMime::plainTextAsHtml()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(plainTextHtml(text), html);
}

void TstMime::singleLineValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    QTest::newRow("unchanged") << u"Ann <ann@example.com>"_s << u"Ann <ann@example.com>"_s;
    // A run of line breaks shrinks to one blank, while blanks and tabs inside the text stay as
    // they are. The ends are trimmed, and that includes a no-break space.
    QTest::newRow("run of breaks") << u"a\r\n\r\n\nb"_s << u"a b"_s;
    QTest::newRow("lone cr") << u"a\rb"_s << u"a b"_s;
    QTest::newRow("breaks and blanks only") << u" \r\n \n"_s << QString();
    QTest::newRow("trimmed") << u"\t a b \u00a0"_s << u"a b"_s;
    QTest::newRow("inner blanks kept") << u"a  \tb"_s << u"a  \tb"_s;
}

void TstMime::singleLineValues()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(singleLine(text), line);
}

void TstMime::messageBytes_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("fixtureName");

    QTest::newRow("plain") << plainMessage() << u"plain.eml"_s;
    QTest::newRow("alternative") << alternativeMessage() << u"alternative.eml"_s;
    QTest::newRow("related") << relatedMessage() << u"related.eml"_s;
    QTest::newRow("mixed") << mixedMessage() << u"mixed.eml"_s;
    QTest::newRow("nested") << nestedMessage() << u"nested.eml"_s;
    QTest::newRow("receipt") << receiptMessage() << u"receipt.eml"_s;
    QTest::newRow("invite reply") << inviteReplyMessage() << u"invite_reply.eml"_s;
    QTest::newRow("reminder") << reminderMessage() << u"reminder.eml"_s;
    QTest::newRow("injection") << injectionMessage() << u"injection.eml"_s;
    QTest::newRow("international") << internationalMessage() << u"international.eml"_s;
}

void TstMime::messageBytes()
{
    QFETCH(QString, raw);
    QFETCH(QString, fixtureName);

    static const QRegularExpression base64url = ecma::regex(u"^[A-Za-z0-9_-]+$"_s);
    QVERIFY2(base64url.match(raw).hasMatch(), "raw form holds only the base64url alphabet, no '='");
    QCOMPARE(decodeRaw(raw), fixture(fixtureName));
}

// A macro and not a function, because QSKIP returns from the function it stands in and has to
// leave the test itself. Checks placed before it still run without GMime, which two of the invite
// tests make use of.
#define REQUIRE_GMIME()                                                    \
    if (!gmimeAvailable())                                                 \
    QSKIP("GMime is not installed")

void TstMime::gmimePlain()
{
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(decodeRaw(plainMessage()));
    QVERIFY(mail.parsed);
    const QList<QPair<QString, QString>> headers{
        {u"From"_s, u"me@example.com"_s},
        {u"To"_s, u"Ann Smith <ann@example.com>"_s},
        {u"Subject"_s, u"Quarterly plan"_s},
        {u"MIME-Version"_s, u"1.0"_s},
        {u"In-Reply-To"_s, u"<m1@mail.example.com>"_s},
        {u"References"_s, u"<m0@mail.example.com> <m1@mail.example.com>"_s},
    };
    // Compared as a list, so the order of the headers counts too. The Content headers are not in
    // it; they show in the part's shape.
    QCOMPARE(mail.headers, headers);
    QCOMPARE(mail.shapes(), QStringList{u"text/plain charset=UTF-8 encoding=8bit"_s});
    QCOMPARE(mail.parts[0].content, QByteArray("Hello,\r\nline two\r\nline three\r\nend\r\n"));
}

void TstMime::gmimeAlternativeWithEncodedWords()
{
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(decodeRaw(alternativeMessage()));
    QVERIFY(mail.parsed);
    QCOMPARE(mail.subject, u"Grüße aus Köln 🎉"_s);
    QCOMPARE(mail.header(u"To"_s), u"Jörg Müller <joerg@example.de>, bob@example.com"_s);
    QCOMPARE(mail.header(u"Cc"_s), u"Zoë <zoe@example.com>"_s);
    QCOMPARE(mail.header(u"Bcc"_s), u"dave@example.com"_s);
    QCOMPARE(mail.shapes(), (QStringList{
                                u"multipart/alternative"_s,
                                u"  text/plain charset=UTF-8 encoding=8bit"_s,
                                u"  text/html charset=UTF-8 encoding=8bit"_s,
                            }));
    QCOMPARE(mail.parts[1].content, u"Hi Jörg,\r\nsee you"_s.toUtf8());
    QCOMPARE(mail.parts[2].content, u"<p>Hi <b>Jörg</b>,</p>\r\n<p>see you</p>\r\n\r<i>x</i>"_s.toUtf8());
}

void TstMime::gmimeRelatedInlineImages()
{
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(decodeRaw(relatedMessage()));
    QVERIFY(mail.parsed);
    QCOMPARE(mail.shapes(),
             (QStringList{
                 u"multipart/related"_s,
                 u"  multipart/alternative"_s,
                 u"    text/plain charset=UTF-8 encoding=8bit"_s,
                 u"    text/html charset=UTF-8 encoding=8bit"_s,
                 u"  image/gif encoding=base64 disposition=inline filename=logo.gif name=logo.gif cid=logo"_s,
                 u"  image/png encoding=base64 disposition=inline filename=chart.png name=chart.png cid=chart@mirl"_s,
             }));
    // Parts are in pre-order: 0 related, 1 alternative, 2 and 3 the texts, 4 and 5 the images in
    // the order they were attached.
    QCOMPARE(mail.parts[2].content, QByteArray("See the charts."));
    QCOMPARE(mail.parts[3].content, QByteArray("<p><img src=\"cid:logo\"> and <img src=\"cid:chart@mirl\"></p>"));
    QCOMPARE(mail.parts[4].content, kLogo);
    QCOMPARE(mail.parts[5].content, kChart);
    QVERIFY(mail.parts[4].headerNames.contains(u"X-Attachment-Id"_s));
}

void TstMime::gmimeMixedAttachments()
{
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(decodeRaw(mixedMessage()));
    QVERIFY(mail.parsed);
    // Without HTML an image with a content id is an ordinary attachment.
    QCOMPARE(mail.shapes(),
             (QStringList{
                 u"multipart/mixed"_s,
                 u"  text/plain charset=UTF-8 encoding=8bit"_s,
                 u"  image/jpeg encoding=base64 disposition=attachment filename=photo.jpg name=photo.jpg"_s,
                 u"  text/plain encoding=base64 disposition=attachment filename=notes.txt name=notes.txt"_s,
             }));
    QCOMPARE(mail.parts[1].content, QByteArray("Two files."));
    QCOMPARE(mail.parts[2].content, kPhoto);
    QCOMPARE(mail.parts[3].content, kNotes);
}

void TstMime::gmimeNestedParts()
{
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(decodeRaw(nestedMessage()));
    QVERIFY(mail.parsed);
    // With HTML, an inline image and a file, three containers nest: the choice of texts lies in
    // the group with its image, and that group lies beside the pdf. The pdf has no content id, so
    // it stays outside the related part.
    QCOMPARE(mail.shapes(),
             (QStringList{
                 u"multipart/mixed"_s,
                 u"  multipart/related"_s,
                 u"    multipart/alternative"_s,
                 u"      text/plain charset=UTF-8 encoding=8bit"_s,
                 u"      text/html charset=UTF-8 encoding=8bit"_s,
                 u"    image/png encoding=base64 disposition=inline filename=inline.png name=inline.png cid=ii_1"_s,
                 u"  application/pdf encoding=base64 disposition=attachment filename=Report final.pdf name=Report final.pdf"_s,
             }));
    QCOMPARE(mail.parts[5].content, kInlineImage);
    QCOMPARE(mail.parts[6].content, kPdf);
}

void TstMime::gmimeReceiptPixel()
{
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(decodeRaw(receiptMessage()));
    QVERIFY(mail.parsed);
    QCOMPARE(mail.header(u"X-Mirl-Mail-Receipt"_s), kReceipt.id);
    // Marks that the draft was plain text and the HTML part was generated; an HTML draft has no
    // such header, as receiptOnHtmlHasNoFormatHeader() checks.
    QCOMPARE(mail.header(u"X-Mirl-Mail-Format"_s), u"plain"_s);
    QCOMPARE(mail.shapes(),
             (QStringList{
                 u"multipart/related"_s,
                 u"  multipart/alternative"_s,
                 u"    text/plain charset=UTF-8 encoding=8bit"_s,
                 u"    text/html charset=UTF-8 encoding=8bit"_s,
                 u"  image/png encoding=base64 disposition=inline filename=sig.png name=sig.png cid=sig"_s,
             }));
    QCOMPARE(mail.parts[2].content, QByteArray("Thanks & <regards>\r\nAnn's \"note\" 1/2\r\n\r\nbye"));
    const QByteArray html = mail.parts[3].content;
    QVERIFY(html.startsWith("<div dir=\"auto\">Thanks &amp; &lt;regards&gt;<br>"));
    // The pixel stands after the closing div, at the very end of the HTML. The plain part above
    // has no trace of it.
    QVERIFY(html.endsWith("</div><img src=\"" + kReceipt.pixelUrl.toUtf8()
                          + "\" width=\"1\" height=\"1\" alt=\"\" "
                            "style=\"display:block;width:1px;height:1px;border:0\">"));
    QCOMPARE(mail.parts[4].content, kSignature);
}

void TstMime::gmimeInviteReply()
{
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(decodeRaw(inviteReplyMessage()));
    QVERIFY(mail.parsed);
    // The message replied to goes to the end of References, after the two ids that were passed in.
    const QList<QPair<QString, QString>> headers{
        {u"From"_s, u"Me@Example.com"_s},
        {u"To"_s, u"Olga@Example.com"_s},
        {u"Subject"_s, u"Accepted: Team sync"_s},
        {u"MIME-Version"_s, u"1.0"_s},
        {u"In-Reply-To"_s, u"<inv@google.com>"_s},
        {u"References"_s, u"<a@x> <b@y> <inv@google.com>"_s},
    };
    QCOMPARE(mail.headers, headers);
    QCOMPARE(mail.shapes(), (QStringList{
                                u"multipart/alternative"_s,
                                u"  text/plain charset=UTF-8 encoding=8bit"_s,
                                u"  text/calendar charset=UTF-8 encoding=base64"_s,
                            }));
    QCOMPARE(mail.parts[1].content, QByteArray("Mia Meyer has accepted this invitation."));
    // The attendee is the invite's own lower-cased entry for the sender.
    QCOMPARE(mail.parts[2].content, fixture(u"invite_reply.ics"_s));
    // Two checks on the same part: the file pins the bytes, and replyIcs() shows that the encoder
    // passes on the lower-case address, not the sender's spelling.
    QCOMPARE(mail.parts[2].content,
             teamSync().replyIcs(u"me@example.com"_s, u"Mia Meyer"_s, kAnswerStamp, u"ACCEPTED"_s).toUtf8());
}

void TstMime::gmimeReminder()
{
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(decodeRaw(reminderMessage()));
    QVERIFY(mail.parsed);
    QCOMPARE(mail.header(u"From"_s), u"Reminder <me@example.com>"_s);
    QCOMPARE(mail.header(u"To"_s), u"me@example.com"_s);
    // A reply's subject, so Gmail files it into the thread; the header
    // still tells it apart.
    QCOMPARE(mail.subject, u"Re: Plan"_s);
    QCOMPARE(mail.header(u"X-Mirl-Mail-Reminder"_s), u"v1"_s);
    QCOMPARE(mail.header(u"In-Reply-To"_s), u"<last@mail.example.com>"_s);
    QCOMPARE(mail.header(u"References"_s), u"<first@mail.example.com> <last@mail.example.com>"_s);
    QCOMPARE(mail.shapes(), QStringList{u"text/html charset=UTF-8 encoding=8bit"_s});

    const QByteArray html = mail.parts[0].content;
    // The first group is the payload in the hidden div, the second the visible text. The anchors
    // make sure nothing else stands around the two.
    static const QRegularExpression marker = ecma::regex(
        u"^<div data-mirl-mail-reminder=\"v1\" data-payload=\"([A-Za-z0-9_-]+)\" "
        u"style=\"display:none!important\"></div><div>(.*)</div>$"_s);
    const QRegularExpressionMatch m = marker.match(QString::fromUtf8(html));
    QVERIFY(m.hasMatch());
    QCOMPARE(m.captured(2), u"Follow up on &lt;b&gt;this&lt;&#47;b&gt;<br>please<br>now"_s);
    const auto payload = QByteArray::fromBase64Encoding(m.captured(1).toLatin1(),
                                                        QByteArray::Base64UrlEncoding);
    QVERIFY(payload);
    // The due time is written in UTC with milliseconds: local 9:00 becomes 08:00. The account is
    // not part of the payload.
    QCOMPARE(*payload,
             QByteArray(R"({"version":1,"dueAt":"2024-03-04T08:00:00.000Z","sourceThreadId":"18e0a1b2c3d4"})"));
}

void TstMime::gmimeInternationalNames()
{
    REQUIRE_GMIME();
    const QByteArray bytes = decodeRaw(internationalMessage());
    // Nothing beyond ASCII is left in the headers of the message or its parts.
    const qsizetype headerEnd = bytes.indexOf("\r\n\r\n");
    for (const char c : bytes.left(headerEnd))
        QVERIFY(uchar(c) < 0x80);
    for (const QByteArray& line : bytes.split('\n')) {
        // The two decodings agree just for ASCII: one Ü is two bytes, so Latin-1 gives two
        // characters and UTF-8 one. The body may hold such bytes, so the check is limited to these
        // header lines.
        if (line.startsWith("Content-Type:") || line.startsWith("Content-Disposition:"))
            QVERIFY2(QString::fromLatin1(line) == QString::fromUtf8(line), line.constData());
    }

    const GMimeMessageView mail = readWithGMime(bytes);
    QVERIFY(mail.parsed);
    // Three entries show that the comma inside the quoted name did not split it; an address
    // without a name has nothing before the bar.
    QCOMPARE(mail.to, (QStringList{u"Müller, Jörg|joerg@example.de"_s, u"Zoë Ångström|zoe@example.com"_s,
                                   u"|bob@example.com"_s}));
    QCOMPARE(mail.cc, QStringList{u"Łukasz|lukasz@example.pl"_s});
    QCOMPARE(mail.subject, u"Grüße"_s);
    const GMimeNode* image = mail.leaf(u"image/png"_s);
    QVERIFY(image);
    QCOMPARE(image->filename, u"Bild 🎉.png"_s);
    QCOMPARE(image->name, u"Bild 🎉.png"_s);
    QCOMPARE(image->contentId, u"bild"_s);
    QCOMPARE(image->content, kLogo);
    const GMimeNode* pdf = mail.leaf(u"application/pdf"_s);
    QVERIFY(pdf);
    QCOMPARE(pdf->filename, u"Übersicht März 2024 – Quartalsbericht der Abteilung.pdf"_s);
    QCOMPARE(pdf->name, u"Übersicht März 2024 – Quartalsbericht der Abteilung.pdf"_s);
    QCOMPARE(pdf->disposition, u"attachment"_s);
    QCOMPARE(pdf->content, kPdf);
}

void TstMime::encodedWordsStayShort()
{
    // 160 bytes in all: 2 + 2 + 4 for each of the 20 repeats. A word may have 75 characters, of
    // which 12 are frame, so it holds at most 60 base64 characters or 45 bytes, and the name needs
    // at least four words.
    const QString name = QString(u"Ää🎉"_s).repeated(20);
    const QString words = encodeWords(name);
    QString decoded;
    for (const QString& word : words.split(u' ')) {
        QVERIFY2(word.size() <= 75, qPrintable(word));
        QVERIFY(word.startsWith(u"=?UTF-8?B?"_s) && word.endsWith(u"?="_s));
        const auto bytes = QByteArray::fromBase64Encoding(word.mid(10, word.size() - 12).toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(bytes);
        // Each word holds whole characters.
        QVERIFY(QString::fromUtf8(*bytes).toUtf8() == *bytes);
        decoded += QString::fromUtf8(*bytes);
    }
    QCOMPARE(decoded, name);
    QCOMPARE(decodeEncodedWords(words), name);
}

void TstMime::decodedWords_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << u"Hello =? there ?="_s << u"Hello =? there ?="_s;
    QTest::newRow("base64") << u"=?UTF-8?B?R3LDvMOfZQ==?="_s << u"Grüße"_s;
    QTest::newRow("base64 without padding") << u"=?utf-8?b?R3LDvMOfZQ?="_s << u"Grüße"_s;
    QTest::newRow("q with underscores") << u"=?iso-8859-1?q?Gr=FC=DFe_aus_K=F6ln?="_s << u"Grüße aus Köln"_s;
    // The blanks and the tab between two encoded words vanish, but the blanks next to plain text
    // stay.
    QTest::newRow("blank between words dropped") << u"a =?utf-8?q?b?= \t =?utf-8?q?c?= d"_s << u"a bc d"_s;
    // The bytes of neighbouring words are joined before they are read as UTF-8. The ä is C3 in the
    // second word and A4 in the third; decoded one by one, each half would be broken. The first
    // word also shows that base64 and Q words may be mixed.
    QTest::newRow("character split across words") << u"=?UTF-8?B?w5w=?= =?UTF-8?Q?=C3?= =?UTF-8?Q?=A4x?="_s
                                                   << u"Üäx"_s;
    QTest::newRow("language suffix") << u"=?UTF-8*de?Q?Stra=C3=9Fe?="_s << u"Straße"_s;
    // What cannot be decoded stays as written and does not turn into an error or lost text. The
    // same goes for the three rows below.
    QTest::newRow("unknown charset kept") << u"=?x-no-such?Q?abc?= d"_s << u"=?x-no-such?Q?abc?= d"_s;
    QTest::newRow("broken base64 kept") << u"=?UTF-8?B?a*b?="_s << u"=?UTF-8?B?a*b?="_s;
    QTest::newRow("unknown encoding kept") << u"=?UTF-8?X?abc?="_s << u"=?UTF-8?X?abc?="_s;
    QTest::newRow("unclosed word kept") << u"=?UTF-8?Q?abc"_s << u"=?UTF-8?Q?abc"_s;
    // CR and LF each become a blank, hence two of them, so the decoded value does not start a new
    // line. singleLine() by contrast makes one blank of a run.
    QTest::newRow("line breaks become blanks") << u"=?UTF-8?Q?a=0D=0AX-Evil:_1?="_s << u"a  X-Evil: 1"_s;
}

void TstMime::decodedWords()
{
    QFETCH(QString, value);
    QFETCH(QString, text);
    QCOMPARE(decodeEncodedWords(value), text);
}

void TstMime::gmimeInjectedLinesStayInTheirHeader()
{
    REQUIRE_GMIME();
    const QByteArray text = decodeRaw(injectionMessage());
    const GMimeMessageView mail = readWithGMime(text);
    QVERIFY(mail.parsed);
    // allHeaderNames() covers the message and its parts, so a line that broke out of a part header
    // would be found as well.
    for (const QString& name : mail.allHeaderNames())
        QVERIFY2(!name.startsWith(u"X-Evil"_s, Qt::CaseInsensitive), qPrintable(name));
    // isNull() asks for the header to be absent. Bcc must be absent too, although the To value
    // carries a line that looks like one.
    QVERIFY(mail.header(u"Cc"_s).isNull());
    QVERIFY(mail.header(u"Bcc"_s).isNull());
    QCOMPARE(mail.subject, u"Hi X-Evil: 1"_s);
    QCOMPARE(mail.header(u"X-Mirl-Mail-Receipt"_s), u"abc X-Evil: 6"_s);
    // A type with a line break or quote in it is replaced by application/octet-stream. In file
    // names breaks turn into a blank and quotes are dropped, while a backslash is kept.
    QCOMPARE(mail.shapes(),
             (QStringList{
                 u"multipart/mixed"_s,
                 u"  multipart/related"_s,
                 u"    multipart/alternative"_s,
                 u"      text/plain charset=UTF-8 encoding=8bit"_s,
                 u"      text/html charset=UTF-8 encoding=8bit"_s,
                 u"    image/png encoding=base64 disposition=inline filename=pic X-Evil: 7.png name=pic X-Evil: 7.png cid=img X-Evil: 8"_s,
                 u"  application/octet-stream encoding=base64 disposition=attachment filename=evil X-Evil: 4.txt name=evil X-Evil: 4.txt"_s,
                 u"  application/octet-stream encoding=base64 disposition=attachment filename=a; b=c \\ name=a; b=c \\"_s,
                 u"  text/plain encoding=base64 disposition=attachment filename=dir\\file.txt name=dir\\file.txt"_s,
             }));
    for (int i : {5, 6, 7, 8})
        QCOMPARE(mail.parts[i].content, kEvil);
}

void TstMime::receiptOnHtmlHasNoFormatHeader()
{
    ComposeDraft d = draft(u"ann@example.com"_s, u"Hi"_s, u"Hi"_s);
    d.htmlBody = u"<p>Hi</p>\n"_s;
    const QByteArray text =
        decodeRaw(EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, kReceipt, fixedClock()));
    QVERIFY(text.contains("\r\nX-Mirl-Mail-Receipt: " + kReceipt.id.toLatin1() + "\r\n"));
    QVERIFY(!text.contains("X-Mirl-Mail-Format"));
    QVERIFY(text.contains("\r\n\r\n<p>Hi</p>\r\n<img src=\"" + kReceipt.pixelUrl.toLatin1() + "\""));

    // Without a receipt an HTML draft carries neither header nor pixel.
    const QByteArray plain =
        decodeRaw(EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, std::nullopt, fixedClock()));
    QVERIFY(!plain.contains("X-Mirl-Mail-"));
    QVERIFY(!plain.contains("<img"));
}

void TstMime::subjectIsOneEncodedWord_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("empty") << QString() << QByteArray("Subject: =?UTF-8?B?" "?=");
    QTest::newRow("ascii") << u"Hi"_s << QByteArray("Subject: =?UTF-8?B?SGk=?=");
    QTest::newRow("blanks trimmed") << u"  Hi \r\n"_s << QByteArray("Subject: =?UTF-8?B?SGk=?=");
    // 30 letters of two bytes and 200 of one make 260 bytes, or 348 base64 characters. The subject
    // still stays one word, unlike the output of encodeWords(), which encodedWordsStayShort()
    // holds to 75 characters a word.
    const QString longSubject = QString(30, u'ä') + QString(200, u'x');
    QTest::newRow("long") << longSubject
                          << "Subject: =?UTF-8?B?" + longSubject.toUtf8().toBase64() + "?=";
}

void TstMime::subjectIsOneEncodedWord()
{
    QFETCH(QString, subject);
    QFETCH(QByteArray, line);
    const QByteArray text = decodeRaw(EmailMessageEncoder::encode(
        u"x"_s, u"me@example.com"_s, subject, u"ann@example.com"_s, std::nullopt, std::nullopt,
        std::nullopt, fixedClock()));
    // The break in front and the next header right behind prove that the subject fills exactly one
    // line and is not folded.
    QVERIFY(text.contains("\r\n" + line + "\r\nMIME-Version: 1.0\r\n"));
    // A plain if and not the skip macro: the row has already passed its byte check and should
    // count as passed.
    if (gmimeAvailable())
        QCOMPARE(readWithGMime(text).subject, singleLine(subject));
}

void TstMime::inviteTentativeWithoutNameOrTitle()
{
    // With the title empty the subject falls back to "Invitation", and with the name empty the
    // text uses the address. No id of the invite mail is given, so neither In-Reply-To nor
    // References may be written.
    MailInvite invite = teamSync();
    invite.title.clear();
    const QByteArray text = decodeRaw(EmailMessageEncoder::encodeInviteReply(
        u"me@example.com"_s, std::nullopt, invite, QString(), kAnswerStamp, u"TENTATIVE"_s));
    QVERIFY(text.contains("\r\nSubject: =?UTF-8?B?"
                          + QByteArray("Tentatively accepted: Invitation").toBase64() + "?=\r\n"));
    QVERIFY(text.contains("\r\n\r\nme@example.com has tentatively accepted this invitation.\r\n"));
    QVERIFY(!text.contains("In-Reply-To"));
    QVERIFY(!text.contains("References"));
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(text);
    QCOMPARE(mail.subject, u"Tentatively accepted: Invitation"_s);
    const GMimeNode* calendar = mail.leaf(u"text/calendar"_s);
    QVERIFY(calendar);
    // Without a name there is no CN parameter; inviteUnknownAnswerDeclines() shows the line with
    // one.
    QVERIFY(calendar->content.contains("\r\nATTENDEE;PARTSTAT=TENTATIVE:mailto:me@example.com\r\n"));
}

void TstMime::inviteUnknownAnswerDeclines()
{
    // An answer the encoder does not know is sent as declined, and the given text is not copied
    // into the calendar part, so the extra line in it does not get there.
    const QByteArray text = decodeRaw(EmailMessageEncoder::encodeInviteReply(
        u"me@example.com"_s, std::nullopt, teamSync(), u"Mia"_s, kAnswerStamp,
        u"MAYBE\r\nX-INJECTED:1"_s));
    QVERIFY(text.contains("\r\n\r\nMia has declined this invitation.\r\n"));
    REQUIRE_GMIME();
    const GMimeMessageView mail = readWithGMime(text);
    QCOMPARE(mail.subject, u"Declined: Team sync"_s);
    const GMimeNode* calendar = mail.leaf(u"text/calendar"_s);
    QVERIFY(calendar);
    QVERIFY(calendar->content.contains("\r\nATTENDEE;PARTSTAT=DECLINED;CN=\"Mia\":mailto:me@example.com\r\n"));
    QVERIFY(!calendar->content.contains("X-INJECTED"));
}

void TstMime::inviteReferencesSkipBlankValues()
{
    auto referencesOf = [](std::optional<QString> inReplyTo, std::optional<QString> references) {
        const QByteArray text = decodeRaw(EmailMessageEncoder::encodeInviteReply(
            u"me@example.com"_s, inReplyTo, teamSync(), QString(), kAnswerStamp, u"ACCEPTED"_s,
            references));
        // The mark is 14 characters long with its leading break. The search for the end starts at
        // start + 2, past that break, or it would find the same break again.
        const qsizetype start = text.indexOf("\r\nReferences: ");
        if (start < 0)
            return QByteArray();
        return text.mid(start + 14, text.indexOf("\r\n", start + 2) - start - 14);
    };
    QCOMPARE(referencesOf(u" "_s, u"<r@x>"_s), QByteArray("<r@x>"));
    QCOMPARE(referencesOf(u"<i@x>"_s, u"\r\n"_s), QByteArray("<i@x>"));
    QCOMPARE(referencesOf(std::nullopt, std::nullopt), QByteArray());
    // Breaks become blanks, ends are trimmed and the message replied to is put last.
    QCOMPARE(referencesOf(u"<i@x>\n"_s, u"<r@x>\r\n<s@x>"_s), QByteArray("<r@x> <s@x> <i@x>"));
}

void TstMime::boundaryUsesTheClock()
{
    ComposeDraft d = draft(u"ann@example.com"_s, u"Hi"_s, u"Hi"_s);
    d.htmlBody = u"<p>Hi</p>"_s;
    d.attachments = {attachment(u"a.png"_s, u"image/png"_s, kLogo, u"a"_s),
                     attachment(u"b.pdf"_s, u"application/pdf"_s, kPdf)};
    ManualClock clock(Timestamp::fromMicros(42));
    const QByteArray text = decodeRaw(EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, std::nullopt, clock));
    // A draft with HTML, inline image and file has three containers, each with its own prefix, so
    // that one boundary cannot be taken for another. The search also wants the first delimiter
    // right after the headers, with no text in between.
    for (const char* prefix : {"mirl-mail-42", "mirl-mail-rel-42", "mirl-mail-alt-42"})
        QVERIFY2(text.contains("boundary=\"" + QByteArray(prefix) + "\"\r\n\r\n--" + prefix + "\r\n"), prefix);

    // The default clock is the real one.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
    const QByteArray now = decodeRaw(EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s));
    // Boundaries are in microseconds but this clock reads whole milliseconds. At 5.7 ms it gives
    // 5, or 5000, while the boundary may say 5700; the extra millisecond lifts the bound to 6000.
    const qint64 after = (QDateTime::currentMSecsSinceEpoch() + 1) * 1000;
    // Digits must follow the prefix at once, so the rel and alt boundaries do not match.
    static const QRegularExpression mixed = ecma::regex(u"boundary=\"mirl-mail-(\\d+)\""_s);
    const QRegularExpressionMatch m = mixed.match(QString::fromUtf8(now));
    QVERIFY(m.hasMatch());
    QVERIFY(m.captured(1).toLongLong() >= before && m.captured(1).toLongLong() <= after);
}

QTEST_GUILESS_MAIN(TstMime)
void TstMime::fromCarriesTheDisplayName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("from");
    QTest::newRow("none") << "" << "From: me@example.com";
    QTest::newRow("plain") << "Ann Lee" << "From: Ann Lee <me@example.com>";
    // A comma would split the name in an address list, so the name is quoted; a quote inside it
    // gets a backslash.
    QTest::newRow("comma quoted") << "Lee, Ann" << "From: \"Lee, Ann\" <me@example.com>";
    QTest::newRow("quote escaped") << "Ann \"A\" Lee" << "From: \"Ann \\\"A\\\" Lee\" <me@example.com>";
    // A name beyond ASCII becomes an encoded word, and that must stand without quotes around it.
    QTest::newRow("non-ASCII") << "Zoë Brück" << "From: =?UTF-8?B?Wm/DqyBCcsO8Y2s=?= <me@example.com>";
    QTest::newRow("line break dropped") << "Ann\r\nBcc: x@y.org" << "From: \"Ann Bcc: x@y.org\" <me@example.com>";
    // A name that only repeats the address, here with another case, is left out.
    QTest::newRow("name is the address") << "Me@example.com" << "From: me@example.com";
}

void TstMime::fromCarriesTheDisplayName()
{
    QFETCH(QString, name);
    QFETCH(QString, from);
    ComposeDraft d;
    d.to = u"jane@example.com"_s;
    d.subject = u"Hi"_s;
    d.body = u"Hello"_s;
    const QByteArray mime = decodeRaw(EmailMessageEncoder::encodeDraft(d, u"me@example.com"_s, std::nullopt,
                                                                       fixedClock(), name));
    // From is the first header of the message, so the text up to the first break is the whole
    // line.
    QCOMPARE(QString::fromUtf8(mime.left(mime.indexOf("\r\n"))), from);
}

#include "tst_mime.moc"
