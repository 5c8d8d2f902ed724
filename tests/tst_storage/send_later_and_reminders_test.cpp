/*
 * Checks two stores: scheduled sends, kept as a JSON list in a file, and reminders, kept as a JSON
 * list under a key of the secure store. Tests plant raw content or inject failures, go through
 * save, remove and load, and then compare the raw storage as well as the records. For sends, a
 * load that meets damage falls back to readable entries or an older copy and notes a problem to
 * tell; the next write moves the damaged file to ".corrupt". After a failed write both stores make
 * loads fail until a write succeeds. Both also take over lists left under an older key.
 */
#include "storage_test.h"

#include "fake_file_ops.h"
#include "linked_file.h"
#include "memory_secure_store.h"
#include "storage/crash_safe_file.h"
#include "storage/reminder_store.h"
#include "storage/scheduled_send_store.h"

#include <QFileInfo>
#include <QtTest>

#include <optional>

namespace {

// All records fall on the same day, so the hour alone decides the order: one due at 9 comes before
// one due at 12.
ScheduledSendRecord send(const QString& id, int dueHour, const QString& subject = "Hello")
{
    ScheduledSendRecord r;
    r.id = id;
    r.accountId = "a@x.com";
    r.draftId = "d-" + id;
    r.dueAt = Timestamp::utc(2026, 3, 2, dueHour);
    r.subject = subject;
    r.recipients = "b@x.com";
    return r;
}

// The thread is given apart from the id because ReminderStore replaces by thread.
ReminderRecord reminder(const QString& id, const QString& thread, int dueHour)
{
    ReminderRecord r;
    r.id = id;
    r.accountId = "a@x.com";
    r.threadId = thread;
    r.subject = "Re: plans";
    r.body = "Any news?";
    r.dueAt = Timestamp::local(2026, 3, 2, dueHour);
    return r;
}

// Keeps the order of the records, so comparing ids also checks the sorting.
template<typename R>
QStringList idsOf(const QList<R>& records)
{
    QStringList ids;
    for (const R& r : records)
        ids << r.id;
    return ids;
}

// Joins the records exactly as the stores write them, with bare commas and no line breaks, and
// gives "[]" for none. The result is both planted as input and compared byte for byte with what
// was stored.
template<typename R>
QByteArray listJson(const QList<R>& records)
{
    QByteArray out = "[";
    for (qsizetype i = 0; i < records.size(); ++i)
        out += (i ? "," : "") + records[i].toJson();
    return out + "]";
}

// One folder, one secure store and one set of file operations per test. The tests reach into these
// directly to plant content, inject failures and count renames.
struct SendEnv
{
    TempBase t;
    MemorySecureStore secure;
    FakeFileOps ops;
    // Has to stay below the three members it is built from: members are initialised in the order
    // they are declared and destroyed in reverse.
    ScheduledSendStore store{t.base(), secure, ops};
    QString file() const { return t.data("scheduled_sends_v2.json"); }
};

const QString kLegacySends = QStringLiteral("vesk_mail_scheduled_sends_v1");

}  // namespace

// Each test builds its own folder or secure store, so the tests do not depend on the order they
// run in.
class SendLaterAndRemindersTest : public QObject
{
    Q_OBJECT

private slots:
    void sendLaterSaveReplacesAndSorts();
    void sendLaterRemoveUnknownRewrites();
    void sendLaterReadsBackupWhenFileMissing();
    void sendLaterLegacyKeyMovedOnce();
    void sendLaterLegacyKeyAlreadyGone();
    void sendLaterBadContent_data();
    void sendLaterBadContent();
    void sendLaterBackupPastDamagedFile_data();
    void sendLaterBackupPastDamagedFile();
    void sendLaterBackupKeptUntilReplaced();
    void sendLaterDamageKeepsReadableAndTellsOnce_data();
    void sendLaterDamageKeepsReadableAndTellsOnce();
    void sendLaterFailedWriteFailsLoads();
    void sendLaterDamagedNewestReadsThePrevious();
    void remindersReplaceByThread();
    void remindersLegacyKeyMovedOnce();
    void remindersBadValue_data();
    void remindersBadValue();
    void remindersStorageFailure();
};

void SendLaterAndRemindersTest::sendLaterSaveReplacesAndSorts()
{
    SendEnv env;
    // The three saves are started without waiting in between, so the store itself must apply them
    // in order. s1 at 12, s2 at 9, then s1 again at 8 leaves two records, with s1 now first.
    auto a = env.store.save(send("s1", 12));
    auto b = env.store.save(send("s2", 9));
    auto c = env.store.save(send("s1", 8, "Earlier now"));
    // A load right after the saves sees them all.
    const auto loaded = waitTask(env.store.load());
    QCOMPARE(idsOf(loaded), (QStringList{"s1", "s2"}));
    QCOMPARE(loaded[0].subject, "Earlier now");
    // Waited for after the load so that a failed save would still surface here as an exception.
    waitTask(std::move(a));
    waitTask(std::move(b));
    waitTask(std::move(c));
    QCOMPARE(readAll(env.file()), listJson(loaded));
    // Neither the temporary file nor the backup stays behind after a write that went through.
    QVERIFY(!QFile::exists(env.file() + ".bak") && !QFile::exists(env.file() + ".tmp"));
}

void SendLaterAndRemindersTest::sendLaterRemoveUnknownRewrites()
{
    SendEnv env;
    waitTask(env.store.save(send("s1", 12)));
    const QByteArray before = readAll(env.file());
    // Forgets the renames of the first save, so the count below belongs to the remove alone.
    env.ops.attempts.clear();
    waitTask(env.store.remove("nope"));
    QCOMPARE(readAll(env.file()), before);
    QCOMPARE(env.ops.attempts.size(), 2);  // written again all the same
    waitTask(env.store.remove("s1"));
    QCOMPARE(readAll(env.file()), QByteArray("[]"));
}

void SendLaterAndRemindersTest::sendLaterReadsBackupWhenFileMissing()
{
    SendEnv env;
    // A backup without a live file is what an interrupted replacement can leave.
    writeFile(env.file() + ".bak", listJson(QList<ScheduledSendRecord>{send("b1", 10)}));
    QCOMPARE(idsOf(waitTask(env.store.load())), QStringList{"b1"});
    // An empty list is sound content, unlike an empty file, so it wins over the backup and b1 does
    // not come back.
    writeFile(env.file(), "[]");
    QCOMPARE(waitTask(env.store.load()).size(), 0);
}

void SendLaterAndRemindersTest::sendLaterLegacyKeyMovedOnce()
{
    SendEnv env;
    env.secure.values.insert(kLegacySends, QString::fromUtf8(listJson(QList<ScheduledSendRecord>{send("old", 7)})));
    QCOMPARE(idsOf(waitTask(env.store.load())), QStringList{"old"});
    // The first save merges the old list with the new record, writes the file and then drops the
    // old key. A load by itself leaves the key where it is.
    waitTask(env.store.save(send("new", 8)));
    QVERIFY(!env.secure.values.contains(kLegacySends));
    QCOMPARE(idsOf(waitTask(env.store.load())), (QStringList{"old", "new"}));
    // Once the file exists the legacy value is never read again.
    env.secure.values.insert(kLegacySends, QString::fromUtf8(listJson(QList<ScheduledSendRecord>{send("x", 1)})));
    // Cleared so that the check below sees the calls of the next load and nothing earlier.
    env.secure.calls.clear();
    QCOMPARE(waitTask(env.store.load()).size(), 2);
    QVERIFY(!env.secure.calls.contains("read:" + kLegacySends));
}

void SendLaterAndRemindersTest::sendLaterLegacyKeyAlreadyGone()
{
    SendEnv env;
    // The next delete fails although the key is absent. The save must accept that, since nothing
    // is left to move.
    env.secure.failRemoves = 1;  // a store that refuses to delete what is not there
    waitTask(env.store.save(send("s1", 9)));
    QCOMPARE(idsOf(waitTask(env.store.load())), QStringList{"s1"});
    // A legacy value that is still there after a failed delete fails the write.
    env.secure.values.insert(kLegacySends, "[]");
    env.secure.failRemoves = 1;
    // Now the key is still there after the failed delete, so the same failure is reported to the
    // caller.
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(env.store.save(send("s2", 10))));
}

// One bad entry reads as an empty list; what was in the file is kept aside
// before the next write replaces it.
void SendLaterAndRemindersTest::sendLaterBadContent_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("setAside");
    QTest::addColumn<QStringList>("kept");  // the readable entries
    QTest::newRow("invalid json") << QByteArray("[{\"id\":") << true << QStringList{};
    // The second entry has no account and no due time and is dropped. The first lacks a subject
    // and recipients and is still read, so those are not required.
    QTest::newRow("one bad element")
        << QByteArray(R"([{"id":"s1","accountId":"a@x.com","dueAt":"2026-03-02T10:00:00.000Z"},{"id":"s2"}])") << true
        << QStringList{"s1"};
    QTest::newRow("not a list") << QByteArray(R"({"id":"s1"})") << true << QStringList{};
    QTest::newRow("empty file") << QByteArray("") << true << QStringList{};
}

void SendLaterAndRemindersTest::sendLaterBadContent()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, setAside);
    QFETCH(QStringList, kept);
    SendEnv env;
    writeFile(env.file(), content);
    QCOMPARE(idsOf(waitTask(env.store.load())), kept);
    waitTask(env.store.save(send("s3", 11)));
    // s1 is due at 10 and s3 at 11, so appending s3 to the kept ids also gives the sorted order.
    QCOMPARE(idsOf(waitTask(env.store.load())), kept + QStringList{"s3"});
    QCOMPARE(QFile::exists(env.file() + ".corrupt"), setAside);
    // Compared byte for byte: what is set aside is the damaged original, not the entries rescued
    // from it.
    if (setAside)
        QCOMPARE(readAll(env.file() + ".corrupt"), content);
}

// A record only the backup holds survives a damaged or empty live file, and
// the write after it; what was damaged is kept aside.
void SendLaterAndRemindersTest::sendLaterBackupPastDamagedFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("setAside");
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("truncated") << QByteArray("[{\"id\":") << true;
    QTest::newRow("not a list") << QByteArray("{}") << true;
    // The JSON is sound, but no entry in it is readable, so the backup is used here too.
    QTest::newRow("one bad element") << QByteArray(R"([{"id":"s2"}])") << true;
    QTest::newRow("not utf-8") << QByteArray("[\"\xff\"]") << true;
}

void SendLaterAndRemindersTest::sendLaterBackupPastDamagedFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, setAside);
    SendEnv env;
    writeFile(env.file(), content);
    writeFile(env.file() + ".bak", listJson(QList<ScheduledSendRecord>{send("b1", 10)}));
    QCOMPARE(idsOf(waitTask(env.store.load())), QStringList{"b1"});
    waitTask(env.store.save(send("s3", 11)));
    // b1 now comes from the live file: the save took it over from the backup together with s3.
    QCOMPARE(idsOf(waitTask(env.store.load())), (QStringList{"b1", "s3"}));
    // The backup may go only after its record is in the new live file;
    // sendLaterBackupKeptUntilReplaced() covers the step before.
    QVERIFY(!QFile::exists(env.file() + ".bak"));
    QCOMPARE(QFile::exists(env.file() + ".corrupt"), setAside);
    if (setAside)
        QCOMPARE(readAll(env.file() + ".corrupt"), content);
}

// Killed at the final rename of the first write after a damaged file: the
// backup's record is still readable.
void SendLaterAndRemindersTest::sendLaterBackupKeptUntilReplaced()
{
    SendEnv env;
    writeFile(env.file(), "");
    writeFile(env.file() + ".bak", listJson(QList<ScheduledSendRecord>{send("b1", 10)}));
    // The damaged live file is not first renamed to ".bak", since that would overwrite the backup
    // holding the one good record.
    env.ops.failures = {FileOps::AccessDenied};  // the only rename: temporary to live
    QVERIFY_THROWS_EXCEPTION(FileStoreException, waitTask(env.store.save(send("s3", 11))));
    QVERIFY(!QFile::exists(env.file() + ".tmp"));
    // A second store over the same folder stands for a restart. The first one could not be asked,
    // because its loads fail after a failed write.
    ScheduledSendStore next(env.t.base(), env.secure, env.ops);
    QCOMPARE(idsOf(waitTask(next.load())), QStringList{"b1"});
}

// Every entry that can be read is kept, and so sent when due; the file is set
// aside by the next write and the user hears of it once.
void SendLaterAndRemindersTest::sendLaterDamageKeepsReadableAndTellsOnce_data()
{
    QTest::addColumn<QByteArray>("content");  // "<link>": a link to a sound list elsewhere
    QTest::addColumn<QStringList>("kept");
    const QByteArray sound = listJson(QList<ScheduledSendRecord>{send("s1", 9), send("s2", 10)});
    // The last two bytes are the closing brace of s2 and the bracket of the list, so s1 alone is
    // complete.
    QTest::newRow("truncated") << sound.left(sound.size() - 2) << QStringList{"s1"};
    QTest::newRow("not json") << QByteArray("{{") << QStringList{};
    QTest::newRow("wrong top-level type") << QByteArray(R"({"id":"s1"})") << QStringList{};
    // A bad entry in otherwise sound JSON is skipped and s2 after it is still read. In broken JSON
    // reading would stop at the damage.
    QTest::newRow("one bad element among good ones")
        << "[" + send("s1", 9).toJson() + R"(,{"id":"s9"},)" + send("s2", 10).toJson() + "]"
        << QStringList{"s1", "s2"};
    QTest::newRow("zero bytes") << QByteArray() << QStringList{};
    // The target holds a sound list with x1, yet nothing is read through the link.
    QTest::newRow("a link") << QByteArray("<link>") << QStringList{};
}

void SendLaterAndRemindersTest::sendLaterDamageKeepsReadableAndTellsOnce()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, kept);
    SendEnv env;
    std::optional<LinkedFile> linked;
    if (content == "<link>") {
        linked.emplace(env.file(), listJson(QList<ScheduledSendRecord>{send("x1", 8)}));
        QVERIFY(linked->planted());
    } else {
        writeFile(env.file(), content);
    }
    QCOMPARE(idsOf(waitTask(env.store.load())), kept);
    // Nothing has been moved yet: told as unreadable only.
    QCOMPARE(env.store.takeLoadProblem(),
             std::optional<QString>("Some messages scheduled to send later could not be read."));
    // The same damage is met again, as no write has moved the file yet, but the message was
    // already taken and must not return.
    QCOMPARE(idsOf(waitTask(env.store.load())), kept);
    QCOMPARE(env.store.takeLoadProblem(), std::nullopt);  // once

    // Any write will do to set the file aside. In the rows where s1 was not read, this removes an
    // unknown id and still writes.
    waitTask(env.store.remove("s1"));
    kept.removeAll("s1");
    QCOMPARE(idsOf(waitTask(env.store.load())), kept);
    // Moving the file is no new problem for a user who was already told.
    QCOMPARE(env.store.takeLoadProblem(), std::nullopt);
    if (content == "<link>") {
        QVERIFY(QFileInfo(env.file() + ".corrupt").isSymLink());
        QCOMPARE(linked->replaceFault(), QString());
    } else {
        QCOMPARE(readAll(env.file() + ".corrupt"), content);
    }
    // Set aside once: the next write finds a sound list.
    QFile::remove(env.file() + ".corrupt");
    waitTask(env.store.save(send("s3", 11)));
    // Had the write above left damage in the live file, a new ".corrupt" would appear here.
    QVERIFY(!CrashSafeFile::isPresent(env.file() + ".corrupt"));
}

// Each write keeps the list it replaced; a damaged newest list gives way to
// it, and the damage is told as set aside once a write has moved it.
void SendLaterAndRemindersTest::sendLaterDamagedNewestReadsThePrevious()
{
    SendEnv env;
    waitTask(env.store.save(send("s1", 9)));
    waitTask(env.store.save(send("s2", 10)));
    // The second save kept the list it replaced, which holds s1 and not yet s2.
    QCOMPARE(readAll(env.file() + ".prev"), listJson(QList<ScheduledSendRecord>{send("s1", 9)}));
    QVERIFY(!QFile::exists(env.file() + ".bak"));
    writeFile(env.file(), "[{\"id\":\"s1\",");

    // A fresh store has to read from disk, as it would after a restart.
    ScheduledSendStore next(env.t.base(), env.secure, env.ops);
    QCOMPARE(idsOf(waitTask(next.load())), QStringList{"s1"});
    waitTask(next.save(send("s3", 11)));
    // The message was not taken between the load and the save, so it now also says that the file
    // was set aside. In the test before, it was taken ahead of the write and told of unreadable
    // messages alone.
    QCOMPARE(next.takeLoadProblem(),
             std::optional<QString>("Some messages scheduled to send later could not be read and were set aside."));
    QCOMPARE(readAll(env.file() + ".corrupt"), QByteArray("[{\"id\":\"s1\","));
    // s2 is gone: the previous list was written before it was added, and the damaged one no longer
    // holds it.
    QCOMPARE(idsOf(waitTask(next.load())), (QStringList{"s1", "s3"}));
}

void SendLaterAndRemindersTest::sendLaterFailedWriteFailsLoads()
{
    TempBase t;
    MemorySecureStore secure;
    ScriptedFileOps ops;
    ScheduledSendStore store(t.base(), secure, ops);
    const QString file = t.data("scheduled_sends_v2.json");
    waitTask(store.save(send("s1", 9)));
    const QByteArray first = readAll(file);

    // The final rename fails once, as the only attempt: the backup is put back.
    ops.decide = [&](int, const QString& from, const QString&) {
        // Chosen by file name rather than by count: the rename from the temporary file fails,
        // while moving the old list away and putting it back succeed.
        return from.endsWith(".tmp") ? int(FileOps::SharingViolation) : int(FileOps::Ok);
    };
    QVERIFY_THROWS_EXCEPTION(FileStoreException, waitTask(store.save(send("s2", 10))));
    QCOMPARE(readAll(file), first);
    QVERIFY(!QFile::exists(file + ".bak"));
    // The file is intact, but the store still reports the failed write, so a caller does not take
    // the old list for the one it just saved.
    QVERIFY_THROWS_EXCEPTION(FileStoreException, waitTask(store.load()));

    // A later write still runs, and clears the failure.
    ops.decide = nullptr;
    waitTask(store.save(send("s3", 11)));
    // The failed save is not made up for later, so s2 is missing and s3 joins the list from
    // before.
    QCOMPARE(idsOf(waitTask(store.load())), (QStringList{"s1", "s3"}));
}

void SendLaterAndRemindersTest::remindersReplaceByThread()
{
    MemorySecureStore secure;
    ReminderStore store(secure);
    waitTask(store.save(reminder("r1", "t1", 15)));
    waitTask(store.save(reminder("r2", "t2", 10)));
    waitTask(store.save(reminder("r3", "t1", 12)));  // same thread, another id: replaces r1
    const auto loaded = waitTask(store.load());
    // r3 took the place of r1 and is due at 12, after r2 at 10. Without the replacement there
    // would be three.
    QCOMPARE(idsOf(loaded), (QStringList{"r2", "r3"}));
    QCOMPARE(secure.values.value("mirl_mail_reminders_v1").toUtf8(), listJson(loaded));
    waitTask(store.remove("r2"));
    QCOMPARE(idsOf(waitTask(store.load())), QStringList{"r3"});
}

void SendLaterAndRemindersTest::remindersLegacyKeyMovedOnce()
{
    MemorySecureStore secure;
    const QString legacy = QString::fromUtf8(listJson(QList<ReminderRecord>{reminder("r1", "t1", 9)}));
    secure.values.insert("vesk_mail_reminders_v1", legacy);
    ReminderStore store(secure);
    // Here the load itself moves the list to the new key. Scheduled sends do that at their first
    // save.
    QCOMPARE(idsOf(waitTask(store.load())), QStringList{"r1"});
    QCOMPARE(secure.values.keys(), QStringList{"mirl_mail_reminders_v1"});
    // The text is carried over unchanged.
    QCOMPARE(secure.values.value("mirl_mail_reminders_v1"), legacy);
}

void SendLaterAndRemindersTest::remindersBadValue_data()
{
    // All four values read as no reminders and must not make the load throw.
    QTest::addColumn<QString>("value");
    QTest::newRow("empty") << "";
    QTest::newRow("invalid json") << "[{";
    QTest::newRow("one bad element") << R"([{"id":"r1"}])";
    QTest::newRow("not a list") << "{}";
}

void SendLaterAndRemindersTest::remindersBadValue()
{
    QFETCH(QString, value);
    MemorySecureStore secure;
    secure.values.insert("mirl_mail_reminders_v1", value);
    ReminderStore store(secure);
    QCOMPARE(waitTask(store.load()).size(), 0);
    // A new reminder replaces the unreadable list, which is first kept aside.
    waitTask(store.save(reminder("r2", "t2", 9)));
    QCOMPARE(idsOf(waitTask(store.load())), QStringList{"r2"});
    // An empty value has nothing worth keeping, so no text is expected under the ".corrupt" key
    // for it.
    QCOMPARE(secure.values.value("mirl_mail_reminders_v1.corrupt"), value.isEmpty() ? QString() : value);
}

void SendLaterAndRemindersTest::remindersStorageFailure()
{
    MemorySecureStore secure;
    ReminderStore store(secure);
    // Makes one read fail. An unreadable store is an error to report, not an empty list, which a
    // later save might write over the real one.
    secure.failReads = 1;
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(store.load()));
    secure.failWrites = 1;
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(store.save(reminder("r1", "t1", 9))));
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(store.load()));  // until a write succeeds
    waitTask(store.save(reminder("r2", "t2", 9)));
    // r1 was lost with its failed write and is not retried; the successful save of r2 ends the
    // failing state.
    QCOMPARE(idsOf(waitTask(store.load())), QStringList{"r2"});
}

// Registers the class at program start; the moc include after it supplies the code that Q_OBJECT
// needs in a .cpp file.
static RegisterStorageTest<SendLaterAndRemindersTest> registerSendLaterAndRemindersTest;
#include "send_later_and_reminders_test.moc"
