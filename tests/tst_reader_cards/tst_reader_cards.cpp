// The reader frame and its message components, driven as the thread screen
// drives them: inputs in, clicks on the real widgets, callbacks out.
#include "reader_fixtures.h"
#include "receipt_rig.h"

#include "manual_clock.h"
#include "scripted_http_transport.h"
#include "test_async.h"

#include "google/drive_app_data_records.h"
#include "google/read_receipts.h"
#include "reader/collapsed_message.h"
#include "reader/desktop_reader.h"
#include "reader/draft_card.h"
#include "reader/linked_text.h"
#include "reader/message_details.h"
#include "reader/partial_email_notice.h"
#include "reader/reader_button.h"
#include "reader/reader_message.h"
#include "reader/reader_toolbar.h"
#include "reader/reader_texts.h"
#include "reader/receipt_opens.h"
#include "reader/show_next_frame.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"

#include <QLabel>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using namespace readerfix;

namespace {

// Sets only the thread, for tests that click neither the toolbar nor the reply row.
DesktopReaderInputs inputsFor(MailThreadPtr thread)
{
    DesktopReaderInputs in;
    in.thread = std::move(thread);
    return in;
}

// Previous and next are left out, so a caller has to click them separately.
QList<ReaderButton*> buttons(ReaderToolbar& bar)
{
    return {bar.backButton(), bar.archiveButton(), bar.snoozeButton(), bar.markUnreadButton(), bar.filterButton()};
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot of the same name ending in _data fills its
// rows. A plain QVERIFY or QCOMPARE right after a call demands that the effect is there at once,
// while the QTRY forms allow it to arrive through the event loop. The mail palette is global, so a
// test that changes it sets it back at its end.
class ReaderCardTests : public QObject
{
    Q_OBJECT

private slots:
    void contentWidth_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<int>("content");
        QTest::addColumn<int>("margin");
        // The content is the available width less 80, at most 980 and at least 0, so 1000 gives
        // 920. The margin is half of what remains: (2000 - 980) / 2 = 510 in the next row.
        QTest::newRow("1000") << 1000 << 920 << 40;
        QTest::newRow("2000") << 2000 << 980 << 510;
        // The exact width at which the cap is reached: 1060 - 80 = 980.
        QTest::newRow("1060") << 1060 << 980 << 40;
        // One pixel short of two 40 px margins: the content stops at 0 instead of going to -1, and
        // the margin is 79 / 2 rounded down to 39.
        QTest::newRow("79") << 79 << 0 << 39;
        QTest::newRow("0") << 0 << 0 << 0;
    }

    void contentWidth()
    {
        QFETCH(int, available);
        QFETCH(int, content);
        QFETCH(int, margin);
        QCOMPARE(DesktopReader::contentWidth(available), content);
        QCOMPARE(DesktopReader::sideMargin(available), margin);
    }

    void readerLaysOutTheColumn()
    {
        DesktopReader reader;
        DesktopReaderInputs in;
        in.thread = makeThread(u"t1"_s, u"Quarterly numbers"_s);
        reader.setInputs(in);
        reader.resize(1000, 700);
        reader.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reader));
        QCOMPARE(reader.subjectLabel()->text(), u"Quarterly numbers"_s);
        const QWidget* viewport = reader.scrollArea()->viewport();
        const QRect subject = reader.subjectLabel()->geometry();
        QCOMPARE(subject.left(), 40);
        QCOMPARE(subject.top(), 22);
        QCOMPARE(subject.width(), 920);
        // The column's right edge is 40 + 920 = 960. The viewport may be narrower than the window,
        // so this is a lower bound.
        QVERIFY(viewport->width() >= 960);
        // The toolbar starts 12 px left of the column, 18 px from the top.
        QCOMPARE(reader.toolbar()->mapTo(&reader, QPoint(0, 0)), QPoint(28, 18));
        reader.resize(2000, 700);
        // Polled because the new layout may come with a later event. Once the left edge is right,
        // the width can be read directly.
        QTRY_COMPARE(reader.subjectLabel()->geometry().left(), 510);
        QCOMPARE(reader.subjectLabel()->width(), 980);
    }

    // The callbacks decide the state of the buttons: an empty one disables its button, or hides it
    // in the case of the filter. The same inputs are then changed and set again, to prove that the
    // state follows a later setInputs as well as the first.
    void toolbarButtons()
    {
        ReaderToolbar bar;
        QStringList ran;
        ReaderToolbarInputs in;
        in.backLabel = u"Inbox"_s;
        in.back = [&] { ran << u"back"_s; };
        in.archive = [&] { ran << u"archive"_s; };
        in.markUnread = [&] { ran << u"unread"_s; };
        in.previous = [&] { ran << u"previous"_s; };
        bar.setInputs(in);
        bar.show();
        QCOMPARE(bar.backButton()->text(), u"Inbox"_s);
        QCOMPARE(bar.backButton()->toolTip(), u"Back · Esc"_s);
        QCOMPARE(bar.filterButton()->toolTip(), u"Create filter · ⇧F"_s);
        // Without snooze the button is there but greyed; without create filter it is gone.
        QVERIFY(bar.snoozeButton()->isVisible());
        QVERIFY(!bar.snoozeButton()->isEnabled());
        QVERIFY(!bar.filterButton()->isVisible());
        QVERIFY(bar.previousButton()->isEnabled());
        QVERIFY(!bar.nextButton()->isEnabled());  // the last thread
        // Snooze is visible but disabled, so the click on it must leave no entry in the list. The
        // hidden filter button is skipped.
        for (ReaderButton* b : buttons(bar)) {
            if (b->isVisible())
                QTest::mouseClick(b, Qt::LeftButton);
        }
        QTest::mouseClick(bar.previousButton(), Qt::LeftButton);
        // Disabled for want of a callback, so this click adds nothing to the list either.
        QTest::mouseClick(bar.nextButton(), Qt::LeftButton);
        QCOMPARE(ran, (QStringList{u"back"_s, u"archive"_s, u"unread"_s, u"previous"_s}));

        in.createFilter = [&] { ran << u"filter"_s; };
        in.snooze = [&] { ran << u"snooze"_s; };
        in.previous = {};
        bar.setInputs(in);
        QVERIFY(bar.filterButton()->isVisible());
        QVERIFY(bar.snoozeButton()->isEnabled());
        QVERIFY(!bar.previousButton()->isEnabled());  // the first thread
        QTest::mouseClick(bar.filterButton(), Qt::LeftButton);
        QTest::mouseClick(bar.snoozeButton(), Qt::LeftButton);
        // The first four entries come from the first round of clicks, so mid(4) holds just the two
        // new ones.
        QCOMPARE(ran.mid(4), (QStringList{u"filter"_s, u"snooze"_s}));
    }

    void focusedButtonTakesTheAccent()
    {
        ReaderButton button(nullptr, u"Reply"_s, u"Reply · R"_s, [] {});
        QCOMPARE(button.foreground(), MailColors::text());
        // TabFocus means that a mouse click does not give the button focus, so the accent color
        // marks keyboard focus.
        QCOMPARE(button.focusPolicy(), Qt::TabFocus);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // A widget gets keyboard focus only in an active window, and activation depends on the
        // window system, hence the poll on hasFocus below.
        button.activateWindow();
        button.setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button.hasFocus());
        QCOMPARE(button.foreground(), MailColors::onAccent());
        // Insets 16 × 15 around a 19 px glyph and the label.
        QVERIFY(button.sizeHint().height() >= 19 + 30);
    }

    void replyRowAndNextLink()
    {
        DesktopReader reader;
        QStringList ran;
        DesktopReaderInputs in;
        in.thread = makeThread(u"t1"_s, u"Subject"_s);
        in.nextThread = makeThread(u"t2"_s, u"Plans for the garden"_s);
        in.next = [&] { ran << u"next"_s; };
        in.reply = [&] { ran << u"reply"_s; };
        in.forward = [&] { ran << u"forward"_s; };
        reader.setInputs(in);
        reader.resize(1000, 700);
        reader.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reader));
        QVERIFY(reader.nextLink()->isVisible());
        QCOMPARE(reader.nextLink()->text(), u"Next: Plans for the garden"_s);
        QCOMPARE(reader.nextLink()->toolTip(), u"Next conversation · J"_s);
        QCOMPARE(reader.replyButton()->toolTip(), u"Reply · R"_s);
        QCOMPARE(reader.forwardButton()->toolTip(), u"Forward · F"_s);
        // QRect::right() is left + width - 1, so the extra 1 turns the difference into the true
        // gap of 10 px.
        QCOMPARE(reader.forwardButton()->x() - reader.replyButton()->geometry().right() - 1, 10);
        // The link fills the rest of the row.
        QCOMPARE(reader.nextLink()->geometry().right(), reader.replyRow()->width() - 1);
        QTest::mouseClick(reader.replyButton(), Qt::LeftButton);
        QTest::mouseClick(reader.forwardButton(), Qt::LeftButton);
        QTest::mouseClick(reader.nextLink(), Qt::LeftButton);
        QCOMPARE(ran, (QStringList{u"reply"_s, u"forward"_s, u"next"_s}));

        // The last thread: no link and a greyed next arrow.
        in.nextThread.reset();
        in.next = {};
        reader.setInputs(in);
        QVERIFY(!reader.nextLink()->isVisible());
        QVERIFY(!reader.toolbar()->nextButton()->isEnabled());
    }

    void inlineReplyReplacesTheReplyRow()
    {
        DesktopReader reader;
        DesktopReaderInputs in;
        in.thread = makeThread(u"t1"_s, u"Subject"_s);
        reader.setInputs(in);
        reader.resize(900, 600);
        reader.show();
        QVERIFY(reader.replyRow()->isVisible());
        // A QPointer turns null when its widget is deleted, which lets the test see that the
        // reader has disposed of it.
        QPointer<QWidget> composer = new QWidget;
        composer->setMinimumHeight(120);
        reader.setInlineReply(composer);
        QVERIFY(!reader.replyRow()->isVisible());
        QVERIFY(composer->isVisible());
        QCOMPARE(reader.inlineReply(), composer.data());
        // Null takes the composer out and brings the reply row back at once. The deletion may
        // follow later through the event loop, so it is polled.
        reader.setInlineReply(nullptr);
        QVERIFY(reader.replyRow()->isVisible());
        QTRY_VERIFY(!composer);  // the reader owned it
    }

    // setItems matches widgets by key. A known key keeps its widget and its build function is not
    // called again, a new key builds one, and a missing key has its widget deleted. The counter
    // shows this: 2 after the first call, 3 once t1-2 is added, and still 3 after two items are
    // dropped.
    void itemsAreKeptByKey()
    {
        DesktopReader reader;
        reader.setInputs(inputsFor(makeThread(u"t1"_s, u"S"_s)));
        reader.resize(900, 600);
        reader.show();
        int built = 0;
        // The inner function captures the key by value because it runs after this lambda has
        // returned. The counter outlives both, so a reference is enough.
        const auto item = [&built](const QString& key) {
            return ReaderItem{key, [&built, key] {
                                  ++built;
                                  auto* w = new QLabel(key);
                                  w->setObjectName(key);
                                  return static_cast<QWidget*>(w);
                              }};
        };
        reader.setItems({item(u"t1-0"_s), item(u"t1-1"_s)});
        QCOMPARE(built, 2);
        QPointer<QWidget> first = reader.item(u"t1-0"_s);
        QPointer<QWidget> second = reader.item(u"t1-1"_s);
        // The new key goes into the middle, so the second widget has to move down without being
        // rebuilt.
        reader.setItems({item(u"t1-0"_s), item(u"t1-2"_s), item(u"t1-1"_s)});
        QCOMPARE(built, 3);
        QCOMPARE(reader.item(u"t1-0"_s), first.data());
        // Compares the pointers in order, so a rebuilt widget or a wrong position would both fail
        // here.
        QCOMPARE(reader.itemWidgets(), (QList<QWidget*>{first, reader.item(u"t1-2"_s), second}));
        // The positions change only when the layout runs, so they are polled.
        QTRY_VERIFY(reader.item(u"t1-2"_s)->y() < second->y());
        reader.setItems({item(u"t1-1"_s)});
        QTRY_VERIFY(!first);
        QVERIFY(second);
        QCOMPARE(built, 3);
    }

    // The discard callback empties the reader while the click on the card's own button is still
    // being handled. The card must leave the item list at once but be deleted only after the
    // handler has returned, or the button would be destroyed during its own event.
    void cardDroppedFromItsOwnClick()
    {
        DesktopReader reader;
        reader.setInputs(inputsFor(makeThread(u"t1"_s, u"S"_s)));
        reader.resize(900, 600);
        reader.show();
        auto draft = message(u"Ann"_s, u"ann@lee.org"_s, u"text"_s, std::nullopt, true);
        reader.setItems({ReaderItem{u"t1-0-draft"_s, [&reader, draft] {
                                        return static_cast<QWidget*>(
                                            new DraftCard(draft, {}, [&reader] { reader.setItems({}); }));
                                    }}});
        // The cast holds because the build function for this key returns a DraftCard.
        QPointer<DraftCard> card = static_cast<DraftCard*>(reader.item(u"t1-0-draft"_s));
        QVERIFY(card);
        QTest::mouseClick(card->discardButton(), Qt::LeftButton);
        QVERIFY(reader.itemWidgets().isEmpty());
        QTRY_VERIFY(!card);
    }

    void linkedTextFollowsThePalette()
    {
        // Sets the palette itself, because an earlier test may have left another one in place.
        mailPalette().setValue(mailPaletteById(u"mirl-dark"_s));
        // The color is passed as a function and not as a value, so it can be read again when the
        // palette changes.
        LinkedText text(u"see www.x.org"_s, 15, 1.45, &MailColors::readerCardText);
        // The colors are written into the label's rich text, so a palette change has to build that
        // text anew.
        QVERIFY(text.label()->text().contains(u"#1a62d6"_s));
        mailPalette().setValue(mailPaletteById(u"mirl-light"_s));
        QVERIFY(text.label()->text().contains(u"#143d29"_s));
        // Reads the expected color after the switch, so it is the light palette's value that the
        // text must hold.
        QVERIFY(text.label()->text().contains(MailColors::readerCardText().name()));
        mailPalette().setValue(mailPaletteById(u"mirl-dark"_s));
    }

    // While messages are off, the reader drops its item widgets, hides the reply row, shows a
    // placeholder and calls back once. Turning them on builds the items again from the list it was
    // given earlier, with no second setItems.
    void messagesFollowOneFrameLater()
    {
        DesktopReader reader;
        reader.setInputs(inputsFor(makeThread(u"t1"_s, u"S"_s)));
        reader.resize(900, 600);
        reader.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reader));
        int built = 0;
        reader.setItems({ReaderItem{u"a"_s, [&built] {
                                        ++built;
                                        return new QWidget;
                                    }}});
        QCOMPARE(built, 1);
        int asked = 0;
        reader.setShowMessages(false, [&] { ++asked; });
        QVERIFY(reader.itemWidgets().isEmpty());
        QVERIFY(!reader.replyRow()->isVisible());
        QVERIFY(reader.placeholder());
        QTRY_COMPARE(asked, 1);
        // One more pass through the event loop gives a repeated callback its chance to run.
        QTest::qWait(0);
        QCOMPARE(asked, 1);  // one shot
        reader.setShowMessages(true, {});
        // The same key is built a second time, since hiding the messages discarded the widget that
        // would otherwise have been kept.
        QCOMPARE(built, 2);
        QCOMPARE(reader.itemWidgets().size(), 1);
        QVERIFY(reader.replyRow()->isVisible());
    }

    // The frame leaves its scope before the event loop gets to run, so the call still pending must
    // go with it. Otherwise the callback could run after the things it refers to are gone. The
    // wait is what would let such a leftover call fire.
    void showNextFrameNeverRunsWhenGone()
    {
        int ran = 0;
        {
            ShowNextFrame frame([&] { ++ran; });
            frame.show();
        }
        QTest::qWait(0);
        QCOMPARE(ran, 0);
    }

    void collapsedRow()
    {
        auto m = message(u"Bo Sten"_s, u"bo@x.org"_s, u"  Hello\n\n  there,\tfriend  "_s, todayAt(9, 5));
        int expanded = 0;
        CollapsedMessage row(m, [&] { ++expanded; });
        row.resize(600, row.sizeHint().height());
        row.show();
        QCOMPARE(row.nameText(), u"Bo Sten"_s);
        // A message sent today shows only the time. todayAt takes the date from the system clock,
        // which fits here because the row is given no clock.
        QCOMPARE(row.timeText(), u"9:05 AM"_s);
        // Runs of spaces, tabs and newlines each fold into one space and the ends are trimmed, so
        // a body of several lines fits in one.
        QCOMPARE(row.previewText(), u"Hello there, friend"_s);
        // The click goes to the row itself, so the whole row acts as the button.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(100, 10));
        QCOMPARE(expanded, 1);

        auto mine = message(u"Ann Lee"_s, u"ann@lee.org"_s, u"x"_s, std::nullopt, true);
        CollapsedMessage own(mine, {});
        // isMine replaces the sender's name, and without a sent time the stored date label takes
        // the place of the clock time.
        QCOMPARE(own.nameText(), u"Me"_s);
        QCOMPARE(own.timeText(), u"Mar 2"_s);
        auto stored = message(u"A"_s, u"a@x.org"_s, u"x"_s);
        // After "Today" comes an apostrophe and not a space, so a test for the word alone would
        // cut the label wrongly.
        auto todayLabel = std::make_shared<MailMessage>(u"A"_s, u"a@x.org"_s, u"r"_s, u"Today's news"_s, u""_s);
        QCOMPARE(CollapsedMessage(todayLabel, {}).timeText(), u"Today's news"_s);  // only "Today " goes
    }

    void cardHeaderAndDetails()
    {
        auto m = message(u"Bo Sten"_s, u"bo@x.org"_s, u"Hi"_s, todayAt(9, 5));
        m->cc = u"Cy <cy@x.org>"_s;
        ReaderMessage card(m, {}, nullptr, std::nullopt, nullptr);
        card.resize(800, card.sizeHint().height());
        card.show();
        QCOMPARE(card.nameText(), u"Bo Sten"_s);
        QCOMPARE(card.addressText(), u"bo@x.org"_s);
        // The header shows the short recipient text given to the constructor, while the To row
        // further down shows the full address field.
        QCOMPARE(card.recipientsText(), u"to Ann Lee, Bo"_s);
        QCOMPARE(card.timeText(), u"Today 9:05 AM"_s);
        QVERIFY(!card.detailsShown());
        // The details widget is made when it is first opened and is null until then.
        QVERIFY(!card.details());
        QTest::mouseClick(card.header(), Qt::LeftButton, {}, QPoint(300, 10));
        QVERIFY(card.detailsShown());
        QVERIFY(card.details());
        const auto rows = card.details()->rows();
        // From, To, Cc and Date. The Cc row is there because the test sets cc; detailsRows leaves
        // it unset and gets three.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0], qMakePair(u"From"_s, u"Bo Sten <bo@x.org>"_s));
        QCOMPARE(rows[1], qMakePair(u"To"_s, u"Ann Lee <ann@lee.org>"_s));
        QCOMPARE(rows[2], qMakePair(u"Cc"_s, u"Cy <cy@x.org>"_s));
        QCOMPARE(rows[3].first, u"Date"_s);
        // The date changes from day to day, so the expected text comes from the same helper
        // instead of a literal.
        QCOMPARE(rows[3].second, sentDate(todayAt(9, 5)));
        // Only the start is compared, since the zone name after the dot can change with the
        // season.
        QVERIFY(card.details()->clockLine().startsWith(u"9:05 AM · "_s));
        QTest::mouseClick(card.header(), Qt::LeftButton, {}, QPoint(300, 10));
        QVERIFY(!card.detailsShown());
    }

    void detailsRows_data()
    {
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("toValue");
        QTest::addColumn<QString>("date");
        // The From row drops the name although a sender is given, and with a sent time the date is
        // written out in full.
        QTest::newRow("own message shows the bare address")
            << true << u"Ann Lee"_s << u"bo@x.org"_s << true << u"ann@lee.org"_s << u"bo@x.org"_s
            << u"Monday, January 5, 2026"_s;
        // Two fallbacks in one row: an empty address field gives way to the short recipient text,
        // and a missing sent time to the stored label.
        QTest::newRow("empty name") << false << QString() << QString() << false << u"ann@lee.org"_s
                                    << u"Ann Lee, Bo"_s << u"Mar 2"_s;
        QTest::newRow("name equal to address") << false << u"ann@lee.org"_s << u"x@y.org"_s << false
                                               << u"ann@lee.org"_s << u"x@y.org"_s << u"Mar 2"_s;
    }

    void detailsRows()
    {
        QFETCH(bool, mine);
        QFETCH(QString, sender);
        QFETCH(QString, to);
        QFETCH(bool, sent);
        auto m = message(sender, u"ann@lee.org"_s, u"x"_s,
                         sent ? std::optional(Timestamp::local(2026, 1, 5, 14, 0)) : std::nullopt, mine);
        // Replaces the fixture's address, also with an empty string, which is the case that must
        // fall back.
        m->to = to;
        MessageDetails details(m);
        const auto rows = details.rows();
        QCOMPARE(rows.size(), 3);
        QTEST(rows[0].second, "from");
        QTEST(rows[1].second, "toValue");
        QTEST(rows[2].second, "date");
        // A full hour drops its minutes: 14:00 reads "2 PM", while 9:05 keeps them. The zone name
        // expects a local time zone that is CET in January. Without a sent time the line is empty.
        QCOMPARE(details.clockLine(), sent ? u"2 PM · CET"_s : QString());
    }

    void ownMessageIsMe()
    {
        auto m = message(u"Ann Lee"_s, u"ann@lee.org"_s, u"x"_s, std::nullopt, true);
        ReaderMessage card(m, {}, nullptr, std::nullopt, nullptr);
        QCOMPARE(card.nameText(), u"Me"_s);
        // Opens the details without a click. They must exist when this returns, as the next line
        // reads them.
        card.setDetailsShown(true);
        QCOMPARE(card.details()->rows()[0].second, u"ann@lee.org"_s);
    }

    // The rich body needs both an HTML body that is not empty and a factory to build it. The first
    // row has both; the other rows lack one of them and fall back to plain text.
    void bodyChoice_data()
    {
        QTest::addColumn<std::optional<QString>>("html");
        QTest::addColumn<bool>("factory");
        QTest::addColumn<bool>("rich");
        QTest::newRow("html") << std::optional<QString>(u"<p>Hi</p>"_s) << true << true;
        // HTML that is present but empty counts as none, or the card would show a blank body
        // instead of the text.
        QTest::newRow("empty html") << std::optional<QString>(QString()) << true << false;
        QTest::newRow("no html") << std::optional<QString>() << true << false;
        QTest::newRow("html without a factory") << std::optional<QString>(u"<p>Hi</p>"_s) << false << false;
    }

    void bodyChoice()
    {
        QFETCH(std::optional<QString>, html);
        QFETCH(bool, factory);
        QFETCH(bool, rich);
        auto m = message(u"Bo"_s, u"bo@x.org"_s, u"Plain www.x.org"_s);
        m->setHtmlBody(html);
        ReaderCardParts parts;
        int asked = 0;
        if (factory) {
            parts.richBody = [&asked](const MailMessagePtr& message, QWidget* parent) {
                ++asked;
                // Reads the HTML without checking that it is there, so the card may call the
                // factory only when it is.
                auto* w = new QLabel(*message->htmlBody(), parent);
                w->setObjectName(u"rich"_s);
                return static_cast<QWidget*>(w);
            };
        }
        ReaderMessage card(m, parts, nullptr, std::nullopt, nullptr);
        // Counting the calls also rules out a rich body that is built and then not used.
        QCOMPARE(asked, rich ? 1 : 0);
        QCOMPARE(card.body()->objectName() == u"rich", rich);
        if (!rich) {
            // qobject_cast gives null for another class, so this checks the type of the fallback
            // as well as its text.
            auto* text = qobject_cast<LinkedText*>(card.body());
            QVERIFY(text);
            QCOMPARE(text->text(), u"Plain www.x.org"_s);
            QCOMPARE(text->linkCount(), 1);
        }
        QCOMPARE(card.body()->parentWidget(), card.bodyCard());
    }

    void attachmentsAndFacts()
    {
        auto m = message(u"Shop"_s, u"orders@shop.example"_s, u"Your order total: $42.00"_s);
        MailAttachment inlinePicture;
        inlinePicture.filename = u"logo.png"_s;
        // The content id sets this picture apart from the file below: the card leaves it out of
        // the strip.
        inlinePicture.contentId = u"logo"_s;
        MailAttachment file;
        file.filename = u"invoice.pdf"_s;
        ReaderCardParts parts;
        QList<QList<MailAttachment>> strips;
        parts.attachmentStrip = [&strips](QList<MailAttachment> attachments, QWidget* parent) {
            strips.append(attachments);
            return new QWidget(parent);
        };
        QList<MailFact> facts;
        parts.factBar = [&facts](const MailFact& fact, QWidget* parent) {
            facts.append(fact);
            return new QWidget(parent);
        };
        m->attachments = {inlinePicture};
        {
            ReaderMessage card(m, parts, nullptr, std::nullopt, nullptr);
            QVERIFY(!card.attachmentStrip());  // inline ones only: no strip
        }
        QVERIFY(strips.isEmpty());
        m->attachments = {inlinePicture, file};
        ReaderMessage card(m, parts, nullptr, std::nullopt, nullptr);
        QVERIFY(card.attachmentStrip());
        // One call for the whole strip and not one for each file. The single entry in it is the
        // PDF, since the inline picture was filtered out.
        QCOMPARE(strips.size(), 1);
        QCOMPARE(strips[0].size(), 1);
        QCOMPARE(strips[0][0].filename, u"invoice.pdf"_s);
        // Whether this text yields a fact is for mailFactOf to say. The test only requires the
        // card to agree with it.
        QCOMPARE(bool(card.factBar()), mailFactOf(m).has_value());
        // Two, because both cards built so far asked for a bar: the one in the closed scope and
        // this one.
        QCOMPARE(facts.size(), mailFactOf(m).has_value() ? 2 : 0);

        // An invitation panel takes the fact bar's place.
        facts.clear();
        // Made on the heap without a parent because the card becomes its parent and so deletes it.
        auto* invite = new QWidget;
        invite->setMinimumWidth(900);
        ReaderMessage withInvite(m, parts, nullptr, std::nullopt, invite);
        QCOMPARE(withInvite.invitePanel(), invite);
        QCOMPARE(invite->parentWidget(), &withInvite);
        // The panel's own minimum of 900 px does not lift the cap that the card puts on its width.
        QCOMPARE(invite->maximumWidth(), 520);
        QVERIFY(!withInvite.factBar());
        QVERIFY(facts.isEmpty());
    }

    void draftCard()
    {
        // Only white space, which the card has to treat as no text at all.
        auto draft = message(u"Ann"_s, u"ann@lee.org"_s, u"  \n "_s, std::nullopt, true);
        draft->isDraft = true;
        int edits = 0;
        int discards = 0;
        {
            // This card has a discard callback but no edit callback. The second one has them the
            // other way round, so each button is seen both enabled and disabled.
            DraftCard card(draft, {}, [&] { ++discards; });
            card.resize(600, card.sizeHint().height());
            card.show();
            QCOMPARE(card.bodyText(), u"(empty)"_s);
            QCOMPARE(card.recipientsText(), u"to Ann Lee, Bo"_s);
            QVERIFY(card.editButton()->isVisible());
            QVERIFY(!card.editButton()->isEnabled());
            QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(40, 30));  // nothing to run
            QVERIFY(card.discardButton()->isEnabled());
            QCOMPARE(card.discardButton()->toolTip(), u"Discard draft"_s);
            QTest::mouseClick(card.discardButton(), Qt::LeftButton);
            QCOMPARE(discards, 1);
        }
        draft->setBody(u"Line one\nline two"_s);
        // A new card for the new body. Its line break must be kept, unlike in the preview of a
        // collapsed row.
        DraftCard card(draft, [&] { ++edits; }, {});
        card.resize(600, card.sizeHint().height());
        card.show();
        QCOMPARE(card.bodyText(), u"Line one\nline two"_s);
        QVERIFY(!card.discardButton()->isEnabled());
        QTest::mouseClick(card.editButton(), Qt::LeftButton);
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(40, 30));
        // One from the edit button and one from the click on the card, which does the same.
        QCOMPARE(edits, 2);
        QTest::mouseClick(card.discardButton(), Qt::LeftButton);
        // Still the one from the first card, as a disabled button runs nothing.
        QCOMPARE(discards, 1);
    }

    // The flag picks the state: false means still loading and makes no retry button at all, true
    // means failed and offers one. Both notices share the counter, but only the failed one can be
    // clicked.
    void partialNotice()
    {
        int retries = 0;
        PartialEmailNotice loading(false, [&] { ++retries; });
        QCOMPARE(loading.text(), u"Loading the whole email..."_s);
        QVERIFY(!loading.retryButton());
        PartialEmailNotice failed(true, [&] { ++retries; });
        failed.show();
        QCOMPARE(failed.text(), u"Couldn't load this email, only its preview."_s);
        QVERIFY(failed.retryButton());
        QCOMPARE(failed.retryButton()->text(), u"Retry"_s);
        QTest::mouseClick(failed.retryButton(), Qt::LeftButton);
        QCOMPARE(retries, 1);
    }

    // The panel needs a receipts service, a message of one's own and a receipt id. The first check
    // has all three, and each later one takes a single one away.
    void receiptPanelOnlyForOwnMailWithAnId()
    {
        ReceiptRig rig;
        // Building the panel starts a request, so a reply has to be scripted first.
        rig.answer(u"r1"_s, 0);
        auto m = message(u"Ann"_s, u"ann@lee.org"_s, u"x"_s, std::nullopt, true);
        m->receiptId = u"r1"_s;
        // The card is a temporary and dies with this statement, so only the presence of the panel
        // is tested and its pointer is not kept.
        QVERIFY(ReaderMessage(m, {}, &rig.receipts, std::nullopt, nullptr).receiptOpens());
        QVERIFY(!ReaderMessage(m, {}, nullptr, std::nullopt, nullptr).receiptOpens());
        m->isMine = false;
        QVERIFY(!ReaderMessage(m, {}, &rig.receipts, std::nullopt, nullptr).receiptOpens());
        m->isMine = true;
        m->receiptId.reset();
        QVERIFY(!ReaderMessage(m, {}, &rig.receipts, std::nullopt, nullptr).receiptOpens());
    }

    // Tells an unknown state from a known empty one. After a failed request the panel stays blank,
    // and only a reply that lists the id with no times lets it say "Not opened yet".
    void receiptNeverFetchedThenNoOpens()
    {
        ReceiptRig rig;
        rig.http->on("POST", kReceipts, ScriptedReply::json(500, "{}"));
        ReceiptOpens panel(&rig.receipts, u"r1"_s, {u"bo@x.org"_s}, nullptr, rig.clock);
        QTRY_COMPARE(rig.http->requests.size(), 1);
        // Only the receipt id goes into the request body; the recipients are not part of it.
        QCOMPARE(rig.http->requests[0].body, QByteArray("{\"ids\":[\"r1\"]}"));
        // The request is counted before its reply has been handled, so the event loop runs once
        // more before the test checks that nothing is shown.
        QTest::qWait(0);
        QCOMPARE(panel.summaryText(), QString());  // failed fetch: nothing
        QVERIFY(!panel.chip());
        rig.clock.advance(std::chrono::seconds(31));
        rig.answer(u"r1"_s, 0);
        panel.setInputs(&rig.receipts, u"r2"_s, {u"bo@x.org"_s});  // a new id asks again
        QTRY_COMPARE(rig.http->requests.size(), 2);
        rig.http->on("POST", kReceipts, ScriptedReply::json(200, "{\"opens\":{\"r1\":[]}}"));
        // Back to the first id, now with a reply that names it and holds an empty list.
        panel.setInputs(&rig.receipts, u"r1"_s, {u"bo@x.org"_s});
        QTRY_COMPARE(panel.summaryText(), u"Not opened yet"_s);
    }

    void receiptOneReaderOneOpen()
    {
        ReceiptRig rig;
        rig.answer(u"r1"_s, 1);
        // A quoted display name: the quotes must not show up in the summary.
        ReceiptOpens panel(&rig.receipts, u"r1"_s, {u"\"Bo Sten\" <bo@x.org>"_s}, nullptr, rig.clock);
        panel.show();
        // The open is 5 minutes before the rig's 15:00, hence "5m ago" here and 2:55 PM in the
        // line below. With a single recipient the reader can be named.
        QTRY_COMPARE(panel.summaryText(), u"Opened by Bo Sten  ·  5m ago"_s);
        QVERIFY(!panel.isExpanded());
        QTest::mouseClick(panel.chip(), Qt::LeftButton);
        QTRY_VERIFY(panel.isExpanded());
        QCOMPARE(panel.lineTexts(), (QStringList{u"Bo Sten  ·  1 open  ·  5m ago  ·  Today 2:55 PM"_s}));
        QTest::mouseClick(panel.readerLine(), Qt::LeftButton);  // one open: nothing to unfold
        QVERIFY(!panel.showsAllOpens());
        QCOMPARE(panel.lineTexts().size(), 1);
    }

    // With two recipients an open cannot be tied to either of them, so no name appears, there is
    // no reader line, and unfolding lists the opens directly.
    void receiptTwoRecipientsThreeOpens()
    {
        ReceiptRig rig;
        // The newest open is 2 hours before 15:00, so at 13:00, and the others at 12:58 and 12:56.
        // Ages round down, so 2 h 4 min still reads "2h ago".
        rig.answer(u"r1"_s, 3, 2 * 3600 * 1000);
        ReceiptOpens panel(&rig.receipts, u"r1"_s, {u"bo@x.org"_s, u"Cy <cy@x.org>"_s}, nullptr, rig.clock);
        panel.show();
        QTRY_COMPARE(panel.summaryText(), u"Opened 3 times  ·  2h ago"_s);
        QTest::mouseClick(panel.chip(), Qt::LeftButton);
        QTRY_COMPARE(panel.lineTexts(), (QStringList{u"Opened  ·  2h ago  ·  Today 1:00 PM"_s,
                                                     u"Opened  ·  2h ago  ·  Today 12:58 PM"_s,
                                                     u"Opened  ·  2h ago  ·  Today 12:56 PM"_s}));
        QVERIFY(!panel.readerLine());
        QTest::mouseClick(panel.chip(), Qt::LeftButton);
        QTRY_VERIFY(!panel.isExpanded());
        // Folding takes the lines away, so lineTexts reports only what is unfolded at the moment.
        QVERIFY(panel.lineTexts().isEmpty());
    }

    void receiptManyOpens_data()
    {
        QTest::addColumn<QStringList>("recipients");
        QTest::newRow("one reader") << QStringList{u"Bo <bo@x.org>"_s};
        QTest::newRow("three recipients") << QStringList{u"bo@x.org"_s, u"cy@x.org"_s, u"di@x.org"_s};
    }

    // At most 20 opens are listed and the rest are summed up in a closing line: 25 - 20 gives "and
    // 5 earlier". A single recipient adds a level, a reader line that has to be clicked before the
    // opens appear.
    void receiptManyOpens()
    {
        QFETCH(QStringList, recipients);
        ReceiptRig rig;
        rig.answer(u"r1"_s, 25);
        ReceiptOpens panel(&rig.receipts, u"r1"_s, recipients, nullptr, rig.clock);
        panel.show();
        QTRY_VERIFY(panel.chip());
        QTest::mouseClick(panel.chip(), Qt::LeftButton);
        QTRY_VERIFY(panel.isExpanded());
        if (recipients.size() == 1) {
            QCOMPARE(panel.lineTexts().size(), 1);
            QVERIFY(panel.lineTexts()[0].startsWith(u"Bo  ·  25 opens  ·  "_s));
            QTest::mouseClick(panel.readerLine(), Qt::LeftButton);
            QTRY_VERIFY(panel.showsAllOpens());
            // The reader line, 20 opens and the closing line: 1 + 20 + 1 = 22. Without a reader
            // line it is 21.
            QCOMPARE(panel.lineTexts().size(), 22);
        } else {
            QCOMPARE(panel.lineTexts().size(), 21);
        }
        QCOMPARE(panel.lineTexts().last(), u"and 5 earlier"_s);
        // Counting 21 back from the end finds the first open in both cases: index 22 - 21 = 1
        // after the reader line, or 21 - 21 = 0 without one. The newest open comes first.
        QVERIFY(panel.lineTexts()[panel.lineTexts().size() - 21].startsWith(u"Opened  ·  5m ago"_s));
    }

    // Gives an unfolded panel another id. Both levels must fold at once, before the new reply
    // arrives, so that the state of one message does not carry over to the next.
    void receiptNewIdCollapses()
    {
        ReceiptRig rig;
        rig.answer(u"r1"_s, 2);
        ReceiptOpens panel(&rig.receipts, u"r1"_s, {u"bo@x.org"_s}, nullptr, rig.clock);
        panel.show();
        QTRY_VERIFY(panel.chip());
        QTest::mouseClick(panel.chip(), Qt::LeftButton);
        QTRY_VERIFY(panel.isExpanded());
        QTest::mouseClick(panel.readerLine(), Qt::LeftButton);
        QTRY_VERIFY(panel.showsAllOpens());
        // Scripted before setInputs, because that call starts the request for the new id.
        rig.answer(u"r2"_s, 1);
        panel.setInputs(&rig.receipts, u"r2"_s, {u"bo@x.org"_s});
        QVERIFY(!panel.isExpanded());
        QVERIFY(!panel.showsAllOpens());
        QTRY_COMPARE(rig.http->requests.size(), 2);
        QCOMPARE(rig.http->requests[1].body, QByteArray("{\"ids\":[\"r2\"]}"));
        QTRY_COMPARE(panel.summaryText(), u"Opened by bo  ·  5m ago"_s);
    }
};

// The class is defined in this source file, so other code gets at the tests through this function.
// The object has no parent, and its caller has to delete it.
QObject* newReaderCardTests()
{
    return new ReaderCardTests;
}

#include "tst_reader_cards.moc"
