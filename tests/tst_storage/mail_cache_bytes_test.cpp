#include "storage_test.h"

#include "mail_fixture.h"

#include "fake_file_ops.h"
#include "platform/json_writer.h"
#include "platform/workers.h"
#include "storage/mail_local_store.h"

#include <QtTest>

// The cache keeps a page in chunks of threads and reads a big page a part at
// a time: what it writes and reads must not show either.

namespace {

struct Env
{
    TempBase t;
    ManualClock clock;
    FakeFileOps ops;
    Workers workers{true};
    MailLocalStore store{t.base(), clock, ops, workers};

    // The single file of an earlier version.
    QString cache() const { return t.data("mailbox_cache_v1.json"); }
    QString page(const QString& id, const QString& folder = QStringLiteral("INBOX")) const
    {
        return t.data(MailLocalStore::cachedPageName(id, folder));
    }
    qint64 encoded() const { return store.encodeCounts().inlined + store.encodeCounts().background; }
};

QByteArray body(const QByteArray& file)
{
    return file.mid(file.indexOf("\"accounts\""));
}

// Text that packs poorly, with what JSON must escape and what UTF-8 spreads
// over several bytes.
QString noisyText(quint32 seed, int length)
{
    static const QString pieces[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\t", "\u0001", "\u00e9", "\u4e2d",
                                     "\U0001F600", "<p>", "}", "]", ","};
    QString out;
    while (out.size() < length) {
        seed = seed * 1103515245u + 12345u;
        out += pieces[(seed >> 16) % 16];
    }
    return out;
}

// Some 5 MB of thread text in many chunks (bodies are stored deflated); one
// thread alone is bigger than a chunk of the others.
MailAccount bigAccount(const QString& id)
{
    MailAccount a = accountWithThreads(id, 300);
    for (int i = 0; i < a.threads.size(); ++i) {
        MailThread& t = *a.threads[i];
        t.subject = noisyText(quint32(i), 40);
        t.messages.first()->setBody(noisyText(quint32(i) + 7, i == 150 ? 400000 : 16000));
        t.unread = i % 2 == 0;
    }
    return a;
}

// The account entry as the cache writes it, built here field by field.
QByteArray entryText(const MailAccount& a, const Timestamp& now)
{
    JsonWriter w;
    w.beginObject()
        .field(u"id", a.id)
        .field(u"name", a.name)
        .field(u"email", a.email)
        .field(u"initials", a.initials)
        .field(u"accent", qint64(a.accent));
    w.key(u"subtitle");
    a.subtitle ? w.value(*a.subtitle) : w.null();
    w.key(u"pictureUrl");
    a.pictureUrl ? w.value(*a.pictureUrl) : w.null();
    w.key(u"folders").beginArray();
    for (const MailFolder& f : a.folders)
        f.writeJson(w);
    w.endArray();
    w.field(u"selectedFolderId", a.selectedFolderId);
    w.key(u"nextPageToken");
    a.nextPageToken ? w.value(*a.nextPageToken) : w.null();
    w.key(u"threads").beginArray();
    for (const MailThreadPtr& t : a.threads)
        t->writeJson(w, now);
    w.endArray().endObject();
    return w.bytes();
}

QByteArray expectedBody(const QByteArray& accounts, const QByteArray& snapshots)
{
    return "\"accounts\":[" + accounts + "],\"folderSnapshots\":[" + snapshots + "]}";
}

}  // namespace

class MailCacheBytesTest : public QObject
{
    Q_OBJECT

private slots:
    void savesWriteEveryThreadExactly();
    void restartReadsAndKeepsABigPage();
    void bigPageOfAnOlderFileLoads();
    void damageInALaterSlice_data();
    void damageInALaterSlice();
    void olderEntryComesBackCompact_data();
    void olderEntryComesBackCompact();
};

void MailCacheBytesTest::savesWriteEveryThreadExactly()
{
    Env env;
    QList<MailAccount> accounts{bigAccount("a@x.com"), accountWithThreads("b@x.com", 2)};
    waitTask(env.store.saveAccounts(accounts));
    QCOMPARE(env.encoded(), qint64(302));
    const auto expected = [&] {
        return entryText(accounts[0], env.clock.now()) + ',' + entryText(accounts[1], env.clock.now());
    };
    const auto pages = [&] { return pageText(env.page("a@x.com")) + ',' + pageText(env.page("b@x.com")); };
    QCOMPARE(pages(), expected());

    // One change: that thread is encoded again, every other comes out of what was kept.
    env.clock.advance(std::chrono::minutes(1));
    accounts[0].threads[150]->unread = !accounts[0].threads[150]->unread;
    waitTask(env.store.saveAccounts(accounts));
    QCOMPARE(env.encoded(), qint64(303));
    QCOMPARE(pages(), expected());
}

void MailCacheBytesTest::restartReadsAndKeepsABigPage()
{
    Env env;
    const MailAccount big = bigAccount("a@x.com");
    waitTask(env.store.saveAccounts({big}));
    const QByteArray entry = entryText(big, env.clock.now());

    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    const QList<MailAccount> loaded = waitTask(restarted.loadAccounts());
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded[0].threads.size(), big.threads.size());
    QCOMPARE(accountsJson(loaded, env.clock.now()), accountsJson({big}, env.clock.now()));
    const auto inbox = waitTask(restarted.loadAccount("a@x.com", "INBOX"));
    QVERIFY(inbox);
    QCOMPARE(accountsJson({*inbox}, env.clock.now()), accountsJson({big}, env.clock.now()));

    // A snapshot of another folder leaves the page as it was.
    const MailAccount sent = accountWithThreads("a@x.com", 1, "SENT");
    waitTask(restarted.saveAccountSnapshot(sent));
    QCOMPARE(pageText(env.page("a@x.com")), entry);
    QCOMPARE(pageText(env.page("a@x.com", "SENT")), entryText(sent, env.clock.now()));
}

// An entry of an older file with white space around its "threads" list and
// a key after it: the page keeps the keys on both sides.
void MailCacheBytesTest::bigPageOfAnOlderFileLoads()
{
    Env env;
    MailAccount big = bigAccount("a@x.com");
    big.nextPageToken = "tok";
    QByteArray entry = entryText(big, env.clock.now());
    QVERIFY(entry.endsWith("]}"));
    entry.chop(2);
    entry.replace(",\"nextPageToken\":\"tok\",\"threads\":[", ",\n  \"threads\" : [ ");
    QVERIFY(entry.contains("\"threads\" : [ "));
    entry += " ] ,\n  \"nextPageToken\" : \"tok\"\n}";
    writeFile(env.cache(), "{\n \"accounts\" : [ " + entry + " ],\n \"folderSnapshots\" : [ " + entry + " ]\n}\n");

    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(accountsJson(waitTask(restarted.loadAccounts()), env.clock.now()), accountsJson({big}, env.clock.now()));
    const auto inbox = waitTask(restarted.loadAccount("a@x.com", "INBOX"));
    QVERIFY(inbox);
    QCOMPARE(accountsJson({*inbox}, env.clock.now()), accountsJson({big}, env.clock.now()));
}

void MailCacheBytesTest::damageInALaterSlice_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<int>("threads");  // what loadAccounts gives
    QTest::addColumn<bool>("found");   // what loadAccount finds
    // Thread 250 lies past the first 2 MB of thread text.
    QTest::newRow("not JSON: the backup") << QByteArray("\"id\":\"INBOX-250\"") << QByteArray("\"id\":1x") << 2
                                          << true;
    QTest::newRow("not a thread: nothing, no backup")
        << QByteArray("\"id\":\"INBOX-250\"") << QByteArray("\"id\":2") << 0 << false;
    QTest::newRow("cut off: the backup") << QByteArray("\"id\":\"INBOX-250\"") << QByteArray() << 2 << true;
}

void MailCacheBytesTest::damageInALaterSlice()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    // A damaged page file of the version before, whose backup holds an older page.
    Env env;
    waitTask(env.store.saveAccounts({accountWithThreads("a@x.com", 2)}));
    const QString file = folderFileOf(env.page("a@x.com"));
    writeFile(file + ".bak", pageText(env.page("a@x.com")));
    QVERIFY(QDir(QFileInfo(env.page("a@x.com")).path()).removeRecursively());
    Env writer;
    waitTask(writer.store.saveAccounts({bigAccount("a@x.com")}));
    QByteArray text = pageText(writer.page("a@x.com"));
    const qsizetype at = text.indexOf(from);
    QVERIFY(at > 2 * 1024 * 1024);
    text = to.isEmpty() ? text.left(at) : text.replace(from, to);
    writeFile(file, text);

    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    const QList<MailAccount> loaded = waitTask(restarted.loadAccounts());
    QFETCH(int, threads);
    QCOMPARE(loaded.isEmpty() ? 0 : int(loaded[0].threads.size()), threads);
    QTEST(waitTask(restarted.loadAccount("a@x.com", "INBOX")).has_value(), "found");
}

void MailCacheBytesTest::olderEntryComesBackCompact_data()
{
    QTest::addColumn<bool>("spaced");
    QTest::newRow("compact") << false;
    QTest::newRow("written with white space") << true;
}

// An entry of an older file that a save does not replace is written again in
// its compact form, however long.
void MailCacheBytesTest::olderEntryComesBackCompact()
{
    QFETCH(bool, spaced);
    Env env;
    const MailAccount sent = [] {
        MailAccount a = accountWithThreads("c@x.com", 3, "SENT");
        a.threads[1]->messages.first()->setBody(noisyText(3, 200000));
        return a;
    }();
    const QByteArray compact = entryText(sent, env.clock.now());
    const QByteArray older = spaced ? QJsonDocument::fromJson(compact).toJson(QJsonDocument::Indented) : compact;
    QVERIFY(older.contains('\n') == spaced);
    writeFile(env.cache(), R"({"version":1,"accounts":[],"folderSnapshots":[)" + older + "]}");

    const MailAccount a = accountWithThreads("a@x.com", 1);
    waitTask(env.store.saveAccounts({a}));
    const QByteArray entryA = entryText(a, env.clock.now());
    // Qt writes the keys in its own order; the cache keeps the order it read.
    const QByteArray carried = spaced ? QJsonDocument::fromJson(older).toJson(QJsonDocument::Compact) : compact;
    QCOMPARE(pageText(env.page("c@x.com", "SENT")), carried);
    QCOMPARE(pageText(env.page("a@x.com")), entryA);
}

static RegisterStorageTest<MailCacheBytesTest> registerMailCacheBytesTest;
#include "mail_cache_bytes_test.moc"
