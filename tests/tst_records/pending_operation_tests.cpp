/*
 * Pins the stored form and the merging rules of PendingMailOperation. Small builders make
 * operations with a fixed creation time, which are written to JSON, read back and compared field
 * by field, or damaged one key at a time to provoke a FormatException. The coalescing tests then
 * compare the keys of two operations, where equal keys mean that the later one replaces the
 * earlier. The reply built by replyOperation is shared by the fixture, round-trip, error and copy
 * tests, so a change to it reaches all of them.
 */
#include "record_tests.h"

#include "models/compose_draft.h"
#include "models/pending_mail_operation.h"

#include <QJsonArray>

namespace {

using records_test::fixture;
using records_test::formatError;
using records_test::object;
using Type = PendingMailOperationType;

// The 250 microseconds show that nothing is rounded to milliseconds: ids carry 1715587200000250,
// which is 1715587200 seconds since 1970 followed by 000250, and the JSON time ends in .000250Z.
const Timestamp created = Timestamp::utc(2024, 5, 13, 8, 0, 0, 0, 250);

// The last number given to makeId is fixed at 1, so two operations of one type built here share an
// id. Tests that need to tell them apart have to look at the account, thread, payload or key.
PendingMailOperation op(Type type, const QString& account, std::optional<QString> thread,
                        QJsonObject payload = {})
{
    PendingMailOperation o;
    o.type = type;
    o.accountId = account;
    o.createdAt = created;
    o.id = PendingMailOperation::makeId(type, created, 1);
    o.threadId = std::move(thread);
    o.payload = std::move(payload);
    return o;
}

// The sender goes into the payload because the coalescing key of a block contains it.
PendingMailOperation block(const QString& account, const QString& thread, const QString& sender)
{
    return op(Type::blockSenderAndReportSpam, account, thread, {{u"senderEmail"_s, sender}});
}

// A failed QCOMPARE returns from this helper only. The test is marked as failed, but the calling
// slot goes on with its next line.
void compareFields(const PendingMailOperation& a, const PendingMailOperation& b)
{
    QCOMPARE(a.id, b.id);
    QCOMPARE(a.accountId, b.accountId);
    QCOMPARE(a.type, b.type);
    QCOMPARE(a.createdAt, b.createdAt);
    QCOMPARE(a.threadId, b.threadId);
    QCOMPARE(a.payload, b.payload);
    QCOMPARE(a.attempts, b.attempts);
}

class PendingOperationTests : public QObject
{
    Q_OBJECT

private slots:
    void typesInDeclaredOrder();
    void idsAndPrefixes_data();
    void idsAndPrefixes();
    void fixtureBytes();
    void roundTripEveryKind_data();
    void roundTripEveryKind();
    void sendCarriesTheDraft();
    void readDefaults();
    void readErrors_data();
    void readErrors();
    void coalescingKeys_data();
    void coalescingKeys();
    void copyWithKeepsIdentity();
};

void PendingOperationTests::typesInDeclaredOrder()
{
    const QStringList names{u"archive"_s, u"restoreToInbox"_s, u"markRead"_s, u"markUnread"_s,
                            u"blockSenderAndReportSpam"_s, u"sendMessage"_s, u"sendReply"_s,
                            u"modifyLabels"_s};
    // The cast ties each name to the position of its enumerator, so inserting or reordering a type
    // breaks this loop even if both name functions still agree with each other.
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(pendingMailOperationTypeName(Type(i)), names[i]);
        QCOMPARE(pendingMailOperationTypeFromName(names[i]), std::optional(Type(i)));
    }
    // Names are matched with regard to case.
    QVERIFY(!pendingMailOperationTypeFromName(u"Archive"));
}

void PendingOperationTests::idsAndPrefixes_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QString>("id");
    QTest::newRow("archive") << Type::archive << u"archive:1715587200000250:7"_s;
    QTest::newRow("restore") << Type::restoreToInbox << u"restoreToInbox:1715587200000250:7"_s;
    QTest::newRow("read") << Type::markRead << u"markRead:1715587200000250:7"_s;
    QTest::newRow("unread") << Type::markUnread << u"markUnread:1715587200000250:7"_s;
    // From here on the prefix is shorter than the type name: block, send, reply and labels. Above,
    // the two are the same, so an id prefix cannot in general be read back as a type name.
    QTest::newRow("block") << Type::blockSenderAndReportSpam << u"block:1715587200000250:7"_s;
    QTest::newRow("send") << Type::sendMessage << u"send:1715587200000250:7"_s;
    QTest::newRow("reply") << Type::sendReply << u"reply:1715587200000250:7"_s;
    QTest::newRow("labels") << Type::modifyLabels << u"labels:1715587200000250:7"_s;
}

void PendingOperationTests::idsAndPrefixes()
{
    QFETCH(Type, type);
    QFETCH(QString, id);
    QCOMPARE(PendingMailOperation::makeId(type, created, 7), id);
}

// The two explicit nulls check that a null inside the payload is kept and not dropped. The
// attempts value of 3 differs from the default of 0, so a lost count shows up, and
// copyWithKeepsIdentity relies on it.
PendingMailOperation replyOperation()
{
    PendingMailOperation o = op(Type::sendReply, u"ann@me.org"_s, u"t1"_s,
                                {{u"sender"_s, u"Bo Berg"_s},
                                 {u"senderEmail"_s, u"bo@x.org"_s},
                                 {u"subject"_s, u"Lunch"_s},
                                 {u"lastMessageId"_s, QJsonValue::Null},
                                 {u"references"_s, QJsonValue::Null},
                                 {u"body"_s, u"See you ✓"_s},
                                 {u"receiptId"_s, u"r1"_s}});
    o.attempts = 3;
    return o;
}

void PendingOperationTests::fixtureBytes()
{
    const QByteArray bytes = fixture(u"pending_mail_operation.json"_s);
    // Compares bytes, not parsed JSON, so key order and spacing count too. A change to the written
    // form fails here even if it can still be read.
    QCOMPARE(replyOperation().toJson(), bytes);
    const PendingMailOperation read = PendingMailOperation::fromJson(object(bytes));
    compareFields(read, replyOperation());
    // Writing what was read must give the same bytes again, which shows that reading loses
    // nothing.
    QCOMPARE(read.toJson(), bytes);
}

void PendingOperationTests::roundTripEveryKind_data()
{
    QTest::addColumn<PendingMailOperation>("operation");
    const QString a = u"ann@me.org"_s;
    QTest::newRow("archive") << op(Type::archive, a, u"t1"_s);
    QTest::newRow("restore") << op(Type::restoreToInbox, a, u"t1"_s);
    QTest::newRow("read") << op(Type::markRead, a, u"t1"_s);
    QTest::newRow("unread") << op(Type::markUnread, a, u"t1"_s);
    QTest::newRow("block") << block(a, u"t1"_s, u"spam@x.org"_s);
    ComposeDraft draft;
    draft.to = u"bo@x.org"_s;
    // Unlike op, send takes a finished id from its caller and puts the draft into the payload
    // itself.
    QTest::newRow("send") << PendingMailOperation::send(a, created, draft, u"send:1:1"_s);
    QTest::newRow("reply") << replyOperation();
    // The empty remove list must come back as an empty list, since the payloads are compared as a
    // whole.
    QTest::newRow("labels") << op(Type::modifyLabels, a, u"t1"_s,
                                  {{u"add"_s, QJsonArray{u"Label_1"_s}}, {u"remove"_s, QJsonArray{}}});
}

void PendingOperationTests::roundTripEveryKind()
{
    QFETCH(PendingMailOperation, operation);
    const PendingMailOperation read = PendingMailOperation::fromJson(object(operation.toJson()));
    compareFields(read, operation);
    // Asked separately, so the result does not depend on whether comparing two timestamps looks at
    // their zone.
    QVERIFY(read.createdAt.isUtc());
}

void PendingOperationTests::sendCarriesTheDraft()
{
    ComposeDraft draft;
    draft.to = u"bo@x.org"_s;
    draft.subject = u"Hi"_s;
    // The length is needed because the data begins with a zero byte; without it the array would
    // end there and be empty.
    draft.attachments = {{u"a.bin"_s, u"application/octet-stream"_s, QByteArray("\x00\x01", 2), {}}};
    const PendingMailOperation o =
        PendingMailOperation::send(u"ann@me.org"_s, created, draft, u"send:1715587200000250:2"_s);
    QCOMPARE(o.type, Type::sendMessage);
    QVERIFY(!o.threadId);
    QCOMPARE(o.attempts, 0);
    // Without a key a queued message can never be replaced by a later one, so two messages are
    // both sent.
    QVERIFY(!o.coalescingKey());
    // The drafts are compared through their JSON, which covers what a draft stores, the binary
    // attachment included.
    QCOMPARE(ComposeDraft::fromJson(o.payload.value(u"draft").toObject()).toJson(), draft.toJson());

    const QByteArray bytes = o.toJson();
    // Start and end are checked apart, which pins the order of the outer keys and leaves the
    // draft's own form out of it. A missing thread is written as null, not left out.
    QVERIFY(bytes.startsWith(R"({"id":"send:1715587200000250:2","accountId":"ann@me.org","type":"sendMessage",)"
                             R"("createdAt":"2024-05-13T08:00:00.000250Z","threadId":null,"payload":{"draft":{)"));
    QVERIFY(bytes.endsWith(R"(},"attempts":0})"));
    QVERIFY(!PendingMailOperation::fromJson(object(bytes)).threadId);
}

void PendingOperationTests::readDefaults()
{
    // The first object leaves out payload and attempts, the second sets them to null. Both must
    // read as an empty payload and zero attempts, and a missing threadId as no thread.
    const PendingMailOperation o = PendingMailOperation::fromJson(object(
        R"({"id":"markRead:1:1","accountId":"a","type":"markRead","createdAt":"2024-05-13T08:00:00Z","threadId":"t"})"));
    QVERIFY(o.payload.isEmpty());
    QCOMPARE(o.attempts, 0);
    QCOMPARE(o.createdAt, Timestamp::utc(2024, 5, 13, 8, 0));
    const PendingMailOperation n = PendingMailOperation::fromJson(object(
        R"({"id":"x","accountId":"a","type":"archive","createdAt":"2024-05-13T08:00:00Z","payload":null,"attempts":null})"));
    QVERIFY(n.payload.isEmpty());
    QCOMPARE(n.attempts, 0);
    QVERIFY(!n.threadId);
}

void PendingOperationTests::readErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    // Starts from a valid reply and spoils a single key, so a failure can only come from that key.
    // An empty value removes the key, while other text replaces what it held.
    auto row = [](const char* name, const char* key, const QByteArray& value) {
        QJsonObject o = object(replyOperation().toJson());
        if (value.isEmpty())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), QJsonDocument::fromJson("[" + value + "]").array().at(0));
        QTest::newRow(name) << QJsonDocument(o).toJson(QJsonDocument::Compact);
    };
    row("no id", "id", {});
    row("no accountId", "accountId", {});
    row("no type", "type", {});
    row("no createdAt", "createdAt", {});
    row("id number", "id", "1");
    row("accountId null", "accountId", "null");
    row("unknown type", "type", "\"archiveAll\"");
    // Zero is the position of archive in the enum, yet a type is accepted by name only.
    row("type index", "type", "0");
    row("createdAt not a date", "createdAt", "\"yesterday\"");
    row("createdAt millis", "createdAt", "1715587200000");
    row("threadId number", "threadId", "5");
    row("payload list", "payload", "[]");
    row("attempts text", "attempts", "\"1\"");
    row("attempts fraction", "attempts", "1.5");
    // 99999999999 lies far above 2147483647, the largest 32-bit integer, and must be refused
    // instead of being cut to some other count.
    row("attempts huge", "attempts", "99999999999");
}

void PendingOperationTests::readErrors()
{
    QFETCH(QByteArray, json);
    const QJsonObject o = object(json);
    // Only the kind of exception matters here, not its message.
    QVERIFY(!formatError([&] { PendingMailOperation::fromJson(o); }).isNull());
}

void PendingOperationTests::coalescingKeys_data()
{
    QTest::addColumn<PendingMailOperation>("first");
    QTest::addColumn<PendingMailOperation>("later");
    // The key of the first operation is spelled out; for the later one it only matters whether its
    // key is the same. A null firstKey stands for an operation without a key.
    QTest::addColumn<QString>("firstKey");
    QTest::addColumn<bool>("replaces");

    const QString a = u"ann@me.org"_s;
    const QString b = u"ann@work.org"_s;
    // Opposite actions share one key, so whichever comes last decides: archive and restore both
    // end in "inbox", read and unread both in "read".
    QTest::newRow("archive then restore")
        << op(Type::archive, a, u"t1"_s) << op(Type::restoreToInbox, a, u"t1"_s)
        << u"ann@me.org:t1:inbox"_s << true;
    QTest::newRow("restore then archive")
        << op(Type::restoreToInbox, a, u"t1"_s) << op(Type::archive, a, u"t1"_s)
        << u"ann@me.org:t1:inbox"_s << true;
    QTest::newRow("read then unread")
        << op(Type::markRead, a, u"t1"_s) << op(Type::markUnread, a, u"t1"_s)
        << u"ann@me.org:t1:read"_s << true;
    QTest::newRow("archive and read of one thread")
        << op(Type::archive, a, u"t1"_s) << op(Type::markRead, a, u"t1"_s)
        << u"ann@me.org:t1:inbox"_s << false;
    QTest::newRow("archive of two threads")
        << op(Type::archive, a, u"t1"_s) << op(Type::archive, a, u"t2"_s)
        << u"ann@me.org:t1:inbox"_s << false;
    QTest::newRow("same thread id in two accounts")
        << op(Type::archive, a, u"t1"_s) << op(Type::archive, b, u"t1"_s)
        << u"ann@me.org:t1:inbox"_s << false;
    QTest::newRow("block of one sender twice in one thread")
        << block(a, u"t1"_s, u"spam@x.org"_s) << block(a, u"t1"_s, u"spam@x.org"_s)
        << u"ann@me.org:spam@x.org:t1:blocked"_s << true;
    // Each thread's spam report must survive blocking the sender again elsewhere.
    QTest::newRow("block of one sender in two threads")
        << block(a, u"t1"_s, u"spam@x.org"_s) << block(a, u"t2"_s, u"spam@x.org"_s)
        << u"ann@me.org:spam@x.org:t1:blocked"_s << false;
    QTest::newRow("block of one sender in two accounts")
        << block(a, u"t1"_s, u"spam@x.org"_s) << block(b, u"t1"_s, u"spam@x.org"_s)
        << u"ann@me.org:spam@x.org:t1:blocked"_s << false;
    // Label changes have no key because each may carry different labels: replacing the first by
    // the second would lose L1.
    QTest::newRow("two label changes")
        << op(Type::modifyLabels, a, u"t1"_s, {{u"add"_s, QJsonArray{u"L1"_s}}})
        << op(Type::modifyLabels, a, u"t1"_s, {{u"add"_s, QJsonArray{u"L2"_s}}}) << QString() << false;
    QTest::newRow("two replies")
        << op(Type::sendReply, a, u"t1"_s) << op(Type::sendReply, a, u"t1"_s) << QString() << false;
}

void PendingOperationTests::coalescingKeys()
{
    QFETCH(PendingMailOperation, first);
    QFETCH(PendingMailOperation, later);
    QFETCH(QString, firstKey);
    QFETCH(bool, replaces);
    QCOMPARE(first.coalescingKey().value_or(QString()), firstKey);
    // Two missing keys compare as equal, so has_value is needed; without it two replies would
    // count as one replacing the other. It also exposes a key that is present but empty, which the
    // line above cannot tell from a missing one.
    QCOMPARE(first.coalescingKey().has_value() && first.coalescingKey() == later.coalescingKey(),
             replaces);
}

void PendingOperationTests::copyWithKeepsIdentity()
{
    const PendingMailOperation o = replyOperation();
    // copyWith swaps the payload as a whole instead of merging it, so the new one starts as a copy
    // of the old and gains one entry.
    QJsonObject payload = o.payload;
    payload.insert(u"gmailDraftId"_s, u"r-9"_s);
    const PendingMailOperation counted = o.copyWith(4);
    QCOMPARE(counted.attempts, 4);
    QCOMPARE(counted.payload, o.payload);
    // No value for attempts keeps the old count of 3, just as leaving out the payload kept it
    // above.
    const PendingMailOperation drafted = o.copyWith(std::nullopt, payload);
    QCOMPARE(drafted.attempts, 3);
    QCOMPARE(drafted.payload.value(u"gmailDraftId").toString(), u"r-9"_s);
    QCOMPARE(drafted.id, o.id);
    QCOMPARE(drafted.createdAt, o.createdAt);
    QCOMPARE(drafted.threadId, o.threadId);
    // The original must not change: the inserted entry belongs to the copied payload alone.
    QVERIFY(!o.payload.contains(u"gmailDraftId"));
}

}  // namespace

QObject* newPendingOperationTests() { return new PendingOperationTests; }

#include "pending_operation_tests.moc"
