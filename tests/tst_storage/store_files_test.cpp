/*
 * Runs MailLocalStore against real files for the mail outbox, the blocked senders and the
 * contacts. The tests compare the exact bytes written, then plant damaged, linked or very deeply
 * nested files and check what is still read and what is moved to a ".corrupt" file beside the
 * original. The flags and counts the store reports about damage are checked along the way. Several
 * tests start two tasks before waiting for either, because the order and independence of queued
 * work is part of what is checked. Time comes from a manual clock, so each savedAt is known in
 * advance.
 */
#include "storage_test.h"

#include "fake_file_ops.h"
#include "linked_file.h"
#include "models/pending_mail_operation.h"
#include "platform/workers.h"
#include "storage/crash_safe_file.h"
#include "storage/mail_local_store.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QtTest>

#include <optional>

namespace {

// Member order matters: store is built from the members above it, so it must come last. It is then
// also destroyed first, while what it was given still exists.
struct Env
{
    TempBase t;
    ManualClock clock{Timestamp::utc(2026, 3, 2, 8, 0)};
    FakeFileOps ops;
    Workers workers{true};
    MailLocalStore store{t.base(), clock, ops, workers};
};

PendingMailOperation operation(const QString& id, PendingMailOperationType type, const QString& thread)
{
    PendingMailOperation op;
    op.id = id;
    op.accountId = "a@x.com";
    op.type = type;
    op.createdAt = Timestamp::utc(2026, 3, 2, 7, 59);
    op.threadId = thread;
    return op;
}

// Two lists compare equal only if they hold the same operations in the same order, with the same
// value in each field that toJson writes.
QByteArray jsonOf(const QList<PendingMailOperation>& ops)
{
    QByteArray out;
    for (const auto& op : ops)
        out += op.toJson() + '\n';
    return out;
}

MailContact contact(const QString& name, const QString& email)
{
    MailContact c;
    c.name = name;
    c.email = email;
    return c;
}

}  // namespace

// The two slots for the previous generation have their bodies after the moc include; moc needs
// only this declaration.
class StoreFilesTest : public QObject
{
    Q_OBJECT

private slots:
    void outboxRoundTrip();
    void emptyOutbox();
    void blockedSendersSortedAndLowerCased();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void saveWithoutLoadStillSetsAside();
    void damagedNewestReadsThePreviousGeneration_data();
    void damagedNewestReadsThePreviousGeneration();
    void contactsOfTwoAccountsBothKept();
    void contactsRemoval();
    void contactEntryOfWrongShape();
    void deeplyNestedContactsFile_data();
    void deeplyNestedContactsFile();
    void failedWriteFailsOnlyItsSave();
};

void StoreFilesTest::outboxRoundTrip()
{
    Env env;
    const QList<PendingMailOperation> ops{operation("archive:1:0", PendingMailOperationType::archive, "t1"),
                                          operation("read:1:1", PendingMailOperationType::markRead, "t2")};
    // Left running on purpose: the load below has to see these operations although nobody has
    // waited for the save yet.
    auto save = env.store.saveOperations(ops);
    // A load right after the save waits for it.
    QCOMPARE(jsonOf(waitTask(env.store.loadOperations())), jsonOf(ops));
    // Waited for as well, so that a failed save would fail the test.
    waitTask(std::move(save));
    const QByteArray file = readAll(env.t.data("mail_outbox_v1.json"));
    QVERIFY(file.startsWith(R"({"version":1,"savedAt":"2026-03-02T08:00:00.000Z","operations":[{"id":"archive:1:0",)"));
}

void StoreFilesTest::emptyOutbox()
{
    Env env;
    waitTask(env.store.saveOperations({}));
    // An empty outbox is still written as a file with an empty list; the file is not removed.
    QCOMPARE(readAll(env.t.data("mail_outbox_v1.json")),
             QByteArray(R"({"version":1,"savedAt":"2026-03-02T08:00:00.000Z","operations":[]})"));
    QCOMPARE(waitTask(env.store.loadOperations()).size(), 0);
}

void StoreFilesTest::blockedSendersSortedAndLowerCased()
{
    Env env;
    // Accounts are written sorted, a before b, although given the other way round. Addresses keep
    // their case in the file, and "Zed" comes before "alice" because capitals sort first. Lower
    // case appears only in what load returns.
    waitTask(env.store.saveBlockedSenders({{"b@x.com", {"Zed@Spam.com", "alice@spam.com"}}, {"a@x.com", {}}}));
    QCOMPARE(readAll(env.t.data("blocked_senders_v1.json")),
             QByteArray(R"({"version":1,"savedAt":"2026-03-02T08:00:00.000Z","accounts":{"a@x.com":[],)"
                        R"("b@x.com":["Zed@Spam.com","alice@spam.com"]}})"));
    const auto loaded = waitTask(env.store.loadBlockedSenders());
    QCOMPARE(loaded.value("b@x.com"), (QSet<QString>{"zed@spam.com", "alice@spam.com"}));
    // An account without blocked senders survives the round trip as an empty set.
    QVERIFY(loaded.contains("a@x.com"));
}

// The layout must stay free of blanks: the "one bad element" row finds the type by searching for
// the exact text "type":"markRead". All values go into one arg call, so a percent sign in one of
// them is not taken for a placeholder.
static QByteArray opJson(const char* id, const char* type, const char* thread)
{
    return QStringLiteral(R"({"id":"%1","accountId":"a@x.com","type":"%2","createdAt":"2026-03-02T07:00:00.000Z",)"
                          R"("threadId":"%3","payload":{},"attempts":0})")
        .arg(QLatin1String(id), QLatin1String(type), QLatin1String(thread))
        .toUtf8();
}

// A damaged outbox or block list keeps every entry it can read, and is set
// aside once, before the next write would replace it. A link in its place
// is not followed: it is set aside like a damaged file.
void StoreFilesTest::damagedFileIsSetAside_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");  // "<link>": a link to a sound file elsewhere
    // Operations for the outbox, but accounts, not addresses, for the block list.
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("counted");  // entries known lost; 0 when the file was lost as a whole
    const QByteArray outbox = R"({"version":1,"savedAt":"2026-03-02T07:00:00.000Z","operations":[)" +
                              opJson("archive:1:0", "archive", "t1") + ',' + opJson("send:1:1", "sendMessage", "t2") +
                              ',' + opJson("read:1:2", "markRead", "t3") + "]}";
    const QByteArray blocked =
        R"({"version":1,"savedAt":"2026-03-02T07:00:00.000Z","accounts":{"a@x.com":["x@y.com","z@y.com"]}})";
    // The first element names std::pair and so fixes the element type; the second can then be a
    // plain brace list.
    for (const auto& [name, sound] : {std::pair{"mail_outbox_v1.json", outbox}, {"blocked_senders_v1.json", blocked}}) {
        const bool isOutbox = name[0] == 'm';
        QByteArray oneBad = sound;
        if (isOutbox)
            oneBad.replace(R"("type":"markRead")", R"("type":"teleport")");
        else
            oneBad.replace(R"("z@y.com"])", R"("z@y.com",5])");
        const int all = isOutbox ? 3 : 1;
        // Cut inside the last entry: the whole ones before it are kept.
        const QByteArray truncated = sound.left(sound.indexOf(isOutbox ? "read:1:2" : "z@y.com"));
        // The outbox is cut inside its third operation, which leaves two. The block list is cut
        // inside the second address of its only account, so no whole account is left and 0 are
        // kept.
        QTest::addRow("%s truncated", name) << name << truncated << (isOutbox ? 2 : 0) << 0;
        QTest::addRow("%s not json", name) << name << QByteArray("not json") << 0 << 0;
        QTest::addRow("%s wrong top-level type", name) << name << QByteArray("[1,2]") << 0 << 0;
        // The outbox loses the operation with the unknown type and keeps 2 of 3. The block list
        // keeps its account with both addresses and loses only the number 5. Either way one entry
        // is counted as lost.
        QTest::addRow("%s one bad element", name) << name << oneBad << (isOutbox ? 2 : all) << 1;
        // An empty file is damage, not an empty list.
        QTest::addRow("%s zero bytes", name) << name << QByteArray() << 0 << 0;
        QTest::addRow("%s a link", name) << name << QByteArray("<link>") << 0 << 0;
        // The -1 marks a sound file: the test reads any count from 0 up as damaged.
        QTest::addRow("%s sound", name) << name << sound << all << -1;
    }
}

void StoreFilesTest::damagedFileIsSetAside()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(int, kept);
    QFETCH(int, counted);
    Env env;
    const QString path = env.t.data(file);
    const bool link = content == "<link>";
    const bool damaged = counted >= 0;
    // Filled only for the link row. It lives to the end of the test, since its target is checked
    // after the saves.
    std::optional<LinkedFile> linked;
    if (link) {
        // Has both keys, so the same target serves as an outbox and as a block list.
        linked.emplace(path, "{\"operations\":[],\"accounts\":{}}");
        QVERIFY(linked->planted());
    } else {
        writeFile(path, content);
    }
    const bool outbox = file.startsWith("mail_outbox");
    if (outbox) {
        const QList<PendingMailOperation> loaded = waitTask(env.store.loadOperations());
        QCOMPARE(loaded.size(), kept);
        // When anything is kept it is at least two operations, so index 1 exists. Finding the send
        // there shows that the order is unchanged.
        if (kept > 0)
            QCOMPARE(loaded[1].type, PendingMailOperationType::sendMessage);
        QCOMPARE(env.store.outboxWasDamaged(), damaged);
        QCOMPARE(env.store.outboxUnreadableCount(), std::max(counted, 0));
        // Saving what was read is the step that moves the damaged file aside. The load after it
        // finds a sound file, so the damage flag must be off again.
        waitTask(env.store.saveOperations(loaded));
        QCOMPARE(waitTask(env.store.loadOperations()).size(), kept);
        QVERIFY(!env.store.outboxWasDamaged());
    } else {
        const auto loaded = waitTask(env.store.loadBlockedSenders());
        QCOMPARE(loaded.size(), kept);
        if (kept > 0)
            QCOMPARE(loaded.value("a@x.com"), (QSet<QString>{"x@y.com", "z@y.com"}));
        QCOMPARE(env.store.blockedSendersWereDamaged(), damaged);
        waitTask(env.store.saveBlockedSenders(loaded));
        QCOMPARE(waitTask(env.store.loadBlockedSenders()).size(), kept);
        QVERIFY(!env.store.blockedSendersWereDamaged());
    }
    QVERIFY(!QFile::exists(path + ".bak"));
    QVERIFY(!QFileInfo(path).isSymLink());
    if (!damaged) {
        QVERIFY(!CrashSafeFile::isPresent(path + ".corrupt"));
        return;
    }
    if (link) {
        // The link itself is moved, not the file it points to.
        QVERIFY(QFileInfo(path + ".corrupt").isSymLink());
        QCOMPARE(linked->replaceFault(), QString());
    } else {
        // Set aside byte for byte. This holds for the zero bytes row too, as readAll would return
        // "<missing>" if there were no such file.
        QCOMPARE(readAll(path + ".corrupt"), content);
    }
    // Only once: the next save has nothing to set aside.
    QFile::remove(path + ".corrupt");
    // The ".corrupt" file was removed just before, so a second setting aside would show by its
    // return.
    if (outbox)
        waitTask(env.store.saveOperations({}));
    else
        waitTask(env.store.saveBlockedSenders({}));
    QVERIFY(!CrashSafeFile::isPresent(path + ".corrupt"));
}

void StoreFilesTest::saveWithoutLoadStillSetsAside()
{
    Env env;
    const QString path = env.t.data("mail_outbox_v1.json");
    // Valid JSON with a list where an object belongs. No load has looked at it, so the save must
    // inspect the file itself before replacing it.
    writeFile(path, "[1]");
    waitTask(env.store.saveOperations({}));
    QCOMPARE(readAll(path + ".corrupt"), QByteArray("[1]"));
}

void StoreFilesTest::contactsOfTwoAccountsBothKept()
{
    Env env;
    auto first = env.store.saveContacts("a@x.com", {contact("Ann", "ann@x.com")});
    // The clock moves while neither save has been waited for. The file must show 08:00 for the
    // first and 08:05 for the second, so each save keeps the time at which it was asked for.
    env.clock.advance(std::chrono::minutes(5));
    auto second = env.store.saveContacts("b@x.com", {contact("", "bob@x.com"), contact("Cy", "cy@x.com")});
    waitTask(std::move(first));
    waitTask(std::move(second));
    // Both accounts share one file, so the second save has to merge with the first instead of
    // replacing it.
    QCOMPARE(readAll(env.t.data("contacts_v2.json")),
             QByteArray(R"({"version":1,"accounts":{"a@x.com":{"savedAt":"2026-03-02T08:00:00.000Z","contacts":)"
                        R"([{"name":"Ann","email":"ann@x.com"}]},"b@x.com":{"savedAt":"2026-03-02T08:05:00.000Z",)"
                        R"("contacts":[{"name":"","email":"bob@x.com"},{"name":"Cy","email":"cy@x.com"}]}}})"));
    const auto a = waitTask(env.store.loadContacts("a@x.com"));
    QVERIFY(a);
    QCOMPARE(a->contacts.size(), 1);
    QCOMPARE(a->savedAt, Timestamp::utc(2026, 3, 2, 8, 0));
    QCOMPARE(waitTask(env.store.loadContacts("b@x.com"))->contacts[1].email, "cy@x.com");
    QVERIFY(!waitTask(env.store.loadContacts("c@x.com")));
}

void StoreFilesTest::contactsRemoval()
{
    Env env;
    waitTask(env.store.saveContacts("a@x.com", {contact("Ann", "ann@x.com")}));
    const QString path = env.t.data("contacts_v2.json");
    const QByteArray before = readAll(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    waitTask(env.store.removeContacts("b@x.com"));  // nothing stored: file untouched
    QCOMPARE(readAll(path), before);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    waitTask(env.store.removeContacts("a@x.com"));
    // Removing the last account leaves a file with empty accounts rather than no file.
    QCOMPARE(readAll(path), QByteArray(R"({"version":1,"accounts":{}})"));
}

void StoreFilesTest::contactEntryOfWrongShape()
{
    Env env;
    // Three cases in one file: a date that cannot be read, a contact without an address, and a
    // sound entry with no contacts.
    writeFile(env.t.data("contacts_v2.json"),
              R"({"accounts":{"a@x.com":{"savedAt":"yesterday","contacts":[]},)"
              R"("b@x.com":{"savedAt":"2026-01-01T00:00:00Z","contacts":[{"name":"No address"}]},)"
              R"("c@x.com":{"savedAt":"2026-01-01T00:00:00Z","contacts":[]}}})");
    QVERIFY(!waitTask(env.store.loadContacts("a@x.com")));
    QVERIFY(!waitTask(env.store.loadContacts("b@x.com")));
    // An empty contact list is a stored value and differs from having no entry.
    QVERIFY(waitTask(env.store.loadContacts("c@x.com")));
    // Other accounts' entries are carried over as they are.
    waitTask(env.store.saveContacts("c@x.com", {}));
    // Saving c rewrites the whole file. The entry of b cannot be loaded, yet it has to come
    // through unchanged.
    QVERIFY(readAll(env.t.data("contacts_v2.json")).contains(R"("b@x.com":{"savedAt":"2026-01-01T00:00:00Z","contacts":[{"name":"No address"}]})"));
}

// Nesting as deep as the other readers take is carried over; deeper is a
// damaged file, set aside rather than read by recursion until the stack ends.
void StoreFilesTest::deeplyNestedContactsFile_data()
{
    QTest::addColumn<int>("lists");  // nested inside the file's object and its "accounts"
    QTest::addColumn<bool>("kept");
    // 1022 lists plus the outer object and "accounts" make 1024 levels, the deepest that is
    // accepted; one more is refused.
    QTest::newRow("1024 levels in all") << 1022 << true;
    QTest::newRow("1025 levels in all") << 1023 << false;
    QTest::newRow("100,000 levels") << 100000 << false;
}

void StoreFilesTest::deeplyNestedContactsFile()
{
    QFETCH(int, lists);
    QFETCH(bool, kept);
    Env env;
    const QString path = env.t.data("contacts_v2.json");
    // Every opening bracket gets its closing one, for example [[]] for 2, so the text is valid
    // JSON at any depth and only the depth can cause a refusal.
    const QByteArray deep =
        R"({"version":1,"accounts":{"b@x.com":)" + QByteArray(lists, '[') + QByteArray(lists, ']') + "}}";
    writeFile(path, deep);
    // Saving another account makes the store read the file first, to carry over the entry of b.
    waitTask(env.store.saveContacts("a@x.com", {contact("Ann", "ann@x.com")}));
    QCOMPARE(readAll(path).contains(R"("b@x.com")"), kept);
    QCOMPARE(QFile::exists(path + ".corrupt"), !kept);
    if (!kept)
        QCOMPARE(readAll(path + ".corrupt"), deep);
    // The new contact is stored in each case, whether the old content was carried over or set
    // aside.
    QCOMPARE(waitTask(env.store.loadContacts("a@x.com"))->contacts.size(), 1);
}

void StoreFilesTest::failedWriteFailsOnlyItsSave()
{
    Env env;
    env.ops.failures = {FileOps::FileNotFound};  // the first write's final rename
    auto failing = env.store.saveOperations({operation("a:1", PendingMailOperationType::archive, "t1")});
    // Queued before the failure of the first save is known. It must neither inherit that exception
    // nor be dropped, so the file ends up with a:2.
    auto next = env.store.saveOperations({operation("a:2", PendingMailOperationType::archive, "t2")});
    QVERIFY_THROWS_EXCEPTION(FileStoreException, waitTask(std::move(failing)));
    waitTask(std::move(next));
    QCOMPARE(waitTask(env.store.loadOperations()).first().id, "a:2");
}

static RegisterStorageTest<StoreFilesTest> registerStoreFilesTest;
#include "store_files_test.moc"

// Each write keeps the file it replaced: when the newest outbox or block
// list cannot be read, the one before it is, so a queued send or a block
// is not lost with it.
void StoreFilesTest::damagedNewestReadsThePreviousGeneration_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("damage");
    for (const char* name : {"mail_outbox_v1.json", "blocked_senders_v1.json"}) {
        // Breaks off before the first operation is complete, so nothing can be kept from the
        // newest file itself.
        QTest::addRow("%s not json", name) << name << QByteArray("{\"operations\":[{\"id\"");
        QTest::addRow("%s zero bytes", name) << name << QByteArray();
        // Complete apart from one byte that is not valid UTF-8.
        QTest::addRow("%s not utf-8", name) << name << QByteArray("{\"\xff\":1}");
    }
}

void StoreFilesTest::damagedNewestReadsThePreviousGeneration()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, damage);
    Env env;
    const QString path = env.t.data(file);
    const bool outbox = file.startsWith("mail_outbox");
    const QList<PendingMailOperation> first{operation("archive:1:0", PendingMailOperationType::archive, "t1"),
                                            operation("send:1:1", PendingMailOperationType::sendMessage, "t2")};
    if (outbox) {
        waitTask(env.store.saveOperations(first));
        // The second save adds a third operation, which turns the file with two into the previous
        // generation. The block list does the same with one address and then two.
        waitTask(env.store.saveOperations(first + QList{operation("read:1:2", PendingMailOperationType::markRead, "t3")}));
    } else {
        waitTask(env.store.saveBlockedSenders({{"a@x.com", {"x@y.com"}}}));
        waitTask(env.store.saveBlockedSenders({{"a@x.com", {"x@y.com", "z@y.com"}}}));
    }
    QVERIFY(QFile::exists(CrashSafeFile::previousPath(path)));
    QVERIFY(!QFile::exists(CrashSafeFile::bakPath(path)));
    // Written past the store, so the previous generation stays as it was.
    writeFile(path, damage);

    // A new store on the same folder knows nothing of the earlier saves, as after a restart, so
    // all it reports must come from the files.
    MailLocalStore next(env.t.base(), env.clock, env.ops, env.workers);
    if (outbox) {
        // Two operations come back, not three: what only the newest file held is lost, and the
        // damage flag tells the caller so.
        QCOMPARE(jsonOf(waitTask(next.loadOperations())), jsonOf(first));
        QVERIFY(next.outboxWasDamaged());
        // The newest file was lost as a whole, so there is no number of single entries to report.
        QCOMPARE(next.outboxUnreadableCount(), 0);
    } else {
        QCOMPARE(waitTask(next.loadBlockedSenders()).value("a@x.com"), QSet<QString>{"x@y.com"});
        QVERIFY(next.blockedSendersWereDamaged());
    }
    // Loading alone moves nothing. The set-aside flags turn on only with the next write.
    QVERIFY(!next.outboxDamageSetAside() && !next.blockedSendersDamageSetAside());
    // The next write moves the damaged newest aside; what was read stays the previous generation.
    if (outbox)
        waitTask(next.saveOperations(first));
    else
        waitTask(next.saveBlockedSenders({{"a@x.com", {"x@y.com"}}}));
    // The damaged bytes go to ".corrupt" and do not take the place of the previous generation.
    QCOMPARE(readAll(path + ".corrupt"), damage);
    QVERIFY(outbox ? next.outboxDamageSetAside() : next.blockedSendersDamageSetAside());
    QVERIFY(QFile::exists(CrashSafeFile::previousPath(path)));
}
