/*
 * Checks how the stores treat files in the data folder: a save goes to a temporary name and is
 * renamed into place, links are replaced rather than written through, and unreadable settings are
 * moved aside. The link and rename tests take a writer's name and its file from a table, let
 * runWriter() do one save in a fresh folder, then inspect what lies there. The names tie the
 * tables to runWriter(), so both have to change together. The last two tests cover the JSON
 * scanning that recovers whole elements from a list that was cut off.
 */
#include "storage_test.h"

#include "fake_file_ops.h"
#include "linked_file.h"
#include "memory_secure_store.h"
#include "platform/workers.h"
#include "storage/calendar_visibility.h"
#include "storage/crash_safe_file.h"
#include "storage/inbox_mode_store.h"
#include "storage/json_salvage.h"
#include "storage/mail_local_store.h"
#include "storage/notification_settings.h"
#include "storage/phone_reader_actions.h"
#include "storage/recent_search_store.h"
#include "storage/scheduled_send_store.h"
#include "storage/theme_store.h"

#include <QFileInfo>
#include <QtTest>

#include <optional>

namespace {

// Goes into the file a planted link points to. A save that wrote through the link would change
// this text.
const QByteArray kPrecious = "someone else's file";

// Runs the writer named `writer` once over the file `name` of the data folder.
void runWriter(const QString& writer, const TempBase& t, FileOps& ops)
{
    // Clock and workers are declared ahead of the branches, so they outlive the stores that are
    // handed them.
    ManualClock clock;
    Workers workers{true};
    if (writer == u"crash-safe write") {
        CrashSafeFile files(ops, clock);
        // Waiting inside the branch matters: the object doing the write is destroyed at the
        // closing brace, and the tests look at the folder as soon as this function returns.
        waitTask(files.writeTextAtomically(t.data("mail_outbox_v1.json"), "{}"));
    } else if (writer == u"one-rename replace") {
        CrashSafeFile::replaceFile(ops, t.data("index-2.json"), "{}");
    } else if (writer == u"theme") {
        // The temporary store lives until the end of the full expression, which includes the wait,
        // so it is still there when its save finishes.
        waitTask(ThemeStore(t.base(), ops).save("mirl-dark"));
    } else if (writer == u"recent searches") {
        RecentSearch search;
        search.text = "invoice";
        waitTask(RecentSearchStore(t.base(), ops).save({search}));
    } else if (writer == u"inbox mode") {
        InboxModeStore store(t.base(), ops);
        waitTask(store.save(true));
    } else if (writer == u"notifications") {
        NotificationSettings settings(t.base(), nullptr, ops);
        // The setter hands back no task; the write it starts is waited for through whenWritten().
        // The calendar branch works the same way.
        settings.setMail(false);
        waitTask(settings.whenWritten());
    } else if (writer == u"calendars") {
        CalendarVisibility visibility(t.base(), ops);
        visibility.setTodayPanel(false);
        waitTask(visibility.whenWritten());
    } else if (writer == u"reader actions") {
        PhoneReaderActions actions(t.base(), nullptr, ops);
        waitTask(actions.setEnabled(PhoneReaderAction::block, true));
    } else if (writer == u"outbox") {
        MailLocalStore store(t.base(), clock, ops, workers);
        // An empty list is enough. The tests look at what happens to the file names, and an empty
        // list still has to produce a file.
        waitTask(store.saveOperations({}));
    } else if (writer == u"mailbox cache") {
        MailLocalStore store(t.base(), clock, ops, workers);
        waitTask(store.saveAccounts({}));
    } else if (writer == u"contacts") {
        MailLocalStore store(t.base(), clock, ops, workers);
        waitTask(store.saveContacts("a@x.com", {}));
    } else if (writer == u"send later") {
        MemorySecureStore secure;
        ScheduledSendStore store(t.base(), secure, ops);
        // The id is not in the store. Removing it rewrites the list all the same, which
        // sendLaterRemoveUnknownRewrites() checks, so this counts as a save.
        waitTask(store.remove("s1"));
    } else {
        // A table row whose name has no branch here fails instead of passing with nothing written.
        QFAIL("unknown writer");
    }
}

// Rows shared by the two link tests. The second column is the path, relative to the data folder,
// that the writer replaces; for the first two rows it repeats the path given in runWriter().
void writersTable()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("file");
    const QList<std::pair<const char*, const char*>> writers{
        {"crash-safe write", "mail_outbox_v1.json"},
        {"one-rename replace", "index-2.json"},
        {"theme", "theme.txt"},
        {"recent searches", "recent_searches.json"},
        {"inbox mode", "inbox_mode.json"},
        {"notifications", "notifications.json"},
        {"calendars", "calendars.json"},
        {"reader actions", "phone_reader_actions.json"},
        {"outbox", "mail_outbox_v1.json"},
        {"mailbox cache", "mailbox_cache/accounts.json"},
        {"contacts", "contacts_v2.json"},
        {"send later", "scheduled_sends_v2.json"},
    };
    for (const auto& [writer, file] : writers)
        QTest::newRow(writer) << QString::fromLatin1(writer) << QString::fromLatin1(file);
}

}  // namespace

class SafeWritesTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the rows of a test by the name ending in _data, so each of the two link tests
    // needs its own function even though the table is the same.
    void linkInPlaceIsReplaced_data() { writersTable(); }
    void linkInPlaceIsReplaced();
    void linkAtTemporaryIsNotFollowed_data() { writersTable(); }
    void linkAtTemporaryIsNotFollowed();
    void failedRenameKeepsOldFile_data();
    void failedRenameKeepsOldFile();
    void damagedSettingsFileSetAside_data();
    void damagedSettingsFileSetAside();
    void salvageCutOffList_data();
    void salvageCutOffList();
    void jsonValueEnd_data();
    void jsonValueEnd();
};

// A link where a data file goes is replaced by the new file; the file it
// pointed to keeps its content.
void SafeWritesTest::linkInPlaceIsReplaced()
{
    QFETCH(QString, writer);
    QFETCH(QString, file);
    TempBase t;
    const LinkedFile linked(t.data(file), kPrecious);
    // Without a link really in place the checks below would prove nothing.
    QVERIFY(linked.planted());
    runWriter(writer, t, FileOps::system());
    QCOMPARE(linked.replaceFault(), QString());
    // readAll() answers "<missing>" when there is no file. This tells a link that was replaced
    // from one that was merely deleted.
    QVERIFY(readAll(t.data(file)) != "<missing>");
}

// A link left at the temporary name, even one to a file not there yet, is
// never written through.
void SafeWritesTest::linkAtTemporaryIsNotFollowed()
{
    QFETCH(QString, writer);
    QFETCH(QString, file);
    TempBase t;
    QTemporaryDir outside;
    const QString absent = outside.filePath("absent");
    // Creating a link does not create its folder, and the mailbox cache row lies in a subfolder
    // that a fresh data folder lacks.
    QDir().mkpath(QFileInfo(t.data(file)).absolutePath());
    QVERIFY(QFile::link(absent, t.data(file) + ".tmp"));
    runWriter(writer, t, FileOps::system());
    // First case, a link to nothing: opening the temporary name for writing in the ordinary way
    // would create the target, so its absence shows that the link was not followed.
    QVERIFY(!QFileInfo::exists(absent));
    // Second case, a link to a file that exists and would be overwritten.
    const LinkedFile existing(t.data(file) + ".tmp", kPrecious);
    QVERIFY(existing.planted());
    runWriter(writer, t, FileOps::system());
    QCOMPARE(existing.targetFault(), QString());
    // QFile::exists() follows links and calls a dangling one absent, so it could miss a link left
    // behind. The check therefore asks isPresent().
    QVERIFY(!CrashSafeFile::isPresent(t.data(file) + ".tmp"));
}

// A settings save stopped between writing the new copy and putting it in
// place leaves the old file whole, and no temporary file behind.
void SafeWritesTest::failedRenameKeepsOldFile_data()
{
    // The rows are the small settings writers. Each old content differs from what runWriter()
    // saves, for example "mirl-light" against "mirl-dark", so equal bytes afterwards mean that the
    // old file stayed.
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("old");
    QTest::newRow("theme") << "theme" << "theme.txt" << QByteArray("mirl-light");
    QTest::newRow("recent searches") << "recent searches" << "recent_searches.json"
                                     << QByteArray(R"([{"text":"old","tokens":[]}])");
    QTest::newRow("inbox mode") << "inbox mode" << "inbox_mode.json" << QByteArray(R"({"unified":false})");
    QTest::newRow("notifications") << "notifications" << "notifications.json"
                                   << QByteArray(R"({"mail":true,"meetings":true})");
    QTest::newRow("calendars") << "calendars" << "calendars.json" << QByteArray(R"({"shown":{"a@x.com/c":true}})");
    QTest::newRow("reader actions") << "reader actions" << "phone_reader_actions.json"
                                    << QByteArray(R"(["archive","snooze","reply","menu"])");
}

void SafeWritesTest::failedRenameKeepsOldFile()
{
    QFETCH(QString, writer);
    QFETCH(QString, file);
    QFETCH(QByteArray, old);
    TempBase t;
    writeFile(t.data(file), old);
    FakeFileOps ops;
    ops.failAlways = FileOps::AccessDenied;
    // These writers keep a failed save to themselves: runWriter() waits for them and no exception
    // is expected. ScheduledSendStore differs, as its save throws.
    runWriter(writer, t, ops);
    // Exactly one attempt, from the temporary to the live name: access denied is not retried here,
    // and the old file is not renamed out of the way first.
    QCOMPARE(ops.attempts.size(), 1);
    QCOMPARE(ops.attempts.first(), qMakePair(t.data(file) + ".tmp", t.data(file)));
    QCOMPARE(readAll(t.data(file)), old);
    QVERIFY(!QFile::exists(t.data(file) + ".tmp"));
}

// A preference file that cannot be read gives the defaults and is moved to
// ".corrupt", so the next save cannot destroy what it held.
void SafeWritesTest::damagedSettingsFileSetAside_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");  // "<link>": a link to a valid file
    const QList<std::tuple<const char*, const char*, QByteArray>> stores{
        {"theme", "theme.txt", QByteArray("mirl-dark")},
        {"recent searches", "recent_searches.json", QByteArray(R"([{"text":"q","tokens":[]}])")},
        {"inbox mode", "inbox_mode.json", QByteArray(R"({"unified":true})")},
        {"notifications", "notifications.json", QByteArray(R"({"mail":false,"meetings":false})")},
        {"calendars", "calendars.json", QByteArray(R"({"shown":{},"todayPanel":false})")},
        {"reader actions", "phone_reader_actions.json", QByteArray(R"(["menu","archive","snooze","reply"])")},
    };
    // The valid contents hold non-default values, such as "menu" ahead of "archive", so a store
    // that still accepted a damaged file would be noticed.
    for (const auto& [store, file, valid] : stores) {
        const QString name = QString::fromLatin1(store);
        const bool json = name != u"theme";
        if (json) {
            // Three bytes less always cuts into the structure: {"unified":true} becomes
            // {"unified":tr.
            QTest::addRow("%s, truncated", store) << name << file << valid.left(valid.size() - 3);
            QTest::addRow("%s, not json", store) << name << file << QByteArray("<html>");
            // Sound JSON, but neither a list nor an object, so a successful parse alone must not
            // be enough.
            QTest::addRow("%s, wrong top-level type", store) << name << file << QByteArray("7");
            QTest::addRow("%s, zero bytes", store) << name << file << QByteArray();
        } else {
            // The theme file is plain text, so the JSON cases do not apply. The byte 0xFF cannot
            // occur in UTF-8.
            QTest::addRow("%s, not utf-8", store) << name << file << QByteArray("mirl\xff");
        }
        QTest::addRow("%s, a link", store) << name << file << QByteArray("<link>");
    }
}

void SafeWritesTest::damagedSettingsFileSetAside()
{
    QFETCH(QString, store);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    TempBase t;
    const QString path = t.data(file);
    const bool link = content == "<link>";
    std::optional<LinkedFile> linked;
    if (link) {
        linked.emplace(path, "{}");
        QVERIFY(linked->planted());
    } else {
        writeFile(path, content);
    }
    bool defaults = false;
    if (store == u"theme") {
        defaults = !waitTask(ThemeStore(t.base()).load());
    } else if (store == u"recent searches") {
        defaults = waitTask(RecentSearchStore(t.base()).load()).isEmpty();
    } else if (store == u"inbox mode") {
        defaults = !waitTask(InboxModeStore(t.base()).load());
    } else if (store == u"notifications") {
        NotificationSettings settings(t.base());
        waitTask(settings.load());
        defaults = settings.mail() && settings.meetings();
    } else if (store == u"calendars") {
        CalendarVisibility visibility(t.base());
        waitTask(visibility.load());
        defaults = visibility.todayPanel();
    } else if (store == u"reader actions") {
        PhoneReaderActions actions(t.base());
        waitTask(actions.load());
        defaults = actions.actions().first() == PhoneReaderAction::archive;
    }
    QVERIFY(defaults);
    // The load alone has moved the file, as this test saves nothing. Scheduled sends behave
    // differently and wait for the next write.
    QVERIFY(!CrashSafeFile::isPresent(path));
    if (link) {
        // The link itself was renamed; its target was not copied to the new name.
        QVERIFY(QFileInfo(path + ".corrupt").isSymLink());
        QCOMPARE(linked->replaceFault(), QString());
    } else {
        QCOMPARE(readAll(path + ".corrupt"), content);
    }
}

// The whole elements before the cut of a list that was cut off.
void SafeWritesTest::salvageCutOffList_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("key");  // empty: the top level is the list
    QTest::addColumn<int>("elements");
    // The brackets inside "x]}" are text and do not close anything, and the nested list belongs to
    // the second element. The third has no end, so two remain.
    QTest::newRow("cut in the third") << QByteArray(R"([{"a":"x]}"},{"b":[1,{}]},{"c":)") << "" << 2;
    QTest::newRow("escaped quote") << QByteArray(R"([{"a":"q\"}"},{"b":"\\"}, {"c")") << "" << 2;
    // 23 may be the start of a longer number such as 234, so without a delimiter after it, it does
    // not count.
    QTest::newRow("number running to the end") << QByteArray("[1, 23") << "" << 1;
    QTest::newRow("whole list") << QByteArray("[1,2]") << "" << 2;
    // Salvage stops at the first broken element and does not look for the sound one after it, so
    // the count is 1, not 2.
    QTest::newRow("garbage element stops") << QByteArray(R"([{"a":1},{nope},{"b":2}])") << "" << 1;
    QTest::newRow("under its key") << QByteArray(R"({"version":1,"savedAt":"x","operations":[{"a":1},{"b")")
                                   << "operations" << 1;
    QTest::newRow("key not reached") << QByteArray(R"({"version":1,"saved)") << "operations" << 0;
    QTest::newRow("no list") << QByteArray(R"({"a":1})") << "" << 0;
    QTest::newRow("empty") << QByteArray() << "operations" << 0;
}

void SafeWritesTest::salvageCutOffList()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, key);
    // With no list to be found the start is passed on as it is, so salvageListElements() has to
    // accept that result and return nothing.
    const qsizetype start = key.isEmpty() ? findTopLevelList(text) : findTopLevelList(text, key.toUtf8());
    // QTEST compares exact types, so the size is narrowed to the int of the column.
    QTEST(int(salvageListElements(text, start).size()), "elements");
}

// Where a value ends, judged by its structure: what both the salvage and the
// account cache scan stand on.
void SafeWritesTest::jsonValueEnd_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("value");  // empty: broken or cut off
    QTest::newRow("brackets in strings") << QByteArray(R"({"a":"]}","b":["\"[",{}]}, 1)")
                                         << QByteArray(R"({"a":"]}","b":["\"[",{}]})");
    QTest::newRow("string") << QByteArray(R"("a\"b" ,)") << QByteArray(R"("a\"b")");
    QTest::newRow("string ending in an escaped backslash") << QByteArray(R"("a\\" ,)") << QByteArray(R"("a\\")");
    // Read in pairs from the left: \\, \", \\, \\, \", then x, and the next quote is bare and ends
    // the string. Looking just at the character before a quote would not be enough.
    QTest::newRow("string with escaped backslashes and quote")
        << QByteArray(R"("\\\"\\\\\"x" ,)") << QByteArray(R"("\\\"\\\\\"x")");
    // The last quote is escaped, so the string never closes.
    QTest::newRow("string cut off after a backslash") << QByteArray(R"("a\")") << QByteArray();
    QTest::newRow("empty string") << QByteArray(R"("",)") << QByteArray(R"("")");
    QTest::newRow("plain value") << QByteArray("true]") << QByteArray("true");
    // As with the salvage, a number that runs to the end of the text may be incomplete and is
    // treated as cut off; "true]" has a delimiter and is whole.
    QTest::newRow("plain value to the end") << QByteArray("12") << QByteArray();
    QTest::newRow("mismatched") << QByteArray("[1}") << QByteArray();
    QTest::newRow("cut off") << QByteArray(R"([{"a":"x"})") << QByteArray();
    QTest::newRow("nothing") << QByteArray() << QByteArray();
}

void SafeWritesTest::jsonValueEnd()
{
    QFETCH(QByteArray, text);
    const qsizetype end = skipJsonValue(text, 0);
    // skipJsonValue() returns the position just past the value, or a negative number when there is
    // no whole value, which becomes the empty result of the table.
    QTEST(end < 0 ? QByteArray() : text.left(end), "value");
}

// Registers the class at program start, so its tests run without being listed by hand.
static RegisterStorageTest<SafeWritesTest> registerSafeWritesTest;
#include "safe_writes_test.moc"
