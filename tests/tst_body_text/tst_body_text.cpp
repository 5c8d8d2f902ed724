#include "models/compact_text.h"
#include "models/mail_models.h"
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
    QString out;
    for (int i = 0; out.size() < length; ++i)
        out += words + u' ' + QString::number(i * 7919 % 1000) + (i % 9 == 0 ? u"\n"_s : u" "_s);
    out.truncate(length);
    if (out.back().isHighSurrogate())
        out.chop(1);  // no half of a pair
    return out;
}

MailMessagePtr message(const QString& body, const Html& html)
{
    auto m = std::make_shared<MailMessage>(u"Ann Lee"_s, u"ann@example.com"_s, u"to me"_s, u"Mon"_s, body);
    m->setHtmlBody(html);
    return m;
}

// The message's JSON as it was written when both bodies were plain strings.
QByteArray jsonWrittenFromStrings(const QString& body, const Html& html)
{
    const QByteArray htmlJson = html ? JsonWriter::encode(QJsonValue(*html)) : "null"_ba;
    return R"({"sender":"Ann Lee","senderEmail":"ann@example.com","recipients":"to me","timeLabel":"Mon","body":)"_ba
           + JsonWriter::encode(QJsonValue(body)) + R"(,"htmlBody":)"_ba + htmlJson
           + R"(,"attachments":[],"isMine":false,"isNew":false,"to":"","cc":"","gmailId":"","isDraft":false})"_ba;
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
        QTest::newRow("just under deflating") << prose(256, u"abc"_s) << Html();
        QTest::newRow("just over deflating") << prose(257, u"abc"_s) << Html(u"<p>x</p>"_s);
        QTest::newRow("long, long html") << prose(50000, u"Meeting notes"_s) << Html(longHtml);
        QTest::newRow("non-ASCII") << prose(3000, u"Grüße aus Köln, 明日の会議の資料 — “ok”"_s) << Html(u"<p>€ ü 日</p>"_s);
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

        const QByteArray json = m->toJson();
        QCOMPARE(json, jsonWrittenFromStrings(body, html));
        const MailMessagePtr read = MailMessage::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(read->body(), body);
        QCOMPARE(read->htmlBody(), html);
        QVERIFY(read->sameBodies(*m));
        QCOMPARE(read->toJson(), json);
    }

    void bodiesAreStoredSmall()
    {
        const QString text = prose(20000, u"Grüße from the weekly report"_s);
        const qsizetype utf8 = text.toUtf8().size();
        QVERIFY2(CompactText(text).storedSize() * 4 < utf8, qPrintable(QString::number(CompactText(text).storedSize())));
        // Short texts stay plain: deflating them would save next to nothing.
        QCOMPARE(CompactText(u"Grüße"_s).storedSize(), u"Grüße"_s.toUtf8().size());
        QCOMPARE(CompactText(text).utf8(), text.toUtf8());
    }
};

QTEST_GUILESS_MAIN(BodyTextTests)
#include "tst_body_text.moc"
