/*
 * Checks how parseMailtoDraft turns a mailto link into a ComposeDraft and which links it refuses.
 * Each _data slot fills a table, and QtTest runs the slot of the same name once per row, so a new
 * case is a new row with its values in the declared column order. Refusals are caught through
 * formatError, which tells a thrown FormatException from a normal return.
 */
#include "record_tests.h"

#include "models/mailto_draft.h"

namespace {

using records_test::formatError;

class MailtoTests : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void rejects_data();
    void rejects();
};

void MailtoTests::parse_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("bcc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");

    QTest::newRow("path, cc, subject and body")
        << u"mailto:ann,bob?cc=carl&subject=Hi+there&body=See%20you"_s << u"ann, bob"_s
        << u"carl"_s << u""_s << u"Hi there"_s << u"See you"_s;
    QTest::newRow("scheme in capitals") << u"MAILTO:ann"_s << u"ann"_s << u""_s << u""_s << u""_s << u""_s;
    QTest::newRow("empty path, two to values")
        << u"mailto:?to=ann&to=bob"_s << u"ann, bob"_s << u""_s << u""_s << u""_s << u""_s;
    // Recipients from the path come first, then the to values in link order, joined with a comma
    // and a blank. The value "bob,%20cy" is split at its comma and trimmed, giving "ann, bob, cy".
    QTest::newRow("path then to values")
        << u"mailto:ann?to=bob,%20cy&bcc=dee&bcc=eve"_s << u"ann, bob, cy"_s << u""_s
        << u"dee, eve"_s << u""_s << u""_s;
    QTest::newRow("blank pieces dropped")
        << u"mailto:ann,%20,bob,"_s << u"ann, bob"_s << u""_s << u""_s << u""_s << u""_s;
    QTest::newRow("percent-encoded path")
        << u"mailto:ann%40x.org"_s << u"ann@x.org"_s << u""_s << u""_s << u""_s << u""_s;
    // A repeated subject replaces the earlier one, while repeated to and bcc values add up.
    QTest::newRow("last subject wins")
        << u"mailto:ann?subject=one&subject=two"_s << u"ann"_s << u""_s << u""_s << u"two"_s << u""_s;
    // The link has to be split at "&" before percent-decoding: decoding first would turn %26 into
    // a separator and end the subject after the 5.
    QTest::newRow("utf-8 and encoded ampersand")
        << u"mailto:ann?subject=%E2%82%AC+5+%26+more"_s << u"ann"_s << u""_s << u""_s
        << u"€ 5 & more"_s << u""_s;
    QTest::newRow("unknown parameters and fragment ignored")
        << u"mailto:ann?x=1&subject=Hi#frag"_s << u"ann"_s << u""_s << u""_s << u"Hi"_s << u""_s;
    // The body is the one field here in which decoded CR and LF survive.
    QTest::newRow("body keeps line breaks")
        << u"mailto:ann?body=line%201%0D%0Aline%202"_s << u"ann"_s << u""_s << u""_s << u""_s
        << u"line 1\r\nline 2"_s;
    // "+" is part of many addresses; only the subject and body read it as a blank.
    QTest::newRow("plus in to parameter")
        << u"mailto:?to=ann+news@x.org"_s << u"ann+news@x.org"_s << u""_s << u""_s << u""_s << u""_s;
    QTest::newRow("plus in path and cc")
        << u"mailto:ann+a@x.org?cc=bo+b@x.org&bcc=cy%2Bc@x.org"_s << u"ann+a@x.org"_s
        << u"bo+b@x.org"_s << u"cy+c@x.org"_s << u""_s << u""_s;
    // Control characters would let a link add headers.
    QTest::newRow("line breaks in subject")
        << u"mailto:ann?subject=Hi%0D%0ABcc:%20eve@x.org"_s << u"ann"_s << u""_s << u""_s
        << u"HiBcc: eve@x.org"_s << u""_s;
    // Control characters are removed, not replaced by a separator, so the text after %0D%0A joins
    // the address before it and no further recipient appears.
    QTest::newRow("line breaks in addresses")
        << u"mailto:ann@x.org%0D%0ABcc:eve@x.org?to=bo@x.org%0A&cc=%09cy@x.org%00&bcc=dee@x.org%1F"_s
        << u"ann@x.orgBcc:eve@x.org, bo@x.org"_s << u"cy@x.org"_s << u"dee@x.org"_s << u""_s << u""_s;
    // Inside a value, where trimming cannot hide them.
    QTest::newRow("control characters inside address values")
        << u"mailto:?to=bo@x.org%0D%0ABcc:%20eve@x.org&cc=cy%0A@x.org%09x&bcc=dee%00@x%1B.org"_s
        << u"bo@x.orgBcc: eve@x.org"_s << u"cy@x.orgx"_s << u"dee@x.org"_s << u""_s << u""_s;
}

void MailtoTests::parse()
{
    QFETCH(QString, link);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QString, bcc);
    QFETCH(QString, subject);
    QFETCH(QString, body);
    const ComposeDraft d = parseMailtoDraft(link);
    QCOMPARE(d.to, to);
    QCOMPARE(d.cc, cc);
    QCOMPARE(d.bcc, bcc);
    QCOMPARE(d.subject, subject);
    QCOMPARE(d.body, body);
    // A link may fill only the five text fields; everything else in the draft stays unset.
    QVERIFY(d.attachments.isEmpty());
    QVERIFY(!d.htmlBody && !d.threadId && !d.inReplyTo && !d.references && !d.accountId
            && !d.receiptId);
}

void MailtoTests::rejects_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("message");
    QTest::newRow("web link") << u"https://example.org/?to=ann"_s << u"Expected a mailto URL."_s;
    QTest::newRow("bare address") << u"ann@x.org"_s << u"Expected a mailto URL."_s;
    // A null message means that only the exception counts, not its text.
    QTest::newRow("empty") << u""_s << QString();
    QTest::newRow("broken host") << u"mailto://[::1"_s << QString();
}

void MailtoTests::rejects()
{
    QFETCH(QString, link);
    QFETCH(QString, message);
    const QString error = formatError([&] { parseMailtoDraft(link); });
    // Null means nothing was thrown; an exception without a message comes back as empty text,
    // which still passes.
    QVERIFY(!error.isNull());
    if (!message.isNull())
        QCOMPARE(error, message);
}

}  // namespace

QObject* newMailtoTests() { return new MailtoTests; }

#include "mailto_tests.moc"
