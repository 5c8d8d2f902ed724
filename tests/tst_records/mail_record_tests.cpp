/*
 * Checks that the mail records survive being written to JSON and read back, and which input they
 * refuse, ignore or replace by defaults. One sample account feeds the fixture, round trip, copy
 * and generated list tests, while small minimal JSON objects are altered one key at a time for the
 * reading tests. Time labels depend on the current time, so the JSON helpers write with one fixed
 * moment. The fast reader for thread lists is held against a slower reference built from
 * QJsonDocument and MailThread::fromJson. Later tests cover derived values, copying and the
 * parsing of address lines.
 */
#include "record_tests.h"

#include "manual_clock.h"
#include "models/mail_models.h"
#include "platform/json_writer.h"

#include <QJsonArray>

namespace {

using records_test::fixture;
using records_test::formatError;
using records_test::object;

// Monday 13 May 2024, 10:00 in Berlin.
Timestamp fixtureNow() { return Timestamp::local(2024, 5, 13, 10, 0); }

// Must match mail_account.json byte for byte, so a change to a value here needs the same change in
// that fixture. Several later tests also rely on its two threads, two messages and two folders.
MailAccount sampleAccount()
{
    auto first = std::make_shared<MailMessage>(u"Bo Berg"_s, u"bo@example.org"_s,
                                               u"to Ann"_s, u"old"_s, u"Are you free?"_s);
    first->dmarcPass = true;
    // The last argument adds 500 microseconds. After a round trip the thread's date still has
    // them, while this message time comes back as plain 9:30.
    first->sentAt = Timestamp::local(2024, 5, 13, 9, 30, 0, 0, 500);
    first->gmailId = u"g1"_s;
    first->to = u"Ann Lee <ann@example.com>"_s;
    first->setHtmlBody(u"<p>Are you free?</p>"_s);
    first->isNew = true;
    MailAttachment image;
    image.id = u""_s;
    image.messageId = u"g1"_s;
    image.filename = u"map.png"_s;
    image.mimeType = u"image/png"_s;
    image.size = 2048;
    image.contentId = u"map1"_s;
    image.embeddedData = u"aGk"_s;
    first->attachments = {image};

    auto second = std::make_shared<MailMessage>(u"Ann Lee"_s, u"ann@example.com"_s, u"to Bo"_s,
                                                u"Now"_s, u"Yes, \"noon\"\n€"_s);
    second->receiptId = u"r-1"_s;
    second->to = u"bo@example.org"_s;
    second->cc = u"cy@example.net"_s;
    second->bcc = u"me@example.com"_s;
    second->isMine = true;
    second->isDraft = true;

    // The label "stale" is wrong on purpose: the thread has a date, so writing must work out "9:30
    // AM" and not repeat the stored text.
    auto lunch = std::make_shared<MailThread>(u"t1"_s, u"Bo Berg"_s, u"bo@example.org"_s,
                                              u"Lunch"_s, u"Are you free?"_s, u"Are you free?"_s,
                                              u"stale"_s, QList<MailMessagePtr>{first, second});
    lunch->label = u"updates"_s;
    lunch->labelColor = 0xFF00AA55;
    lunch->lastMessageId = u"<m2@example.com>"_s;
    lunch->references = u"<m1@example.org>"_s;
    MailUnsubscribeInfo unsubscribe;
    unsubscribe.oneClickUrl = u"https://example.org/u?id=1"_s;
    unsubscribe.oneClickPost = u"List-Unsubscribe=One-Click"_s;
    unsubscribe.mailtoUrl = u"mailto:u@example.org"_s;
    unsubscribe.dkimVerified = true;
    lunch->unsubscribe = unsubscribe;
    lunch->date = Timestamp::local(2024, 5, 13, 9, 30, 0, 0, 500);
    lunch->labelIds = {u"INBOX"_s, u"UNREAD"_s};
    lunch->partial = true;

    // The counterpart to the first thread: no messages, and the optional values left unset, so the
    // fixture also covers their empty forms.
    auto plain = std::make_shared<MailThread>(u"t2"_s, u"Cy"_s, u"cy@example.net"_s, u"Notes"_s,
                                              u""_s, u""_s, u"May 1"_s);
    plain->unread = false;
    plain->archived = true;
    // Given in UTC, unlike the other dates, so the round trip can show that the kind of time is
    // kept along with the moment.
    plain->date = Timestamp::utc(2024, 5, 1, 8, 0);

    MailAccount account;
    account.id = u"ann@example.com"_s;
    account.name = u"Ann Lee"_s;
    account.email = u"ann@example.com"_s;
    account.initials = u"AL"_s;
    account.accent = 0xFF6C5CE7;
    account.subtitle = u"Personal"_s;
    account.threads = {lunch, plain};
    account.folders = {{u"INBOX"_s, u"Inbox"_s, true}, {u"Label_7"_s, u"Receipts"_s, false}};
    account.nextPageToken = u"page-2"_s;
    return account;
}

// Passes the fixed moment as "now"; with the real clock the written labels would change from day
// to day and the byte comparisons would fail.
QByteArray accountJson(const MailAccount& a)
{
    JsonWriter w;
    a.writeJson(w, fixtureNow());
    return w.bytes();
}

QByteArray threadJson(const MailThread& t)
{
    JsonWriter w;
    t.writeJson(w, fixtureNow());
    return w.bytes();
}

QByteArray messageJson(const MailMessage& m)
{
    JsonWriter w;
    m.writeJson(w, fixtureNow());
    return w.bytes();
}

// Holds just the keys a thread cannot do without; readErrors removes each in turn and expects a
// failure. The raw text also matters, since some list rows replace "Sub" in it directly.
const QByteArray minimalThread =
    R"({"id":"t","sender":"S","senderEmail":"s@x.org","subject":"Sub","snippet":"","summary":"","timeLabel":"May 1"})";
// The five required keys of a message. Tests that append a key rely on the text ending in its
// closing brace.
const QByteArray minimalMessage =
    R"({"sender":"S","senderEmail":"s@x.org","recipients":"to me","timeLabel":"May 1","body":"b"})";
// Has no size, which may therefore be missing, though a size that is present must be a whole
// number.
const QByteArray minimalAttachment =
    R"({"id":"a","messageId":"m","filename":"f.txt","mimeType":"text/plain"})";

// `base` with one key replaced by raw JSON, or removed when `value` is empty.
QByteArray with(const QByteArray& base, const char* key, const QByteArray& value)
{
    // Going through QJsonObject sorts the keys, merges repeated ones and may respell numbers, so
    // the result suits tests of meaning but not of exact input text.
    QJsonObject o = object(base);
    if (value.isEmpty()) {
        o.remove(QLatin1String(key));
    } else {
        // The value is wrapped in an array because QJsonDocument takes only an array or object at
        // the top level. Text that does not parse yields an undefined value, and inserting that
        // removes the key.
        const QJsonDocument d = QJsonDocument::fromJson("[" + value + "]");
        o.insert(QLatin1String(key), d.array().at(0));
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Qt Test runs the private slots in the order declared, calling a slot ending in _data just before
// its partner. Q_OBJECT in a source file needs the moc include at the end.
class MailRecordTests : public QObject
{
    Q_OBJECT

private slots:
    void accountFixtureBytes();
    void accountRoundTrip();
    void contactAndFolderForms();
    void readErrors_data();
    void readErrors();
    void threadListReadsAsEachThread_data();
    void threadListReadsAsEachThread();
    void threadDefaults();
    void lenientThreadValues();
    void messageDefaultsAndOptionalKeys();
    void sentAtBeforeEpochRoundsDown();
    void inviteIsCarried();
    void derivedValues();
    void copyAndFillFrom();
    void accountReadKeepsRepeatedTextsOnce();
    void splitAddressesTable_data();
    void splitAddressesTable();
    void addressEmailTable_data();
    void addressEmailTable();
};

void MailRecordTests::accountFixtureBytes()
{
    // Compares bytes and not parsed values, so key order, number format and escaping are fixed as
    // well.
    QCOMPARE(accountJson(sampleAccount()), fixture(u"mail_account.json"_s));
}

void MailRecordTests::accountRoundTrip()
{
    const QByteArray bytes = fixture(u"mail_account.json"_s);
    const MailAccount read = MailAccount::fromJson(object(bytes));
    // Comes out equal only because the fixture was written with the same fixed "now"; reading and
    // writing again must neither lose nor reorder anything.
    QCOMPARE(accountJson(read), bytes);

    QCOMPARE(read.accent, QRgb(0xFF6C5CE7));
    QVERIFY(!read.pictureUrl);
    const MailThread& lunch = *read.threads.at(0);
    QCOMPARE(lunch.labelColor, std::optional<QRgb>(0xFF00AA55));
    QVERIFY(lunch.partial);
    QCOMPARE(lunch.labelIds.toList(), QStringList({u"INBOX"_s, u"UNREAD"_s}));
    QCOMPARE(lunch.date, std::optional(Timestamp::local(2024, 5, 13, 9, 30, 0, 0, 500)));
    // The stored label is what was shown when written.
    QCOMPARE(lunch.storedTimeLabel(), u"9:30 AM"_s);
    // sentAt keeps whole milliseconds only, as local time.
    QCOMPARE(lunch.messages.at(0)->sentAt, std::optional(Timestamp::local(2024, 5, 13, 9, 30)));
    QCOMPARE(lunch.messages.at(0)->attachments.at(0).size, qint64(2048));
    QVERIFY(lunch.unsubscribe->canOneClick());
    QCOMPARE(read.threads.at(1)->date, std::optional(Timestamp::utc(2024, 5, 1, 8, 0)));
    QVERIFY(read.threads.at(1)->date->isUtc());

    // A null folder selection and missing lists or tokens are not damage: the selection becomes
    // INBOX, the thread list is empty and the token stays unset.
    const MailAccount bare = MailAccount::fromJson(object(
        with(with(with(bytes, "selectedFolderId", "null"), "threads", {}), "nextPageToken", {})));
    QCOMPARE(bare.selectedFolderId, u"INBOX"_s);
    QVERIFY(bare.threads.isEmpty());
    QVERIFY(!bare.nextPageToken);
}

// A big cached mailbox holds the same names, addresses and preview many
// times over; each is read into one shared text, and a change stays its own.
void MailRecordTests::accountReadKeepsRepeatedTextsOnce()
{
    MailAccount account = sampleAccount();
    // Both rounds use the same texts apart from the thread id, which gives the reader repeats
    // within a thread and across threads.
    for (int i = 0; i < 2; ++i) {
        auto m = std::make_shared<MailMessage>(u"Ann"_s, u"ann@x.org"_s, u"to me"_s, u"Mon 9:41 AM"_s, u"Hello"_s);
        m->to = u"me@x.org"_s;
        auto t = std::make_shared<MailThread>(u"t%1"_s.arg(i), u"Ann"_s, u"ann@x.org"_s, u"Hi"_s, u"Hello there"_s,
                                              u"Hello there"_s, u"Mon"_s, QList<MailMessagePtr>{m});
        account.threads.append(t);
    }
    const MailAccount read = MailAccount::fromJson(object(account.toJson()));
    // The sample's own two threads come first, so the added pair is the last two of four.
    const MailThread& first = *read.threads.at(read.threads.size() - 2);
    const MailThread& second = *read.threads.last();
    // isSharedWith asks whether both strings use the same storage; equal text alone would not
    // pass.
    QVERIFY(first.summary.isSharedWith(first.snippet));
    QVERIFY(first.senderEmail.isSharedWith(second.senderEmail));
    const MailMessage& a = *first.messages.first();
    const MailMessage& b = *second.messages.first();
    QVERIFY(a.sender.isSharedWith(b.sender));
    QVERIFY(a.to.isSharedWith(b.to));
    QVERIFY(a.recipients.isSharedWith(b.recipients));
    // QString copies its storage on the first change, so appending to one message must leave the
    // other's To line as it was.
    second.messages.first()->to += u", bo@x.org"_s;
    QCOMPARE(a.to, u"me@x.org"_s);
    QCOMPARE(b.to, u"me@x.org, bo@x.org"_s);
    // Sharing storage must not show in the output: the account read back writes the same bytes as
    // the one built by hand.
    QCOMPARE(accountJson(MailAccount::fromJson(object(account.toJson()))), accountJson(account));
}

void MailRecordTests::contactAndFolderForms()
{
    MailContact contact{u"Ann"_s, u"ann@x.org"_s, std::nullopt};
    // An unset photo leaves its key out altogether, whereas the unsubscribe record below writes
    // its unset values as null.
    QCOMPARE(contact.toJson(), QByteArray(R"({"name":"Ann","email":"ann@x.org"})"));
    contact.photoUrl = u"https://p/1"_s;
    const QByteArray withPhoto = fixture(u"mail_contact.json"_s);
    QCOMPARE(contact.toJson(), withPhoto);
    QCOMPARE(MailContact::fromJson(object(withPhoto)).toJson(), withPhoto);
    // Only the email is needed; a missing name reads as empty text.
    const MailContact bare = MailContact::fromJson(object(R"({"email":"b@x.org"})"));
    QCOMPARE(bare.name, u""_s);
    QVERIFY(!bare.photoUrl);

    const MailFolder folder = MailFolder::fromJson(object(R"({"id":"Label_1","name":"Bills"})"));
    QCOMPARE(folder.system, false);
    QCOMPARE(folder.toJson(), QByteArray(R"({"id":"Label_1","name":"Bills","system":false})"));

    MailUnsubscribeInfo none;
    QCOMPARE(none.toJson(),
             QByteArray(R"({"oneClickUrl":null,"oneClickPost":null,"webUrl":null,"mailtoUrl":null,"dkimVerified":false})"));
}

// Each row changes one thing in a valid record and says whether reading must fail. The complete
// and minimal rows with false prove that the base is valid, so a failure in the other rows comes
// from the change.
void MailRecordTests::readErrors_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("fails");

    const QByteArray account = fixture(u"mail_account.json"_s);
    QTest::newRow("account: complete") << "account" << account << false;
    QTest::newRow("account: no accent") << "account" << with(account, "accent", {}) << true;
    QTest::newRow("account: accent as text") << "account" << with(account, "accent", "\"red\"") << true;
    // A colour must be a whole number here, while a thread's label colour with a fraction is
    // merely ignored; see lenientThreadValues.
    QTest::newRow("account: accent fraction") << "account" << with(account, "accent", "1.5") << true;
    QTest::newRow("account: id null") << "account" << with(account, "id", "null") << true;
    QTest::newRow("account: subtitle number") << "account" << with(account, "subtitle", "5") << true;
    QTest::newRow("account: threads object") << "account" << with(account, "threads", "{}") << true;
    QTest::newRow("account: thread not an object") << "account" << with(account, "threads", "[1]") << true;
    QTest::newRow("account: folder without name")
        << "account" << with(account, "folders", R"([{"id":"X"}])") << true;
    QTest::newRow("account: no threads or folders")
        << "account" << with(with(account, "threads", {}), "folders", {}) << false;

    QTest::newRow("thread: minimal") << "thread" << minimalThread << false;
    // Each required key is tried both missing and with a number in place of text. addRow formats
    // the row name from the key, so the names stay distinct.
    for (const char* key : {"id", "sender", "senderEmail", "subject", "snippet", "summary", "timeLabel"}) {
        QTest::addRow("thread: no %s", key) << "thread" << with(minimalThread, key, {}) << true;
        QTest::addRow("thread: %s number", key) << "thread" << with(minimalThread, key, "1") << true;
    }
    QTest::newRow("thread: unread as text") << "thread" << with(minimalThread, "unread", "\"yes\"") << true;
    QTest::newRow("thread: partial as number") << "thread" << with(minimalThread, "partial", "1") << true;
    QTest::newRow("thread: label number") << "thread" << with(minimalThread, "label", "3") << true;
    QTest::newRow("thread: references list") << "thread" << with(minimalThread, "references", "[]") << true;
    QTest::newRow("thread: label id number") << "thread" << with(minimalThread, "labelIds", "[\"A\",1]") << true;
    QTest::newRow("thread: message not an object") << "thread" << with(minimalThread, "messages", "[\"m\"]") << true;
    // Damage deep inside makes the whole thread fail; the broken message is not quietly dropped.
    QTest::newRow("thread: damaged message")
        << "thread" << with(minimalThread, "messages", "[" + with(minimalMessage, "body", {}) + "]") << true;
    // An unsubscribe value that is an object is read strictly, but one of another type is ignored,
    // as lenientThreadValues shows.
    QTest::newRow("thread: unsubscribe with bad flag")
        << "thread" << with(minimalThread, "unsubscribe", R"({"dkimVerified":"yes"})") << true;

    QTest::newRow("message: minimal") << "message" << minimalMessage << false;
    for (const char* key : {"sender", "senderEmail", "recipients", "timeLabel", "body"})
        QTest::addRow("message: no %s", key) << "message" << with(minimalMessage, key, {}) << true;
    QTest::newRow("message: body null") << "message" << with(minimalMessage, "body", "null") << true;
    QTest::newRow("message: bcc number") << "message" << with(minimalMessage, "bcc", "1") << true;
    QTest::newRow("message: isMine text") << "message" << with(minimalMessage, "isMine", "\"true\"") << true;
    QTest::newRow("message: attachments object") << "message" << with(minimalMessage, "attachments", "{}") << true;
    QTest::newRow("message: receiptId number") << "message" << with(minimalMessage, "receiptId", "7") << true;
    // The limit is 8,640,000,000,000,000 ms, which is 100,000,000 days of 86,400,000 ms on either
    // side of 1970. The limit itself is accepted and one millisecond more is refused.
    QTest::newRow("message: sentAt at the limit")
        << "message" << with(minimalMessage, "sentAt", "8640000000000000") << false;
    QTest::newRow("message: sentAt beyond the limit")
        << "message" << with(minimalMessage, "sentAt", "8640000000000001") << true;
    QTest::newRow("message: sentAt far before the epoch")
        << "message" << with(minimalMessage, "sentAt", "-8640000000000001") << true;

    QTest::newRow("attachment: minimal") << "attachment" << minimalAttachment << false;
    QTest::newRow("attachment: no mimeType") << "attachment" << with(minimalAttachment, "mimeType", {}) << true;
    QTest::newRow("attachment: size as text") << "attachment" << with(minimalAttachment, "size", "\"12\"") << true;
    QTest::newRow("attachment: size fraction") << "attachment" << with(minimalAttachment, "size", "1.5") << true;
    QTest::newRow("attachment: contentId number") << "attachment" << with(minimalAttachment, "contentId", "1") << true;

    QTest::newRow("contact: no email") << "contact" << QByteArray(R"({"name":"A"})") << true;
    // A null name is accepted like a missing one, whereas the email above is required.
    QTest::newRow("contact: name null") << "contact" << QByteArray(R"({"name":null,"email":"a@x"})") << false;
    QTest::newRow("contact: photo number") << "contact" << QByteArray(R"({"email":"a@x","photoUrl":2})") << true;
    QTest::newRow("folder: system text") << "folder" << QByteArray(R"({"id":"A","name":"B","system":"no"})") << true;
    QTest::newRow("unsubscribe: webUrl number") << "unsubscribe" << QByteArray(R"({"webUrl":1})") << true;
    QTest::newRow("unsubscribe: empty") << "unsubscribe" << QByteArray("{}") << false;
}

void MailRecordTests::readErrors()
{
    QFETCH(QString, record);
    QFETCH(QByteArray, json);
    QFETCH(bool, fails);
    // Parsed before formatError is entered, so only the record's own reading can count as the
    // expected failure.
    const QJsonObject o = object(json);
    // The last branch takes whatever name the others did not match, so a new kind of record needs
    // its own branch before it.
    const QString error = formatError([&] {
        if (record == u"account")
            MailAccount::fromJson(o);
        else if (record == u"thread")
            MailThread::fromJson(o);
        else if (record == u"message")
            MailMessage::fromJson(o);
        else if (record == u"attachment")
            MailAttachment::fromJson(o);
        else if (record == u"contact")
            MailContact::fromJson(o);
        else if (record == u"folder")
            MailFolder::fromJson(o);
        else
            MailUnsubscribeInfo::fromJson(o);
    });
    // A null string means that nothing was thrown. isNull is used and not isEmpty, so an error
    // with an empty message is still told apart from success.
    QCOMPARE(!error.isNull(), fails);
}

// A big page of varied threads as a cache chunk holds them.
QByteArray generatedThreadList()
{
    const MailAccount base = sampleAccount();
    JsonWriter w;
    w.beginArray();
    // The remainders use different divisors so that flags, labels, colours and invites meet in
    // many combinations; nothing is random, so a failure can be repeated.
    for (int i = 0; i < 400; ++i) {
        // Copies first, since the changes below would otherwise pile up in the two base threads
        // and carry over into later rounds.
        const MailThreadPtr t = base.threads.at(i % base.threads.size())->copy();
        t->id = u"t%1"_s.arg(i);
        // Mixes two-, three- and four-byte UTF-8 with a quote, a backslash, a tab and a control
        // character, so both plain and escaped text are exercised.
        t->subject = u"Ünïcode ✓ 😀 \"quoted\" \\ back\tslash \x01 #%1"_s.arg(i);
        t->unread = i % 3 == 0;
        t->archived = i % 7 == 0;
        t->partial = i % 5 == 0;
        // Odd rows get a colour, for example 0xFF000007 for row 7, and even rows get none. The
        // full alpha puts the value above the range of a signed 32-bit integer.
        t->labelColor = i % 2 ? std::optional<QRgb>(QRgb(0xFF000000u + quint32(i))) : std::nullopt;
        t->labelIds = OrderedStringSet(QStringList{u"INBOX"_s, u"Label_%1"_s.arg(i % 9)});
        // Multiples of four are even, so these are copies of the first sample thread; without a
        // date they write its stored label "stale".
        if (i % 4 == 0)
            t->date.reset();
        // The length runs from 0 to 39 lines, so rows 0, 40, 80 and so on have an empty body.
        auto m = std::make_shared<MailMessage>(u"Cy"_s, u"cy@example.net"_s, u"to me"_s, u"Tue"_s,
                                               QString(u"A long body line %1 with ü and 😀.\n"_s.arg(i)).repeated(i % 40));
        if (i % 2)
            m->setHtmlBody(u"<p>"_s + QString(u"Hi &amp; ✓ "_s).repeated(i) + u"</p>"_s);
        // Places the messages one hour apart, 3,600,000 ms, so each has its own time.
        m->sentAt = Timestamp::fromMillis(1'700'000'000'000LL + i * 3'600'000LL, false);
        if (i % 6 == 0) {
            MailInvite invite;
            invite.uid = u"evt-%1@example.com"_s.arg(i);
            invite.title = u"Planning ✓"_s;
            m->invite = invite;
        }
        t->messages.append(m);
        t->writeJson(w, fixtureNow());
    }
    w.endArray();
    return w.bytes();
}

// Rows hold input only, with no expected result, because the test works that out with the
// reference reader. A row may therefore be valid, refused or damaged.
void MailRecordTests::threadListReadsAsEachThread_data()
{
    QTest::addColumn<QByteArray>("json");
    const auto list = [](const QByteArray& thread) { return "[" + thread + "]"; };
    // The object with one more key of raw JSON (numbers kept as written).
    const auto plus = [](const QByteArray& object, const QByteArray& field) {
        // Cuts the closing brace and writes the field as text. Unlike with(), this keeps repeated
        // keys and the spelling of numbers, but the object must end in its brace and have at least
        // one key.
        return object.chopped(1) + "," + field + "}";
    };
    const auto withMessage = [&](const QByteArray& message) {
        return list(plus(minimalThread, "\"messages\":[" + message + "]"));
    };
    QTest::newRow("generated page") << generatedThreadList();
    QTest::newRow("empty list") << QByteArray("[]");
    QTest::newRow("not a list") << QByteArray(minimalThread);
    QTest::newRow("element not an object") << QByteArray("[" + minimalThread + ",1]");
    // The trailing comma makes the text invalid JSON after one good thread, so the reader must not
    // return the part it has already read.
    QTest::newRow("not JSON") << QByteArray("[" + minimalThread + ",]");
    // The bytes are swapped in after with() has run, because they must reach the reader raw and
    // not pass through a JSON parser first.
    QTest::newRow("bad UTF-8") << list(with(minimalThread, "subject", "\"x\"").replace("\"x\"", "\"\xC0\x80\""));
    QTest::newRow("NUL inside a text") << list(with(minimalThread, "subject", "\"\\u0000\""));
    // The length 5 counts quote, S, NUL, b and quote. Without it the text would end at the NUL.
    QTest::newRow("raw NUL") << QByteArray("[" + minimalThread + "]").replace("\"Sub\"", QByteArray("\"S\0b\"", 5));
    QTest::newRow("raw control character") << QByteArray("[" + minimalThread + "]").replace("\"Sub\"", "\"S\x01b\"");
    QTest::newRow("lone low surrogate") << list(minimalThread).replace("\"Sub\"", "\"\\udc00\"");
    QTest::newRow("lone high surrogate") << list(minimalThread).replace("\"Sub\"", "\"\\uD800x\"");
    QTest::newRow("surrogate pair") << list(minimalThread).replace("\"Sub\"", "\"\\ud83d\\ude00\"");
    QTest::newRow("escaped backslash before ud") << list(minimalThread).replace("\"Sub\"", "\"\\\\ud\"");
    // The later id "t" wins over "first", and the final null makes unread fall back to true
    // although false came before it.
    QTest::newRow("repeated key: the last counts")
        << list(plus(minimalThread, R"("id":"first","id":"t","unread":false,"unread":null)"));
    // Covers whole numbers written as fractions or with exponents, the largest 32-bit value, both
    // ends of the signed 64-bit range with the number just past each, and one too large for a
    // double.
    for (const char* n : {"5.0", "1e3", "-0", "1.5", "4294967295", "9223372036854775807", "9223372036854775808",
                          "-9223372036854775808", "-9223372036854775809", "1e400", "18446744073709551616"})
        QTest::addRow("labelColor %s", n) << list(plus(minimalThread, "\"labelColor\":" + QByteArray(n)));
    // The same moment or limit is spelled in several ways, because what counts is the value and
    // not whether the number has a point or exponent.
    for (const char* n : {"1.7e12", "8640000000000000", "8640000000000000.0", "-1", "2.5", "\"12\""})
        QTest::addRow("sentAt %s", n) << withMessage(plus(minimalMessage, "\"sentAt\":" + QByteArray(n)));
    QTest::newRow("nulls for optional keys")
        << list(with(with(with(minimalThread, "label", "null"), "labelIds", "null"), "messages", "null"));
    QTest::newRow("date not a text") << list(with(minimalThread, "date", "5"));
    // A key the record does not use must still be skipped correctly through all its brackets.
    QTest::newRow("deep nesting under an unknown key")
        << list(with(minimalThread, "x", QByteArray(600, '[') + QByteArray(600, ']')));
    QTest::newRow("nesting too deep for the reference")
        << list(with(minimalThread, "x", QByteArray(1100, '[') + QByteArray(1100, ']')));
    QTest::newRow("invite in a message")
        << withMessage(plus(minimalMessage, R"("invite":{"uid":"u","title":"T","b":[1.5,2.50,1e2]})"));
    QTest::newRow("damaged invite") << withMessage(plus(minimalMessage, R"("invite":{"title":"T"})"));
    // Each damaged thread of the table above, in a list.
    for (const char* key : {"id", "sender", "timeLabel"})
        QTest::addRow("no %s", key) << list(with(minimalThread, key, {}));
    QTest::newRow("label id number") << list(with(minimalThread, "labelIds", "[\"A\",1]"));
    QTest::newRow("messages object") << list(with(minimalThread, "messages", "{}"));
    QTest::newRow("message not an object") << list(with(minimalThread, "messages", "[\"m\"]"));
    QTest::newRow("damaged message") << withMessage(with(minimalMessage, "body", {}));
    // The fault sits three levels down, in an attachment of a message of a thread, and must give
    // the same message as the reference.
    QTest::newRow("bad attachment")
        << withMessage(plus(minimalMessage, "\"attachments\":[" + plus(minimalAttachment, "\"size\":1.5") + "]"));
    QTest::newRow("unsubscribe with bad flag") << list(plus(minimalThread, R"("unsubscribe":{"dkimVerified":"yes"})"));
}

// The list reader gives what QJsonDocument and fromJson of each element give:
// the same threads, the same refusal, the same damage message.
void MailRecordTests::threadListReadsAsEachThread()
{
    QFETCH(QByteArray, json);
    // An empty optional stands for refusal without an exception: invalid JSON, no array, or an
    // element that is not an object.
    std::optional<QList<MailThreadPtr>> expected;
    const QString expectedError = formatError([&] {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        if (error.error != QJsonParseError::NoError || !doc.isArray())
            return;
        QList<MailThreadPtr> threads;
        // Elements are read in order, so the first problem decides the outcome: a damaged thread
        // throws, while a non-object before it ends the read quietly.
        for (const QJsonValue& v : doc.array()) {
            if (!v.isObject())
                return;
            threads.append(MailThread::fromJson(v.toObject()));
        }
        // Set only after the last element, so an exception or early return leaves no partial list.
        expected = threads;
    });
    std::optional<QList<MailThreadPtr>> read;
    const QString error = formatError([&] { read = MailThread::listFromJson(json); });
    // Checked first because a thrown error also leaves the result empty; the next comparison alone
    // could not tell damage from refusal.
    QCOMPARE(error, expectedError);
    QCOMPARE(read.has_value(), expected.has_value());
    // Both are empty at this point, and reading through them below would be undefined.
    if (!read)
        return;
    QCOMPARE(read->size(), expected->size());
    for (qsizetype i = 0; i < read->size(); ++i) {
        const MailThread& a = *read->at(i);
        const MailThread& b = *expected->at(i);
        QCOMPARE(threadJson(a), threadJson(b));
        // The JSON label is worked out from the date when there is one, so a wrongly read stored
        // label could go unseen in the comparison above.
        QCOMPARE(a.storedTimeLabel(), b.storedTimeLabel());
        QCOMPARE(a.messages.size(), b.messages.size());
        for (qsizetype m = 0; m < a.messages.size(); ++m) {
            QVERIFY(a.messages[m]->sameBodies(*b.messages[m]));
            QCOMPARE(a.messages[m]->storedTimeLabel(), b.messages[m]->storedTimeLabel());
        }
    }
}

void MailRecordTests::threadDefaults()
{
    const MailThreadPtr t = MailThread::fromJson(object(minimalThread));
    // A thread whose unread state is missing counts as unread, the one flag here that defaults to
    // true.
    QVERIFY(t->unread);
    QVERIFY(!t->archived);
    QVERIFY(!t->partial);
    QVERIFY(t->messages.isEmpty());
    QVERIFY(t->labelIds.isEmpty());
    // Unset optional values are written as null, except partial, which has no key at all while it
    // is false.
    QCOMPARE(threadJson(*t),
             QByteArray(R"({"id":"t","sender":"S","senderEmail":"s@x.org","subject":"Sub","snippet":"","summary":"",)"
                        R"("timeLabel":"May 1","messages":[],"unread":true,"archived":false,"label":null,)"
                        R"("labelColor":null,"lastMessageId":null,"references":null,"unsubscribe":null,)"
                        R"("date":null,"labelIds":[]})"));
    // Null optional values read as their defaults.
    const MailThreadPtr n = MailThread::fromJson(object(
        with(with(with(minimalThread, "unread", "null"), "labelIds", "null"), "messages", "null")));
    QVERIFY(n->unread);
    QVERIFY(n->labelIds.isEmpty());
}

void MailRecordTests::lenientThreadValues()
{
    // Values of another type here are ignored rather than fatal; the row then
    // shows the stored label.
    const QByteArray json = with(with(with(minimalThread, "labelColor", "\"#ff0000\""), "date", "1715587200000"),
                                 "unsubscribe", "\"none\"");
    const MailThreadPtr t = MailThread::fromJson(object(json));
    QVERIFY(!t->labelColor);
    QVERIFY(!t->date);
    QVERIFY(!t->unsubscribe);
    QCOMPARE(t->timeLabel(fixtureNow()), u"May 1"_s);

    // Text that is not a date is ignored just like a value of another type.
    QVERIFY(!MailThread::fromJson(object(with(minimalThread, "date", "\"yesterday\"")))->date);
    QVERIFY(!MailThread::fromJson(object(with(minimalThread, "labelColor", "1.5")))->labelColor);
    // Without a trailing Z the time is read as local, so the hour stays 8 in whatever zone the
    // test runs.
    const auto local = MailThread::fromJson(object(with(minimalThread, "date", "\"2024-05-13T08:00:00.000\"")));
    QCOMPARE(local->date, std::optional(Timestamp::local(2024, 5, 13, 8, 0)));
    QVERIFY(!local->date->isUtc());
}

void MailRecordTests::messageDefaultsAndOptionalKeys()
{
    const MailMessagePtr m = MailMessage::fromJson(object(minimalMessage));
    QCOMPARE(m->to, u""_s);
    QCOMPARE(m->bcc, u""_s);
    QCOMPARE(m->gmailId, u""_s);
    QVERIFY(!m->isMine && !m->isNew && !m->isDraft && !m->dmarcPass);
    QVERIFY(!m->sentAt && !m->invite && !m->receiptId && !m->htmlBody());
    // Unset bcc, receiptId, sentAt, invite and dmarcPass leave no key, while to, cc and gmailId
    // are written as empty text and htmlBody as null.
    QCOMPARE(messageJson(*m),
             QByteArray(R"({"sender":"S","senderEmail":"s@x.org","recipients":"to me","timeLabel":"May 1",)"
                        R"("body":"b","htmlBody":null,"attachments":[],"isMine":false,"isNew":false,)"
                        R"("to":"","cc":"","gmailId":"","isDraft":false})"));

    // A sentAt or invite of the wrong type is dropped without failing, unlike a numeric sentAt
    // beyond the limit, which readErrors expects to be refused.
    const auto ignored = MailMessage::fromJson(object(with(with(minimalMessage, "sentAt", "\"12\""), "invite", "\"x\"")));
    QVERIFY(!ignored->sentAt);
    QVERIFY(!ignored->invite);
}

void MailRecordTests::sentAtBeforeEpochRoundsDown()
{
    MailMessage m(u"S"_s, u"s@x"_s, u""_s, u""_s, u""_s);
    // One microsecond before 1970 lies in millisecond -1. Plain integer division would cut it to 0
    // and move the time forward.
    m.sentAt = Timestamp::fromMicros(-1);
    QVERIFY(messageJson(m).endsWith(R"("sentAt":-1})"));
    // 1999 microseconds is 1.999 ms and gives 1, so times after 1970 are rounded down too and not
    // to the nearest.
    m.sentAt = Timestamp::fromMicros(1999);
    QVERIFY(messageJson(m).endsWith(R"("sentAt":1})"));
}

void MailRecordTests::inviteIsCarried()
{
    MailInvite invite;
    invite.uid = u"evt-1@example.com"_s;
    invite.title = u"Planning"_s;
    MailMessage m(u"S"_s, u"s@x"_s, u""_s, u""_s, u""_s);
    m.invite = invite;
    const QByteArray bytes = messageJson(m);
    // The extra closing brace belongs to the message, so this also fixes the invite as the last
    // key.
    QVERIFY(bytes.contains(R"(,"invite":)" + invite.toJson() + "}"));
    const MailMessagePtr read = MailMessage::fromJson(object(bytes));
    QVERIFY(read->invite);
    QCOMPARE(read->invite->uid, invite.uid);
    QCOMPARE(messageJson(*read), bytes);
}

// Builds the uid from the method and ownership, so a test can tell from the uid which message an
// invite came from.
MailMessagePtr messageWithInvite(const QString& method, bool mine)
{
    auto m = std::make_shared<MailMessage>(u"S"_s, u"s@x"_s, u""_s, u""_s, u""_s);
    MailInvite invite;
    invite.uid = method + (mine ? u"-mine"_s : u""_s);
    invite.method = method;
    m->invite = invite;
    m->isMine = mine;
    return m;
}

void MailRecordTests::derivedValues()
{
    MailAccount account = sampleAccount();
    QCOMPARE(account.selectedFolder().name, u"Inbox"_s);
    account.selectedFolderId = u"Label_7"_s;
    QCOMPARE(account.selectedFolder().name, u"Receipts"_s);
    // No folder has this id. The selection then falls back to the inbox, and the folder list keeps
    // its two entries.
    account.selectedFolderId = u"Label_9"_s;
    const MailFolder fallback = account.selectedFolder();
    QCOMPARE(fallback.id, u"INBOX"_s);
    QCOMPARE(fallback.name, u"Inbox"_s);
    QVERIFY(fallback.system);
    QCOMPARE(account.folders.size(), 2);
    QCOMPARE(account.folderCount(), 1);

    MailUnsubscribeInfo u;
    // The values are set one after another to show which of them tips each answer: link and post
    // value are not enough until DKIM has passed.
    u.oneClickUrl = u"https://x/u"_s;
    u.oneClickPost = u"List-Unsubscribe=One-Click"_s;
    QVERIFY(!u.canOneClick());  // DKIM did not pass
    QVERIFY(!u.hasAction());
    u.dkimVerified = true;
    QVERIFY(u.canOneClick());
    // The post value must match in case as well, so the lower-case form loses the one-click
    // action.
    u.oneClickPost = u"list-unsubscribe=one-click"_s;
    QVERIFY(!u.canOneClick());
    // An empty address counts as none; the mailto address set next is enough for an action by
    // itself.
    u.webUrl = u""_s;
    QVERIFY(!u.hasAction());
    u.mailtoUrl = u"mailto:x@y"_s;
    QVERIFY(u.hasAction());

    // A name of blanks gives the bare address. A real name is kept as it is, which is why " Ann "
    // leaves two blanks before the bracket.
    QCOMPARE((MailContact{u"  "_s, u"a@x"_s, {}}).address(), u"a@x"_s);
    QCOMPARE((MailContact{u" Ann "_s, u"a@x"_s, {}}).address(), u" Ann  <a@x>"_s);

    MailAttachment a;
    QVERIFY(!a.isInline());
    // An empty contentId does not stop an attachment that has a contentLocation from counting as
    // inline.
    a.contentId = u""_s;
    a.contentLocation = u"logo.png"_s;
    QVERIFY(a.isInline());

    MailMessage m(u"S"_s, u"s@x"_s, u""_s, u""_s, u""_s);
    m.to = u"a@x, \"B, b\" <b@x>"_s;
    m.cc = u"a@x"_s;
    m.bcc = u"c@x"_s;
    // The order is To, Cc, Bcc. a@x appears twice because repeats are kept, and the quoted comma
    // does not split B's entry.
    QCOMPARE(m.allRecipients(), QStringList({u"a@x"_s, u"\"B, b\" <b@x>"_s, u"a@x"_s, u"c@x"_s}));

    // Of the five messages only the first counts: the second is my own, the third has its method
    // in lower case, the fourth is a reply and the fifth has no invite.
    MailThread t(u"t"_s, u""_s, u""_s, u""_s, u""_s, u""_s, u""_s,
                 {messageWithInvite(u"REQUEST"_s, false), messageWithInvite(u"REQUEST"_s, true),
                  messageWithInvite(u"request"_s, false), messageWithInvite(u"REPLY"_s, false),
                  std::make_shared<MailMessage>(u"S"_s, u"s@x"_s, u""_s, u""_s, u""_s)});
    QVERIFY(t.hasInvites());
    QCOMPARE(t.invites().size(), 1);
    QCOMPARE(t.invites().at(0).uid, u"REQUEST"_s);
    // With that one gone the other invites are still in the thread, yet none of them counts.
    t.messages.removeFirst();
    QVERIFY(!t.hasInvites());
}

void MailRecordTests::copyAndFillFrom()
{
    const MailAccount account = sampleAccount();
    MailThread& lunch = *account.threads.at(0);
    const MailThreadPtr copy = lunch.copy();
    QVERIFY(copy != account.threads.at(0));
    // The copy takes the stored label unchanged and does not work it out again from the date.
    QCOMPARE(copy->storedTimeLabel(), u"stale"_s);
    QCOMPARE(copy->messages.at(1), lunch.messages.at(1));  // same message objects
    // The lists belong to each thread, so removing a message or adding a label in the copy leaves
    // the source alone. The message objects are shared, so a change inside one would show in both.
    copy->messages.removeLast();
    copy->labelIds.insert(u"STARRED"_s);
    QCOMPARE(lunch.messages.size(), 2);
    QVERIFY(!lunch.labelIds.contains(u"STARRED"));
    // The removed message takes away more bytes than the added label brings, so the copy must
    // write less.
    QCOMPARE(threadJson(*copy).size() < threadJson(lunch).size(), true);

    // fillFrom takes the full messages and nothing else.
    MailThread full(u"t1"_s, u"X"_s, u"x@x"_s, u"Other"_s, u"other"_s, u"other"_s, u"now"_s,
                    {std::make_shared<MailMessage>(u"A"_s, u"a@x"_s, u""_s, u""_s, u"full"_s)});
    full.unread = false;
    full.labelIds = {u"SENT"_s};
    // The threads are held by pointer, so this changes the sample's thread although the account
    // itself is const.
    lunch.fillFrom(full);
    QVERIFY(!lunch.partial);
    // Compares pointers, so the filled thread must hold the very message objects of the full one
    // and not copies.
    QCOMPARE(lunch.messages, full.messages);
    QCOMPARE(lunch.snippet, u"Are you free?"_s);
    QVERIFY(lunch.unread);
    QCOMPARE(lunch.labelIds.toList(), QStringList({u"INBOX"_s, u"UNREAD"_s}));
}

void MailRecordTests::splitAddressesTable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("quoted comma")
        << u"\"Lee, Ann\" <ann@x.org>, bob@y.org"_s
        << QStringList{u"\"Lee, Ann\" <ann@x.org>"_s, u"bob@y.org"_s};
    // Nothing between two commas, or after the last one, gives no piece instead of an empty one.
    QTest::newRow("double and trailing commas")
        << u"a@x,, b@y,"_s << QStringList{u"a@x"_s, u"b@y"_s};
    // A closing bracket with no opening one must not upset the bracket tracking, or the comma
    // after it would no longer split.
    QTest::newRow("stray closing bracket")
        << u"a@x>, b@y"_s << QStringList{u"a@x>"_s, u"b@y"_s};
    QTest::newRow("comma inside brackets")
        << u"<a,b@x>, c@y"_s << QStringList{u"<a,b@x>"_s, u"c@y"_s};
    // A quote that is never closed hides the commas after it, so the whole text stays one piece.
    QTest::newRow("unclosed quote")
        << u"\"open, a@x, b@y"_s << QStringList{u"\"open, a@x, b@y"_s};
    QTest::newRow("blanks only") << u" \t\n "_s << QStringList{};
    // The no-break space and the em space are trimmed too, not only ASCII blanks.
    QTest::newRow("unicode blanks trimmed")
        << u"\u00a0a@x\u2003,b@y"_s << QStringList{u"a@x"_s, u"b@y"_s};
}

void MailRecordTests::splitAddressesTable()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QCOMPARE(splitAddresses(text), pieces);
}

void MailRecordTests::addressEmailTable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("email");
    QTest::newRow("display name") << u"Ann Lee <Ann@X.org>"_s << u"Ann@X.org"_s;
    QTest::newRow("bare") << u"  bo@y.org "_s << u"bo@y.org"_s;
    // An empty pair is passed over, and the blanks inside the chosen pair are trimmed.
    QTest::newRow("empty brackets first") << u"<> Cy < cy@z.org >"_s << u"cy@z.org"_s;
    // Without a closing bracket there is no pair, so the whole text is returned, trimmed as for a
    // bare address.
    QTest::newRow("unclosed") << u"Dee <dee@x"_s << u"Dee <dee@x"_s;
    QTest::newRow("first of two") << u"<a@x> <b@y>"_s << u"a@x"_s;
    // The match runs from the first opening bracket to the next closing one, so the second "<"
    // stays in the result.
    QTest::newRow("opening brackets inside") << u"x <<a@x>"_s << u"<a@x"_s;
    // Read in one pass: a pattern retried at each "<" took minutes on this.
    QTest::newRow("250,000 opening brackets") << QString(250000, u'<') << QString(250000, u'<');
    // The empty pairs must be passed over one by one before the last pair gives the address, which
    // also has to stay fast.
    QTest::newRow("250,000 empty pairs") << QString(u"<>"_s).repeated(125000) + u"<a@x>"_s << u"a@x"_s;
}

void MailRecordTests::addressEmailTable()
{
    QFETCH(QString, text);
    QFETCH(QString, email);
    QCOMPARE(addressEmail(text), email);
}

}  // namespace

// Hands out the test class, which is not visible outside this source, as a plain QObject; it has
// no parent, so the caller owns it.
QObject* newMailRecordTests() { return new MailRecordTests; }

#include "mail_record_tests.moc"
