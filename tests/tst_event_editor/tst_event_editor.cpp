// The "New event" card driven through its widgets: quick add, the date and
// time controls by keyboard, guests, Meet, the calendar and colour menus,
// saving and what the opener's screen is told.

#include "calendar/event_editor_controls.h"
#include "compose/contact_suggestions.h"
#include "compose/recipient_chip.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/mail_menu_button.h"
#include "widgets/popup_card.h"

#include "editor_rig.h"
#include "scripted_calendar_service.h"

#include <QCalendarWidget>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QLineEdit>
#include <QTextEdit>

namespace {

// An account's address also serves as the id of its primary calendar, which is why drafts below
// expect kAda in both places.
const QString kAda = QStringLiteral("ada@example.com");
const QString kGrace = QStringLiteral("grace@example.com");

// Dates are in 2026 like the rig's clock, whose default is Monday, March 2. With no hour given it
// is midnight, the form all-day events use.
Timestamp at(int month, int day, int hour = 0, int minute = 0)
{
    return Timestamp::local(2026, month, day, hour, minute);
}

// Takes the scripted service's standard calendar and replaces only what the card displays, its
// name and colour.
MailCalendar calendar(const QString& account, const QString& id, const QString& name, bool primary, bool writable,
                      QRgb colour)
{
    MailCalendar c = ScriptedCalendarService::calendar(account, id, primary, writable);
    c.name = name;
    c.color = colour;
    return c;
}

// Reads the text of a form control by object name. The box sits either in an EditorBoxButton or as
// the child of a MailMenuButton, so both are tried; an unknown name gives an empty string, which
// fails the comparison without a crash.
QString boxText(EditorRig& rig, const QString& key)
{
    if (auto* button = rig.find<EditorBoxButton>(key))
        return button->box()->text();
    auto* menu = rig.find<MailMenuButton>(key);
    auto* box = menu ? dynamic_cast<EditorBox*>(menu->child()) : nullptr;
    return box ? box->text() : QString();
}

// A hidden label reads as empty, so comparing with a text checks visibility at the same time.
QString labelText(EditorRig& rig, const QString& key)
{
    auto* label = rig.find<QLabel>(key);
    return label && label->isVisibleTo(rig.editor) ? label->text() : QString();
}

// Visibility is asked relative to the window, and a widget that does not exist counts as not
// shown.
bool shown(EditorRig& rig, const QString& key)
{
    QWidget* w = rig.find(key);
    return w && w->isVisibleTo(&rig.window);
}

}  // namespace

// The service is the state the tests share with the rig's controller: they script failures on it
// beforehand and read the created drafts from it afterwards. init and cleanup run around each test
// and each data row, so no draft carries over.
class EventEditorTests : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<ScriptedCalendarService> m_service;

    std::unique_ptr<EditorRig> makeRig(QStringList accounts = {kAda})
    {
        // The card is not open yet, which leaves the test room to set contacts, the window size or
        // failures before open().
        return std::make_unique<EditorRig>(m_service, accounts);
    }

private slots:
    void init()
    {
        // Three kinds of calendar: the primary one, a read-only one that the menu has to leave
        // out, and a second writable one to switch to.
        m_service = std::make_shared<ScriptedCalendarService>();
        m_service->add(calendar(kAda, kAda, QStringLiteral("Ada Lovelace"), true, true, 0xFF039BE5));
        m_service->add(calendar(kAda, QStringLiteral("holidays"), QStringLiteral("Holidays"), false, false, 0xFF0B8043));
        m_service->add(calendar(kAda, QStringLiteral("team"), QStringLiteral("Team"), false, true, 0xFFE67C73));
    }

    void cleanup() { m_service.reset(); }

    void opensWithTheNextHalfHourAndFocusInTheTitle()
    {
        auto rig = makeRig();
        rig->open();
        QVERIFY(rig->editor);
        QVERIFY(shown(*rig, "event-editor"));
        QCOMPARE(rig->find("event-editor")->width(), EventEditor::kMaxWidth);
        // The title has the focus, so typing can begin without a click.
        QCOMPARE(QApplication::focusWidget(), rig->find("event-what"));
        QCOMPARE(boxText(*rig, "event-day"), QStringLiteral("Mon, Mar 2"));
        // The clock stands at 9:10, so the next half hour is 9:30, and the default length of 30
        // minutes ends it at 10:00.
        QCOMPARE(boxText(*rig, "event-start"), QStringLiteral("9:30 AM"));
        QCOMPARE(boxText(*rig, "event-end"), QStringLiteral("10:00 AM"));
        QCOMPARE(labelText(*rig, "event-length"), QStringLiteral("30 min"));
        // The last day and the count of days are hidden while the event stays within one day.
        QVERIFY(!shown(*rig, "event-last-day"));
        QVERIFY(!shown(*rig, "event-days"));
        QVERIFY(rig->find("event-day")->width() >= 200);
        // The calendars arrived: the primary one is chosen.
        QCOMPARE(boxText(*rig, "event-account"), QStringLiteral("Ada Lovelace"));
        QCOMPARE(labelText(*rig, "event-account-email"), kAda);
        auto* save = rig->find<QAbstractButton>("event-save");
        QCOMPARE(save->text(), QStringLiteral("Create event"));
        QCOMPARE(save->toolTip(), QStringLiteral("Create event · Ctrl+Enter"));
        QCOMPARE(rig->find("event-close")->toolTip(), QStringLiteral("Close · Esc"));
    }

    void quickAddThenEnterCreates()
    {
        auto rig = makeRig();
        rig->open();
        rig->typeInto(rig->find("event-what"), QStringLiteral("Team sync friday 3pm"));
        // Seen from Monday, March 2, "friday" is March 6. "3pm" sets the start, and the default 30
        // minutes give the end; the words that were understood are cut from the title.
        QCOMPARE(boxText(*rig, "event-day"), QStringLiteral("Fri, Mar 6"));
        QCOMPARE(boxText(*rig, "event-start"), QStringLiteral("3:00 PM"));
        QCOMPARE(boxText(*rig, "event-end"), QStringLiteral("3:30 PM"));
        QCOMPARE(rig->editor->title(), QStringLiteral("Team sync"));

        // Plain Enter in the title saves, without Ctrl.
        rig->key(Qt::Key_Return);
        // The card has closed already, although its task is awaited only on the next line.
        QVERIFY(!rig->isOpen());
        rig->waitClosed();
        QCOMPARE(m_service->created.size(), 1);
        const EventDraft draft = m_service->created.first();
        QCOMPARE(draft.summary, QStringLiteral("Team sync"));
        QCOMPARE(draft.accountId, kAda);
        QCOMPARE(draft.calendarId, kAda);
        QCOMPARE(draft.start, at(3, 6, 15));
        QCOMPARE(draft.end, at(3, 6, 15, 30));
        QVERIFY(!draft.allDay);
        QVERIFY(draft.attendees.isEmpty());
        QVERIFY(!draft.addMeet);
        // No colour id means that the event takes its calendar's colour.
        QVERIFY(!draft.colorId);
        QTRY_COMPARE(rig->toast(), QStringLiteral("Event created"));
        // The new event also has to reach the controller, as the opener's screen draws from there.
        QCOMPARE(rig->controller->eventsOn(at(3, 6)).size(), 1);
    }

    void touchedControlsKeepTheTitleAsTyped()
    {
        auto rig = makeRig();
        rig->open();
        rig->typeInto(rig->find("event-what"), QStringLiteral("Lunch tomorrow at 1"));
        QCOMPARE(boxText(*rig, "event-day"), QStringLiteral("Tue, Mar 3"));
        // An hour without am or pm is read as the afternoon here: "at 1" becomes 1:00 PM.
        QCOMPARE(boxText(*rig, "event-start"), QStringLiteral("1:00 PM"));
        QCOMPARE(rig->editor->title(), QStringLiteral("Lunch"));

        // The end by keyboard: open its menu, go to the last time and one up.
        rig->find("event-end")->setFocus();
        rig->key(Qt::Key_Return);
        // One row for each quarter of an hour: 24 times 4 is 96.
        QTRY_COMPARE(rig->menuRows().size(), 96);
        QVERIFY(rig->menuRow(QStringLiteral("1:30 PM"))->entry().checked);
        // End jumps to the last row, 11:45 PM, and Up goes back one quarter to 11:30 PM.
        rig->key(Qt::Key_End);
        rig->key(Qt::Key_Up);
        QCOMPARE(qobject_cast<MailMenuRow*>(QApplication::focusWidget())->entry().label, QStringLiteral("11:30 PM"));
        rig->key(Qt::Key_Return);
        QTRY_COMPARE(boxText(*rig, "event-end"), QStringLiteral("11:30 PM"));
        // From 1:00 PM to 11:30 PM.
        QCOMPARE(labelText(*rig, "event-length"), QStringLiteral("10 hr 30 min"));
        // This flag marks that the user has set a time by hand, after which the title no longer
        // moves the controls.
        QVERIFY(rig->editor->times().timeTouched);

        // Quick add no longer moves anything; the title is the line as typed.
        rig->typeInto(rig->find("event-what"), QStringLiteral(" friday"));
        // Read by quick add, the added "friday" would have moved the day to March 6.
        QCOMPARE(boxText(*rig, "event-day"), QStringLiteral("Tue, Mar 3"));
        rig->key(Qt::Key_Return, Qt::ControlModifier);
        rig->waitClosed();
        QCOMPARE(m_service->created.size(), 1);
        // Since the controls no longer follow the title, its words are kept whole and nothing is
        // cut out of the summary.
        QCOMPARE(m_service->created.first().summary, QStringLiteral("Lunch tomorrow at 1 friday"));
        QCOMPARE(m_service->created.first().start, at(3, 3, 13));
        QCOMPARE(m_service->created.first().end, at(3, 3, 23, 30));
    }

    void startByKeyboardKeepsTheLength()
    {
        auto rig = makeRig();
        rig->open(at(3, 4, 10));
        rig->find("event-start")->setFocus();
        rig->key(Qt::Key_Return);
        QTRY_COMPARE(rig->menuRows().size(), 96);
        // The first Down goes to the top row, midnight, although 10:00 is the current start. The
        // second one reaches 12:15 AM.
        rig->key(Qt::Key_Down);
        QCOMPARE(qobject_cast<MailMenuRow*>(QApplication::focusWidget())->entry().label, QStringLiteral("12:00 AM"));
        rig->key(Qt::Key_Down);
        rig->key(Qt::Key_Return);
        QTRY_COMPARE(boxText(*rig, "event-start"), QStringLiteral("12:15 AM"));
        // Moving the start carries the end along: the 30 minutes from 10:00 to 10:30 become 12:15
        // to 12:45.
        QCOMPARE(boxText(*rig, "event-end"), QStringLiteral("12:45 AM"));
    }

    void aSlotKeepsItsTimeWhateverTheTitleSays()
    {
        auto rig = makeRig();
        // A slot passed by the opener counts as a time already chosen, so quick add stays off from
        // the beginning.
        rig->open(at(3, 4, 16));
        QCOMPARE(boxText(*rig, "event-day"), QStringLiteral("Wed, Mar 4"));
        rig->typeInto(rig->find("event-what"), QStringLiteral("Dinner friday 7pm"));
        QCOMPARE(boxText(*rig, "event-day"), QStringLiteral("Wed, Mar 4"));
        QCOMPARE(boxText(*rig, "event-start"), QStringLiteral("4:00 PM"));
        rig->find<QAbstractButton>("event-save")->click();
        rig->waitClosed();
        // Words that were not used for the time stay in the summary.
        QCOMPARE(m_service->created.first().summary, QStringLiteral("Dinner friday 7pm"));
        QCOMPARE(m_service->created.first().start, at(3, 4, 16));
        QCOMPARE(m_service->created.first().end, at(3, 4, 16, 30));
    }

    void allDayWords_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("allDay");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<Timestamp>("start");
        QTest::addColumn<Timestamp>("end");
        // "all day" names no date, so it neither switches the box nor leaves the title; the
        // default half hour stands.
        QTest::newRow("all day alone moves nothing")
            << "Offsite all day" << false << "Offsite all day" << at(3, 2, 9, 30) << at(3, 2, 10);
        // The end is exclusive: one whole Friday runs from the start of March 6 to the start of
        // March 7.
        QTest::newRow("with a day") << "Offsite friday all day" << true << "Offsite" << at(3, 6) << at(3, 7);
        // March 3 to 5 includes the 5th, so the exclusive end is March 6.
        QTest::newRow("a range of days") << "Trip march 3-5" << true << "Trip" << at(3, 3) << at(3, 6);
        // Nothing typed still creates an event, under a substitute title.
        QTest::newRow("empty") << "" << false << "(No title)" << at(3, 2, 9, 30) << at(3, 2, 10);
    }
    void allDayWords()
    {
        QFETCH(QString, line);
        QFETCH(bool, allDay);
        QFETCH(QString, summary);
        QFETCH(Timestamp, start);
        QFETCH(Timestamp, end);
        auto rig = makeRig();
        rig->open();
        rig->typeInto(rig->find("event-what"), line);
        QCOMPARE(qobject_cast<QAbstractButton*>(rig->find("event-all-day"))->isChecked(), allDay);
        // The time boxes disappear exactly when the event lasts all day.
        QCOMPARE(shown(*rig, "event-start"), !allDay);
        rig->key(Qt::Key_Return);
        rig->waitClosed();
        QCOMPARE(m_service->created.size(), 1);
        const EventDraft draft = m_service->created.first();
        QCOMPARE(draft.allDay, allDay);
        QCOMPARE(draft.summary, summary);
        QCOMPARE(draft.start, start);
        QCOMPARE(draft.end, end);
    }

    void allDayAndDayCountByKeyboard()
    {
        auto rig = makeRig();
        rig->open(at(3, 2, 22));
        rig->find("event-end")->setFocus();
        rig->key(Qt::Key_Return);
        QTRY_COMPARE(rig->menuRows().size(), 96);
        // The end menu lists the start's day: 23:45 there, then the last day moves it on.
        rig->key(Qt::Key_End);
        rig->key(Qt::Key_Return);
        // The menu covers the start's own day, so its last row gives 11:45 PM on March 2 and the
        // event still spans one day.
        QTRY_COMPARE(boxText(*rig, "event-end"), QStringLiteral("11:45 PM"));
        QVERIFY(!shown(*rig, "event-last-day"));

        rig->find("event-all-day")->setFocus();
        rig->key(Qt::Key_Space);
        QVERIFY(rig->editor->times().allDay);
        QVERIFY(!shown(*rig, "event-start"));
        QVERIFY(shown(*rig, "event-last-day"));
        // Switching to all day begins with the day the event was on, as first and last day alike;
        // a single day shows no count.
        QCOMPARE(boxText(*rig, "event-last-day"), QStringLiteral("Mon, Mar 2"));
        QVERIFY(!shown(*rig, "event-days"));

        // The last day by keyboard: two days on in the picker.
        rig->find("event-last-day")->setFocus();
        rig->key(Qt::Key_Return);
        QTRY_VERIFY(rig->find<QCalendarWidget>("date-picker-calendar"));
        // Until the focus has moved into the calendar, the arrow keys would go to another widget.
        QTRY_VERIFY(rig->find<QCalendarWidget>("date-picker-calendar")->isAncestorOf(QApplication::focusWidget()));
        // The last day may not lie before the first, so the picker starts at the event's own day.
        QCOMPARE(rig->find<QCalendarWidget>("date-picker-calendar")->minimumDate(), QDate(2026, 3, 2));
        rig->key(Qt::Key_Right);
        rig->key(Qt::Key_Right);
        rig->key(Qt::Key_Return);
        QTRY_COMPARE(boxText(*rig, "event-last-day"), QStringLiteral("Wed, Mar 4"));
        // Days are counted with both ends: March 2, 3 and 4.
        QCOMPARE(labelText(*rig, "event-days"), QStringLiteral("3 days"));

        rig->find("event-all-day")->setFocus();
        rig->key(Qt::Key_Space);
        // The clock times were kept while all day was on and come back when it is switched off,
        // now with the later last day.
        QCOMPARE(boxText(*rig, "event-end"), QStringLiteral("11:45 PM"));
        QCOMPARE(boxText(*rig, "event-last-day"), QStringLiteral("Wed, Mar 4"));
        // From 10:00 PM on March 2 to 11:45 PM on March 4 it is 2 days, 1 hour and 45 minutes; the
        // label leaves out the minutes once it shows days.
        QCOMPARE(labelText(*rig, "event-length"), QStringLiteral("2 days 1 hr"));
        rig->find("event-all-day")->setFocus();
        rig->key(Qt::Key_Space);
        // The Meta key works with Enter just as Ctrl does.
        rig->key(Qt::Key_Return, Qt::MetaModifier);
        rig->waitClosed();
        const EventDraft draft = m_service->created.first();
        QVERIFY(draft.allDay);
        QCOMPARE(draft.start, at(3, 2));
        // The last day is March 4, so the exclusive end is March 5.
        QCOMPARE(draft.end, at(3, 5));
    }

    void aCancelledPickerLeavesQuickAddInCharge()
    {
        auto rig = makeRig();
        rig->open();
        rig->find("event-day")->setFocus();
        rig->key(Qt::Key_Return);
        QTRY_VERIFY(rig->find<QCalendarWidget>("date-picker-calendar"));
        rig->key(Qt::Key_Escape);
        QTRY_VERIFY(!rig->find<QCalendarWidget>("date-picker-calendar"));
        QVERIFY(rig->isOpen());
        // Opening the picker and leaving it with Escape is not a choice, so the title may still
        // move the day.
        QVERIFY(!rig->editor->times().timeTouched);
        rig->typeInto(rig->find("event-what"), QStringLiteral("Lunch tomorrow at 1"));
        QCOMPARE(boxText(*rig, "event-day"), QStringLiteral("Tue, Mar 3"));

        // A picked day moves the event and keeps its length.
        rig->find("event-day")->setFocus();
        rig->key(Qt::Key_Return);
        QTRY_VERIFY(rig->find<QCalendarWidget>("date-picker-calendar"));
        auto* picker = rig->find<QCalendarWidget>("date-picker-calendar");
        // The picker opens on the day quick add has set, not on today.
        QCOMPARE(picker->selectedDate(), QDate(2026, 3, 3));
        QCOMPARE(picker->minimumDate(), QDate(2024, 1, 1));
        QCOMPARE(picker->maximumDate(), QDate(2031, 1, 1));
        rig->key(Qt::Key_Down);  // a week on
        rig->key(Qt::Key_Return);
        // Down moves one week, from March 3 to March 10, and the times stay at 1:00 to 1:30 PM.
        QTRY_COMPARE(boxText(*rig, "event-day"), QStringLiteral("Tue, Mar 10"));
        QCOMPARE(boxText(*rig, "event-start"), QStringLiteral("1:00 PM"));
        QCOMPARE(boxText(*rig, "event-end"), QStringLiteral("1:30 PM"));
        QVERIFY(rig->editor->times().timeTouched);
    }

    void guestsBecomeChipsAndInvite()
    {
        auto rig = makeRig();
        // The third contact has no name, so its chip will be the bare address. The list has to be
        // set before open(), which copies it.
        rig->contacts = {MailContact{QStringLiteral("Maren Keller"), QStringLiteral("maren@example.com"), std::nullopt},
                         MailContact{QStringLiteral("Marek Nowak"), QStringLiteral("marek@example.com"), std::nullopt},
                         MailContact{QString(), QStringLiteral("bob@example.com"), std::nullopt}};
        rig->open();
        QCOMPARE(rig->editor->contacts().size(), 3);
        QLineEdit* guests = rig->find<QLineEdit>("event-guests");
        QVERIFY(guests);
        QCOMPARE(guests->placeholderText(), QStringLiteral("Add guests"));

        // Suggestions: Down moves the highlight, Enter takes it.
        rig->typeInto(guests, QStringLiteral("mar"));
        auto* suggestions = rig->find<ContactSuggestions>("event-suggestions");
        QVERIFY(suggestions->isVisibleTo(&rig->window));
        // "mar" matches Maren and Marek but not bob.
        QCOMPARE(suggestions->inputs().suggestions.size(), 2);
        rig->key(Qt::Key_Down);
        QCOMPARE(rig->editor->highlight(), 1);
        rig->key(Qt::Key_Down);
        // The highlight stops at the last suggestion and does not wrap to the first.
        QCOMPARE(rig->editor->highlight(), 1);
        rig->key(Qt::Key_Return);
        // A suggestion with a name becomes "Name <address>", the form in which it is later sent as
        // an attendee.
        QCOMPARE(rig->editor->guests()->chips(), QStringList{QStringLiteral("Marek Nowak <marek@example.com>")});
        QVERIFY(!suggestions->isVisibleTo(&rig->window));

        // A typed address before a comma becomes a chip at once.
        rig->typeInto(guests, QStringLiteral("zoe@example.org, "));
        // The comma ends the address, so no Enter is needed.
        QCOMPARE(rig->editor->guests()->chips().size(), 2);
        QCOMPARE(rig->find<RecipientField>("event-guests-line")->chipWidgets().size(), 2);
        // Backspace on empty text removes the last chip.
        guests->clear();
        // The blank typed after the comma may still be in the text. Backspace removes a chip only
        // when the text is empty, so it is cleared here first.
        rig->editor->guests()->setText(QString());
        rig->key(Qt::Key_Backspace);
        // The last chip, zoe, is gone and Marek stays, which is why zoe is missing from the
        // attendees below.
        QCOMPARE(rig->editor->guests()->chips().size(), 1);

        // A mouse choice keeps the focus in the field.
        rig->typeInto(guests, QStringLiteral("bob"));
        QCOMPARE(suggestions->inputs().suggestions.size(), 1);
        const QModelIndex first = suggestions->model()->index(0);
        // Item views receive their mouse events on the viewport, and visualRect is given in its
        // coordinates.
        QTest::mouseClick(suggestions->list()->viewport(), Qt::LeftButton, {},
                          suggestions->list()->visualRect(first).center());
        drainEvents();
        QCOMPARE(rig->editor->guests()->chips().last(), QStringLiteral("bob@example.com"));
        // If the click took the focus away, the text still in the field would be committed as a
        // guest too.
        QCOMPARE(QApplication::focusWidget(), guests);

        // Pending text is committed when the field loses the focus.
        rig->typeInto(guests, QStringLiteral("kim@example.net"));
        // With guests on the card, saving also sends invitations, and the button says so.
        QCOMPARE(rig->find<QAbstractButton>("event-save")->text(), QStringLiteral("Create & invite"));
        rig->find("event-location")->setFocus();
        drainEvents();
        // Marek, bob and now kim.
        QCOMPARE(rig->editor->guests()->chips().size(), 3);
        QCOMPARE(rig->find<QAbstractButton>("event-save")->toolTip(), QStringLiteral("Create & invite · Ctrl+Enter"));

        // Ctrl+Enter in the guests field commits there and does not save.
        rig->typeInto(guests, QStringLiteral("lee@example.net"));
        // In this field the shortcut turns the pending text into a chip and stops there, so the
        // card has to stay open.
        rig->key(Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(rig->isOpen());
        QCOMPARE(rig->editor->guests()->chips().size(), 4);

        rig->typeInto(rig->find("event-what"), QStringLiteral("Planning"));
        rig->typeInto(guests, QStringLiteral("last@example.net"));
        // Leaving the guests field commits the last address, as above with the location field.
        rig->find("event-what")->setFocus();
        rig->typeInto(rig->find("event-location"), QStringLiteral("  Room 4  "));
        rig->typeInto(rig->find("event-description"), QStringLiteral("Agenda"));
        // In the description Enter begins a new line; only Ctrl+Enter saves from there.
        rig->key(Qt::Key_Return);
        // Typed straight into the focused widget, so the text continues at the cursor, on the new
        // line.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("first"));
        rig->key(Qt::Key_Return, Qt::ControlModifier);
        rig->waitClosed();
        const EventDraft draft = m_service->created.first();
        // Attendees are sent in the order in which their chips were added.
        QCOMPARE(draft.attendees,
                 (QStringList{"Marek Nowak <marek@example.com>", "bob@example.com", "kim@example.net",
                              "lee@example.net", "last@example.net"}));
        // The blanks around the location are trimmed.
        QCOMPARE(draft.location, QStringLiteral("Room 4"));
        QCOMPARE(draft.description, QStringLiteral("Agenda\nfirst"));
        // An event with guests gets its own message in place of "Event created".
        QTRY_COMPARE(rig->toast(), QStringLiteral("Invitations sent"));
    }

    void failedContactsLeaveNoSuggestions()
    {
        auto rig = makeRig();
        // Has to be set before open(), which copies the flag into the contacts request.
        rig->contactsFail = true;
        rig->open();
        rig->typeInto(rig->find("event-guests"), QStringLiteral("ma"));
        // The failed request leaves an empty list, so no popup opens, and the card itself carries
        // on.
        QVERIFY(rig->editor->contacts().isEmpty());
        QVERIFY(!rig->find("event-suggestions")->isVisibleTo(&rig->window));
        QVERIFY(rig->isOpen());
    }

    void meetRowToggles()
    {
        auto rig = makeRig();
        rig->open();
        auto* video = rig->find<QAbstractButton>("event-video");
        QCOMPARE(video->text(), QStringLiteral("Add Google Meet"));
        rig->click(video);
        QCOMPARE(video->text(), QStringLiteral("Google Meet link will be added"));
        video->setFocus();
        // The second press takes the choice back, so it is clicked once more below before saving.
        rig->key(Qt::Key_Space);
        QVERIFY(!rig->editor->meetRequested());
        rig->click(video);
        rig->key(Qt::Key_Return, Qt::ControlModifier);
        rig->waitClosed();
        QVERIFY(m_service->created.first().addMeet);
    }

    // "Add guests", "Add Google Meet", "Add location" and "Add description"
    // begin at one x, and the row icons stand in one column, as rendered.
    void rowsLineUp_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<QSize>("window");
        // Each palette is measured in a roomy window and in a narrow, low one, where the card has
        // less space for its rows.
        for (const char* palette : {"mirl-light", "mirl-dark"}) {
            QTest::addRow("%s 1000", palette) << QString::fromLatin1(palette) << QSize(1000, 820);
            QTest::addRow("%s 520", palette) << QString::fromLatin1(palette) << QSize(520, 640);
        }
    }
    void rowsLineUp()
    {
        QFETCH(QString, palette);
        QFETCH(QSize, window);
        // The palette is reset in a destructor because a failed check returns from the test at
        // once and would pass by any code at its end.
        struct PaletteScope
        {
            const MailPalette& before = mailPalette().value();
            ~PaletteScope()
            {
                mailPalette().setValue(before);
                qApp->setPalette(buildMailTheme().palette);
            }
        } scope;
        mailPalette().setValue(mailPaletteById(palette));
        qApp->setPalette(buildMailTheme().palette);
        auto rig = makeRig();
        rig->window.resize(window);
        rig->open();
        QTRY_VERIFY(rig->find("event-what")->hasFocus());
        // Measured on the painted image, since the position of a widget does not tell where the
        // text or icon inside it begins.
        const QImage image = rig->window.grab().toImage();
        const auto origin = [&](const QWidget* w) { return w->mapTo(&rig->window, QPoint(0, 0)); };
        const int left = origin(rig->find("event-video")).x();  // the form's content edge
        // For location and description the named widget is only the field; its parent is the row
        // that also holds the icon.
        const QList<QWidget*> rows{rig->find("event-guests-line"), rig->find("event-video"),
                                   rig->find("event-location")->parentWidget(),
                                   rig->find("event-description")->parentWidget()};

        // The first column of text ink right of the icon column, at a third of the row's strongest contrast.
        const auto inkStart = [&](const QWidget* row, int from, int to) {
            const QRect r(origin(row), row->size());
            // The background is sampled 2 px from the right edge at half height, so the row must
            // have nothing painted there.
            const QRgb background = image.pixel(r.right() - 2, r.center().y());
            // The contrast of a column is the largest difference from the background that any of
            // its pixels has in red, green or blue.
            const auto contrast = [&](int x) {
                int most = 0;
                for (int y = r.top(); y <= r.bottom(); ++y) {
                    const QRgb p = image.pixel(x, y);
                    most = std::max({most, std::abs(qRed(p) - qRed(background)),
                                     std::abs(qGreen(p) - qGreen(background)),
                                     std::abs(qBlue(p) - qBlue(background))});
                }
                return most;
            };
            int strongest = 0;
            for (int x = from; x < to; ++x)
                strongest = std::max(strongest, contrast(x));
            // A third of the strongest contrast counts as ink: with a strongest value of 90, a
            // column counts from 30 on. Faint edges of smoothed letters are passed over, and a
            // blank strip gives -1.
            for (int x = from; x < to; ++x)
                if (strongest > 0 && contrast(x) * 3 >= strongest)
                    return x;
            return -1;
        };
        QList<int> texts;
        QList<int> icons;
        for (const QWidget* row : rows) {
            // The same search runs twice for each row: over the first 120 px after the icon column
            // for the text, and over the icon column itself for the icon.
            texts.append(inkStart(row, left + EventEditor::kIconColumn, left + EventEditor::kIconColumn + 120));
            icons.append(inkStart(row, left, left + EventEditor::kIconColumn));
        }
        // Also guards the comparison below: if no text were found anywhere, all values would be -1
        // and equal.
        QVERIFY2(texts.first() > left + EventEditor::kIconColumn, qPrintable(QString::number(texts.first())));
        for (int i = 1; i < rows.size(); ++i)
            QVERIFY2(texts.at(i) == texts.first(),
                     qPrintable(QStringLiteral("row %1 at %2, guests at %3")
                                    .arg(i)
                                    .arg(texts.at(i))
                                    .arg(texts.first())));
        // The icon boxes share their left edge, where the Meet row paints its
        // camera; each row's icon ink lies in that 20 px column.
        for (MutedGlyph* glyph : rig->editor->findChildren<MutedGlyph*>()) {
            // A width of 20 picks out the row icons among the glyphs on the card.
            if (glyph->width() == 20 && glyph->isVisibleTo(rig->editor))
                QCOMPARE(origin(glyph).x(), left);
        }
        for (const int x : icons)
            QVERIFY2(x >= left && x < left + 20, qPrintable(QString::number(x)));
    }

    void calendarMenuOffersWritableCalendarsPerAccount()
    {
        // The second account's calendars cannot be loaded, so it has to be offered by other means.
        m_service->failingAccounts.insert(kGrace);
        auto rig = makeRig({kAda, kGrace});
        rig->open();
        rig->click(rig->find("event-account"));
        QTRY_VERIFY(!rig->menuRows().isEmpty());
        QStringList labels;
        QStringList checked;
        for (MailMenuRow* row : rig->menuRows()) {
            labels.append(row->entry().label);
            if (row->entry().checked)
                checked.append(row->entry().label);
        }
        // Each account opens with a heading row, which is not enabled. The read-only Holidays is
        // left out, and the account that failed gets a single substitute entry.
        QCOMPARE(labels, (QStringList{kAda, "Ada Lovelace", "Team", kGrace, "Main calendar"}));
        QCOMPARE(checked, QStringList{QStringLiteral("Ada Lovelace")});
        QVERIFY(!rig->menuRow(kAda)->entry().enabled);
        // The name joins account and calendar id, so calendars with equal names in two accounts
        // stay apart.
        QVERIFY(rig->menuRow(QStringLiteral("Team"))->objectName() == "event-calendar-" + kAda + "/team");
        rig->click(rig->menuRow(QStringLiteral("Team")));
        QTRY_COMPARE(boxText(*rig, "event-account"), QStringLiteral("Team"));
        QCOMPARE(rig->editor->calendarId(), QStringLiteral("team"));

        // The account whose calendars failed: its one entry, and "primary".
        rig->click(rig->find("event-account"));
        QTRY_VERIFY(rig->menuRow(QStringLiteral("Main calendar")));
        QVERIFY(rig->menuRow(QStringLiteral("Team"))->entry().checked);
        rig->click(rig->menuRow(QStringLiteral("Main calendar")));
        QTRY_COMPARE(rig->editor->accountId(), kGrace);
        // No calendar name is known for this account, so the box shows its address.
        QCOMPARE(boxText(*rig, "event-account"), kGrace);
        QCOMPARE(labelText(*rig, "event-account-email"), kGrace);
        rig->find<QAbstractButton>("event-save")->click();
        rig->waitClosed();
        QCOMPARE(m_service->created.size(), 1);
        QCOMPARE(m_service->created.first().accountId, kGrace);
        // Google Calendar accepts "primary" as the id of an account's main calendar, so saving
        // works even though the list never arrived.
        QCOMPARE(m_service->created.first().calendarId, QStringLiteral("primary"));
    }

    void oneAccountWithoutCalendarsOffersItsLabel()
    {
        m_service->failingAccounts.insert(kAda);
        auto rig = makeRig();
        rig->open();
        QCOMPARE(boxText(*rig, "event-account"), kAda);
        rig->click(rig->find("event-account"));
        // With one account there is no heading and no "Main calendar", just one row carrying the
        // account's label.
        QTRY_COMPARE(rig->menuRows().size(), 1);
        QCOMPARE(rig->menuRows().first()->entry().label, kAda);
        QVERIFY(rig->menuRows().first()->entry().checked);
        rig->key(Qt::Key_Escape);
        QTRY_VERIFY(rig->menuRows().isEmpty());
        // Escape closes the menu alone; the card under it stays.
        QVERIFY(rig->isOpen());
        rig->find<QAbstractButton>("event-save")->click();
        rig->waitClosed();
        QCOMPARE(m_service->created.first().calendarId, QStringLiteral("primary"));
    }

    void colourMenuChoosesAnEventColour()
    {
        auto rig = makeRig();
        rig->open();
        rig->click(rig->find("event-color"));
        // The calendar's own colour comes first, followed by 11 event colours.
        QTRY_COMPARE(rig->menuRows().size(), 12);
        QCOMPARE(rig->menuRows().first()->entry().label, QStringLiteral("Calendar colour"));
        QVERIFY(rig->menuRows().first()->entry().checked);
        QCOMPARE(rig->menuRows().at(1)->entry().label, QStringLiteral("Tomato"));
        QCOMPARE(rig->menuRows().last()->entry().label, QStringLiteral("Graphite"));
        rig->click(rig->menuRow(QStringLiteral("Basil")));
        // Colour ids are texts, and an unset optional stands for the calendar's colour.
        QTRY_COMPARE(rig->editor->colorId(), std::optional<QString>(QStringLiteral("10")));

        // Reopened by keyboard: Basil is checked; back to the calendar's colour.
        rig->find("event-color")->setFocus();
        rig->key(Qt::Key_Return);
        QTRY_COMPARE(rig->menuRows().size(), 12);
        QVERIFY(rig->menuRow(QStringLiteral("Basil"))->entry().checked);
        QVERIFY(!rig->menuRow(QStringLiteral("Calendar colour"))->entry().checked);
        // Home goes to the first row, "Calendar colour", which clears the id again.
        rig->key(Qt::Key_Home);
        rig->key(Qt::Key_Return);
        QTRY_VERIFY(!rig->editor->colorId());
        rig->click(rig->find("event-color"));
        QTRY_COMPARE(rig->menuRows().size(), 12);
        rig->click(rig->menuRow(QStringLiteral("Grape")));
        QTRY_COMPARE(rig->editor->colorId(), std::optional<QString>(QStringLiteral("3")));
        rig->find<QAbstractButton>("event-save")->click();
        rig->waitClosed();
        QCOMPARE(m_service->created.first().colorId, std::optional<QString>(QStringLiteral("3")));
        // The event in the controller carries the chosen colour in place of its calendar's.
        QCOMPARE(rig->controller->eventsOn(at(3, 2)).first()->color, eventColorFor(QStringLiteral("3")).value());
    }

    void closingSavesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("escape") << "escape";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("close button") << "close";
    }
    void closingSavesNothing()
    {
        QFETCH(QString, how);
        auto rig = makeRig();
        rig->open();
        rig->typeInto(rig->find("event-what"), QStringLiteral("Standup"));
        // The focus leaves the title, so Escape is tried from another field, and with text already
        // entered.
        rig->find("event-location")->setFocus();
        if (how == u"escape")
            rig->key(Qt::Key_Escape);
        else
            rig->click(rig->find(how == u"cancel" ? QStringLiteral("event-cancel") : QStringLiteral("event-close")));
        rig->waitClosed();
        // None of the three ways may save or leave a message, even though a title was typed.
        QVERIFY(!rig->isOpen());
        QVERIFY(m_service->created.isEmpty());
        QVERIFY(rig->toast().isEmpty());
    }

    void aRefusedCreateSaysWhy_data()
    {
        // True has another listener fetch the controller's error before the card's own code can,
        // so only a general text is left to show.
        QTest::addColumn<bool>("errorTakenElsewhere");
        QTest::addColumn<QString>("toast");
        QTest::newRow("error text") << false << "Could not create: Could not create the event (403)";
        QTest::newRow("taken by the screen") << true << "Could not create: try again";
    }
    void aRefusedCreateSaysWhy()
    {
        QFETCH(bool, errorTakenElsewhere);
        QFETCH(QString, toast);
        auto rig = makeRig();
        rig->open();
        // Refusal and latch have to be in place before Enter. The latch holds the create request
        // back, so the state in between can be examined.
        m_service->refuseChanges = 403;
        m_service->latch = std::make_shared<CalendarLatch>();
        // An older message is put up first, to see that the failure takes its place and does not
        // queue behind it; the waiting count of 0 below confirms that.
        rig->toasts->showSnackBar(mailSnackBar(QStringLiteral("Archived")));
        rig->typeInto(rig->find("event-what"), QStringLiteral("Review at 4"));
        rig->key(Qt::Key_Return);
        rig->waitClosed();
        // Shown at once as a placeholder.
        QCOMPARE(rig->controller->eventsOn(at(3, 2)).size(), 1);
        // The pending placeholder is on today's date because "at 4" names a time but no day.
        QVERIFY(rig->controller->eventsOn(at(3, 2)).first()->pending);
        // Connected while the request is still held, so the listener is there when the refusal
        // arrives.
        if (errorTakenElsewhere)
            connect(rig->controller.get(), &CalendarController::changed, rig->controller.get(),
                    [c = rig->controller.get()] { c->takeError(); });
        m_service->latch->release();
        QTRY_COMPARE(rig->toast(), toast);
        QCOMPARE(rig->toasts->waitingCount(), 0);
        // Once refused, the placeholder is taken out of the calendar again.
        QVERIFY(rig->controller->eventsOn(at(3, 2)).isEmpty());
    }

    void renders()
    {
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        if (dir.isEmpty())
            QSKIP("set MIRL_WIDGET_RENDER_DIR to render the event editor");
        QDir().mkpath(dir);
        // The colours are set before each rig is built, so the card is created with them and does
        // not have to change over.
        for (const bool dark : {false, true}) {
            mailPalette().setValue(mailPaletteById(dark ? QStringLiteral("mirl-dark") : QStringLiteral("mirl-light")));
            qApp->setPalette(buildMailTheme().palette);
            for (const QSize size : {QSize(1000, 820), QSize(520, 640)}) {
                auto rig = makeRig({kAda, kGrace});
                rig->window.resize(size);
                rig->contacts = {MailContact{QStringLiteral("Maren Keller"), QStringLiteral("maren@example.com"),
                                             std::nullopt}};
                rig->open();
                rig->typeInto(rig->find("event-what"), QStringLiteral("Offsite friday all day"));
                rig->find("event-last-day")->setFocus();
                rig->key(Qt::Key_Return);
                QTRY_VERIFY(rig->find<QCalendarWidget>("date-picker-calendar"));
                // One day further than Friday makes a two-day event, which brings the count of
                // days into the picture.
                rig->key(Qt::Key_Right);
                rig->key(Qt::Key_Return);
                QTRY_VERIFY(shown(*rig, "event-days"));
                // The comma turns the first address into a chip, and the rest, "ma", matches
                // Maren, so chip and suggestions are rendered together.
                rig->typeInto(rig->find("event-guests"), QStringLiteral("ann@example.com, ma"));
                rig->click(rig->find("event-video"));
                // Clicking the Meet row may have moved the focus, so it is put back into the
                // guests field before the picture is taken.
                rig->find("event-guests")->setFocus();
                drainEvents();
                const QString name = QStringLiteral("/event-editor-%1-%2.png")
                                         .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                         .arg(size.width());
                QVERIFY(rig->window.grab().save(dir + name));
                qInfo() << "rendered" << dir + name;
                rig->find("event-what")->setFocus();
                rig->typeInto(rig->find("event-what"), QString());
                rig->find("event-all-day")->setFocus();
                // Switches all day off, since the time boxes are hidden until then and the next
                // picture needs their menu.
                rig->key(Qt::Key_Space);
                rig->find("event-start")->setFocus();
                rig->key(Qt::Key_Return);
                QTRY_VERIFY(!rig->menuRows().isEmpty());
                // chopped(4) drops ".png", so "/event-editor-dark-520.png" becomes
                // "/event-editor-dark-520-times.png".
                const QString menu = name.chopped(4) + QStringLiteral("-times.png");
                QVERIFY(rig->window.grab().save(dir + menu));
                rig->key(Qt::Key_Escape);
                rig->click(rig->find("event-account"));
                QTRY_VERIFY(!rig->menuRows().isEmpty());
                const QString calendars = name.chopped(4) + QStringLiteral("-calendars.png");
                QVERIFY(rig->window.grab().save(dir + calendars));
                rig->key(Qt::Key_Escape);
            }
        }
        // Whatever the loop used last, the tests that follow find the dark palette.
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
        qApp->setPalette(buildMailTheme().palette);
    }
};

// Lets main create the tests without seeing the class, which is defined only here together with
// its moc output. The caller owns the returned object.
QObject* newEventEditorTests()
{
    return new EventEditorTests;
}

#include "tst_event_editor.moc"
