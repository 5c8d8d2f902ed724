/*
 * Checks how a reply draft is derived from a mail thread, and how a draft is written to JSON and
 * read back. Small builders make messages and threads in memory. Slots ending in _data fill a
 * table, and QTest runs the slot of the same base name once per row. The JSON tests compare whole
 * byte strings, so key order and spacing count as part of the format.
 */
#include "record_tests.h"

#include "models/compose_draft.h"
#include "models/mail_models.h"

namespace {

using records_test::fixture;
using records_test::formatError;
using records_test::object;

// Each message gets a Bcc address so that replyAll, which expects an empty Bcc, would notice if it
// leaked into the reply. The mine flag is set by hand and not worked out from the sender address.
MailMessagePtr message(const QString& senderEmail, const QString& to, const QString& cc = {},
                       bool mine = false)
{
    auto m = std::make_shared<MailMessage>(u"Name"_s, senderEmail, u""_s, u""_s, u""_s);
    m->to = to;
    m->cc = cc;
    m->bcc = u"hidden@x.org"_s;
    m->isMine = mine;
    return m;
}

MailThread threadOf(QList<MailMessagePtr> messages, const QString& subject = u"Lunch"_s)
{
    return MailThread(u"t1"_s, u"Bo"_s, u"bo@x.org"_s, subject, u""_s, u""_s, u""_s,
                      std::move(messages));
}

// QTest finds the private slots through the meta-object, which is why the class needs Q_OBJECT and
// the moc include at the end of the file.
class ComposeDraftTests : public QObject
{
    Q_OBJECT

private slots:
    void replyAll_data();
    void replyAll();
    void replyToSenderOnly();
    void replySubject_data();
    void replySubject();
    void replyReferences();
    void fixtureBytesAndRoundTrip();
    void minimalDraftLeavesKeysOut();
    void readErrors_data();
    void readErrors();
    void withReceiptIdSharesAttachments();
};

void ComposeDraftTests::replyAll_data()
{
    QTest::addColumn<QList<MailMessagePtr>>("messages");
    QTest::addColumn<QString>("own");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");

    const QString me = u"ann@me.org"_s;
    QTest::newRow("sender and others, own address left out")
        << QList{message(u"cy@x.org"_s, u"Ann <ann@me.org>, dee@x.org"_s, u"eve@x.org"_s)} << me
        << u"cy@x.org, dee@x.org"_s << u"eve@x.org"_s;
    // The own address matches only after trimming and ignoring case. It then drops out of both
    // lists, which leaves Cc empty.
    QTest::newRow("own address in other case and with blanks")
        << QList{message(u"cy@x.org"_s, u"ANN@ME.ORG, dee@x.org"_s, u"Ann@Me.org"_s)}
        << u"  Ann@me.ORG "_s << u"cy@x.org, dee@x.org"_s << u""_s;
    // Answering one's own last message goes on to the people it was sent to: cy and Ann, less Ann,
    // gives cy.
    QTest::newRow("last message mine: its To less the user")
        << QList{message(u"cy@x.org"_s, me), message(me, u"cy@x.org, Ann <ann@me.org>"_s, {}, true)}
        << me << u"cy@x.org"_s << u""_s;
    // Taking the user out of To leaves nobody, so the thread sender steps in.
    QTest::newRow("wrote only to myself: thread sender")
        << QList{message(me, me, {}, true)} << me << u"bo@x.org"_s << u""_s;
    QTest::newRow("same address in To and Cc: once, in To, as first met")
        << QList{message(u"cy@x.org"_s, u"Dee <dee@x.org>, DEE@x.org"_s, u"dee@X.org, Eve <eve@x.org>, cy@x.org"_s)}
        << me << u"cy@x.org, Dee <dee@x.org>"_s << u"Eve <eve@x.org>"_s;
    // Splitting at every comma would cut this name in two and yield a broken recipient.
    QTest::newRow("quoted name with comma kept whole")
        << QList{message(u"cy@x.org"_s, u"\"Lee, Dee\" <dee@x.org>"_s)} << me
        << u"cy@x.org, \"Lee, Dee\" <dee@x.org>"_s << u""_s;
    QTest::newRow("no messages") << QList<MailMessagePtr>{} << me << u"bo@x.org"_s << u""_s;
}

void ComposeDraftTests::replyAll()
{
    QFETCH(QList<MailMessagePtr>, messages);
    QFETCH(QString, own);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    const MailThread t = threadOf(messages);
    const ReplyAllRecipients r = replyAllRecipients(t, own);
    QCOMPARE(r.to, to);
    QCOMPARE(r.cc, cc);

    // The same expectation must hold through the draft, so the helper and the reply path cannot
    // drift apart.
    const ComposeDraft d = ComposeDraft::reply(t, u"ok"_s, {.replyAllFrom = own});
    QCOMPARE(d.to, to);
    QCOMPARE(d.cc, cc);
    QCOMPARE(d.bcc, u""_s);
}

// Without replyAllFrom the reply goes to the thread sender, not to cy who wrote the message, and
// Cc stays empty.
void ComposeDraftTests::replyToSenderOnly()
{
    ComposeAttachment file{u"a.txt"_s, u"text/plain"_s, "hi", std::nullopt};
    const MailThread t = threadOf({message(u"cy@x.org"_s, u"dee@x.org"_s, u"eve@x.org"_s)});
    const ComposeDraft d = ComposeDraft::reply(
        t, u"Sounds good"_s,
        {.accountId = u"ann@me.org"_s, .attachments = {file}, .htmlBody = u"<p>Sounds good</p>"_s});
    QCOMPARE(d.to, u"bo@x.org"_s);
    QCOMPARE(d.cc, u""_s);
    QCOMPARE(d.body, u"Sounds good"_s);
    QCOMPARE(d.htmlBody, std::optional(u"<p>Sounds good</p>"_s));
    QCOMPARE(d.attachments.size(), 1);
    QCOMPARE(d.accountId, std::optional(u"ann@me.org"_s));
    QCOMPARE(d.threadId, std::optional(u"t1"_s));
    QVERIFY(!d.receiptId);
}

// An existing prefix counts in any case and without a blank after it, but only at the very start.
// A leading blank therefore gets a second prefix, with two blanks between them.
void ComposeDraftTests::replySubject_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("reply");
    QTest::newRow("plain") << u"Lunch"_s << u"Re: Lunch"_s;
    QTest::newRow("capitals") << u"RE: Lunch"_s << u"RE: Lunch"_s;
    QTest::newRow("no blank") << u"re:Lunch"_s << u"re:Lunch"_s;
    QTest::newRow("leading blank") << u" Re: Lunch"_s << u"Re:  Re: Lunch"_s;
    QTest::newRow("forward") << u"Fwd: Lunch"_s << u"Re: Fwd: Lunch"_s;
    QTest::newRow("empty") << u""_s << u"Re: "_s;
}

void ComposeDraftTests::replySubject()
{
    QFETCH(QString, subject);
    QFETCH(QString, reply);
    QCOMPARE(ComposeDraft::reply(threadOf({}, subject), u""_s).subject, reply);
}

void ComposeDraftTests::replyReferences()
{
    MailThread t = threadOf({});
    t.references = u"<a@x> <b@x>"_s;
    t.lastMessageId = u"<c@x>"_s;
    ComposeDraft d = ComposeDraft::reply(t, u""_s);
    QCOMPARE(d.inReplyTo, std::optional(u"<c@x>"_s));
    QCOMPARE(d.references, std::optional(u"<a@x> <b@x> <c@x>"_s));

    // References made of blanks count as none, so the last id stands alone with no blank before
    // it.
    t.references = u"  "_s;
    QCOMPARE(ComposeDraft::reply(t, u""_s).references, std::optional(u"<c@x>"_s));

    // With no ids at all, inReplyTo stays unset while references becomes a set but empty string.
    // JSON therefore writes the references key and omits the other.
    t.references = std::nullopt;
    t.lastMessageId = std::nullopt;
    d = ComposeDraft::reply(t, u""_s);
    QVERIFY(!d.inReplyTo);
    QCOMPARE(d.references, std::optional(u""_s));
    const QByteArray json = d.toJson();
    QVERIFY(json.contains(R"("references":"")"));
    QVERIFY(!json.contains("inReplyTo"));
}

// Sets every optional field. The tick, quotes and line break exercise text escaping, and the last
// three image bytes contain 6-bit groups of 63, where standard and url-safe base64 differ.
ComposeDraft fullDraft()
{
    ComposeDraft d;
    d.to = u"Bo <bo@x.org>, cy@x.org"_s;
    d.cc = u"dee@x.org"_s;
    d.bcc = u"eve@x.org"_s;
    d.subject = u"Re: Plan ✓"_s;
    d.body = u"Line one\nLine \"two\""_s;
    d.htmlBody = u"<p>Line one<br><img src=\"cid:logo\"></p>"_s;
    d.attachments = {
        {u"notes.txt"_s, u"text/plain"_s, QByteArray("hello"), std::nullopt},
        {u"logo.png"_s, u"image/png"_s, QByteArray::fromHex("89504e47fbff"), u"logo"_s},
    };
    d.threadId = u"t1"_s;
    d.inReplyTo = u"<c@x>"_s;
    d.references = u"<a@x> <c@x>"_s;
    d.accountId = u"ann@me.org"_s;
    d.receiptId = u"rcpt-1"_s;
    return d;
}

// Any change to fullDraft or to the key order needs a matching change in the fixture. Writing the
// parsed draft again shows that reading lost nothing.
void ComposeDraftTests::fixtureBytesAndRoundTrip()
{
    const QByteArray bytes = fixture(u"compose_draft.json"_s);
    QCOMPARE(fullDraft().toJson(), bytes);
    const ComposeDraft read = ComposeDraft::fromJson(object(bytes));
    QCOMPARE(read.attachments.at(1).bytes, QByteArray::fromHex("89504e47fbff"));
    QCOMPARE(read.attachments.at(1).contentId, std::optional(u"logo"_s));
    QCOMPARE(read.toJson(), bytes);
}

// The plain strings and the attachment list are written even when empty, whereas unset optionals
// leave no key.
void ComposeDraftTests::minimalDraftLeavesKeysOut()
{
    ComposeDraft d;
    d.to = u"a@x"_s;
    const QByteArray bytes = d.toJson();
    QCOMPARE(bytes, QByteArray(R"({"to":"a@x","cc":"","bcc":"","subject":"","body":"","attachments":[]})"));
    const ComposeDraft read = ComposeDraft::fromJson(object(bytes));
    QVERIFY(!read.htmlBody && !read.threadId && !read.inReplyTo && !read.references
            && !read.accountId && !read.receiptId);
    QCOMPARE(read.toJson(), bytes);
    // On reading, a null cc and absent attachments are accepted and become empty values.
    const ComposeDraft bare = ComposeDraft::fromJson(object(R"({"to":"a","subject":"s","body":"b","cc":null})"));
    QCOMPARE(bare.cc, u""_s);
    QVERIFY(bare.attachments.isEmpty());
}

void ComposeDraftTests::readErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("fails");
    // The extra text is spliced in before the closing brace, so it must be empty or begin with a
    // comma.
    auto draft = [](const char* extra) {
        return QByteArray(R"({"to":"a@x","subject":"s","body":"b")") + extra + "}";
    };
    // Takes a raw JSON value, quotes included, so that a row can also pass a number. The temporary
    // array outlives the call that copies its text.
    auto attachment = [&](const char* bytes) {
        return draft((QByteArray(R"(,"attachments":[{"filename":"f","mimeType":"m","bytes":)") + bytes + "}]").constData());
    };
    QTest::newRow("complete") << draft("") << false;
    QTest::newRow("no to") << QByteArray(R"({"subject":"s","body":"b"})") << true;
    QTest::newRow("no body") << QByteArray(R"({"to":"a","subject":"s"})") << true;
    QTest::newRow("subject number") << QByteArray(R"({"to":"a","subject":1,"body":"b"})") << true;
    // Null is refused for to, although it is accepted for cc.
    QTest::newRow("to null") << QByteArray(R"({"to":null,"subject":"s","body":"b"})") << true;
    QTest::newRow("cc number") << draft(R"(,"cc":1)") << true;
    QTest::newRow("htmlBody flag") << draft(R"(,"htmlBody":true)") << true;
    QTest::newRow("threadId number") << draft(R"(,"threadId":1)") << true;
    QTest::newRow("receiptId list") << draft(R"(,"receiptId":[])") << true;
    QTest::newRow("attachments object") << draft(R"(,"attachments":{})") << true;
    QTest::newRow("attachment not an object") << draft(R"(,"attachments":["f"])") << true;
    QTest::newRow("attachment without name")
        << draft(R"(,"attachments":[{"mimeType":"m","bytes":""}])") << true;
    QTest::newRow("bytes padded") << attachment(R"("QQ==")") << false;
    QTest::newRow("bytes url-safe") << attachment(R"("-_8=")") << false;
    QTest::newRow("bytes empty") << attachment(R"("")") << false;
    // Padding is required: two characters do not fill a group of four.
    QTest::newRow("bytes without padding") << attachment(R"("QQ")") << true;
    QTest::newRow("bytes with too much padding") << attachment(R"("Q===")") << true;
    QTest::newRow("bytes padding inside") << attachment(R"("QQ=A")") << true;
    // A decoder that skips blanks would see the well-formed QUQ= here, so this row demands strict
    // reading.
    QTest::newRow("bytes with a blank") << attachment(R"("QU Q=")") << true;
    QTest::newRow("bytes number") << attachment("12") << true;
}

void ComposeDraftTests::readErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, fails);
    // Parsed outside the lambda, so that only an error from fromJson counts as the expected
    // failure.
    const QJsonObject o = object(json);
    QCOMPARE(!formatError([&] { ComposeDraft::fromJson(o); }).isNull(), fails);
}

void ComposeDraftTests::withReceiptIdSharesAttachments()
{
    const ComposeDraft d = fullDraft();
    const ComposeDraft e = d.withReceiptId(u"rcpt-2"_s);
    QCOMPARE(e.receiptId, std::optional(u"rcpt-2"_s));
    QCOMPARE(d.receiptId, std::optional(u"rcpt-1"_s));
    // constData does not detach, so equal pointers prove that both drafts share one list and the
    // attachments were not copied.
    QCOMPARE(e.attachments.constData(), d.attachments.constData());
    QCOMPARE(e.to, d.to);
    QCOMPARE(e.references, d.references);
    QVERIFY(!d.withReceiptId(std::nullopt).receiptId);
}

}  // namespace

// The class is hidden in the unnamed namespace, so other files create it through this function.
// The object has no parent, which leaves its deletion to the caller.
QObject* newComposeDraftTests() { return new ComposeDraftTests; }

#include "compose_draft_tests.moc"
