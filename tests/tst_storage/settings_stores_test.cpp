/*
 * Checks the small settings stores through the files they keep. Each test makes its own TempBase,
 * plants a file with writeFile or lets the store write one, runs the returned task to its end with
 * waitTask, and then compares loaded values or the exact bytes on disk. In the table-driven tests
 * the content "<missing>" means that no file is planted; readAll returns the same text for a file
 * it cannot open. Where a store has a changed signal, a QSignalSpy counts it, so the moment the
 * spy is attached decides which changes are counted.
 */
#include "storage_test.h"

#include "storage/app_data_directory.h"
#include "storage/calendar_visibility.h"
#include "storage/inbox_mode_store.h"
#include "storage/notification_settings.h"
#include "storage/phone_reader_actions.h"
#include "storage/recent_search_store.h"
#include "storage/theme_store.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

using Bar = QList<PhoneReaderAction>;
RecentSearch search(const QString& text, QList<SearchToken> tokens = {})
{
    RecentSearch s;
    s.text = text;
    s.tokens = std::move(tokens);
    return s;
}

// Keeps the order and gives an empty string for a search made of tokens alone, so such an entry
// still holds its place in the compared list.
QStringList textsOf(const QList<RecentSearch>& searches)
{
    QStringList out;
    for (const RecentSearch& s : searches)
        out << s.text;
    return out;
}

// Order counts, as QList compares element by element. This is the bar expected both without a file
// and after a file that was refused.
const Bar kDefaultBar{PhoneReaderAction::archive, PhoneReaderAction::snooze, PhoneReaderAction::reply,
                      PhoneReaderAction::menu};

}  // namespace

// Qt Test runs the private slots as tests and takes the rows for a slot from the one with the same
// name plus _data. No state is shared between tests, since each has its own base folder.
class SettingsStoresTest : public QObject
{
    Q_OBJECT

private slots:
    void themeLoad_data();
    void themeLoad();
    void themeSaveWritesIdOnly();
    void inboxModeLoad_data();
    void inboxModeLoad();
    void inboxModeSavesInOrder();
    void notificationsLoad_data();
    void notificationsLoad();
    void notificationsNotifyOnRealChangeOnly();
    void notificationsDisposed();
    void readerActionsLoad_data();
    void readerActionsLoad();
    void readerActionsEnable();
    void readerActionsRequiredRefused();
    void readerActionsSaveFailure();
    void recentSearchesLoad();
    void recentSearchesBadFile_data();
    void recentSearchesBadFile();
    void recentSearchesSave();
    void withRecentSearchDeduplicatesAndCaps();
    void calendarVisibilityLoad();
    void calendarVisibilityWrites();
};

void SettingsStoresTest::themeLoad_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("id");
    // The null QString stands for "no theme"; themeLoad turns an empty optional into the same
    // value.
    QTest::newRow("missing") << QByteArray("<missing>") << QString();
    QTest::newRow("with line end") << QByteArray("mirl-light\r\n") << "mirl-light";
    QTest::newRow("blanks only") << QByteArray("  \n\t") << QString();
    // The byte 0xff cannot occur in UTF-8. The whole id is dropped rather than loaded with a
    // replacement character in it.
    QTest::newRow("not utf-8") << QByteArray("mirl\xff") << QString();
}

void SettingsStoresTest::themeLoad()
{
    QFETCH(QByteArray, file);
    TempBase t;
    if (file != "<missing>")
        writeFile(t.data("theme.txt"), file);
    // The temporary store lives until the end of the full expression, so it outlasts the task that
    // waitTask runs. QTEST compares with the "id" column of the current row.
    QTEST(waitTask(ThemeStore(t.base()).load()).value_or(QString()), "id");
}

void SettingsStoresTest::themeSaveWritesIdOnly()
{
    TempBase t;
    ThemeStore store(t.base());
    waitTask(store.save("mirl-white"));
    // Compared byte for byte: the id stands alone, without quotes or a line end, although load
    // accepts a line end.
    QCOMPARE(readAll(t.data("theme.txt")), QByteArray("mirl-white"));
    // The folder is created again when it went away.
    QDir(t.data()).removeRecursively();
    // The same store object saves again, so creating the folder once per store would not be
    // enough.
    waitTask(store.save("mirl-light"));
    QCOMPARE(waitTask(store.load()), std::optional<QString>("mirl-light"));
}

void SettingsStoresTest::inboxModeLoad_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("unified");
    QTest::newRow("missing") << QByteArray("<missing>") << false;
    QTest::newRow("true") << QByteArray(R"({"unified":true})") << true;
    // Only a JSON true switches the mode on. A text, a null, a list at the top or broken JSON all
    // read as false, without an exception reaching the caller.
    QTest::newRow("text yes") << QByteArray(R"({"unified":"yes"})") << false;
    QTest::newRow("null") << QByteArray(R"({"unified":null})") << false;
    QTest::newRow("list") << QByteArray("[true]") << false;
    QTest::newRow("broken") << QByteArray("{\"unified\":tr") << false;
}

void SettingsStoresTest::inboxModeLoad()
{
    QFETCH(QByteArray, file);
    TempBase t;
    if (file != "<missing>")
        writeFile(t.data("inbox_mode.json"), file);
    QTEST(waitTask(InboxModeStore(t.base()).load()), "unified");
}

void SettingsStoresTest::inboxModeSavesInOrder()
{
    TempBase t;
    InboxModeStore store(t.base());
    // Both saves are started before either is waited for, and the second is waited for first. The
    // order of the writes must therefore come from the store, not from the waits: the file has to
    // end with the later value, false.
    auto first = store.save(true);
    auto second = store.save(false);
    waitTask(std::move(second));
    waitTask(std::move(first));
    QCOMPARE(readAll(t.data("inbox_mode.json")), QByteArray(R"({"unified":false})"));
    // A write that fails is swallowed.
    QDir().mkpath(t.data("inbox_mode.json"));
    waitTask(store.save(true));
}

void SettingsStoresTest::notificationsLoad_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("mail");
    QTest::addColumn<bool>("meetings");
    // Number of changed signals expected from the load alone.
    QTest::addColumn<int>("notified");
    QTest::newRow("missing") << QByteArray("<missing>") << false << false << 0;
    // The test starts with both switches off. Mail stays off, and the absent "meetings" reads as
    // on, so one value changes and one signal follows.
    QTest::newRow("only mail off") << QByteArray(R"({"mail":false})") << false << true << 1;
    QTest::newRow("both set") << QByteArray(R"({"mail":true,"meetings":false})") << true << false << 1;
    // Both values go from off to on here, yet a load announces itself once, not once per value.
    QTest::newRow("null reads on") << QByteArray(R"({"mail":null,"meetings":null})") << true << true << 1;
    // One value of the wrong type rejects the whole file: mail stays off although its own entry is
    // a valid true.
    QTest::newRow("wrong type") << QByteArray(R"({"mail":true,"meetings":"no"})") << false << false << 0;
    QTest::newRow("broken") << QByteArray("{") << false << false << 0;
}

void SettingsStoresTest::notificationsLoad()
{
    QFETCH(QByteArray, file);
    TempBase t;
    if (file != "<missing>")
        writeFile(t.data("notifications.json"), file);
    NotificationSettings settings(t.base());
    settings.setMail(false);  // so that "left as it was" shows
    settings.setMeetings(false);
    // The setters start writes of their own. Without this wait a late write could replace the file
    // planted next.
    waitTask(settings.whenWritten());
    // The setters have written over the first planted file, so it is planted again. For "missing"
    // the file they made has to go.
    if (file != "<missing>")
        writeFile(t.data("notifications.json"), file);
    else
        QFile::remove(t.data("notifications.json"));
    // Attached only now, so the signals of the two setters above are not counted.
    QSignalSpy spy(&settings, &NotificationSettings::changed);
    waitTask(settings.load());
    QTEST(settings.mail(), "mail");
    QTEST(settings.meetings(), "meetings");
    QTEST(int(spy.count()), "notified");
}

void SettingsStoresTest::notificationsNotifyOnRealChangeOnly()
{
    TempBase t;
    NotificationSettings settings(t.base());
    QSignalSpy spy(&settings, &NotificationSettings::changed);
    // Meetings are on from the start, so this changes nothing: no signal and no file.
    settings.setMeetings(true);
    waitTask(settings.whenWritten());
    QCOMPARE(spy.count(), 0);
    QVERIFY(!QFile::exists(t.data("notifications.json")));
    settings.setMail(false);
    QCOMPARE(spy.count(), 1);  // at once, before the write
    settings.setMeetings(false);
    QCOMPARE(spy.count(), 2);
    waitTask(settings.whenWritten());
    QCOMPARE(readAll(t.data("notifications.json")), QByteArray(R"({"mail":false,"meetings":false})"));
}

void SettingsStoresTest::notificationsDisposed()
{
    TempBase t;
    writeFile(t.data("notifications.json"), R"({"mail":false})");
    NotificationSettings settings(t.base());
    QSignalSpy spy(&settings, &NotificationSettings::changed);
    settings.dispose();
    waitTask(settings.load());
    // Mail is on by default, so false can only come from the file. A disposed object still takes
    // in what it loads but no longer emits changed.
    QCOMPARE(settings.mail(), false);
    QCOMPARE(spy.count(), 0);
}

void SettingsStoresTest::readerActionsLoad_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Bar>("bar");
    QTest::addColumn<bool>("error");
    // No file is the normal first start: the default bar without an error.
    QTest::newRow("missing") << QByteArray("<missing>") << kDefaultBar << false;
    // Five different names including the four of the default bar. The order in the file is kept as
    // it is.
    QTest::newRow("valid") << QByteArray(R"(["menu","replyAll","archive","reply","snooze"])")
                           << Bar{PhoneReaderAction::menu, PhoneReaderAction::replyAll, PhoneReaderAction::archive,
                                  PhoneReaderAction::reply, PhoneReaderAction::snooze}
                           << false;
    // From here on a single fault refuses the list as a whole. The readable names are not kept;
    // the default bar is used and the error is set.
    QTest::newRow("lacks snooze") << QByteArray(R"(["archive","reply","menu"])") << kDefaultBar << true;
    QTest::newRow("repeats") << QByteArray(R"(["archive","snooze","reply","menu","menu"])") << kDefaultBar << true;
    QTest::newRow("unknown name") << QByteArray(R"(["archive","snooze","reply","menu","star"])") << kDefaultBar << true;
    QTest::newRow("not a list") << QByteArray(R"({"archive":1})") << kDefaultBar << true;
}

void SettingsStoresTest::readerActionsLoad()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, error);
    TempBase t;
    if (file != "<missing>")
        writeFile(t.data("phone_reader_actions.json"), file);
    PhoneReaderActions actions(t.base());
    QSignalSpy spy(&actions, &PhoneReaderActions::changed);
    waitTask(actions.load());
    QTEST(actions.actions(), "bar");
    QCOMPARE(actions.error(), error ? std::optional<QString>("Could not load your saved email actions.") : std::nullopt);
    // A file that was found gives one signal even when it was refused, because the error is news
    // too.
    QCOMPARE(spy.count(), file == "<missing>" ? 0 : 1);
}

void SettingsStoresTest::readerActionsEnable()
{
    TempBase t;
    PhoneReaderActions actions(t.base());
    QSignalSpy spy(&actions, &PhoneReaderActions::changed);
    // With the menu last, the new action goes in just before it, at index 3.
    waitTask(actions.setEnabled(PhoneReaderAction::block, true));
    QCOMPARE(actions.actions(), (Bar{PhoneReaderAction::archive, PhoneReaderAction::snooze, PhoneReaderAction::reply,
                                     PhoneReaderAction::block, PhoneReaderAction::menu}));
    QCOMPARE(readAll(t.data("phone_reader_actions.json")), QByteArray(R"(["archive","snooze","reply","block","menu"])"));
    QCOMPARE(spy.count(), 1);

    // With the file gone, any write by the next call would show by bringing it back.
    QFile::remove(t.data("phone_reader_actions.json"));
    waitTask(actions.setEnabled(PhoneReaderAction::block, true));  // already on: nothing
    QVERIFY(!QFile::exists(t.data("phone_reader_actions.json")));
    QCOMPARE(spy.count(), 1);

    // Takes the menu from index 4 to index 0. It is no longer last, so replyAll then goes to the
    // very end instead of before the menu.
    waitTask(actions.move(4, 0));
    waitTask(actions.setEnabled(PhoneReaderAction::replyAll, true));
    QCOMPARE(readAll(t.data("phone_reader_actions.json")),
             QByteArray(R"(["menu","archive","snooze","reply","block","replyAll"])"));
    waitTask(actions.setEnabled(PhoneReaderAction::block, false));
    QCOMPARE(actions.actions(), (Bar{PhoneReaderAction::menu, PhoneReaderAction::archive, PhoneReaderAction::snooze,
                                     PhoneReaderAction::reply, PhoneReaderAction::replyAll}));
}

void SettingsStoresTest::readerActionsRequiredRefused()
{
    TempBase t;
    PhoneReaderActions actions(t.base());
    // The refusal arrives as an exception through the task, and the bar must be unchanged
    // afterwards.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, waitTask(actions.setEnabled(PhoneReaderAction::snooze, false)));
    QCOMPARE(actions.actions(), kDefaultBar);
}

void SettingsStoresTest::readerActionsSaveFailure()
{
    TempBase t;
    QDir().mkpath(t.data("phone_reader_actions.json"));  // a folder where the file goes
    PhoneReaderActions actions(t.base());
    QSignalSpy spy(&actions, &PhoneReaderActions::changed);
    waitTask(actions.setEnabled(PhoneReaderAction::block, true));
    QCOMPARE(actions.error(), std::optional<QString>("Could not save your email actions on this device."));
    QCOMPARE(spy.count(), 2);  // the change, then the error
    // rmdir removes only an empty folder, so this also relies on the failed save leaving nothing
    // inside it.
    QDir().rmdir(t.data("phone_reader_actions.json"));
    waitTask(actions.setEnabled(PhoneReaderAction::replyAll, true));
    QCOMPARE(actions.error(), std::nullopt);
    // Two more signals: the bar changes again, and the successful save clears the error.
    QCOMPARE(spy.count(), 4);
}

void SettingsStoresTest::recentSearchesLoad()
{
    TempBase t;
    QByteArray file = "[";
    // Entries 2 and 5 are dropped and do not count towards the limit of eight. Kept are 0, 1, 3,
    // 4, 6, 7, 8 and 9, while q10 and q11 fall beyond it.
    for (int i = 0; i < 12; ++i) {
        if (i == 2 || i == 5)
            file += R"({"text":"  ","tokens":[]},)";  // no query: dropped
        else if (i == 3)
            file += R"({"tokens":[{"kind":"from","label":"Ann","query":"from:ann@x.com"}]},)";
        else
            file += QStringLiteral(R"({"text":"q%1"},)").arg(i).toUtf8();
    }
    // This last element has no comma after it, which keeps the JSON valid after the loop. An
    // element that is not an object does not spoil the load.
    file += R"("not an object"])";
    writeFile(t.data("recent_searches.json"), file);
    const QList<RecentSearch> loaded = waitTask(RecentSearchStore(t.base()).load());
    QCOMPARE(textsOf(loaded), (QStringList{"q0", "q1", "", "q4", "q6", "q7", "q8", "q9"}));
    QCOMPARE(loaded[2].tokens.first().kind, SearchTokenKind::from);
}

void SettingsStoresTest::recentSearchesBadFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("missing") << QByteArray("<missing>");
    QTest::newRow("object") << QByteArray(R"({"text":"a"})");
    QTest::newRow("broken") << QByteArray("[{");
    // Stricter than for an element that is no object: a text of the wrong type empties the whole
    // result, including the sound first entry.
    QTest::newRow("text of wrong type") << QByteArray(R"([{"text":"a"},{"text":5}])");
}

void SettingsStoresTest::recentSearchesBadFile()
{
    QFETCH(QByteArray, file);
    TempBase t;
    if (file != "<missing>")
        writeFile(t.data("recent_searches.json"), file);
    QCOMPARE(waitTask(RecentSearchStore(t.base()).load()).size(), 0);
}

void SettingsStoresTest::recentSearchesSave()
{
    TempBase t;
    RecentSearchStore store(t.base());
    QList<RecentSearch> many;
    for (int i = 0; i < 10; ++i)
        many << search(QStringLiteral("q%1").arg(i));
    many[0].tokens = {SearchToken{SearchTokenKind::to, "Bo", "to:bo@x.com"}};
    waitTask(store.save(many));
    const QByteArray file = readAll(t.data("recent_searches.json"));
    // Only the first two entries are compared, so it stays open whether save or load cuts the ten
    // searches to eight. The second entry shows that an empty token list is written out.
    QVERIFY(file.startsWith(R"([{"text":"q0","tokens":[{"kind":"to","label":"Bo","query":"to:bo@x.com"}]},{"text":"q1","tokens":[]},)"));
    QCOMPARE(waitTask(store.load()).size(), 8);
}

void SettingsStoresTest::withRecentSearchDeduplicatesAndCaps()
{
    QList<RecentSearch> stored{search("a"), search("b"), search("from:ann@x.com invoice"), search("d")};
    // Same query text through a chip: the third entry goes.
    const RecentSearch again =
        search(" invoice ", {SearchToken{SearchTokenKind::from, "Ann", "from:ann@x.com"}});
    QCOMPARE(textsOf(withRecentSearch(stored, again)), (QStringList{" invoice ", "a", "b", "d"}));
    QCOMPARE(stored.size(), 4);  // the given list is left alone

    QList<RecentSearch> full;
    for (int i = 0; i < 8; ++i)
        full << search(QStringLiteral("q%1").arg(i));
    const QList<RecentSearch> capped = withRecentSearch(full, search("new"));
    QCOMPARE(capped.size(), 8);
    QCOMPARE(capped.first().text, "new");
    // Eight stored plus one new makes nine, so the oldest, q7, drops off the end.
    QCOMPARE(capped.last().text, "q6");
}

void SettingsStoresTest::calendarVisibilityLoad()
{
    TempBase t;
    writeFile(t.data("calendars.json"),
              R"({"shown":{"a@x.com/cal1":false,"a@x.com/cal2":"yes","a@x.com/cal3":true},"todayPanel":false,"todayEvents":"on"})");
    CalendarVisibility visibility(t.base());
    waitTask(visibility.load());
    // The second argument is the fallback. For cal1 and cal3 it is the opposite of the expected
    // value, so the answer must come from the file; cal2 follows whichever fallback is given.
    QCOMPARE(visibility.shown("a@x.com/cal1", true), false);
    QCOMPARE(visibility.shown("a@x.com/cal2", true), true);  // a text is kept out: fallback
    QCOMPARE(visibility.shown("a@x.com/cal2", false), false);
    QCOMPARE(visibility.shown("a@x.com/cal3", false), true);
    QCOMPARE(visibility.todayPanel(), false);
    // "on" is a text, so this switch counts as unset, and unset reads false.
    QCOMPARE(visibility.todayEvents(), false);
    // Read once per store.
    writeFile(t.data("calendars.json"), R"({"shown":{"a@x.com/cal1":true}})");
    waitTask(visibility.load());
    // The file now says true, but the second load does not read it again, so the false from the
    // first load stands.
    QCOMPARE(visibility.shown("a@x.com/cal1", false), false);
}

void SettingsStoresTest::calendarVisibilityWrites()
{
    TempBase t;
    CalendarVisibility visibility(t.base());
    waitTask(visibility.load());
    visibility.setTodayPanel(true);  // unset reads true: nothing to write
    visibility.setTodayEvents(false);
    waitTask(visibility.whenWritten());
    QVERIFY(!QFile::exists(t.data("calendars.json")));
    visibility.setTodayPanel(false);
    waitTask(visibility.whenWritten());
    // Only switches that were really changed are written, so "todayEvents" is absent, while
    // "shown" is there even when empty.
    QCOMPARE(readAll(t.data("calendars.json")), QByteArray(R"({"shown":{},"todayPanel":false})"));
    visibility.set("b@x.com/work", true);
    visibility.set("a@x.com/home", false);
    visibility.set("a@x.com/home", false);
    visibility.setTodayEvents(true);
    waitTask(visibility.whenWritten());
    // The calendars stand in the order they were first set, b before a, not sorted.
    QCOMPARE(readAll(t.data("calendars.json")),
             QByteArray(R"({"shown":{"b@x.com/work":true,"a@x.com/home":false},"todayPanel":false,"todayEvents":true})"));
}

// The constructor of this static object runs before main and adds a factory for the class to the
// shared list. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
static RegisterStorageTest<SettingsStoresTest> registerSettingsStoresTest;
#include "settings_stores_test.moc"
