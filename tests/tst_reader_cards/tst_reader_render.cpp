// Renders a reader with a few cards in the dark and the light palette to PNG
// files for a visual check. Runs only when MIRL_WIDGET_RENDER_DIR names a folder.
#include "reader_fixtures.h"
#include "receipt_rig.h"

#include "reader/collapsed_message.h"
#include "reader/desktop_reader.h"
#include "reader/draft_card.h"
#include "reader/new_messages_divider.h"
#include "reader/partial_email_notice.h"
#include "reader/reader_message.h"
#include "reader/receipt_opens.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;
using namespace readerfix;

// The picture is not compared with anything. The checks cover the steps that lead up to it and the
// saving of the file.
class ReaderRenderTests : public QObject
{
    Q_OBJECT

private slots:
    void render_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::newRow("dark") << u"mirl-dark"_s;
        QTest::newRow("light") << u"mirl-light"_s;
    }

    void render()
    {
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        // A variable that is unset and one that is empty both skip the test.
        if (dir.isEmpty())
            QSKIP("set MIRL_WIDGET_RENDER_DIR to render the reader");
        QFETCH(QString, palette);
        QDir().mkpath(dir);
        mailPalette().setValue(mailPaletteById(palette));
        // The theme is built without an argument, so the mail palette has to be set first for its
        // colors to reach the application palette.
        qApp->setPalette(buildMailTheme().palette);

        auto first = message(u"Bartholomew Stonecutter-Wainwright"_s, u"bartholomew.stonecutter@quarry-works.example"_s,
                             u"Hi all,\n\nthe numbers for the quarter are in. Short version: we are up 4 % on last "
                             "year.\nThe long version is at https://intranet.example.org/q3?view=full, or write to "
                             "finance@quarry-works.example.\n\nBartholomew"_s,
                             todayAt(9, 5).addDays(-1));
        auto second = message(u"Ann Lee"_s, u"ann@lee.org"_s, u"Thanks! Looks good to me."_s, todayAt(9, 5), true);
        second->cc = u"Cy Dunn <cy@dunn.org>"_s;
        second->receiptId = u"r1"_s;
        // Declared before the reader so that it outlives the card, which is given a pointer to the
        // rig's receipts.
        ReceiptRig rig;
        rig.answer(u"r1"_s, 3);
        auto draft = message(u"Ann Lee"_s, u"ann@lee.org"_s,
                             u"One more thing: can we move the review to Thursday?"_s, std::nullopt, true);
        draft->isDraft = true;

        DesktopReader reader;
        DesktopReaderInputs in;
        in.thread = makeThread(u"t1"_s, u"Quarterly numbers and the plan for next year's review"_s, {first, second});
        in.backLabel = u"Inbox"_s;
        in.nextThread = makeThread(u"t2"_s, u"Plans for the garden party on Saturday, with a very long subject line"_s);
        // An empty callback would grey or hide its button, so these get one that does nothing.
        // Snooze is left unset and shows the greyed look.
        const auto nop = [] {};
        in.back = nop;
        in.archive = nop;
        in.markUnread = nop;
        in.createFilter = nop;
        in.previous = nop;
        in.next = nop;
        in.reply = nop;
        in.forward = nop;
        reader.setInputs(in);
        // The first message appears twice, as a collapsed row and as an open card. That works
        // because items are told apart by key, here t1-0 and t1-0x.
        reader.setItems({
            {u"t1-0"_s, [first] { return static_cast<QWidget*>(new CollapsedMessage(first, [] {})); }},
            {u"t1-n"_s, [] { return static_cast<QWidget*>(new NewMessagesDivider); }},
            {u"t1-1"_s,
             [second, &rig] {
                 // Takes the rig's clock because the scripted opens are stamped from it. With the
                 // system clock their ages would depend on the day of the run.
                 auto* card = new ReaderMessage(second, {}, &rig.receipts, std::nullopt, nullptr, nullptr, rig.clock);
                 card->setDetailsShown(true);
                 return static_cast<QWidget*>(card);
             }},
            {u"t1-0x"_s,
             [first] { return static_cast<QWidget*>(new ReaderMessage(first, {}, nullptr, std::nullopt, nullptr)); }},
            {u"t1-p"_s, [] { return static_cast<QWidget*>(new PartialEmailNotice(true, [] {})); }},
            {u"t1-2-draft"_s, [draft] { return static_cast<QWidget*>(new DraftCard(draft, [] {}, [] {})); }},
        });
        // Tall, because only what fits in the window ends up in the picture.
        reader.resize(1100, 1500);
        reader.show();
        QVERIFY(QTest::qWaitForWindowExposed(&reader));
        // Waits for the scripted reply first, since the chip that is clicked below appears only
        // once the opens are known.
        QTRY_VERIFY(rig.receipts.opensFor(u"r1"_s).has_value());
        // The cast holds because the build function for this key returns a ReaderMessage.
        auto* card = static_cast<ReaderMessage*>(reader.item(u"t1-1"_s));
        QTRY_VERIFY(card->receiptOpens()->chip());
        QTest::mouseClick(card->receiptOpens()->chip(), Qt::LeftButton);
        QTRY_VERIFY(card->receiptOpens()->isExpanded());
        // Lets layout and pending updates settle after the unfolding.
        QTest::qWait(50);
        QImage image(reader.size(), QImage::Format_ARGB32_Premultiplied);
        // The render call asks for the children only and so does not paint the window's own
        // background. The fill supplies it, and without it the gaps would hold uninitialized
        // pixels.
        image.fill(MailColors::background());
        reader.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The palette id is part of the name, as in reader-mirl-dark.png, so the two rows do not
        // overwrite each other.
        QVERIFY(image.save(dir + u"/reader-"_s + palette + u".png"_s));
        // Puts the shared mail palette back to dark for the tests that follow.
        mailPalette().setValue(mailPaletteById(u"mirl-dark"_s));
    }
};

// As with the card tests, the caller has to delete the object.
QObject* newReaderRenderTests()
{
    return new ReaderRenderTests;
}

#include "tst_reader_render.moc"
