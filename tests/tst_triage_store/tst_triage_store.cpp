/*
 * Tests the saving and loading of triage scans and of the badge state as JSON files in a temporary
 * folder. Some tests write through the store and compare the exact bytes on disk; others plant
 * damaged or older files and check what the store makes of them. The store's calls return tasks,
 * which waitTask runs to their result, and one test leaves tasks pending on purpose to check the
 * order of queued work. Each test starts with an empty folder.
 */
#include "test_async.h"

#include "platform/workers.h"
#include "storage/triage_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Items differ only in their thread id and the message id made from it, so equal ids give
// byte-identical JSON.
TriageItem item(const QString& threadId)
{
    TriageItem i;
    i.accountId = QStringLiteral("me@example.com");
    i.threadId = threadId;
    i.messageId = QStringLiteral("m-") + threadId;
    i.sender = QStringLiteral("News");
    i.senderEmail = QStringLiteral("news@shop.example");
    i.subject = QStringLiteral("Sale");
    i.snippet = QStringLiteral("Everything must go");
    i.listId = QStringLiteral("news.shop.example");
    i.labelIds.insert(QStringLiteral("INBOX"));
    return i;
}

// Creates the parent folder first, since opening a file for writing does not. A failed QVERIFY
// leaves only this helper: the test is marked as failed, but its caller runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file reads as empty, so the comparison in the caller fails and shows the difference.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TstTriageStore : public QObject
{
    Q_OBJECT

private:
    // Repeats the store's folder layout by hand, so moving the files elsewhere breaks these tests.
    QString triageFile(const QString& name) const { return m_dir->path() + QStringLiteral("/mirl_mail/triage/") + name; }

    std::unique_ptr<QTemporaryDir> m_dir;
    Workers m_workers;

private slots:
    // Qt Test calls this before each test and each data row. Replacing the pointer deletes the
    // previous folder, so no file carries over.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void fileName_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("file");
        QTest::newRow("plain") << "me@example.com" << "me@example.com.json";
        // Letters are lowercased and the plus sign becomes an underscore, so addresses differing
        // only in case share a file.
        QTest::newRow("capitals and plus") << "Ann.Lee+News@Example.COM" << "ann.lee_news@example.com.json";
        QTest::newRow("kept marks") << "a_b-c.d@e" << "a_b-c.d@e.json";
        // Slashes are replaced as well, so the name has no path separator and the file stays in
        // the triage folder.
        QTest::newRow("slashes and spaces") << "../x y" << ".._x_y.json";
        // One character gives one underscore, although it takes two bytes in UTF-8.
        QTest::newRow("non-ascii") << "jö@x" << "j_@x.json";
    }
    void fileName()
    {
        QFETCH(QString, account);
        QFETCH(QString, file);
        QCOMPARE(TriageStore::fileNameFor(account), file);
    }

    void stateRoundTripWithExactBytes()
    {
        TriageStore store(m_dir->path(), m_workers);
        TriageState state;
        state.complete = false;
        state.nextPageToken = QStringLiteral("page-7");
        state.items = {item(QStringLiteral("t1")), item(QStringLiteral("t2"))};
        waitTask(store.saveState(QStringLiteral("Me+x@Example.com"), state));

        const QString path = triageFile(QStringLiteral("me_x@example.com.json"));
        // The items are embedded exactly as toJson() writes them, with no spaces or line breaks
        // between the parts.
        const QByteArray expected = R"({"version":3,"complete":false,"nextPageToken":"page-7","items":[)" +
                                    state.items.at(0).toJson() + "," + state.items.at(1).toJson() + "]}";
        QCOMPARE(readBytes(path), expected);
        // No temporary file may be left beside the real one once the save has finished.
        QVERIFY(!QFile::exists(path + ".tmp"));

        const TriageState loaded = waitTask(store.loadState(QStringLiteral("Me+x@Example.com")));
        QCOMPARE(loaded.complete, false);
        QCOMPARE(loaded.nextPageToken, std::optional<QString>(QStringLiteral("page-7")));
        QCOMPARE(loaded.items.size(), 2);
        QCOMPARE(loaded.items.at(1).toJson(), state.items.at(1).toJson());

        // A second store (a restart) reads the same, and a finished scan has no token.
        TriageStore again(m_dir->path(), m_workers);
        // The token has to be written as null, not left out or kept from the earlier save.
        state.complete = true;
        state.nextPageToken.reset();
        waitTask(again.saveState(QStringLiteral("Me+x@Example.com"), state));
        QVERIFY(readBytes(path).startsWith(R"({"version":3,"complete":true,"nextPageToken":null,"items":[)"));
        QVERIFY(!waitTask(again.loadState(QStringLiteral("Me+x@Example.com"))).nextPageToken);
    }

    void damagedStateReadsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("hasToken");
        const QByteArray good = item(QStringLiteral("t")).toJson();
        // Empty bytes tell the test not to create a file at all.
        QTest::newRow("missing file") << QByteArray() << true << 0 << false;
        QTest::newRow("not json") << QByteArray("{\"version\":3,") << true << 0 << false;
        QTest::newRow("array") << QByteArray("[1]") << true << 0 << false;
        // Without a usable "complete" the state reads as complete, so a damaged file gives an
        // empty finished scan, the same as no file.
        QTest::newRow("no complete, no items") << QByteArray(R"({"version":3})") << true << 0 << false;
        QTest::newRow("wrong types") << QByteArray(R"({"complete":"no","nextPageToken":5,"items":{}})") << true << 0
                                     << false;
        // The number 1 is no item and the second entry has a numeric thread id, so only the good
        // one is left. The rest of the state is still used.
        QTest::newRow("bad entries skipped")
            << QByteArray(R"({"complete":false,"nextPageToken":"p","items":[1,{"threadId":2,"messageId":"m"},)" + good +
                          "]}")
            << false << 1 << true;
    }
    void damagedStateReadsEmpty()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        QFETCH(int, items);
        QFETCH(bool, hasToken);
        if (!bytes.isEmpty())
            writeBytes(triageFile(QStringLiteral("me@example.com.json")), bytes);
        TriageStore store(m_dir->path(), m_workers);
        const TriageState state = waitTask(store.loadState(QStringLiteral("me@example.com")));
        QCOMPARE(state.complete, complete);
        QCOMPARE(state.items.size(), items);
        QCOMPARE(state.nextPageToken.has_value(), hasToken);
    }

    // A version 2 file that claims to be complete with 2000 items is read as unfinished, because
    // the scan may have stopped at its limit. One item fewer, or version 3, and the stored flag
    // stands.
    void oldScanAtLimitIsUnfinished_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("complete");
        QTest::newRow("v2 1999") << 2 << 1999 << true;
        QTest::newRow("v2 2000") << 2 << 2000 << false;
        QTest::newRow("v3 2000") << 3 << 2000 << true;
    }
    void oldScanAtLimitIsUnfinished()
    {
        QFETCH(int, version);
        QFETCH(int, count);
        QFETCH(bool, complete);
        // Written by hand, since the store itself only produces version 3.
        QByteArray bytes = "{\"version\":" + QByteArray::number(version) + ",\"complete\":true,\"items\":[";
        const QByteArray one = item(QStringLiteral("t")).toJson();
        for (int i = 0; i < count; ++i)
            bytes += (i ? "," : "") + one;
        bytes += "]}";
        writeBytes(triageFile(QStringLiteral("me@example.com.json")), bytes);
        TriageStore store(m_dir->path(), m_workers);
        const TriageState state = waitTask(store.loadState(QStringLiteral("me@example.com")));
        QCOMPARE(state.items.size(), count);
        QCOMPARE(state.complete, complete);
    }

    void badgeRoundTrip()
    {
        TriageStore store(m_dir->path(), m_workers);
        // Without a file the badge is simply not ready.
        QCOMPARE(waitTask(store.loadNotification()).ready, false);
        waitTask(store.saveNotification({true, QStringLiteral("sig-1")}));
        QCOMPARE(readBytes(triageFile(QStringLiteral("_badge.json"))),
                 QByteArray(R"({"version":1,"ready":true,"viewedSignature":"sig-1"})"));
        TriageNotification n = waitTask(store.loadNotification());
        QVERIFY(n.ready);
        QCOMPARE(n.viewedSignature, std::optional<QString>(QStringLiteral("sig-1")));

        waitTask(store.saveNotification({false, std::nullopt}));
        QCOMPARE(readBytes(triageFile(QStringLiteral("_badge.json"))),
                 QByteArray(R"({"version":1,"ready":false,"viewedSignature":null})"));

        // The string "yes" is not a boolean and 3 is not a string, so both fields fall back to
        // their defaults.
        writeBytes(triageFile(QStringLiteral("_badge.json")), R"({"ready":"yes","viewedSignature":3})");
        n = waitTask(store.loadNotification());
        QVERIFY(!n.ready);
        QVERIFY(!n.viewedSignature);
    }

    void readsSeeQueuedWritesAndRemoveComesAfterThem()
    {
        // Declared before the store that refers to it, so it is destroyed after it.
        Workers threaded;
        TriageStore store(m_dir->path(), threaded);
        const QString account = QStringLiteral("me@example.com");
        TriageState state;
        state.items = {item(QStringLiteral("t1"))};
        // The tasks are kept and not waited for, so the load below has to take its place behind
        // both writes. Seeing one item would mean it ran between them, and none that it overtook
        // them or that a write saw the cleared list.
        auto first = store.saveState(account, state);
        state.items.append(item(QStringLiteral("t2")));
        auto second = store.saveState(account, state);
        state.items.clear();  // the queued write keeps its own copy
        QCOMPARE(waitTask(store.loadState(account)).items.size(), 2);
        waitTask(std::move(first));
        waitTask(std::move(second));

        waitTask(store.saveNotification({true, std::nullopt}));
        // Saving even an empty state creates a file. The removal is queued after it and must win;
        // the other way round, the file would come back.
        auto write = store.saveState(account, state);
        waitTask(store.remove(account));
        waitTask(std::move(write));
        QVERIFY(!QFile::exists(triageFile(QStringLiteral("me@example.com.json"))));
        // The badge belongs to no account, so removing one leaves it alone.
        QVERIFY(QFile::exists(triageFile(QStringLiteral("_badge.json"))));
        QVERIFY(waitTask(store.loadState(account)).items.isEmpty());
        waitTask(store.remove(QStringLiteral("never@saved")));  // nothing to delete, no failure
    }

    void failedWriteIsDropped()
    {
        // A plain file where the folder should be: the write fails quietly.
        writeBytes(m_dir->path() + QStringLiteral("/mirl_mail/triage"), "x");
        TriageStore store(m_dir->path(), m_workers);
        // The fields are complete, items and token, in that order. The scan is saved as unfinished
        // so that the check below can tell it from the default.
        waitTask(store.saveState(QStringLiteral("me@example.com"), TriageState{false, {}, QStringLiteral("p")}));
        // Complete is what a missing file gives, so this shows that nothing was stored and that
        // the failure reached neither call as an exception.
        QVERIFY(waitTask(store.loadState(QStringLiteral("me@example.com"))).complete);
    }
};

QTEST_GUILESS_MAIN(TstTriageStore)
#include "tst_triage_store.moc"
