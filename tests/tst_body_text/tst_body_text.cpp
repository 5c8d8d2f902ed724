/*
 * Checks that a message's text and HTML bodies survive storage unchanged, whichever way they were
 * written. One small builder makes a message and another writes the same content as plain-string
 * JSON by hand, so the data rows can compare the two. Each record goes through both readers,
 * MailMessage::fromJson over a QJsonObject and MailThread::listFromJson over raw bytes, which must
 * agree on what they read and what they refuse. The last test looks at CompactText directly and at
 * how much room it needs.
 */
#include "models/compact_text.h"
#include "models/mail_models.h"
#include "platform/app_exception.h"
#include "platform/json_writer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

using Html = std::optional<QString>;

// Varied text, so that it does not shrink to nothing.
QString prose(qsizetype length, const QString& words)
{
    // The text depends only on the arguments, so a test can call this again to get the expected
    // value. The length counts UTF-16 units and must be above zero, because back() below needs a
    // non-empty string.
    QString out;
    // The changing number keeps the repeats from being identical: i = 0, 1, 2 give 0, 919, 838. A
    // line break replaces the space at i = 0, 9, 18 and so on.
    for (int i = 0; out.size() < length; ++i)
        out += words + u' ' + QString::number(i * 7919 % 1000) + (i % 9 == 0 ? u"\n"_s : u" "_s);
    out.truncate(length);
    // A lone high surrogate has no UTF-8 form, so it would not come back from a round trip. The
    // result is then one unit shorter than asked.
    if (out.back().isHighSurrogate())
        out.chop(1);  // no half of a pair
    return out;
}

MailMessagePtr message(const QString& body, const Html& html)
{
    // The HTML goes through the setter as an optional, so "no HTML" and "empty HTML" enter the
    // message as different values.
    auto m = std::make_shared<MailMessage>(u"Ann Lee"_s, u"ann@example.com"_s, u"to me"_s, u"Mon"_s, body);
    m->setHtmlBody(html);
    return m;
}

// The message's JSON as it was written when both bodies were plain strings.
QByteArray jsonWrittenFromStrings(const QString& body, const Html& html)
{
    // Missing HTML is written as null and empty HTML as "", which lets a reader tell them apart.
    // roundTrip compares this output byte for byte, so key order and the absence of spaces matter.
    const QByteArray htmlJson = html ? JsonWriter::encode(QJsonValue(*html)) : "null"_ba;
    return R"({"sender":"Ann Lee","senderEmail":"ann@example.com","recipients":"to me","timeLabel":"Mon","body":)"_ba
           + JsonWriter::encode(QJsonValue(body)) + R"(,"htmlBody":)"_ba + htmlJson
           + R"(,"attachments":[],"isMine":false,"isNew":false,"to":"","cc":"","gmailId":"","isDraft":false})"_ba;
}

// A thread list holding one thread of that message.
QByteArray threadListWith(const QByteArray& message)
{
    // The message bytes are pasted in unparsed, so a damaged record reaches the list reader
    // exactly as the test wrote it.
    return "[{\"id\":\"t1\",\"sender\":\"S\",\"senderEmail\":\"s@x.org\",\"subject\":\"s\",\"snippet\":\"p\",\"summary\":\"p\","
           "\"timeLabel\":\"May 1\",\"messages\":[" + message + "]}]";
}

}  // namespace

class BodyTextTests : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<Html>("html");
        const QString longHtml = u"<div><p>"_s + prose(20000, u"Quarterly numbers"_s) + u"</p></div>"_s;
        QTest::newRow("empty, no html") << QString() << Html();
        QTest::newRow("short, empty html") << u"Hi"_s << Html(QString());
        // In ASCII one unit is one byte, so this row and the next sit on the two sides of the
        // limit: 256 bytes stay plain, 257 are packed.
        QTest::newRow("just under deflating") << prose(256, u"abc"_s) << Html();
        QTest::newRow("just over deflating") << prose(257, u"abc"_s) << Html(u"<p>x</p>"_s);
        QTest::newRow("long, long html") << prose(50000, u"Meeting notes"_s) << Html(longHtml);
        QTest::newRow("non-ASCII") << prose(3000, u"Grüße aus Köln, 明日の会議の資料 — “ok”"_s) << Html(u"<p>€ ü 日</p>"_s);
        // These characters take two UTF-16 units each, so the cut in prose() can fall inside a
        // pair.
        QTest::newRow("astral") << prose(3000, u"🎉 party 𝄞 clef 👩‍👩‍👧"_s) << Html(u"<b>😀</b>"_s + prose(900, u"𝒜𝒷𝒸"_s));
        QTest::newRow("astral, short") << u"😀"_s << Html(u"𝄞"_s);
    }

    void roundTrip()
    {
        QFETCH(QString, body);
        QFETCH(Html, html);
        const MailMessagePtr m = message(body, html);
        QCOMPARE(m->body(), body);
        QCOMPARE(m->htmlBody(), html);
        // Missing and empty HTML differ in htmlBody() but both count as having none here.
        QCOMPARE(m->hasHtmlBody(), html && !html->isEmpty());

        // A copy reads the same and is its own from then on.
        MailMessage copy = *m;
        QCOMPARE(copy.body(), body);
        QCOMPARE(copy.htmlBody(), html);
        QVERIFY(copy.sameBodies(*m));
        copy.setBody(body + u'!');
        copy.setHtmlBody(std::nullopt);
        QCOMPARE(m->body(), body);
        QCOMPARE(m->htmlBody(), html);
        QVERIFY(!copy.sameBodies(*m));

        // A record with both bodies as plain strings (as every one was
        // written once) reads the same.
        const MailMessagePtr old =
            MailMessage::fromJson(QJsonDocument::fromJson(jsonWrittenFromStrings(body, html)).object());
        QCOMPARE(old->body(), body);
        QCOMPARE(old->htmlBody(), html);
        QVERIFY(old->sameBodies(*m));

        // A body held deflated is written in that form, and read back as it
        // is, by either reader.
        const QByteArray json = m->toJson();
        // The limit counts UTF-8 bytes, not QChars: "😀" is two units but four bytes.
        const bool packed = body.toUtf8().size() > 256;
        QCOMPARE(json.contains("\"bodyPacked\":"), packed);
        // The closing quote in the searched key keeps it from matching bodyPacked, so this proves
        // that just one of the two keys is written.
        QCOMPARE(json.contains("\"body\":"), !packed);
        if (!packed)
            QCOMPARE(json, jsonWrittenFromStrings(body, html));
        const MailMessagePtr read = MailMessage::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(read->body(), body);
        QCOMPARE(read->htmlBody(), html);
        QVERIFY(read->sameBodies(*m));
        // Loading a record and saving it again must not change a byte.
        QCOMPARE(read->toJson(), json);
        const auto list = MailThread::listFromJson(threadListWith(json));
        QVERIFY(list && list->size() == 1 && list->first()->messages.size() == 1);
        QCOMPARE(list->first()->messages.first()->body(), body);
        QCOMPARE(list->first()->messages.first()->htmlBody(), html);
    }

    // A stored form that cannot be one is damage: the record is refused
    // (its chunk falls back as any damaged one). A stream that is sound in
    // shape but does not inflate to its size reads as an empty body.
    void damagedStoredForm_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<bool>("refused");
        // At 4000 bytes the text is well past the packing limit, so packed() holds a deflated
        // stream for the rows to damage.
        const CompactText text(prose(4000, u"Weekly report"_s));
        const QByteArray b64 = text.packed().toBase64();
        const QByteArray size = QByteArray::number(text.utf8Size());
        QByteArray flipped = text.packed();
        // One flipped bit leaves the base64 and the size plausible, so the damage only shows when
        // the stream is inflated.
        flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x40);
        QTest::newRow("sound") << "\"bodyPacked\":\"" + b64 + "\",\"bodySize\":" + size << false;
        QTest::newRow("not base64") << "\"bodyPacked\":\"*" + b64 + "\",\"bodySize\":" + size << true;
        QTest::newRow("no size") << "\"bodyPacked\":\"" + b64 + "\""_ba << true;
        QTest::newRow("size not more than the form") << "\"bodyPacked\":\"" + b64 + "\",\"bodySize\":" +
                                                            QByteArray::number(text.packed().size()) << true;
        // Deflate expands by about 1032 to 1 at best, so a claim of 2000 to 1 is impossible
        // whatever the stream holds.
        QTest::newRow("size past deflate's ratio") << "\"bodyPacked\":\"" + b64 + "\",\"bodySize\":" +
                                                          QByteArray::number(qint64(text.packed().size()) * 2000) << true;
        QTest::newRow("empty form") << "\"bodyPacked\":\"\",\"bodySize\":10"_ba << true;
        QTest::newRow("not a text") << "\"bodyPacked\":7,\"bodySize\":10"_ba << true;
        QTest::newRow("stream damaged") << "\"bodyPacked\":\"" + flipped.toBase64() + "\",\"bodySize\":" + size
                                        << false;
        // The stream inflates to 4000 bytes while the record claims 4001.
        QTest::newRow("stream shorter than its size") << "\"bodyPacked\":\"" + b64 + "\",\"bodySize\":" +
                                                             QByteArray::number(text.utf8Size() + 1) << false;
    }

    void damagedStoredForm()
    {
        QFETCH(QByteArray, fields);
        QFETCH(bool, refused);
        // Attachments, flags and the other fields are left out. The sound row shows that their
        // absence alone does not get a record refused.
        const QByteArray json = "{\"sender\":\"S\",\"senderEmail\":\"s@x.org\",\"recipients\":\"to me\",\"timeLabel\":\"May 1\"," +
                                fields + "}";
        bool threw = false;
        MailMessagePtr read;
        try {
            read = MailMessage::fromJson(QJsonDocument::fromJson(json).object());
        } catch (const FormatException&) {
            threw = true;
        }
        QCOMPARE(threw, refused);
        // RapidJSON's reader agrees.
        bool listThrew = false;
        try {
            // One bad message makes the whole call throw; the list does not come back without it.
            MailThread::listFromJson(threadListWith(json));
        } catch (const FormatException&) {
            listThrew = true;
        }
        QCOMPARE(listThrew, refused);
        if (refused)
            return;
        // Reading the record succeeded in these rows, so the damage appears only as an empty body.
        const QString body = read->body();
        // The row is recognised by its name, so renaming "sound" in the data function makes this
        // test fail.
        const bool sound = QTest::currentDataTag() == QByteArray("sound");
        QCOMPARE(body.isEmpty(), !sound);
        if (sound)
            QCOMPARE(body, prose(4000, u"Weekly report"_s));
    }

    void bodiesAreStoredSmall()
    {
        const QString text = prose(20000, u"Grüße from the weekly report"_s);
        const qsizetype utf8 = text.toUtf8().size();
        // Storage must stay under a quarter of the UTF-8 size; on failure the message prints the
        // size reached.
        QVERIFY2(CompactText(text).storedSize() * 4 < utf8, qPrintable(QString::number(CompactText(text).storedSize())));
        // Short texts stay plain: deflating them would save next to nothing.
        QCOMPARE(CompactText(u"Grüße"_s).storedSize(), u"Grüße"_s.toUtf8().size());
        QCOMPARE(CompactText(text).utf8(), text.toUtf8());
    }
};

QTEST_GUILESS_MAIN(BodyTextTests)
#include "tst_body_text.moc"
