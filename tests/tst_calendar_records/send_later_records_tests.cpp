/*
 * Checks how scheduled sends and reminders turn into JSON and back. Two builders give one known
 * record of each type; the tests compare its serialised bytes with a fixture file, then read the
 * fixture back and serialise it again. Changed copies cover absent, null and default values, and
 * two data-driven tests feed objects with one broken field that must raise FormatException. The
 * helpers stop the whole run through qFatal when a fixture or a test literal cannot be read, so
 * such a slip is not mistaken for a failure of the record classes.
 */
#include "tst_calendar_records.h"

#include "models/reminder_record.h"
#include "models/scheduled_send_record.h"
#include "platform/app_exception.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The bytes are trimmed because toJson() ends without a newline while a text file may have one.
// Otherwise the comparison is exact, key order and spacing included.
QByteArray fixtureBytes(const QString& name)
{
    // MIRL_FIXTURES_DIR has to expand to a quoted string, since it is joined with the literal
    // beside it at compile time.
    QFile f(QStringLiteral(MIRL_FIXTURES_DIR "/calendar_records/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll().trimmed();
}

// Stops the run on a syntax error only. Valid JSON with an array at the top would give an empty
// object here.
QJsonObject object(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", json.constData());
    return doc.object();
}

// Must agree with scheduled_send.json in every field. The umlaut in the subject and the line break
// in the body bring non-ASCII text and an escape into the comparison.
ScheduledSendRecord scheduled()
{
    ComposeDraft draft;
    draft.to = u"Ana <ana@example.com>, bo@example.com"_s;
    draft.subject = u"Plan für Montag"_s;
    draft.body = u"Hi,\nsee you."_s;
    draft.attachments = {ComposeAttachment{u"a.txt"_s, u"text/plain"_s, QByteArray("hi"), std::nullopt}};
    draft.accountId = u"me@example.com"_s;
    ScheduledSendRecord r;
    r.id = u"me@example.com:1717398000000000"_s;
    r.accountId = u"me@example.com"_s;
    r.draftId = u"r-42"_s;
    r.draft = draft;
    r.dueAt = Timestamp::local(2024, 6, 3, 9);
    // Subject and recipients are copies of the draft's fields, so the record can still show them
    // after withoutDraft() has dropped the draft.
    r.subject = draft.subject;
    r.recipients = draft.to;
    return r;
}

// Must agree with reminder.json. The due time is in UTC, unlike the local one in scheduled(), and
// references stays unset so that the fixture covers an absent value.
ReminderRecord reminder()
{
    ReminderRecord r;
    r.id = u"me@example.com:t1"_s;
    r.accountId = u"me@example.com"_s;
    r.threadId = u"t1"_s;
    r.subject = u"Invoice"_s;
    r.body = u"Any news?"_s;
    r.dueAt = Timestamp::utc(2024, 6, 3, 7);
    r.sent = true;
    r.lastMessageId = u"<m1@example.com>"_s;
    return r;
}

}  // namespace

// A field that the reader drops would still pass the first comparison; it shows up when the record
// read back is written again.
void TstCalendarRecords::scheduledSendFixtureBytes()
{
    const QByteArray expected = fixtureBytes(u"scheduled_send.json"_s);
    QCOMPARE(scheduled().toJson(), expected);
    const ScheduledSendRecord back = ScheduledSendRecord::fromJson(object(expected));
    QCOMPARE(back.toJson(), expected);
    QCOMPARE(back.dueAt, Timestamp::local(2024, 6, 3, 9));
    QVERIFY(back.draft);
    // value(0) gives an empty attachment when the list is empty, so a lost attachment fails the
    // comparison instead of reading past the end.
    QCOMPARE(back.draft->attachments.value(0).bytes, QByteArray("hi"));
}

// The key "draft" stays in the output with the value null; draft id, subject and recipients are
// kept.
void TstCalendarRecords::scheduledSendWithoutDraft()
{
    const ScheduledSendRecord shared = scheduled().withoutDraft();
    QCOMPARE(shared.toJson(),
             QByteArray(R"({"id":"me@example.com:1717398000000000","accountId":"me@example.com","draftId":"r-42",)"
                        R"("draft":null,"dueAt":"2024-06-03T09:00:00.000","subject":"Plan für Montag",)"
                        R"("recipients":"Ana <ana@example.com>, bo@example.com","sent":false})"));
    // With the draft id gone too, withoutDraft() has nothing left to refer to the draft by, and
    // must leave both fields unset.
    ScheduledSendRecord unsaved = scheduled();
    unsaved.draftId.reset();
    const ScheduledSendRecord bare = unsaved.withoutDraft();
    QVERIFY(!bare.draft && !bare.draftId);
    QVERIFY(unsaved.draft);  // the original keeps its draft
}

// A draft that is not an object counts as no draft, whereas an object lacking its body is an
// error, as the row "draft without body" shows.
void TstCalendarRecords::scheduledSendDefaults()
{
    const ScheduledSendRecord r = ScheduledSendRecord::fromJson(
        object(R"({"id":"i","accountId":"a","dueAt":"2024-06-03T09:00:00","draft":"not an object"})"));
    QCOMPARE(r.subject, u"(No subject)"_s);
    QCOMPARE(r.recipients, QString());
    QVERIFY(!r.sent && !r.draft && !r.draftId);
    // Text without a zone is the same wall-clock time on whichever device reads it.
    QVERIFY(!r.dueAt.isUtc());
    QCOMPARE(r.dueAt.hour(), 9);
    QCOMPARE(r.dueAt.toIso8601(), u"2024-06-03T09:00:00.000"_s);

    // A bare date is enough for a due time, and a null subject is treated like a missing one.
    QCOMPARE(ScheduledSendRecord::fromJson(object(R"({"id":"i","accountId":"a","dueAt":"2024-06-03","subject":null})"))
                 .subject,
             u"(No subject)"_s);
    // An empty subject is a value of its own: it survives the round trip and is not replaced by
    // the default text.
    ScheduledSendRecord empty = scheduled();
    empty.subject.clear();
    QCOMPARE(ScheduledSendRecord::fromJson(object(empty.toJson())).subject, QString());
}

// Each row spoils one field and keeps the other required ones valid, so the exception points to
// the field the row is named after.
void TstCalendarRecords::scheduledSendErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("no id") << QByteArray(R"({"accountId":"a","dueAt":"2024-06-03T09:00:00"})");
    QTest::newRow("account null") << QByteArray(R"({"id":"i","accountId":null,"dueAt":"2024-06-03T09:00:00"})");
    QTest::newRow("no due time") << QByteArray(R"({"id":"i","accountId":"a"})");
    QTest::newRow("due time unreadable") << QByteArray(R"({"id":"i","accountId":"a","dueAt":"soon"})");
    // Well-formed text, but with a year outside the accepted range; it has to fail in the same way
    // as unreadable text.
    QTest::newRow("due time out of range") << QByteArray(R"({"id":"i","accountId":"a","dueAt":"+999999-12-31T23:59:59Z"})");
    QTest::newRow("due time a number") << QByteArray(R"({"id":"i","accountId":"a","dueAt":1717398000000})");
    QTest::newRow("draft id a number") << QByteArray(R"({"id":"i","accountId":"a","dueAt":"2024-06-03","draftId":4})");
    QTest::newRow("draft without body")
        << QByteArray(R"({"id":"i","accountId":"a","dueAt":"2024-06-03","draft":{"to":"x","subject":"s"}})");
    QTest::newRow("sent a text") << QByteArray(R"({"id":"i","accountId":"a","dueAt":"2024-06-03","sent":"yes"})");
}

// Broken JSON in a row would end the run in object() rather than throw, so a typing slip cannot
// pass as the expected exception.
void TstCalendarRecords::scheduledSendErrors()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(FormatException, ScheduledSendRecord::fromJson(object(json)));
}

// Covers three shapes in turn: the fixture with its values set, a copy with the optional fields
// the other way round, and an object with the optional keys left out.
void TstCalendarRecords::reminderFixtureBytes()
{
    const QByteArray expected = fixtureBytes(u"reminder.json"_s);
    QCOMPARE(reminder().toJson(), expected);
    const ReminderRecord back = ReminderRecord::fromJson(object(expected));
    QCOMPARE(back.toJson(), expected);
    QVERIFY(back.dueAt.isUtc());
    QCOMPARE(back.references, std::nullopt);

    ReminderRecord fresh = reminder();
    fresh.sent = false;
    fresh.lastMessageId.reset();
    fresh.references = u"<a@x> <b@x>"_s;
    const QByteArray json = fresh.toJson();
    // The closing brace in the searched text also pins these three as the last keys, in this
    // order.
    QVERIFY(json.contains(R"("sent":false,"lastMessageId":null,"references":"<a@x> <b@x>"})"));
    const ReminderRecord read = ReminderRecord::fromJson(object(json));
    QCOMPARE(read.lastMessageId, std::nullopt);
    QCOMPARE(read.references, u"<a@x> <b@x>"_s);

    // An empty subject is accepted here, but the key itself must be present.
    const ReminderRecord minimal = ReminderRecord::fromJson(
        object(R"({"id":"i","accountId":"a","threadId":"t","subject":"","body":"b","dueAt":"2024-06-03T09:00:00"})"));
    QVERIFY(!minimal.sent && !minimal.lastMessageId && !minimal.references);
}

// Unlike a scheduled send, a reminder has no default subject, so a missing one is an error like
// the other five required keys.
void TstCalendarRecords::reminderErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    // Kept without braces so that rows can append one more key before closing the object.
    const QByteArray full = R"("id":"i","accountId":"a","threadId":"t","subject":"s","body":"b","dueAt":"2024-06-03")";
    // Two rows for each of the six keys, twelve in all: first the key is taken out, then it is put
    // back as the number 1.
    for (const char* key : {"id", "accountId", "threadId", "subject", "body", "dueAt"}) {
        QJsonObject o = object('{' + full + '}');
        o.remove(QString::fromLatin1(key));
        QTest::addRow("no %s", key) << QJsonDocument(o).toJson(QJsonDocument::Compact);
        o.insert(QString::fromLatin1(key), 1);
        QTest::addRow("%s a number", key) << QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    // The date has the right shape, but February has no 30th day.
    QTest::newRow("due time unreadable") << QByteArray(R"({"id":"i","accountId":"a","threadId":"t","subject":"s",)"
                                                       R"("body":"b","dueAt":"2024-02-30"})");
    QTest::newRow("last message id a list") << '{' + full + R"(,"lastMessageId":[]})";
    QTest::newRow("references a number") << '{' + full + R"(,"references":1})";
    QTest::newRow("sent a number") << '{' + full + R"(,"sent":1})";
}

void TstCalendarRecords::reminderErrors()
{
    QFETCH(QByteArray, json);
    QVERIFY_THROWS_EXCEPTION(FormatException, ReminderRecord::fromJson(object(json)));
}
