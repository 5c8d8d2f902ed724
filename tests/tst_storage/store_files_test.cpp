#include "storage_test.h"

#include "fake_file_ops.h"
#include "models/pending_mail_operation.h"
#include "platform/workers.h"
#include "storage/crash_safe_file.h"
#include "storage/mail_local_store.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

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
    auto save = env.store.saveOperations(ops);
    // A load right after the save waits for it.
    QCOMPARE(jsonOf(waitTask(env.store.loadOperations())), jsonOf(ops));
    waitTask(std::move(save));
    const QByteArray file = readAll(env.t.data("mail_outbox_v1.json"));
    QVERIFY(file.startsWith(R"({"version":1,"savedAt":"2026-03-02T08:00:00.000Z","operations":[{"id":"archive:1:0",)"));
}

void StoreFilesTest::emptyOutbox()
{
    Env env;
    waitTask(env.store.saveOperations({}));
    QCOMPARE(readAll(env.t.data("mail_outbox_v1.json")),
             QByteArray(R"({"version":1,"savedAt":"2026-03-02T08:00:00.000Z","operations":[]})"));
    QCOMPARE(waitTask(env.store.loadOperations()).size(), 0);
}

void StoreFilesTest::blockedSendersSortedAndLowerCased()
{
    Env env;
    waitTask(env.store.saveBlockedSenders({{"b@x.com", {"Zed@Spam.com", "alice@spam.com"}}, {"a@x.com", {}}}));
    QCOMPARE(readAll(env.t.data("blocked_senders_v1.json")),
             QByteArray(R"({"version":1,"savedAt":"2026-03-02T08:00:00.000Z","accounts":{"a@x.com":[],)"
                        R"("b@x.com":["Zed@Spam.com","alice@spam.com"]}})"));
    const auto loaded = waitTask(env.store.loadBlockedSenders());
    QCOMPARE(loaded.value("b@x.com"), (QSet<QString>{"zed@spam.com", "alice@spam.com"}));
    QVERIFY(loaded.contains("a@x.com"));
}

// One bad entry empties the whole queue on load; the next save must not
// silently replace what was still queued.
void StoreFilesTest::damagedFileIsSetAside_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("outbox with a bad entry")
        << "mail_outbox_v1.json"
        << QByteArray(R"({"version":1,"operations":[{"id":"archive:1:0","accountId":"a@x.com","type":"archive",)"
                      R"("createdAt":"2026-03-02T07:00:00.000Z","threadId":"t1"},{"id":7}]})");
    QTest::newRow("outbox not json") << "mail_outbox_v1.json" << QByteArray("{\"operations\":[");
    QTest::newRow("blocked senders with a number")
        << "blocked_senders_v1.json" << QByteArray(R"({"accounts":{"a@x.com":["x@y.com",5]}})");
}

void StoreFilesTest::damagedFileIsSetAside()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    Env env;
    const QString path = env.t.data(file);
    writeFile(path, content);
    const bool outbox = file.startsWith("mail_outbox");
    if (outbox) {
        QCOMPARE(waitTask(env.store.loadOperations()).size(), 0);
        waitTask(env.store.saveOperations({operation("read:2:0", PendingMailOperationType::markRead, "t9")}));
        QCOMPARE(waitTask(env.store.loadOperations()).size(), 1);
    } else {
        QCOMPARE(waitTask(env.store.loadBlockedSenders()).size(), 0);
        waitTask(env.store.saveBlockedSenders({{"a@x.com", {"z@y.com"}}}));
        QCOMPARE(waitTask(env.store.loadBlockedSenders()).size(), 1);
    }
    QCOMPARE(readAll(path + ".corrupt"), content);
    QVERIFY(!QFile::exists(path + ".bak"));
    // Only once: the next save has nothing to set aside.
    QFile::remove(path + ".corrupt");
    if (outbox)
        waitTask(env.store.saveOperations({}));
    else
        waitTask(env.store.saveBlockedSenders({}));
    QVERIFY(!QFile::exists(path + ".corrupt"));
}

void StoreFilesTest::saveWithoutLoadStillSetsAside()
{
    Env env;
    const QString path = env.t.data("mail_outbox_v1.json");
    writeFile(path, "[1]");
    waitTask(env.store.saveOperations({}));
    QCOMPARE(readAll(path + ".corrupt"), QByteArray("[1]"));
}

void StoreFilesTest::contactsOfTwoAccountsBothKept()
{
    Env env;
    auto first = env.store.saveContacts("a@x.com", {contact("Ann", "ann@x.com")});
    env.clock.advance(std::chrono::minutes(5));
    auto second = env.store.saveContacts("b@x.com", {contact("", "bob@x.com"), contact("Cy", "cy@x.com")});
    waitTask(std::move(first));
    waitTask(std::move(second));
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
    QCOMPARE(readAll(path), QByteArray(R"({"version":1,"accounts":{}})"));
}

void StoreFilesTest::contactEntryOfWrongShape()
{
    Env env;
    writeFile(env.t.data("contacts_v2.json"),
              R"({"accounts":{"a@x.com":{"savedAt":"yesterday","contacts":[]},)"
              R"("b@x.com":{"savedAt":"2026-01-01T00:00:00Z","contacts":[{"name":"No address"}]},)"
              R"("c@x.com":{"savedAt":"2026-01-01T00:00:00Z","contacts":[]}}})");
    QVERIFY(!waitTask(env.store.loadContacts("a@x.com")));
    QVERIFY(!waitTask(env.store.loadContacts("b@x.com")));
    QVERIFY(waitTask(env.store.loadContacts("c@x.com")));
    // Other accounts' entries are carried over as they are.
    waitTask(env.store.saveContacts("c@x.com", {}));
    QVERIFY(readAll(env.t.data("contacts_v2.json")).contains(R"("b@x.com":{"savedAt":"2026-01-01T00:00:00Z","contacts":[{"name":"No address"}]})"));
}

// Nesting as deep as the other readers take is carried over; deeper is a
// damaged file, set aside rather than read by recursion until the stack ends.
void StoreFilesTest::deeplyNestedContactsFile_data()
{
    QTest::addColumn<int>("lists");  // nested inside the file's object and its "accounts"
    QTest::addColumn<bool>("kept");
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
    const QByteArray deep =
        R"({"version":1,"accounts":{"b@x.com":)" + QByteArray(lists, '[') + QByteArray(lists, ']') + "}}";
    writeFile(path, deep);
    waitTask(env.store.saveContacts("a@x.com", {contact("Ann", "ann@x.com")}));
    QCOMPARE(readAll(path).contains(R"("b@x.com")"), kept);
    QCOMPARE(QFile::exists(path + ".corrupt"), !kept);
    if (!kept)
        QCOMPARE(readAll(path + ".corrupt"), deep);
    QCOMPARE(waitTask(env.store.loadContacts("a@x.com"))->contacts.size(), 1);
}

void StoreFilesTest::failedWriteFailsOnlyItsSave()
{
    Env env;
    env.ops.failures = {FileOps::FileNotFound};  // the first write's final rename
    auto failing = env.store.saveOperations({operation("a:1", PendingMailOperationType::archive, "t1")});
    auto next = env.store.saveOperations({operation("a:2", PendingMailOperationType::archive, "t2")});
    QVERIFY_THROWS_EXCEPTION(FileStoreException, waitTask(std::move(failing)));
    waitTask(std::move(next));
    QCOMPARE(waitTask(env.store.loadOperations()).first().id, "a:2");
}

static RegisterStorageTest<StoreFilesTest> registerStoreFilesTest;
#include "store_files_test.moc"
