/*
 * Exercises a store that holds threads per account in memory and writes them to one JSON file for
 * each account. The tests build their own store over a TempBase folder and a ManualClock, so the
 * save delay passes only when a test advances the clock. The usual path is put, advance by three
 * seconds, wait for whenSaved, then read the file or ask the store through all and current.
 * Scripted file operations stop a save halfway, and captured debug lines show what the store
 * reported.
 */
#include "storage_test.h"

#include "platform/workers.h"
#include "storage/thread_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The store is built from the members above it, so it has to stay last: members are built in order
// and destroyed in reverse, and the store goes before the clock, workers and file operations it
// was given.
struct Env
{
    TempBase t;
    ManualClock clock;
    // Built with true, the workers have finished a save by the time clock.advance returns.
    // removeDropsEverything relies on this when it looks for the file without waiting.
    Workers workers{true};
    ScriptedFileOps ops;
    ThreadStore store{t.base(), clock, workers, ops};

    QString file(const QString& name) const { return t.data("threads/" + name); }
};

// Thrown from a file operation to cut a save off at that point, as if the program had ended there.
struct SimulatedStop
{
};

// Collects the debug lines written while it lives.
class DebugLines
{
public:
    // Use one at a time: the lines and the previous handler are static, so a second object would
    // clear the first one's lines and lose the handler to restore.
    DebugLines()
    {
        s_lines.clear();
        // The program's debug lines are off unless asked for.
        QLoggingCategory::setFilterRules(QStringLiteral("mirl.debug=true"));
        s_previous = qInstallMessageHandler(&DebugLines::capture);
    }
    ~DebugLines()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines() const { return s_lines; }

private:
    // Qt takes a plain function pointer as message handler, hence a static function and static
    // storage. Nothing is passed on to the previous handler, so messages of other types are
    // dropped while the object lives.
    static void capture(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtDebugMsg)
            s_lines.append(text);
    }
    static inline QtMessageHandler s_previous = nullptr;
    static inline QStringList s_lines;
};

}  // namespace

// QTest runs each private slot as a test, once for every row of the slot with the same name plus
// _data.
class ThreadStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void putRules_data();
    void putRules();
    void currentRules_data();
    void currentRules();
    void bodyLimit();
    void evictsBeyond400();
    void savesThreeSecondsAfterLastChange();
    void accountKeysAreCaseFolded();
    void loadRules();
    void removeDropsEverything();
    void removeWaitsForRunningSave();
    void stopDuringSaveKeepsPreviousFile();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void failedSaveIsReported();
};

// A body with headers only must not overwrite a full one of the same history, since that would
// lose content. A new history makes the old body stale, so then even headers win.
void ThreadStoreTest::putRules_data()
{
    QTest::addColumn<bool>("firstFull");
    QTest::addColumn<QString>("secondHistory");
    QTest::addColumn<bool>("secondFull");
    QTest::addColumn<QString>("body");
    QTest::newRow("headers after full, same history: kept") << true << "h1" << false << "first";
    QTest::newRow("headers after full, new history: replaced") << true << "h2" << false << "second";
    QTest::newRow("full after full: replaced") << true << "h1" << true << "second";
    QTest::newRow("full after headers: replaced") << false << "h1" << true << "second";
    QTest::newRow("empty history: ignored") << true << "" << true << "first";
}

void ThreadStoreTest::putRules()
{
    QFETCH(bool, firstFull);
    QFETCH(QString, secondHistory);
    QFETCH(bool, secondFull);
    Env env;
    env.store.put("a@x.com", "t1", "h1", "first", firstFull);
    // Runs the save caused by the first put, so a timer still pending at the end can come only
    // from the second.
    env.clock.advance(3s);  // the first save
    env.store.put("a@x.com", "t1", secondHistory, "second", secondFull);
    const QList<StoredThread> all = env.store.all("a@x.com");
    QCOMPARE(all.size(), 1);
    QTEST(all[0].body, "body");
    // Nothing stored, nothing to save.
    QCOMPARE(env.clock.pendingTimers(), all[0].body == "first" ? 0 : 1);
}

void ThreadStoreTest::currentRules_data()
{
    QTest::addColumn<bool>("storedFull");
    QTest::addColumn<QString>("askedHistory");
    QTest::addColumn<bool>("headersOnly");
    QTest::addColumn<bool>("found");
    QTest::newRow("full, same history") << true << "h1" << false << true;
    QTest::newRow("full, headers accepted") << true << "h1" << true << true;
    QTest::newRow("headers, full needed") << false << "h1" << false << false;
    QTest::newRow("headers, headers accepted") << false << "h1" << true << true;
    QTest::newRow("other history") << true << "h2" << true << false;
    QTest::newRow("no history") << true << "" << true << false;
}

// The two entries are used 1 ms apart, t2 last, and all lists the latest used first. If t1 is
// served a minute later it moves to the front; if the lookup fails, t2 stays there, so a miss must
// not touch the time of use.
void ThreadStoreTest::currentRules()
{
    QFETCH(bool, storedFull);
    QFETCH(QString, askedHistory);
    QFETCH(bool, headersOnly);
    Env env;
    env.store.put("a@x.com", "t1", "h1", "{}", storedFull);
    env.clock.advance(1ms);
    env.store.put("a@x.com", "t2", "h9", "{}", true);
    env.clock.advance(1min);
    const auto entry = env.store.current("a@x.com", "t1", askedHistory, headersOnly);
    QTEST(entry.has_value(), "found");
    // A served entry counts as used now.
    QCOMPARE(env.store.all("a@x.com").first().id, entry ? "t1" : "t2");
}

// The limit is inclusive: a body of 1500000 characters is stored, and one of 1500001 is refused
// whole, not shortened.
void ThreadStoreTest::bodyLimit()
{
    Env env;
    const QString limit(ThreadStore::maxBodyLength, u'x');
    env.store.put("a@x.com", "ok", "h", limit, true);
    env.store.put("a@x.com", "big", "h", limit + u'x', true);
    const QList<StoredThread> all = env.store.all("a@x.com");
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].id, "ok");
    QCOMPARE(all[0].body.size(), 1500000);
}

void ThreadStoreTest::evictsBeyond400()
{
    Env env;
    // The 1 ms steps give each entry its own time of use, so which one is oldest is never a tie.
    for (int i = 0; i < 400; ++i) {
        env.store.put("a@x.com", QString::number(i), "h", "{}", true);
        env.clock.advance(1ms);
    }
    QVERIFY(env.store.current("a@x.com", "0", QStringLiteral("h"), false));  // served: now the newest
    // Entry 0 was last used at 400 ms and entry 1 at 1 ms, so the 401st entry pushes out 1.
    // Eviction by order of insertion would have dropped 0 instead.
    env.store.put("a@x.com", "400", "h", "{}", true);
    const QList<StoredThread> all = env.store.all("a@x.com");
    QCOMPARE(all.size(), 400);
    QVERIFY(std::none_of(all.begin(), all.end(), [](const StoredThread& e) { return e.id == "1"; }));
    QVERIFY(std::any_of(all.begin(), all.end(), [](const StoredThread& e) { return e.id == "0"; }));
}

// Each put restarts the wait. With puts at 0, 2 and 4 s the save is due at 7 s: nothing is on disk
// at 6.999 s, and a single timer is pending, not one per put.
void ThreadStoreTest::savesThreeSecondsAfterLastChange()
{
    Env env;
    env.store.put("a@x.com", "t1", "h1", "[1]", true);
    env.clock.advance(2s);
    env.store.put("a@x.com", "t2", "h2", "{}", false);
    env.clock.advance(2s);
    env.store.put("a@x.com", "t3", "h3", "{}", true);
    env.clock.advance(2999ms);
    QVERIFY(!QFile::exists(env.file("a@x.com.json")));
    QCOMPARE(env.clock.pendingTimers(), 1);
    env.clock.advance(1ms);
    waitTask(env.store.whenSaved("a@x.com"));
    QCOMPARE(env.clock.pendingTimers(), 0);
    const QByteArray file = readAll(env.file("a@x.com.json"));
    // Pins the exact file format. "full" is written only when false, so t1 has no such key and t2
    // does. The prefix ends before t3.
    QVERIFY(file.startsWith(R"({"version":1,"threads":[{"id":"t1","historyId":"h1","body":"[1]",)"
                            R"("usedAt":"2026-03-02T09:00:00.000"},{"id":"t2","historyId":"h2","body":"{}",)"
                            R"("usedAt":"2026-03-02T09:00:02.000","full":false},)"));
    QVERIFY(!QFile::exists(env.file("a@x.com.json.tmp")));
}

// Account names are lower-cased for lookup and for the file name, where the apostrophe also
// becomes an underscore while the dots and the @ stay.
void ThreadStoreTest::accountKeysAreCaseFolded()
{
    Env env;
    env.store.put("Ann.O'Neil@X.com", "t1", "h1", "{}", true);
    QVERIFY(env.store.current("ann.o'neil@x.com", "t1", QStringLiteral("h1"), false));
    env.clock.advance(3s);
    QVERIFY(QFile::exists(env.file("ann.o_neil@x.com.json")));
}

void ThreadStoreTest::loadRules()
{
    Env env;
    // Each element tries one rule: t1 has no "full" and counts as full, t2 survives an unreadable
    // time, t3 is dropped because its body is not a string, and "junk" is skipped without spoiling
    // the rest. With t4 that leaves three entries.
    writeFile(env.file("a@x.com.json"),
              R"({"version":1,"threads":[)"
              R"({"id":"t1","historyId":"h1","body":"file","usedAt":"2026-03-01T10:00:00.000"},)"
              R"({"id":"t2","historyId":"h2","body":"headers","usedAt":"not a time","full":false},)"
              R"({"id":"t3","historyId":"h3","body":{"a":1}},)"
              R"("junk",)"
              R"({"id":"t4","historyId":"h4","body":"older copy"}]})");
    env.store.put("A@x.com", "t4", "h5", "newer", true);  // stored before the load: wins
    waitTask(env.store.ready("a@x.com"));
    waitTask(env.store.ready("A@X.COM"));  // loaded once
    const QList<StoredThread> all = env.store.all("a@x.com");
    QCOMPARE(all.size(), 3);
    const auto t1 = env.store.current("a@x.com", "t1", QStringLiteral("h1"), false);
    QVERIFY(t1 && t1->full && t1->body == "file");
    const auto t2 = env.store.current("a@x.com", "t2", QStringLiteral("h2"), true);
    QVERIFY(t2 && !t2->full);
    // Headers are accepted here, so the miss means t3 is absent, not merely incomplete.
    QVERIFY(!env.store.current("a@x.com", "t3", QStringLiteral("h3"), true));
    QCOMPARE(env.store.current("a@x.com", "t4", QStringLiteral("h5"), false)->body, "newer");
}

void ThreadStoreTest::removeDropsEverything()
{
    Env env;
    env.store.put("a@x.com", "t1", "h1", "{}", true);
    env.clock.advance(3s);
    QVERIFY(QFile::exists(env.file("a@x.com.json")));
    env.store.put("a@x.com", "t2", "h2", "{}", true);  // a save pending
    waitTask(env.store.remove("A@x.com"));
    QVERIFY(!QFile::exists(env.file("a@x.com.json")));
    QCOMPARE(env.store.all("a@x.com").size(), 0);
    // The pending save must be cancelled too, or its timer would write the removed account's file
    // again.
    QCOMPARE(env.clock.pendingTimers(), 0);
}

// With real workers the save is still running when the account goes.
void ThreadStoreTest::removeWaitsForRunningSave()
{
    TempBase t;
    ManualClock clock;
    Workers workers;
    ThreadStore store(t.base(), clock, workers);
    // 200 bodies of 20000 characters make about 4 MB to write, which gives the save time to be
    // still running when remove is called. Both numbers stay below the store's limits, so nothing
    // is evicted or refused.
    for (int i = 0; i < 200; ++i)
        store.put("a@x.com", QString::number(i), "h", QString(20000, u'x'), true);
    clock.advance(3s);  // the save starts in a worker
    waitTask(store.remove("a@x.com"));
    // Waits for any save still under way, so that a file written after the removal would be caught
    // by the checks below.
    waitTask(store.whenSaved("a@x.com"));
    QVERIFY(!QFile::exists(t.data("threads/a@x.com.json")));
    QVERIFY(!QFile::exists(t.data("threads/a@x.com.json.tmp")));
}

// The new copy replaces the file in one rename: killed right there, the
// previous file is still in place and loads.
void ThreadStoreTest::stopDuringSaveKeepsPreviousFile()
{
    Env env;
    const QString path = env.file("a@x.com.json");
    env.store.put("a@x.com", "t1", "h1", "first", true);
    env.clock.advance(3s);
    // This text holds no thread id, so the check for t1 below fails if the rename is never
    // reached.
    QByteArray liveAtStop = "<not reached>";
    // Set only after the first save has gone through, so there is a previous file to protect.
    // Every operation but the final rename from .tmp is let through.
    env.ops.decide = [&](int, const QString& from, const QString& to) -> int {
        if (from == path + ".tmp" && to == path) {
            liveAtStop = readAll(path);
            throw SimulatedStop{};
        }
        return FileOps::Ok;
    };
    env.store.put("a@x.com", "t2", "h2", "second", true);
    DebugLines debug;
    env.clock.advance(3s);
    waitTask(env.store.whenSaved("a@x.com"));
    QVERIFY(liveAtStop.contains(R"("id":"t1")"));
    QVERIFY(!liveAtStop.contains(R"("id":"t2")"));

    // The next run finds the previous file and writes over the leftover copy.
    ManualClock clock;
    Workers workers(true);
    // Opens the same folder with its own clock and without the scripted operations, so its rename
    // succeeds. The first store's clock is not advanced again, so that store starts no further
    // timed save.
    ThreadStore next(env.t.base(), clock, workers);
    waitTask(next.ready("a@x.com"));
    QCOMPARE(next.all("a@x.com").size(), 1);
    QCOMPARE(next.all("a@x.com").first().body, "first");
    next.put("a@x.com", "t3", "h3", "third", true);
    clock.advance(3s);
    waitTask(next.whenSaved("a@x.com"));
    QVERIFY(readAll(path).contains(R"("id":"t3")"));
    QVERIFY(!QFile::exists(path + ".tmp"));
}

// The rows range from bytes that are not JSON at all to valid JSON of the wrong shape: "threads"
// as an object, or a list at the top.
void ThreadStoreTest::damagedFileIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("zero bytes") << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"version":1,"threads":[{"id":"t1","historyId":"h1","body":"x")");
    QTest::newRow("not utf-8") << QByteArray("{\"version\":1,\"threads\":[\"\xff\"]}");
    QTest::newRow("threads not a list") << QByteArray(R"({"version":1,"threads":{}})");
    QTest::newRow("a list") << QByteArray("[]");
}

void ThreadStoreTest::damagedFileIsSetAside()
{
    QFETCH(QByteArray, content);
    Env env;
    const QString path = env.file("a@x.com.json");
    writeFile(path, content);
    DebugLines debug;
    waitTask(env.store.ready("a@x.com"));
    QCOMPARE(env.store.all("a@x.com").size(), 0);
    QVERIFY(!QFile::exists(path));
    // The damaged bytes are kept unchanged under .corrupt, and one debug line tells of it.
    QCOMPARE(readAll(path + ".corrupt"), content);
    QCOMPARE(debug.lines().size(), 1);
    // The next save writes a new file beside the one set aside.
    env.store.put("a@x.com", "t1", "h1", "{}", true);
    env.clock.advance(3s);
    waitTask(env.store.whenSaved("a@x.com"));
    QVERIFY(readAll(path).contains(R"("id":"t1")"));
    QCOMPARE(readAll(path + ".corrupt"), content);
}

// A save that cannot write says so once and keeps the entries for the next one.
void ThreadStoreTest::failedSaveIsReported()
{
    Env env;
    const QString path = env.file("a@x.com.json");
    // The finished copy cannot be renamed onto a folder, so the save fails at its last step. The
    // .tmp file must then be cleaned up and the folder left alone.
    QVERIFY(QDir().mkpath(path));  // a folder where the file belongs
    env.store.put("a@x.com", "t1", "h1", "{}", true);
    DebugLines debug;
    env.clock.advance(3s);
    waitTask(env.store.whenSaved("a@x.com"));
    QCOMPARE(debug.lines().size(), 1);
    QVERIFY2(debug.lines().first().startsWith("Could not save the stored threads of a@x.com.json: "),
             qPrintable(debug.lines().first()));
    QVERIFY(!QFile::exists(path + ".tmp"));
    QVERIFY(QFileInfo(path).isDir());
    QCOMPARE(env.store.all("a@x.com").size(), 1);

    QVERIFY(QDir(path).removeRecursively());
    // The new put starts another save. Finding t1 in that file proves the entry outlived the
    // failed one.
    env.store.put("a@x.com", "t2", "h2", "{}", true);
    env.clock.advance(3s);
    waitTask(env.store.whenSaved("a@x.com"));
    QVERIFY(readAll(path).contains(R"("id":"t1")"));
}

// Constructed before main runs, which is how the class gets registered without being named
// elsewhere.
static RegisterStorageTest<ThreadStoreTest> registerThreadStoreTest;
#include "thread_store_test.moc"
