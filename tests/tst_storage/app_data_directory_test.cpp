/*
 * Runs the resolution of the mail data folder and the clean-up of stored secrets against
 * throw-away state and checks what is left behind. The folder tests lay out files under a
 * TempBase, wait for appDataDirectory and then read the disk; the secret tests fill a
 * MemorySecureStore directly and look at its values and recorded calls afterwards. Tasks are
 * driven to their end by waitTask, which also lets a task's exception reach the test.
 */
#include "storage_test.h"

#include "memory_secure_store.h"
#include "storage/app_data_directory.h"

#include <QFileInfo>
#include <QtTest>

class AppDataDirectoryTest : public QObject
{
    Q_OBJECT

private slots:
    void firstStartCreatesPrivateFolder();
    void onlyLegacyFolderIsMoved();
    void bothFoldersLeaveLegacyAlone();
    void concurrentCallersShareOneResolution();
    void readMigrating_data();
    void readMigrating();
    void readMigratingPassesFailuresOn();
    void forgetTriageAi();
    void forgetTriageAiStopsQuietlyOnFailure();
};

// With neither folder present the new one is created empty and for its owner alone. The first
// permission check needs all three owner bits, the second fails on a single group or other bit:
// 0700 passes, 0750 does not.
void AppDataDirectoryTest::firstStartCreatesPrivateFolder()
{
    TempBase t;
    const QString dir = waitTask(appDataDirectory(t.base()));
    QCOMPARE(dir, t.base() + "/mirl_mail");
    QVERIFY(QFileInfo(dir).isDir());
    QVERIFY(QDir(dir).isEmpty());
    const QFile::Permissions perms = QFileInfo(dir).permissions();
    QVERIFY(perms.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(!(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                       QFile::WriteOther | QFile::ExeOther)));
}

void AppDataDirectoryTest::onlyLegacyFolderIsMoved()
{
    TempBase t;
    writeFile(t.base() + "/vesk_mail/mail_outbox_v1.json", "{}");
    const QString dir = waitTask(appDataDirectory(t.base()));
    QCOMPARE(readAll(dir + "/mail_outbox_v1.json"), QByteArray("{}"));
    // The old folder has to be gone, so copying its files would not be enough.
    QVERIFY(!QFileInfo::exists(t.base() + "/vesk_mail"));
}

void AppDataDirectoryTest::bothFoldersLeaveLegacyAlone()
{
    TempBase t;
    writeFile(t.base() + "/vesk_mail/theme.txt", "old");
    writeFile(t.base() + "/mirl_mail/theme.txt", "new");
    const QString dir = waitTask(appDataDirectory(t.base()));
    QCOMPARE(readAll(dir + "/theme.txt"), QByteArray("new"));
    QCOMPARE(readAll(t.base() + "/vesk_mail/theme.txt"), QByteArray("old"));
}

void AppDataDirectoryTest::concurrentCallersShareOneResolution()
{
    TempBase t;
    writeFile(t.base() + "/vesk_mail/theme.txt", "old");
    // Both tasks are made before either is waited for, so the second caller asks while the first
    // answer is still to be collected. The folder is moved once: its "old" theme stays in the new
    // place and the "older" one written later stays where it is.
    auto first = appDataDirectory(t.base());
    auto second = appDataDirectory(t.base());
    QCOMPARE(waitTask(std::move(first)), t.base() + "/mirl_mail");
    // A later folder of the old name is no longer looked at.
    writeFile(t.base() + "/vesk_mail/theme.txt", "older");
    QCOMPARE(waitTask(std::move(second)), t.base() + "/mirl_mail");
    QCOMPARE(waitTask(appDataDirectory(t.base())), t.base() + "/mirl_mail");
    QCOMPARE(readAll(t.base() + "/mirl_mail/theme.txt"), QByteArray("old"));
    QCOMPARE(readAll(t.base() + "/vesk_mail/theme.txt"), QByteArray("older"));
}

void AppDataDirectoryTest::readMigrating_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("keysAfter");
    QTest::newRow("both: key wins, legacy stays") << "new" << "old" << "new" << QStringList{"k", "legacy"};
    QTest::newRow("legacy only: moved") << QString() << "old" << "old" << QStringList{"k"};
    QTest::newRow("neither") << QString() << QString() << QString() << QStringList{};
}

void AppDataDirectoryTest::readMigrating()
{
    QFETCH(QString, current);
    QFETCH(QString, legacy);
    MemorySecureStore store;
    // A null QString in the data stands for a key that is not stored, so it must not be inserted
    // as an empty value.
    if (!current.isNull())
        store.values.insert("k", current);
    if (!legacy.isNull())
        store.values.insert("legacy", legacy);
    // The leading :: is needed because the test method of the same name hides the free function.
    const auto value = waitTask(::readMigrating(store, "k", "legacy"));
    QTEST(value.value_or(QString()), "result");
    QTEST(store.values.keys(), "keysAfter");
    if (!legacy.isNull() && current.isNull())
        QCOMPARE(store.values.value("k"), legacy);
}

// A failed read must surface as SecureStoreException; taken for a missing value, it would look as
// if no secret had ever been saved.
void AppDataDirectoryTest::readMigratingPassesFailuresOn()
{
    MemorySecureStore store;
    store.failReads = 1;
    QVERIFY_THROWS_EXCEPTION(SecureStoreException, waitTask(::readMigrating(store, "k", "legacy")));
}

void AppDataDirectoryTest::forgetTriageAi()
{
    TempBase t;
    writeFile(t.data("triage_ai.json"), "{}");
    writeFile(t.data("theme.txt"), "mirl-light");
    MemorySecureStore store;
    // The key ending in "other" has the same prefix but must survive: removal goes by the three
    // exact names, not by prefix.
    for (const char* p : {"anthropic", "openai", "gemini", "other"})
        store.values.insert(QStringLiteral("mirl_mail_triage_ai_key_") + p, "secret");
    waitTask(::forgetTriageAi(store, t.base()));
    QCOMPARE(store.values.keys(), QStringList{"mirl_mail_triage_ai_key_other"});
    QCOMPARE(store.calls, (QStringList{"remove:mirl_mail_triage_ai_key_anthropic", "remove:mirl_mail_triage_ai_key_openai",
                                       "remove:mirl_mail_triage_ai_key_gemini"}));
    QVERIFY(!QFile::exists(t.data("triage_ai.json")));
    QVERIFY(QFile::exists(t.data("theme.txt")));
    waitTask(::forgetTriageAi(store, t.base()));  // nothing left: still fine
}

// The first refused removal ends the work without an exception: one call is recorded, the other
// keys are not tried, and the settings file stays.
void AppDataDirectoryTest::forgetTriageAiStopsQuietlyOnFailure()
{
    TempBase t;
    writeFile(t.data("triage_ai.json"), "{}");
    MemorySecureStore store;
    store.failRemoves = 2;
    waitTask(::forgetTriageAi(store, t.base()));
    QCOMPARE(store.calls.size(), 1);
    QVERIFY(QFile::exists(t.data("triage_ai.json")));
}

static RegisterStorageTest<AppDataDirectoryTest> registerAppDataDirectoryTest;
#include "app_data_directory_test.moc"
