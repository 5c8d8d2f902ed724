/*
 * Checks the calendar's event editor as a bottom sheet on a phone: its size and the fit of its
 * controls, how a tap on bare form takes the focus out of the text field, and an event typed in
 * one line and saved to a fake calendar server. Each test gets a fresh server and service from
 * init(), opens the editor through an EditorRig, and waits for it to close before the rig goes out
 * of scope.
 */
#include "phone_rig.h"

#include "tst_calendar_service/calendar_rig.h"
#include "tst_event_editor/editor_rig.h"

#include "calendar/event_editor_controls.h"
#include "widgets/bottom_sheet.h"
#include "widgets/popup_card.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QScrollArea>
#include <QtTest>

#include <memory>

namespace {

QRect inWindow(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

}  // namespace

class PhoneEventEditorTests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeCalendarRig> m_server;
    std::shared_ptr<CalendarService> m_service;

private slots:
    void init()
    {
        m_server = std::make_unique<FakeCalendarRig>();
        m_service = std::make_shared<CalendarService>(m_server->sessions, m_server->client());
    }
    void cleanup()
    {
        // The service goes first because it was built from the server's sessions and client; the
        // fake server has to outlive it.
        m_service.reset();
        m_server.reset();
        leavePhone();
    }

    void editorIsABottomSheet_data() { addPhoneRows(); }
    void editorIsABottomSheet()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        enterPhone(palette);
        const QString ada = FakeCalendarRig::me;
        EditorRig rig(m_service, {ada});
        rig.window.resize(size);
        drainEvents();
        rig.open();
        // The calendars arrive some time after opening, so the geometry is measured once they are
        // known and the events they caused are handled.
        QTRY_VERIFY(!rig.controller->knownCalendars(ada).isEmpty());
        drainEvents();
        auto* sheet = rig.window.findChild<BottomSheet*>();
        QVERIFY(sheet);
        const QRect card = inWindow(sheet->sheetCard());
        QCOMPARE(card.left(), 0);
        QCOMPARE(card.width(), size.width());
        QCOMPARE(card.bottom(), size.height() - 1);
        // Below kShortScreenHeight the card may take the whole height, otherwise at most 85 % of
        // it, cut to whole pixels: 844 * 0.85 = 717.4 gives 717.
        QVERIFY(card.height() <= (size.height() < kShortScreenHeight ? size.height() : int(size.height() * 0.85)));
        // The card is the bare editor: as wide as the sheet.
        QCOMPARE(rig.find<PopupCard>("event-editor")->width(), size.width());
        // The time boxes have no minimum width; every control stays inside the sheet.
        for (const char* key : {"event-start", "event-end", "event-save", "event-account", "event-color"}) {
            QWidget* w = rig.find(QString::fromLatin1(key));
            QVERIFY2(w, key);
            QVERIFY2(inWindow(w).right() < size.width(), key);
        }
        auto* startBox = rig.find("event-start")->findChild<EditorBox*>();
        QVERIFY(startBox);
        QVERIFY(startBox->sizeHint().width() < 116);
        // The title line in the phone's smaller type, small enough on a narrow phone for its whole hint.
        QVERIFY(rig.find("event-what")->font().pointSizeF() < 24 * 0.75);
        auto* what = rig.find<QLineEdit>("event-what");
        const QFontMetricsF titleType(what->font());
        QVERIFY2(titleType.horizontalAdvance(what->placeholderText()) <= what->contentsRect().width() - 4,
                 qPrintable(QString::number(what->width())));
        QTRY_COMPARE(QApplication::focusWidget(), rig.find("event-what"));
        saveRender(rig.window, QStringLiteral("event-editor"), palette);
        rig.key(Qt::Key_Escape);
        rig.waitClosed();
    }

    void aTapOutsideTheFieldsPutsTheKeyboardAway()
    {
        enterPhone();
        EditorRig rig(m_service, {FakeCalendarRig::me});
        rig.window.resize(390, 844);
        drainEvents();
        rig.open();
        QTRY_COMPARE(QApplication::focusWidget(), rig.find("event-what"));
        QWidget* form = rig.find<QScrollArea>("event-form")->widget();
        const QPoint empty(2, form->height() / 2);
        // Makes sure that the point, 2 in from the left and halfway down, is bare form; a click on
        // a child there would test something else.
        QVERIFY(!form->childAt(empty));
        QTest::mouseClick(form, Qt::LeftButton, {}, empty);
        drainEvents();
        QWidget* focus = QApplication::focusWidget();
        // Passes with no focus widget too, since qobject_cast turns null into null; what matters
        // is that no line edit keeps the focus.
        QVERIFY(!qobject_cast<QLineEdit*>(focus));
        rig.key(Qt::Key_Escape);
        rig.waitClosed();
    }

    void phoneEditorCreatesTheEventOnTheServer()
    {
        enterPhone();
        const QString ada = FakeCalendarRig::me;
        EditorRig rig(m_service, {ada});
        rig.window.resize(360, 640);
        // Gives the focus a known owner before the editor opens, for the last check of this test.
        rig.home->setFocus();
        drainEvents();
        rig.open();
        QTRY_VERIFY(!rig.controller->knownCalendars(ada).isEmpty());
        // The one line holds both title and time: Standup remains as the summary, and the rest
        // must become 9:00 on 3 March 2026.
        rig.typeInto(rig.find("event-what"), QStringLiteral("Standup tomorrow at 9"));
        rig.click(rig.find("event-save"));
        rig.waitClosed();
        QTRY_COMPARE(rig.toast(), QStringLiteral("Event created"));
        const QList<QJsonObject> events = m_server->calendar().events(ada);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().value("summary").toString(), QStringLiteral("Standup"));
        const auto start =
            Timestamp::parseIso8601(events.first().value("start").toObject().value("dateTime").toString());
        // Compares moments, not text, so the UTC offset in which the server's dateTime is written
        // makes no difference.
        QVERIFY(start && start->isAtSameMomentAs(Timestamp::local(2026, 3, 3, 9)));
        // The opener has the focus again.
        QCOMPARE(QApplication::focusWidget(), rig.home);
    }
};

QObject* newPhoneEventEditorTests()
{
    return new PhoneEventEditorTests;
}

#include "tst_phone_event_editor.moc"
