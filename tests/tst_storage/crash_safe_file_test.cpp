/*
 * Interrupts, refuses and repeats the writes of CrashSafeFile and checks which of the live,
 * temporary and backup files remain and what the reader makes of them. A write deletes a leftover
 * temporary file, writes a new one, deletes a stale backup, moves the live file to the backup,
 * moves the temporary file into place and finally drops the backup. Tests stop it by throwing from
 * stepObserver, or make it fail through fake FileOps, a file size limit or a throwing callback. A
 * ManualClock stands behind the pauses between rename attempts, so they can be measured exactly.
 */
#include "storage_test.h"

#include "storage/crash_safe_file.h"

#include "fake_file_ops.h"

#include <QJsonDocument>
#include <QtTest>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>

namespace {

// A type of its own, so a test can tell the stop it caused from a real failure of the write.
struct SimulatedStop
{
};

// Both texts are already compact JSON, so they compare byte for byte with what readBack returns.
const QByteArray kOld = R"({"v":"old"})";
const QByteArray kNew = R"({"v":"new"})";

QByteArray readBack(const QString& path)
{
    const auto object = CrashSafeFile::readJsonFileSync(path);
    return object ? QJsonDocument(*object).toJson(QJsonDocument::Compact) : QByteArray("<none>");
}

}  // namespace

class CrashSafeFileTest : public QObject
{
    Q_OBJECT

private slots:
    void stopAfterStep_data();
    void stopAfterStep();
    void backupKeptWhileItIsTheOnlyCopy_data();
    void backupKeptWhileItIsTheOnlyCopy();
    void fallbackReader_data();
    void fallbackReader();
    void renameRetries_data();
    void renameRetries();
    void failedFinalRenamePutsBackupBack();
    void failedWriteRemovesTemporary_data();
    void failedWriteRemovesTemporary();
    void singleAttemptRenames();
    void failedWriteIsToldInWords_data();
    void failedWriteIsToldInWords();
};

// A crash after each step leaves files that the reader understands: the old
// content up to the moment the new file is in place, the new one after.
void CrashSafeFileTest::stopAfterStep_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<QByteArray>("tmp");
    QTest::addColumn<QByteArray>("bak");
    QTest::addColumn<QByteArray>("read");
    // Start: the live file, a leftover temporary file and a stale backup.
    QTest::newRow("after 1: old temp deleted") << 1 << kOld << QByteArray("<missing>") << QByteArray("{\"v\":\"stale\"}") << kOld;
    QTest::newRow("after 2: new temp written") << 2 << kOld << kNew << QByteArray("{\"v\":\"stale\"}") << kOld;
    QTest::newRow("after 3: stale backup deleted") << 3 << kOld << kNew << QByteArray("<missing>") << kOld;
    // The one stage without a live file. The temporary file already holds the complete new
    // content, yet the reader takes the backup, so the old content is still what is read.
    QTest::newRow("after 4: live file is the backup") << 4 << QByteArray("<missing>") << kNew << kOld << kOld;
    QTest::newRow("after 5: new file in place") << 5 << kNew << QByteArray("<missing>") << kOld << kNew;
    QTest::newRow("after 6: done") << 6 << kNew << QByteArray("<missing>") << QByteArray("<missing>") << kNew;
}

void CrashSafeFileTest::stopAfterStep()
{
    QFETCH(int, step);
    QTemporaryDir dir;
    const QString path = dir.filePath("mail_outbox_v1.json");
    writeFile(path, kOld);
    writeFile(CrashSafeFile::tmpPath(path), "{\"v\":\"half");
    writeFile(CrashSafeFile::bakPath(path), "{\"v\":\"stale\"}");

    ManualClock clock;
    CrashSafeFile files(FileOps::system(), clock);
    // The observer gets the number of the step just finished. Its exception must leave the files
    // as they are, as a crash would: the row for step 2 expects the new temporary file to be still
    // there, although an ordinary failed write removes it.
    files.stepObserver = [step](int done) {
        if (done == step)
            throw SimulatedStop{};
    };
    bool stopped = false;
    try {
        waitTask(files.writeTextAtomically(path, kNew));
    } catch (const SimulatedStop&) {
        stopped = true;
    }
    // Without this check the last row would prove little, since a write that ran to its end leaves
    // the same files as a stop after step 6.
    QVERIFY(stopped);
    QTEST(readAll(path), "main");
    QTEST(readAll(CrashSafeFile::tmpPath(path)), "tmp");
    QTEST(readAll(CrashSafeFile::bakPath(path)), "bak");
    QTEST(readBack(path), "read");
}

// After a stop between moving the live file aside and moving the new one in,
// the backup is all there is; a second stop during the next write must still
// leave it readable.
void CrashSafeFileTest::backupKeptWhileItIsTheOnlyCopy_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QByteArray>("read");
    QTest::newRow("after 3") << 3 << kOld;
    QTest::newRow("after 4") << 4 << kOld;
    QTest::newRow("after 5") << 5 << kNew;
}

void CrashSafeFileTest::backupKeptWhileItIsTheOnlyCopy()
{
    QFETCH(int, step);
    QTemporaryDir dir;
    const QString path = dir.filePath("mail_outbox_v1.json");
    writeFile(CrashSafeFile::bakPath(path), kOld);

    ManualClock clock;
    CrashSafeFile files(FileOps::system(), clock);
    files.stepObserver = [step](int done) {
        if (done == step)
            throw SimulatedStop{};
    };
    QVERIFY_THROWS_EXCEPTION(SimulatedStop, waitTask(files.writeTextAtomically(path, kNew)));
    QTEST(readBack(path), "read");
}

// The reader tries the live file, then the backup. `damaged` counts the files that have content
// but do not hold a JSON object: broken JSON, an array or bytes that are not UTF-8. Empty and
// missing files also lead to the backup but are not counted, so "both damaged" gives 2 and "empty
// + bak" gives 0.
void CrashSafeFileTest::fallbackReader_data()
{
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<QByteArray>("bak");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<int>("damaged");
    const QByteArray none = "<missing>";
    const QByteArray bak = R"({"from":"bak"})";
    QTest::newRow("valid main") << kOld << bak << kOld << 0;
    QTest::newRow("empty + bak") << QByteArray("") << bak << bak << 0;
    QTest::newRow("empty alone") << QByteArray("") << none << QByteArray("<none>") << 0;
    QTest::newRow("invalid json + bak") << QByteArray("{\"v\":") << bak << bak << 1;
    QTest::newRow("invalid json alone") << QByteArray("{\"v\":") << none << QByteArray("<none>") << 1;
    QTest::newRow("array + bak") << QByteArray("[1,2]") << bak << bak << 1;
    QTest::newRow("array alone") << QByteArray("[1,2]") << none << QByteArray("<none>") << 1;
    QTest::newRow("not utf-8 + bak") << QByteArray("{\"v\":\"\xff\"}") << bak << bak << 1;
    QTest::newRow("missing main + bak") << none << bak << bak << 0;
    QTest::newRow("missing both") << none << none << QByteArray("<none>") << 0;
    QTest::newRow("both damaged") << QByteArray("nope") << QByteArray("[]") << QByteArray("<none>") << 2;
}

void CrashSafeFileTest::fallbackReader()
{
    QFETCH(QByteArray, main);
    QFETCH(QByteArray, bak);
    QTemporaryDir dir;
    const QString path = dir.filePath("blocked_senders_v1.json");
    // "<missing>" keeps a file from being created at all, which is a different case from the empty
    // file of the "empty" rows.
    if (main != "<missing>")
        writeFile(path, main);
    if (bak != "<missing>")
        writeFile(CrashSafeFile::bakPath(path), bak);
    // The temporary file of an interrupted write is never read.
    writeFile(CrashSafeFile::tmpPath(path), R"({"from":"tmp"})");
    QTEST(readBack(path), "read");
    QTEST(int(CrashSafeFile::readJsonFile(path).damaged.size()), "damaged");
}

// Each code answers one rename attempt, and once the list is used up the rename works. Only 32 and
// 5 are tried again, up to six attempts. The pauses grow by 25: one hold costs 25, two cost 25 +
// 50 = 75, and six attempts have five pauses between them, 25 + 50 + 75 + 100 + 125 = 375. Any
// other code ends the attempts at once, even after a hold.
void CrashSafeFileTest::renameRetries_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("paused");
    QTest::addColumn<int>("error");
    QTest::newRow("sharing violation throughout") << QList<int>{32, 32, 32, 32, 32, 32} << 6 << qint64(375) << 32;
    QTest::newRow("access denied throughout") << QList<int>{5, 5, 5, 5, 5, 5} << 6 << qint64(375) << 5;
    QTest::newRow("not found") << QList<int>{2} << 1 << qint64(0) << 2;
    QTest::newRow("held twice, then free") << QList<int>{32, 5} << 3 << qint64(75) << 0;
    QTest::newRow("other error after a hold") << QList<int>{32, 1013} << 2 << qint64(25) << 1013;
}

void CrashSafeFileTest::renameRetries()
{
    QFETCH(QList<int>, codes);
    QTemporaryDir dir;
    writeFile(dir.filePath("a"), "x");
    FakeFileOps ops;
    ops.failures = codes;
    ManualClock clock;
    CrashSafeFile files(ops, clock);
    std::exception_ptr error;
    // driveWithClock returns the time spent in pauses and hands a failure back through `error`
    // instead of throwing, so attempts and pauses can be checked for failing rows too.
    const qint64 paused = driveWithClock(files.renameWithRetry(dir.filePath("a"), dir.filePath("b")), clock, &error);
    QTEST(int(ops.attempts.size()), "attempts");
    QTEST(paused, "paused");
    // Stays 0 when the rename worked, which is what the "held twice, then free" row expects.
    int code = 0;
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const FileStoreException& e) {
        code = e.osError();
    }
    QTEST(code, "error");
}

void CrashSafeFileTest::failedFinalRenamePutsBackupBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("contacts_v2.json");
    writeFile(path, kOld);
    ScriptedFileOps ops;
    // Refuses by source path, so only the move of the temporary file fails while moving the live
    // file aside and back goes through. The not-found code is not retried, which keeps the count
    // at three attempts.
    ops.decide = [&](int, const QString& from, const QString&) {
        return from == CrashSafeFile::tmpPath(path) ? int(FileOps::FileNotFound) : int(FileOps::Ok);
    };
    ManualClock clock;
    CrashSafeFile files(ops, clock);
    std::exception_ptr error;
    driveWithClock(files.writeTextAtomically(path, kNew), clock, &error);
    QVERIFY(error);  // still reported
    QCOMPARE(readAll(path), kOld);
    QVERIFY(!QFile::exists(CrashSafeFile::bakPath(path)));
    QVERIFY(!QFile::exists(CrashSafeFile::tmpPath(path)));
    QCOMPARE(ops.attempts, 3);  // live to backup, temporary (refused), backup back
}

// A write that fails half-way (a full disk) must not leave its partial copy
// taking the space the next, smaller write needs.
void CrashSafeFileTest::failedWriteRemovesTemporary_data()
{
    QTest::addColumn<bool>("sizeLimit");  // else the filling callback fails
    QTest::newRow("file system refuses more bytes") << true;
    QTest::newRow("filling fails half-way") << false;
}

void CrashSafeFileTest::failedWriteRemovesTemporary()
{
    QFETCH(bool, sizeLimit);
    QTemporaryDir dir;
    const QString path = dir.filePath("mailbox_cache_v1.json");
    writeFile(path, kOld);
    const QByteArray big(1 << 20, 'x');
    ManualClock clock;
    CrashSafeFile files(FileOps::system(), clock);
    std::exception_ptr error;
    // Both branches must end with `error` set and a partial temporary file to clean up; they
    // differ in whether the file system or the callback fails. The 1 MiB of data is sixteen times
    // the size limit.
    if (sizeLimit) {
        // The process may write files of 64 KB at most: writing beyond fails with EFBIG, as a full disk would.
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, it lets
        // the write return an error instead.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = previous;
        // Only the soft limit is lowered, so the process may raise it again without special
        // rights.
        limited.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &limited);
        driveWithClock(files.writeTextAtomically(path, big), clock, &error);
        // The limit holds for the whole process, so it is put back before anything else is
        // written. This line is reached even though the write failed, because driveWithClock does
        // not throw.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    } else {
        try {
            // The callback throws after handing over its data, so writeTemporary itself has to
            // remove the file when the exception passes through it.
            CrashSafeFile::writeTemporary(path, [&big](QFile& file) {
                file.write(big);
                throw FileStoreException(QStringLiteral("No space left on device"));
            });
        } catch (...) {
            error = std::current_exception();
        }
    }
    QVERIFY(error);
    QVERIFY(!QFile::exists(CrashSafeFile::tmpPath(path)));
    QCOMPARE(readAll(path), kOld);
    // The same object must still be able to write after a failure, with no leftover in its way.
    waitTask(files.writeTextAtomically(path, kNew));
    QCOMPARE(readAll(path), kNew);
}

// With Renames::Once even a sharing violation, which would otherwise get six attempts, fails after
// the first one, without a pause and with the error reported.
void CrashSafeFileTest::singleAttemptRenames()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a"), "x");
    FakeFileOps ops;
    ops.failAlways = FileOps::SharingViolation;
    ManualClock clock;
    CrashSafeFile files(ops, clock, CrashSafeFile::Renames::Once);
    std::exception_ptr error;
    QCOMPARE(driveWithClock(files.renameWithRetry(dir.filePath("a"), dir.filePath("b")), clock, &error), qint64(0));
    QVERIFY(error);
    QCOMPARE(ops.attempts.size(), 1);
}

static RegisterStorageTest<CrashSafeFileTest> registerCrashSafeFileTest;
// What the user reads of a failed write: what is wrong, never the
// temporary file's path or a raw error.
void CrashSafeFileTest::failedWriteIsToldInWords_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("words");
    // Codes taken from errno are shifted by 1000, which keeps them apart from the plain rename
    // codes: EIO is 5 on Linux and arrives as 1005, while a plain 5 is access denied. The EIO row
    // shows the general wording for a code without words of its own.
    QTest::newRow("full disk") << 1000 + ENOSPC << "The disk is full.";
    QTest::newRow("over quota") << 1000 + EDQUOT << "The disk is full.";
    QTest::newRow("read-only") << 1000 + EROFS << "The data folder is read-only.";
    QTest::newRow("access denied") << int(FileOps::AccessDenied) << "The data folder may not be written to.";
    QTest::newRow("other") << 1000 + EIO << "The data folder cannot be written to.";
}

void CrashSafeFileTest::failedWriteIsToldInWords()
{
    QFETCH(int, code);
    QFETCH(QString, words);
    QTemporaryDir dir;
    const QString path = dir.filePath("store.json");
    FakeFileOps ops;
    // No live file exists here, so there is nothing to move aside and the refused rename is the
    // one of the temporary file; that is why its path is expected in detail(). Renames::Once
    // spares the access-denied row its retries.
    ops.failAlways = code;
    ManualClock clock;
    CrashSafeFile files(ops, clock, CrashSafeFile::Renames::Once);
    std::exception_ptr error;
    driveWithClock(files.writeTextAtomically(path, "{}"), clock, &error);
    QVERIFY(error);
    // Rethrowing is the way to the fields of the exception. One of another type is not caught here
    // and fails the test.
    try {
        std::rethrow_exception(error);
    } catch (const FileStoreException& e) {
        QCOMPARE(e.message(), words);
        QCOMPARE(e.osError(), code);
        QVERIFY2(e.detail().contains(CrashSafeFile::tmpPath(path)), qPrintable(e.detail()));
    }
    // Callers that hold only the exception_ptr must get the same words as message() gives.
    QCOMPARE(storeFailureWords(error), words);
}

#include "crash_safe_file_test.moc"
