#include "storage_test.h"

#include "mail_fixture.h"

#include "fake_file_ops.h"
#include "platform/workers.h"
#include "storage/crash_safe_file.h"
#include "storage/mail_local_store.h"

#include <QtTest>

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
    QString list() const { return t.data(MailLocalStore::cachedAccountListName()); }
    // The files moved into place by the writes since `from` renames, with
    // their sizes: a page's chunks count under its head.
    QMap<QString, qint64> writtenSince(qsizetype from) const
    {
        QMap<QString, qint64> out;
        for (qsizetype i = from; i < ops.attempts.size(); ++i) {
            const auto& [source, target] = ops.attempts[i];
            if (!source.endsWith(".tmp"))
                continue;
            const bool chunk = !target.endsWith("/page.json") && target != list();
            const QString key = chunk ? target.section(u'/', 0, -2) + "/page.json" : target;
            out[key] += QFileInfo(target).size();
        }
        return out;
    }
    // The page's folder holds its head and the chunks the head names, nothing else.
    bool holdsOnlyItsPage(const QString& head) const
    {
        QStringList named{QStringLiteral("page.json")};
        const QJsonArray chunks = QJsonDocument::fromJson(readAll(head)).object().value("chunks").toArray();
        for (const QJsonValue& c : chunks)
            named.append(c.toObject().value("file").toString());
        QStringList files = QDir(QFileInfo(head).path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        named.sort();
        return files == named;
    }
    // A page's head and chunks together.
    qint64 pageBytes(const QString& head) const
    {
        qint64 total = 0;
        const QFileInfoList files = QDir(QFileInfo(head).path()).entryInfoList(QDir::Files);
        for (const QFileInfo& f : files)
            total += f.size();
        return total;
    }
    MailLocalStore::EncodeCounts counts() const { return store.encodeCounts(); }
    qint64 encoded() const { return counts().inlined + counts().background; }
};

// The file from its "accounts" on ("savedAt" moves with the clock).
QByteArray body(const QByteArray& file)
{
    return file.mid(file.indexOf("\"accounts\""));
}

QByteArray fixture(const char* name)
{
    return readAll(QStringLiteral(MIRL_FIXTURES_DIR "/storage/") + name);
}

}  // namespace

class MailLocalStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void exactFileBytes();
    void unchangedPageEncodesNothing();
    void inlineUpToEightChangedThreads_data();
    void inlineUpToEightChangedThreads();
    void restartReturnsWhatWasSaved();
    void snapshotOfAnotherFolderLeavesAccountEntry();
    void removeAccountKeepsLongerIds();
    void fileWithoutSnapshotsServesAccounts();
    void damagedCacheIsSetAside();
    void loadFallsBackToBackup_data();
    void loadFallsBackToBackup();
    void awkwardTextsRoundTrip();
    void loadsOfMissingOrBadFileAreEmpty_data();
    void loadsOfMissingOrBadFileAreEmpty();
    void deeplyNestedCacheIsSetAside();
    void savesKeepEntriesOfAnOlderFile_data();
    void savesKeepEntriesOfAnOlderFile();
    void loadAccountTakesLastMatchingEntry_data();
    void loadAccountTakesLastMatchingEntry();
    void oldFileIsCarriedOverOnce();
    void savesWriteOnlyWhatChanged();
    void stopDuringAPageWriteKeepsSavedPages_data();
    void stopDuringAPageWriteKeepsSavedPages();
    void changeInABigFolderWritesInProportion_data();
    void changeInABigFolderWritesInProportion();
    void firstRowsComeBeforeTheRestIsRead();
    void switchReadsTheRestWhenAskedAndSavesKeepIt();
    void saveAfterALoadEncodesNothingUnchanged_data();
    void saveAfterALoadEncodesNothingUnchanged();
    void stopDuringAChunkWriteLosesNothing_data();
    void stopDuringAChunkWriteLosesNothing();
    void folderFileOfTheVersionBeforeIsCarriedOverOnce();
    void textOfAReplacedChunkIsEncodedAgain();
};

void MailLocalStoreTest::exactFileBytes()
{
    Env env;
    waitTask(env.store.saveAccounts(twoAccountFixture()));
    // Each page as the single file of an earlier version held it.
    const QByteArray old = fixture("mailbox_cache_two_accounts.json");
    const qsizetype from = old.indexOf("\"accounts\":[") + 12;
    const QByteArray pages = old.mid(from, old.indexOf("],\"folderSnapshots\"") - from);
    QCOMPARE(pageText(env.page("ada@example.com")) + ',' + pageText(env.page("bea@example.org")), pages);
    QCOMPARE(readAll(env.list()), R"({"version":1,"savedAt":")" + env.clock.nowUtc().toIso8601().toUtf8() +
                                      R"(","accounts":[{"id":"ada@example.com","selectedFolderId":"INBOX"},)"
                                      R"({"id":"bea@example.org","selectedFolderId":"INBOX"}]})");
    for (const QString& file : {env.page("ada@example.com"), env.list()}) {
        QVERIFY(!QFile::exists(file + ".tmp"));
        QVERIFY(!QFile::exists(file + ".bak"));
    }
    QVERIFY(!QFile::exists(env.cache()));
}

void MailLocalStoreTest::unchangedPageEncodesNothing()
{
    Env env;
    QList<MailAccount> accounts{accountWithThreads("a@x.com", 5), accountWithThreads("b@x.com", 3)};
    waitTask(env.store.saveAccounts(accounts));
    QCOMPARE(env.encoded(), qint64(8));
    const QByteArray first = pageText(env.page("a@x.com")) + pageText(env.page("b@x.com"));

    env.clock.advance(std::chrono::minutes(1));
    waitTask(env.store.saveAccounts(accounts));
    QCOMPARE(env.encoded(), qint64(8));  // nothing encoded again
    QCOMPARE(pageText(env.page("a@x.com")) + pageText(env.page("b@x.com")), first);

    accounts[0].threads[2]->unread = false;
    accounts[1].threads[1]->labelIds = OrderedStringSet{"INBOX", "Label_9"};
    waitTask(env.store.saveAccounts(accounts));
    QCOMPARE(env.encoded(), qint64(10));  // the read change and the new label

    accounts[1].threads[1]->labelIds = OrderedStringSet{"Label_9", "INBOX"};
    waitTask(env.store.saveAccounts(accounts));
    QCOMPARE(env.encoded(), qint64(10));  // the same labels in another order keep their bytes

    env.clock.setNow(Timestamp::local(2026, 3, 3, 0, 0, 1));  // past midnight: time labels age
    waitTask(env.store.saveAccounts(accounts));
    QCOMPARE(env.encoded(), qint64(18));
}

void MailLocalStoreTest::inlineUpToEightChangedThreads_data()
{
    QTest::addColumn<int>("changed");
    QTest::addColumn<qint64>("inlined");
    QTest::addColumn<qint64>("background");
    QTest::newRow("8 inline") << 8 << qint64(8) << qint64(0);
    QTest::newRow("9 in a worker") << 9 << qint64(0) << qint64(9);
}

void MailLocalStoreTest::inlineUpToEightChangedThreads()
{
    QFETCH(int, changed);
    Env env;
    QList<MailAccount> accounts{accountWithThreads("a@x.com", 5), accountWithThreads("b@x.com", 5)};
    waitTask(env.store.saveAccounts(accounts));  // 10 misses: all in workers
    QCOMPARE(env.counts().background, qint64(10));
    const auto before = env.counts();
    for (int i = 0; i < changed; ++i)
        accounts[i % 2].threads[i / 2]->unread = false;
    waitTask(env.store.saveAccounts(accounts));
    QTEST(env.counts().inlined - before.inlined, "inlined");
    QTEST(env.counts().background - before.background, "background");

    // Whichever way they were encoded, the file holds the same bytes.
    Env fresh;
    waitTask(fresh.store.saveAccounts(accounts));
    QCOMPARE(pageText(fresh.page("a@x.com")), pageText(env.page("a@x.com")));
    QCOMPARE(pageText(fresh.page("b@x.com")), pageText(env.page("b@x.com")));
}

void MailLocalStoreTest::restartReturnsWhatWasSaved()
{
    Env env;
    const QList<MailAccount> accounts = twoAccountFixture();
    waitTask(env.store.saveAccounts(accounts));
    MailAccount receipts = accountWithThreads("ada@example.com", 2, "Label_1");
    waitTask(env.store.saveAccountSnapshot(receipts));

    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    const QList<MailAccount> loaded = waitTask(restarted.loadAccounts());
    QCOMPARE(accountsJson(loaded, env.clock.now()), accountsJson(accounts, env.clock.now()));
    const auto inbox = waitTask(restarted.loadAccount("ada@example.com", "INBOX"));
    QVERIFY(inbox);
    QCOMPARE(accountsJson({*inbox}, env.clock.now()), accountsJson({accounts[0]}, env.clock.now()));
    const auto label = waitTask(restarted.loadAccount("ada@example.com", "Label_1"));
    QVERIFY(label);
    QCOMPARE(accountsJson({*label}, env.clock.now()), accountsJson({receipts}, env.clock.now()));
    QVERIFY(!waitTask(restarted.loadAccount("ada@example.com", "SENT")));
    QVERIFY(!waitTask(restarted.loadAccount("nobody@example.com", "INBOX")));

    // The first save after a restart keeps what it did not change.
    MailAccount bea = accounts[1];
    bea.name = "Bea B.";
    waitTask(restarted.saveAccountSnapshot(bea));
    const auto labelAgain = waitTask(restarted.loadAccount("ada@example.com", "Label_1"));
    QVERIFY(labelAgain);
    QCOMPARE(labelAgain->threads.size(), 2);
    QCOMPARE(waitTask(restarted.loadAccount("bea@example.org", "INBOX"))->name, "Bea B.");
    // One page per account and folder: the account list shows the newer page of its folder.
    QCOMPARE(waitTask(restarted.loadAccounts())[1].name, "Bea B.");
}

void MailLocalStoreTest::snapshotOfAnotherFolderLeavesAccountEntry()
{
    Env env;
    waitTask(env.store.saveAccounts({accountWithThreads("a@x.com", 2)}));
    const QByteArray inbox = pageText(env.page("a@x.com"));
    const QByteArray list = readAll(env.list());
    const qsizetype renames = env.ops.attempts.size();
    env.clock.advance(std::chrono::minutes(1));
    waitTask(env.store.saveAccountSnapshot(accountWithThreads("a@x.com", 1, "SENT")));
    QCOMPARE(env.writtenSince(renames).keys(), QStringList{env.page("a@x.com", "SENT")});
    QCOMPARE(pageText(env.page("a@x.com")), inbox);
    QCOMPARE(readAll(env.list()), list);
    QVERIFY(pageText(env.page("a@x.com", "SENT")).contains("\"selectedFolderId\":\"SENT\""));
    QCOMPARE(waitTask(env.store.loadAccounts())[0].selectedFolderId, "INBOX");
}

void MailLocalStoreTest::removeAccountKeepsLongerIds()
{
    Env env;
    const QList<MailAccount> accounts{accountWithThreads("a@x.com", 2), accountWithThreads("a@x.com.au", 2)};
    waitTask(env.store.saveAccounts(accounts));
    waitTask(env.store.saveAccountSnapshot(accountWithThreads("a@x.com", 1, "SENT")));
    waitTask(env.store.removeAccount("a@x.com"));
    const QList<MailAccount> left = waitTask(env.store.loadAccounts());
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].id, "a@x.com.au");
    QVERIFY(!waitTask(env.store.loadAccount("a@x.com", "SENT")));
    QVERIFY(waitTask(env.store.loadAccount("a@x.com.au", "INBOX")));
    // The removed account's encoded threads went with it; the other's stayed.
    const qint64 before = env.encoded();
    waitTask(env.store.saveAccounts(accounts));
    QCOMPARE(env.encoded(), before + 2);
}

void MailLocalStoreTest::fileWithoutSnapshotsServesAccounts()
{
    Env env;
    writeFile(env.cache(), fixture("mailbox_cache_accounts_only.json"));
    const auto account = waitTask(env.store.loadAccount("c@x.com", "INBOX"));  // no "selectedFolderId": INBOX
    QVERIFY(account);
    QCOMPARE(account->name, "C");
    // The mirror takes the accounts as snapshots too.
    waitTask(env.store.saveAccountSnapshot(accountWithThreads("d@x.com", 1)));
    QVERIFY(waitTask(env.store.loadAccount("c@x.com", "INBOX")));
    QCOMPARE(waitTask(env.store.loadAccounts()).size(), 1);
}

void MailLocalStoreTest::damagedCacheIsSetAside()
{
    Env env;
    writeFile(env.cache(), "{\"accounts\":[{\"id\":");
    QCOMPARE(waitTask(env.store.loadAccounts()).size(), 0);
    waitTask(env.store.saveAccounts({accountWithThreads("a@x.com", 1)}));
    QCOMPARE(readAll(env.cache() + ".corrupt"), QByteArray("{\"accounts\":[{\"id\":"));
    QCOMPARE(waitTask(env.store.loadAccounts()).size(), 1);
}

void MailLocalStoreTest::loadFallsBackToBackup_data()
{
    QTest::addColumn<QByteArray>("main");
    QTest::addColumn<int>("accounts");
    const QByteArray account = R"({"id":"m@x.com","name":"M","email":"m@x.com","initials":"M","accent":1})";
    QTest::newRow("valid main") << QByteArray(R"({"accounts":[)" + account + "]}") << 1;
    QTest::newRow("truncated") << QByteArray(R"({"accounts":[)" + account) << 2;
    QTest::newRow("bad literal in an account") << QByteArray(R"({"accounts":[{"id":"m@x.com","accent":1x}]})") << 2;
    QTest::newRow("trailing garbage") << QByteArray(R"({"accounts":[]} x)") << 2;
    // Both readers take only a candidate that is valid JSON as a whole.
    QTest::newRow("bad literal beside the accounts")
        << QByteArray(R"({"accounts":[)" + account + R"(],"savedAt":tru})") << 2;
    QTest::newRow("bad snapshots") << QByteArray(R"({"accounts":[)" + account + R"(],"folderSnapshots":[1 2]})") << 2;
    QTest::newRow("bad key") << QByteArray(R"({"accounts":[)" + account + R"(],"\x":1})") << 2;
    QTest::newRow("array") << QByteArray("[]") << 2;
    QTest::newRow("entry not an object: no fallback") << QByteArray(R"({"accounts":[1]})") << 0;
}

void MailLocalStoreTest::loadFallsBackToBackup()
{
    QFETCH(QByteArray, main);
    Env env;
    const auto entry = [](const char* id) {
        return QByteArray(R"({"id":")") + id + R"(","name":"A","email":")" + id + R"(","initials":"A","accent":1})";
    };
    writeFile(env.cache() + ".bak", R"({"accounts":[)" + entry("a@x.com") + ',' + entry("b@x.com") + "]}");
    writeFile(env.cache(), main);
    QTEST(int(waitTask(env.store.loadAccounts()).size()), "accounts");
    // The single-account reader settles on the same candidate.
    QFETCH(int, accounts);
    QCOMPARE(waitTask(env.store.loadAccount("a@x.com", "INBOX")).has_value(), accounts == 2);
}

void MailLocalStoreTest::awkwardTextsRoundTrip()
{
    Env env;
    MailAccount account = accountWithThreads("a@x.com", 2);
    account.name = QStringLiteral("]}\\\"[{,: \u00e9\U0001F600");
    account.threads[0]->subject = QStringLiteral("\"},{\"id\":\"evil\"}]");
    account.threads[1]->snippet = QStringLiteral("line\nbreak\ttab\u0001");
    waitTask(env.store.saveAccounts({account, accountWithThreads("b@x.com", 1)}));
    const QList<MailAccount> loaded = waitTask(env.store.loadAccounts());
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(accountsJson(loaded, env.clock.now()),
             accountsJson({account, accountWithThreads("b@x.com", 1)}, env.clock.now()));
}

void MailLocalStoreTest::loadsOfMissingOrBadFileAreEmpty_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("missing") << QByteArray("<missing>");
    QTest::newRow("not json") << QByteArray("{{");
    QTest::newRow("one bad account") << QByteArray(R"({"accounts":[{"id":"a@x.com"}]})");
    QTest::newRow("accounts not a list") << QByteArray(R"({"accounts":{}})");
}

void MailLocalStoreTest::loadsOfMissingOrBadFileAreEmpty()
{
    QFETCH(QByteArray, file);
    Env env;
    if (file != "<missing>")
        writeFile(env.cache(), file);
    QCOMPARE(waitTask(env.store.loadAccounts()).size(), 0);
    QVERIFY(!waitTask(env.store.loadAccount("a@x.com", "INBOX")));
}

// A million "[" once overflowed the stack of the recursive reader.
void MailLocalStoreTest::deeplyNestedCacheIsSetAside()
{
    Env env;
    const int depth = 1000000;
    const QByteArray deep = R"({"accounts":[],"x":)" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
    writeFile(env.cache(), deep);
    QCOMPARE(waitTask(env.store.loadAccounts()).size(), 0);
    QVERIFY(!waitTask(env.store.loadAccount("a@x.com", "INBOX")));
    waitTask(env.store.saveAccountSnapshot(accountWithThreads("a@x.com", 1)));
    QCOMPARE(readAll(env.cache() + ".corrupt"), deep);
    QVERIFY(waitTask(env.store.loadAccount("a@x.com", "INBOX")));
}

void MailLocalStoreTest::savesKeepEntriesOfAnOlderFile_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray sent = R"({"id":"c@x.com","name":"C sent","email":"c@x.com","initials":"C","accent":1,)"
                            R"("subtitle":null,"pictureUrl":null,"folders":[],"selectedFolderId":"SENT",)"
                            R"("nextPageToken":null,"threads":[]})";
    QTest::newRow("compact") << R"({"version":1,"accounts":[],"folderSnapshots":[)" + sent + "]}";
    QTest::newRow("written with white space")
        << "{\n  \"accounts\" : [ ],\n  \"folderSnapshots\" : [\n    "
               + QByteArray(sent).replace(",\"", ",\n      \"").replace("\":", "\" : ") + "\n  ]\n}\n";
    QTest::newRow("escaped id")
        << QByteArray(R"({"accounts":[],"folderSnapshots":[)")
               + QByteArray(sent).replace(R"("id":"c@x.com")", R"("id":"c\u0040x.com")") + "]}";
}

// A save rewrites the file from the entries the store took from the older
// one: they stay readable, under their account and folder, in compact form.
void MailLocalStoreTest::savesKeepEntriesOfAnOlderFile()
{
    QFETCH(QByteArray, file);
    Env env;
    writeFile(env.cache(), file);
    waitTask(env.store.saveAccounts({accountWithThreads("a@x.com", 1)}));
    const QByteArray written = pageText(env.page("c@x.com", "SENT"));
    QVERIFY(QJsonDocument::fromJson(written).isObject());
    QVERIFY(!written.contains('\n'));
    QVERIFY(!written.contains("\" : "));
    QCOMPARE(written.count("\"name\":\"C sent\""), 1);
    const auto old = waitTask(env.store.loadAccount("c@x.com", "SENT"));
    QVERIFY(old);
    QCOMPARE(old->name, "C sent");
    // The entry counts as the account's: removing the account removes it.
    waitTask(env.store.removeAccount("c@x.com"));
    QVERIFY(!QFile::exists(env.page("c@x.com", "SENT")));
    QCOMPARE(waitTask(env.store.loadAccounts()).size(), 1);
}

void MailLocalStoreTest::loadAccountTakesLastMatchingEntry_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");  // empty: none
    const auto entry = [](const char* name, const char* folder) {
        return QByteArray(R"({"id":"c@x.com","name":")") + name + R"(","email":"c@x.com","initials":"C","accent":1)" +
               (folder ? QByteArray(R"(,"selectedFolderId":")") + folder + "\"" : QByteArray()) + "}";
    };
    QTest::newRow("last of two") << R"({"accounts":[)" + entry("A", nullptr) + R"(],"folderSnapshots":[)" +
                                        entry("S1", "INBOX") + "," + entry("S2", nullptr) + "," +
                                        entry("other", "SENT") + ",1]}"
                                 << "S2";
    // Carried over, an account's page is its folder's page too.
    QTest::newRow("snapshots but none of the folder")
        << R"({"accounts":[)" + entry("A", nullptr) + R"(],"folderSnapshots":[)" + entry("S", "SENT") + "]}"
        << "A";
    QTest::newRow("snapshots not a list") << R"({"accounts":[)" + entry("A", nullptr) + R"(],"folderSnapshots":null})"
                                          << "A";
    QTest::newRow("accounts only") << R"({"accounts":[)" + entry("A", nullptr) + "]}" << "A";
    QTest::newRow("the match cannot be read")
        << R"({"folderSnapshots":[)" + entry("S1", nullptr) + R"(,{"id":"c@x.com","name":2}]})" << "";
}

// Only the wanted entry of the file is read into an account.
void MailLocalStoreTest::loadAccountTakesLastMatchingEntry()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    Env env;
    writeFile(env.cache(), file);
    const auto account = waitTask(env.store.loadAccount("c@x.com", "INBOX"));
    QCOMPARE(account ? account->name : QString(), name);
}

// The single file an earlier version wrote is read once: its pages go to
// their own files and it is removed.
void MailLocalStoreTest::oldFileIsCarriedOverOnce()
{
    Env env;
    writeFile(env.cache(), fixture("mailbox_cache_two_accounts.json"));
    writeFile(env.cache() + ".bak", "older");
    const QList<MailAccount> loaded = waitTask(env.store.loadAccounts());
    QCOMPARE(accountsJson(loaded, env.clock.now()), accountsJson(twoAccountFixture(), env.clock.now()));
    QVERIFY(!CrashSafeFile::isPresent(env.cache()));
    QVERIFY(!CrashSafeFile::isPresent(env.cache() + ".bak"));
    QVERIFY(QFile::exists(env.page("ada@example.com")));

    // Read once: a file put back later is not read again.
    writeFile(env.cache(), R"({"accounts":[]})");
    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(waitTask(restarted.loadAccounts()).size(), 2);
    QVERIFY(waitTask(restarted.loadAccount("bea@example.org", "INBOX")));
    QVERIFY(!CrashSafeFile::isPresent(env.cache()));
}

// A save writes the pages that changed and the account list when it changed;
// a page the run wrote before is not written again.
void MailLocalStoreTest::savesWriteOnlyWhatChanged()
{
    Env env;
    MailAccount a = accountWithThreads("a@x.com", 40);
    const MailAccount b = accountWithThreads("b@x.com", 30);
    waitTask(env.store.saveAccounts({a, b}));
    const qint64 inboxBytes = env.pageBytes(env.page("a@x.com"));

    // Switching a to another folder writes that folder's page and the list.
    qsizetype from = env.ops.attempts.size();
    MailAccount sent = accountWithThreads("a@x.com", 3, "SENT");
    waitTask(env.store.saveAccounts({sent, b}));
    QMap<QString, qint64> written = env.writtenSince(from);
    QCOMPARE(written.keys(), (QStringList{env.page("a@x.com", "SENT"), env.list()}));
    QVERIFY(written.value(env.page("a@x.com", "SENT")) < inboxBytes / 5);

    // Back to the inbox, unchanged: only the list.
    from = env.ops.attempts.size();
    waitTask(env.store.saveAccounts({a, b}));
    QCOMPARE(env.writtenSince(from).keys(), QStringList{env.list()});

    // An archive in the inbox writes that page alone.
    from = env.ops.attempts.size();
    a.threads.removeAt(7);
    waitTask(env.store.saveAccounts({a, b}));
    written = env.writtenSince(from);
    QCOMPARE(written.keys(), QStringList{env.page("a@x.com")});
    QVERIFY(written.first() < inboxBytes);

    // Nothing changed: nothing written.
    from = env.ops.attempts.size();
    waitTask(env.store.saveAccounts({a, b}));
    QCOMPARE(env.writtenSince(from).size(), 0);
}

void MailLocalStoreTest::stopDuringAPageWriteKeepsSavedPages_data()
{
    QTest::addColumn<QList<int>>("failures");  // of the renames of the page's write
    constexpr int kDiskFault = 1;  // not one a retry waits out
    QTest::newRow("old page not moved aside") << QList<int>{kDiskFault};
    QTest::newRow("new page not put in place") << QList<int>{FileOps::Ok, kDiskFault};
}

// A write that stops part way leaves every page saved before it readable:
// the other folders' files are not touched, the page's own older text is
// in its file or its backup.
void MailLocalStoreTest::stopDuringAPageWriteKeepsSavedPages()
{
    QFETCH(QList<int>, failures);
    Env env;
    waitTask(env.store.saveAccounts({accountWithThreads("a@x.com", 3), accountWithThreads("b@x.com", 2)}));
    waitTask(env.store.saveAccountSnapshot(accountWithThreads("a@x.com", 2, "SENT")));
    MailAccount changed = accountWithThreads("a@x.com", 5);
    changed.name = "changed";
    env.ops.failures = failures;
    bool failed = false;
    try {
        waitTask(env.store.saveAccounts({changed, accountWithThreads("b@x.com", 2)}));
    } catch (const FileStoreException&) {
        failed = true;
    }
    QVERIFY(failed);
    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    const QList<MailAccount> loaded = waitTask(restarted.loadAccounts());
    QCOMPARE(loaded.size(), 2);
    QCOMPARE(loaded[0].threads.size(), 3);  // the page as saved before
    QCOMPARE(waitTask(restarted.loadAccount("a@x.com", "SENT"))->threads.size(), 2);
    QCOMPARE(waitTask(restarted.loadAccount("b@x.com", "INBOX"))->threads.size(), 2);
}

void MailLocalStoreTest::changeInABigFolderWritesInProportion_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("archive near the top") << "archive 3";
    QTest::newRow("archive in the middle") << "archive 600";
    QTest::newRow("archive the last") << "archive 1199";
    QTest::newRow("new thread on top") << "new";
    QTest::newRow("one read") << "read 700";
}

// A change of one thread in a folder of 1,200 writes the page's head and the
// chunk the thread is in, not the page.
void MailLocalStoreTest::changeInABigFolderWritesInProportion()
{
    QFETCH(QString, change);
    Env env;
    MailAccount a = accountWithThreads("a@x.com", 1200);
    waitTask(env.store.saveAccounts({a}));
    const qint64 page = env.pageBytes(env.page("a@x.com"));
    const int at = change.section(u' ', 1).toInt();
    if (change.startsWith("archive"))
        a.threads.removeAt(at);
    else if (change == "new")
        a.threads.prepend(accountWithThreads("a@x.com", 1, "NEW").threads.first());
    else
        a.threads[at]->unread = false;
    const qsizetype from = env.ops.attempts.size();
    waitTask(env.store.saveAccounts({a}));
    const QMap<QString, qint64> written = env.writtenSince(from);
    QCOMPARE(written.keys(), QStringList{env.page("a@x.com")});
    QVERIFY2(written.first() * 10 < page, qPrintable(QStringLiteral("%1 of %2 bytes").arg(written.first()).arg(page)));
    QVERIFY(env.holdsOnlyItsPage(env.page("a@x.com")));  // what was replaced went
    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(accountsJson(waitTask(restarted.loadAccounts()), env.clock.now()), accountsJson({a}, env.clock.now()));
}

// A big page's first threads reach the caller before the rest is read; the
// account returned holds them, the same objects, first.
void MailLocalStoreTest::firstRowsComeBeforeTheRestIsRead()
{
    Env env;
    const MailAccount a = accountWithThreads("a@x.com", 1200);
    waitTask(env.store.saveAccounts({a}));
    const QJsonArray chunks = QJsonDocument::fromJson(readAll(env.page("a@x.com"))).object().value("chunks").toArray();
    QVERIFY(chunks.size() > 10);
    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    QList<MailThreadPtr> shown;
    int calls = 0;
    std::optional<bool> tokenShown;
    const auto loaded = waitTask(restarted.loadAccount("a@x.com", "INBOX", [&](MailAccount first) {
        ++calls;
        shown = first.threads;
        tokenShown = first.nextPageToken.has_value();
    }));
    QVERIFY(loaded);
    QCOMPARE(calls, 1);
    // Only the first chunks were read by then: about two chunks' worth of threads.
    QVERIFY2(shown.size() >= 60 && shown.size() < 300, qPrintable(QString::number(shown.size())));
    QCOMPARE(loaded->threads.mid(0, shown.size()), shown);
    QCOMPARE(accountsJson({*loaded}, env.clock.now()), accountsJson({a}, env.clock.now()));
    QCOMPARE(tokenShown, std::optional<bool>(false));

    // A small page comes whole, without the early call.
    waitTask(env.store.saveAccountSnapshot(accountWithThreads("a@x.com", 20, "SENT")));
    calls = 0;
    QCOMPARE(waitTask(restarted.loadAccount("a@x.com", "SENT", [&](MailAccount) { ++calls; }))->threads.size(), 20);
    QCOMPARE(calls, 0);

    // At a start every account comes early: the big page's first part, the small page whole.
    const MailAccount b = accountWithThreads("b@x.com", 5);
    waitTask(env.store.saveAccounts({a, b}));
    MailLocalStore started(env.t.base(), env.clock, env.ops, env.workers);
    QList<MailAccount> early;
    const QList<MailAccount> all = waitTask(started.loadAccounts([&](QList<MailAccount> first) {
        ++calls;
        early = first;
    }));
    QCOMPARE(calls, 1);
    QCOMPARE(early.size(), 2);
    QVERIFY(early[0].threads.size() >= 60 && early[0].threads.size() < 300);
    QCOMPARE(all[0].threads.mid(0, early[0].threads.size()), early[0].threads);
    QCOMPARE(early[1].threads, all[1].threads);
    QCOMPARE(accountsJson(all, env.clock.now()), accountsJson({a, b}, env.clock.now()));
    // Small pages only: no early call.
    waitTask(env.store.saveAccounts({b}));
    calls = 0;
    MailLocalStore small(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(waitTask(small.loadAccounts([&](QList<MailAccount>) { ++calls; })).size(), 1);
    QCOMPARE(calls, 0);
}

// A folder switch reads a big page's first threads only; saves of that list
// keep the rest on disk untouched, and the rest, read later, follows in order
// and saves as nothing new. A list put in its place drops it.
void MailLocalStoreTest::switchReadsTheRestWhenAskedAndSavesKeepIt()
{
    Env env;
    MailAccount a = accountWithThreads("a@x.com", 1200);
    a.nextPageToken = "after";
    waitTask(env.store.saveAccounts({a}));
    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    std::optional<MailAccount> first = waitTask(restarted.loadAccountFirstRows("a@x.com", "INBOX"));
    QVERIFY(first && first->cachedRest);
    const qsizetype shown = first->threads.size();
    QVERIFY2(shown >= 60 && shown < 300, qPrintable(QString::number(shown)));
    QCOMPARE(first->nextPageToken, std::optional<QString>("after"));
    for (qsizetype i = 0; i < shown; ++i)
        QCOMPARE(first->threads[i]->id, a.threads[i]->id);

    // Saved unchanged: nothing is written. With one of its threads archived:
    // that chunk and the head, and the page on disk still has the rest.
    qsizetype from = env.ops.attempts.size();
    waitTask(restarted.saveAccounts({*first}));
    QCOMPARE(env.writtenSince(from).value(env.page("a@x.com")), 0);
    first->threads.removeAt(3);
    from = env.ops.attempts.size();
    waitTask(restarted.saveAccounts({*first}));
    QVERIFY(env.writtenSince(from).value(env.page("a@x.com")) * 10 < env.pageBytes(env.page("a@x.com")));
    QVERIFY(env.holdsOnlyItsPage(env.page("a@x.com")));
    MailAccount expected = a;
    expected.threads.removeAt(3);
    {
        MailLocalStore other(env.t.base(), env.clock, env.ops, env.workers);
        QCOMPARE(accountsJson({*waitTask(other.loadAccount("a@x.com", "INBOX"))}, env.clock.now()),
                 accountsJson({expected}, env.clock.now()));
    }

    // The rest, read now, completes the list; its save encodes and writes nothing.
    const std::optional<QList<MailThreadPtr>> rest = waitTask(restarted.loadCachedRest(first->cachedRest));
    QVERIFY(rest);
    QCOMPARE(rest->size(), 1200 - shown);
    MailAccount whole = *first;
    whole.threads += *rest;
    whole.cachedRest.reset();
    QCOMPARE(accountsJson({whole}, env.clock.now()), accountsJson({expected}, env.clock.now()));
    const qint64 encodedBefore = restarted.encodeCounts().inlined + restarted.encodeCounts().background;
    from = env.ops.attempts.size();
    waitTask(restarted.saveAccounts({whole}));
    QCOMPARE(env.writtenSince(from).value(env.page("a@x.com")), 0);
    QCOMPARE(restarted.encodeCounts().inlined + restarted.encodeCounts().background, encodedBefore);

    // A list in place of the one read in part (a reload) drops its rest: the
    // page is that list, and the old rest can no longer be read.
    std::optional<MailAccount> again = waitTask(restarted.loadAccountFirstRows("a@x.com", "INBOX"));
    QVERIFY(again && again->cachedRest);
    const MailAccount reloaded = accountWithThreads("a@x.com", 25);
    waitTask(restarted.saveAccounts({reloaded}));
    QVERIFY(env.holdsOnlyItsPage(env.page("a@x.com")));
    QVERIFY(!waitTask(restarted.loadCachedRest(again->cachedRest)));
    MailLocalStore last(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(waitTask(last.loadAccount("a@x.com", "INBOX"))->threads.size(), 25);
    // A small page comes whole, with no rest.
    const std::optional<MailAccount> small = waitTask(last.loadAccountFirstRows("a@x.com", "INBOX"));
    QVERIFY(small && !small->cachedRest);
    QCOMPARE(small->threads.size(), 25);
}

void MailLocalStoreTest::saveAfterALoadEncodesNothingUnchanged_data()
{
    QTest::addColumn<bool>("wholeList");  // loadAccounts, else loadAccount
    QTest::newRow("loadAccount") << false;
    QTest::newRow("loadAccounts") << true;
}

// The save after a start or a folder switch from the cache encodes no thread
// that did not change since it was read, and writes only what changed.
void MailLocalStoreTest::saveAfterALoadEncodesNothingUnchanged()
{
    QFETCH(bool, wholeList);
    Env env;
    waitTask(env.store.saveAccounts({accountWithThreads("a@x.com", 600)}));
    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    MailAccount loaded = wholeList ? waitTask(restarted.loadAccounts()).first()
                                   : *waitTask(restarted.loadAccount("a@x.com", "INBOX"));
    const auto encoded = [&] { return restarted.encodeCounts().inlined + restarted.encodeCounts().background; };
    qsizetype from = env.ops.attempts.size();
    waitTask(restarted.saveAccounts({loaded}));
    QCOMPARE(encoded(), qint64(0));
    QCOMPARE(env.writtenSince(from).keys(), QStringList{env.list()});  // a run's first save writes the list
    from = env.ops.attempts.size();
    loaded.threads[10]->unread = false;
    loaded.threads.removeAt(400);
    waitTask(restarted.saveAccounts({loaded}));
    QCOMPARE(encoded(), qint64(1));
    QCOMPARE(env.writtenSince(from).keys(), QStringList{env.page("a@x.com")});
    QCOMPARE(accountsJson({*waitTask(env.store.loadAccount("a@x.com", "INBOX"))}, env.clock.now()),
             accountsJson({loaded}, env.clock.now()));
}

void MailLocalStoreTest::stopDuringAChunkWriteLosesNothing_data()
{
    QTest::addColumn<int>("failAt");  // the rename of the page's write that fails: chunks first, the head last
    QTest::addColumn<bool>("head");
    QTest::newRow("first chunk") << 1 << false;
    QTest::newRow("second chunk") << 2 << false;
    QTest::newRow("head moved aside") << 1 << true;
    QTest::newRow("head put in place") << 2 << true;
}

// A write that stops in a chunk or in the head leaves the page as it was
// saved before, and the next write clears what the stopped one left.
void MailLocalStoreTest::stopDuringAChunkWriteLosesNothing()
{
    QFETCH(int, failAt);
    QFETCH(bool, head);
    Env env;
    MailAccount a = accountWithThreads("a@x.com", 600);
    waitTask(env.store.saveAccounts({a}));
    const QByteArray before = pageText(env.page("a@x.com"));
    MailAccount changed = a;
    changed.threads = a.threads.mid(0, 100) + accountWithThreads("a@x.com", 300, "NEW").threads + a.threads.mid(300);
    int seen = 0;
    env.ops.decide = [&](const QString& from, const QString& to) {
        const bool isHead = to.endsWith("/page.json") || to.endsWith("/page.json.bak");
        if (!from.contains("/mailbox_cache/") || isHead != head || to.endsWith("accounts.json"))
            return int(FileOps::Ok);
        return ++seen == failAt ? 1 : int(FileOps::Ok);
    };
    bool failed = false;
    try {
        waitTask(env.store.saveAccounts({changed}));
    } catch (const FileStoreException&) {
        failed = true;
    }
    QVERIFY(failed);
    env.ops.decide = nullptr;
    {
        MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
        QCOMPARE(pageText(env.page("a@x.com")), before);
        QCOMPARE(accountsJson(waitTask(restarted.loadAccounts()), env.clock.now()), accountsJson({a}, env.clock.now()));
    }
    waitTask(env.store.saveAccounts({changed}));
    QVERIFY(env.holdsOnlyItsPage(env.page("a@x.com")));
    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(accountsJson(waitTask(restarted.loadAccounts()), env.clock.now()), accountsJson({changed}, env.clock.now()));
}

// The version before kept each page in one file; it is read once into the
// chunked form and removed. Put back later, it is not read again.
void MailLocalStoreTest::folderFileOfTheVersionBeforeIsCarriedOverOnce()
{
    Env env;
    const MailAccount inbox = accountWithThreads("a@x.com", 300);
    const MailAccount sent = accountWithThreads("a@x.com", 3, "SENT");
    waitTask(env.store.saveAccounts({inbox}));
    waitTask(env.store.saveAccountSnapshot(sent));
    const QByteArray inboxText = pageText(env.page("a@x.com"));
    const QByteArray sentText = pageText(env.page("a@x.com", "SENT"));
    for (const QString& folder : {QStringLiteral("INBOX"), QStringLiteral("SENT")})
        QVERIFY(QDir(QFileInfo(env.page("a@x.com", folder)).path()).removeRecursively());
    writeFile(folderFileOf(env.page("a@x.com")), inboxText);
    writeFile(folderFileOf(env.page("a@x.com", "SENT")) + ".bak", sentText);

    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(accountsJson(waitTask(restarted.loadAccounts()), env.clock.now()), accountsJson({inbox}, env.clock.now()));
    QCOMPARE(accountsJson({*waitTask(restarted.loadAccount("a@x.com", "SENT"))}, env.clock.now()),
             accountsJson({sent}, env.clock.now()));
    QCOMPARE(pageText(env.page("a@x.com")), inboxText);
    QVERIFY(!CrashSafeFile::isPresent(folderFileOf(env.page("a@x.com"))));
    QVERIFY(!CrashSafeFile::isPresent(folderFileOf(env.page("a@x.com", "SENT")) + ".bak"));

    writeFile(folderFileOf(env.page("a@x.com")), pageText(env.page("a@x.com", "SENT")));
    MailLocalStore again(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(waitTask(again.loadAccounts()).first().threads.size(), 300);
    QVERIFY(!CrashSafeFile::isPresent(folderFileOf(env.page("a@x.com"))));
}

// Two saves staged while the queue waits: the first writes a shorter page and
// deletes the chunks of its other threads, which the second took unchanged.
void MailLocalStoreTest::textOfAReplacedChunkIsEncodedAgain()
{
    Env env;
    const MailAccount a = accountWithThreads("a@x.com", 200);
    waitTask(env.store.saveAccounts({a}));
    const qint64 before = env.encoded();
    // A write of another page waits out a sharing violation on the clock.
    int holds = 1;
    env.ops.decide = [&](const QString&, const QString& to) {
        return to.endsWith("/page.json") && holds-- > 0 ? 32 : int(FileOps::Ok);
    };
    auto held = env.store.saveAccountSnapshot(accountWithThreads("a@x.com", 2, "SENT"));
    QVERIFY(!held.isReady());
    MailAccount shorter = a;
    shorter.threads = a.threads.mid(0, 60);
    auto first = env.store.saveAccounts({shorter});
    auto second = env.store.saveAccounts({a});
    env.clock.advance(std::chrono::milliseconds(25));
    waitTask(std::move(held));
    waitTask(std::move(first));
    waitTask(std::move(second));
    QVERIFY(env.encoded() - before >= 100);  // the threads past the first 60, about
    QVERIFY(env.holdsOnlyItsPage(env.page("a@x.com")));
    MailLocalStore restarted(env.t.base(), env.clock, env.ops, env.workers);
    QCOMPARE(accountsJson(waitTask(restarted.loadAccounts()), env.clock.now()), accountsJson({a}, env.clock.now()));
}

static RegisterStorageTest<MailLocalStoreTest> registerMailLocalStoreTest;
#include "mail_local_store_test.moc"
