/*
 * Paints real list rows offscreen into images and compares single pixels with the theme's colours,
 * and sends mouse events to see which signals the delegate emits. Each test builds its own
 * controller, model, delegate and view as one rig, changes the model or controller, and grabs a
 * new image to see the effect. Positions are counted in row heights, so row n starts at n * kH.
 * The palette is shared between tests and is put back after each one.
 */
#include "inbox_fixtures.h"

#include "tst_mail_controller/fake_mail_outbox.h"
#include "manual_clock.h"
#include "test_async.h"

#include "controller/mail_controller.h"
#include "inbox/desktop_mail_row_delegate.h"
#include "inbox/desktop_row_type.h"
#include "inbox/inbox_thread_list_model.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace inboxfix;
using Model = InboxThreadListModel;
using Delegate = DesktopMailRowDelegate;

namespace {

constexpr int kH = Delegate::kRowHeight;

// The colour seen when a translucent layer lies on an opaque one, channel by channel. With alpha
// 0.11, a channel of 100 under one of 200 gives 100 * 0.89 + 200 * 0.11 = 111.
QColor blend(const QColor& under, const QColor& over, double alpha)
{
    return QColor::fromRgbF(float(under.redF() * (1 - alpha) + over.redF() * alpha),
                            float(under.greenF() * (1 - alpha) + over.greenF() * alpha),
                            float(under.blueF() * (1 - alpha) + over.blueF() * alpha));
}

// Compares red, green and blue separately and ignores alpha. The default of 3 absorbs rounding in
// blending; antialiased shapes need more, and 0 asks for the exact colour.
bool near(const QColor& a, const QColor& b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor& c)
{
    return c.name();
}

// A list of desktop rows over a controller, as the inbox shows it.
struct RowList
{
    explicit RowList(QList<MailThreadPtr> threads, int width = 1100)
        : controller({account(u"ana@x.org"_s, std::move(threads))}, outbox, clock),
          model(controller, clock)
    {
        // The view owns neither the model nor the delegate. Both are members declared before it,
        // so they are destroyed after it.
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        Delegate::setUpView(view);
        // Adds back the 43 and 336 that the "wide" case of columnWidths_data takes off its area,
        // because the function wants the whole area and the rig only knows the width of the list.
        delegate.setColumnWidths(Delegate::columnWidths(width + 43 + 336, false));
        QPalette palette = view.palette();
        // Rows without a background of their own let the view's base colour through, so it has to
        // be the colour the pixel checks expect.
        palette.setColor(QPalette::Base, MailColors::background());
        view.setPalette(palette);
        // Room for five rows: the sample threads just fit, and a sixth row brings up the scroll
        // bar.
        view.resize(width, 5 * kH);
    }
    // Shows the view on first use and returns a null image if the window isn't exposed in time.
    // The tests read the image at viewport coordinates, which holds only while the view has no
    // frame and one image pixel stands for one logical pixel.
    QImage grab()
    {
        if (!view.isVisible()) {
            view.show();
            if (!QTest::qWaitForWindowExposed(&view))
                return {};
        }
        // The list lays out rows on its next event-loop turn, as before a real frame.
        QApplication::processEvents();
        return view.grab().toImage();
    }
    QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

    // Declaration order matters: the controller is built from the outbox and the clock, the model
    // from the controller, and destruction runs the other way round. The clock stands one hour
    // after the newest fixture thread, on the same day.
    ManualClock clock{Timestamp::local(2026, 3, 2, 9, 0)};
    FakeMailOutbox outbox;
    MailController controller;
    Model model;
    Delegate delegate;
    QListView view;
};

// One special case per row: row 0 has a long snippet, row 1 a sender too long for its column and a
// label without a colour, row 2 is read with a coloured label and an attachment, row 3 is read and
// plain, row 4 is dated days earlier. The pixel tests rely on these positions, so changing a row
// here changes what they see.
QList<MailThreadPtr> sampleThreads()
{
    QList<MailThreadPtr> list = threads(u"t"_s, 5);
    list[0]->sender = u"Ada Lovelace"_s;
    list[0]->subject = u"Notes on the analytical engine"_s;
    list[0]->snippet = u"I have been thinking about the Bernoulli numbers and how the engine could compute them"_s;
    list[1]->sender = u"Grace Hopper with a rather long display name that needs cutting"_s;
    list[1]->subject = u"Compiler meeting"_s;
    list[1]->label = u"Work"_s;
    list[1]->labelIds = OrderedStringSet{u"INBOX"_s, u"Label_1"_s};
    // Fixture threads start unread, so rows 2 and 3 have to be marked read for the tests that
    // expect no dot.
    list[2]->unread = false;
    list[2]->subject = u"Your receipt"_s;
    list[2]->label = u"Receipt"_s;
    list[2]->labelColor = qRgb(0x8a, 0xd1, 0xa5);
    auto message = std::make_shared<MailMessage>(u"S"_s, u"s@x.org"_s, u""_s, u""_s, u"body"_s);
    message->attachments.append(MailAttachment{u"a"_s, u"m"_s, u"r.pdf"_s, u"application/pdf"_s, 1, {}, {}, {}});
    list[2]->messages = {message};
    list[3]->unread = false;
    list[4]->date = Timestamp::local(2026, 2, 20, 10, 0);
    return list;
}

}  // namespace

class DesktopRowTests : public QObject
{
    Q_OBJECT

private:
    // Writes the image for a person to look at, and only when the environment variable names a
    // directory. The checks don't depend on it.
    void save(const QImage& image, const QString& name)
    {
        const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            image.save(dir + u'/' + name + u".png"_s);
        }
    }

private slots:
    void cleanup()
    {
        // A test may leave the light palette set, and the next one would then start from the wrong
        // colours.
        mailPalette().setValue(mailPaletteById(u"mirl-dark"_s));
        drainEvents();
    }

    void rowsAreUniformAndFortySevenHigh()
    {
        RowList list(sampleThreads());
        QStyleOptionViewItem option;
        // A height of 10 that no row has: the hint must come from the delegate and not from the
        // rectangle it is given.
        option.rect = QRect(0, 0, 900, 10);
        // The literal 47 rather than kH, so that a change of the constant itself fails here.
        QCOMPARE(list.delegate.sizeHint(option, list.model.index(0)).height(), 47);
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        QCOMPARE(list.view.visualRect(list.model.index(0)).height(), 47);
        // Row 3 starts at 141, which leaves no room for spacing between rows.
        QCOMPARE(list.view.visualRect(list.model.index(3)).top(), 3 * 47);
        // Rows span the whole list.
        QCOMPARE(list.view.visualRect(list.model.index(0)).width(), list.view.viewport()->width());
    }

    // Expected values follow from the width g left beside the pane: the sender takes 0.2 of it and
    // the subject 0.31, held between 118 and 210 and between 190 and 390. For the wide case 1021 *
    // 0.2 = 204.2 and 1021 * 0.31 = 316.51.
    void columnWidths_data()
    {
        QTest::addColumn<double>("area");
        QTest::addColumn<bool>("calendar");
        QTest::addColumn<double>("sender");
        QTest::addColumn<double>("subject");
        // pane 336, g = 1400 - 43 - 336 = 1021
        QTest::newRow("wide") << 1400.0 << false << 204.2 << 316.51;
        // pane held at 280, g = 477: both columns at their minimum
        QTest::newRow("narrow") << 800.0 << false << 118.0 << 190.0;
        // calendar pane held at 400, g = 1557: both at their maximum
        QTest::newRow("calendar") << 2000.0 << true << 210.0 << 390.0;
        // calendar pane 270 at 1000 (it gives way below 1100): g = 687
        QTest::newRow("calendar narrow") << 1000.0 << true << 137.4 << 212.97;
        // calendar pane 240 at the 900 minimum: g = 617, the snippet keeps about 200 px
        QTest::newRow("calendar at the minimum") << 900.0 << true << 123.4 << 191.27;
        // Taking 43 off 200 leaves 157, less than the 280 the narrow pane is held at. The columns
        // must still come out at their minimum and not shrink or turn negative.
        QTest::newRow("no room") << 200.0 << false << 118.0 << 190.0;
    }

    void columnWidths()
    {
        QFETCH(double, area);
        QFETCH(bool, calendar);
        QFETCH(double, sender);
        QFETCH(double, subject);
        const Delegate::ColumnWidths widths = Delegate::columnWidths(area, calendar);
        // The widths are fractions and not whole pixels, so the tolerance only covers
        // floating-point error.
        QVERIFY2(qAbs(widths.sender - sender) < 1e-9, qPrintable(QString::number(widths.sender)));
        QVERIFY2(qAbs(widths.subject - subject) < 1e-9, qPrintable(QString::number(widths.subject)));
    }

    void paintsCursorUnreadCheckedAndLabels_data()
    {
        QTest::addColumn<QString>("paletteId");
        QTest::newRow("dark") << u"mirl-dark"_s;
        QTest::newRow("light") << u"mirl-light"_s;
    }

    void paintsCursorUnreadCheckedAndLabels()
    {
        QFETCH(QString, paletteId);
        mailPalette().setValue(mailPaletteById(paletteId));
        RowList list(sampleThreads());
        // Four pixels in from the right edge, past the end of the time text, so that a sample here
        // sees the row's background.
        const int right = list.view.width() - 4;

        QImage plain = list.grab();
        save(plain, u"inbox-rows-"_s + paletteId);
        const QColor base = MailColors::background();
        // Cursor row: selected background and the lavender edge.
        QVERIFY2(near(plain.pixelColor(1, 20), MailColors::lavender()), qPrintable(describe(plain.pixelColor(1, 20))));
        // Sampled at y 5, above the line of text. The cursor starts on row 0, so this row needs no
        // setup.
        QVERIFY(near(plain.pixelColor(right, 5), MailColors::rowSelected()));
        // Other rows: transparent over the list, no edge.
        QVERIFY(near(plain.pixelColor(1, kH + 20), base));
        // Row 1 is the row to compare with, as it has neither the cursor nor a check.
        QVERIFY(near(plain.pixelColor(right, kH + 5), base));
        // Unread dot centred in the gutter; none on a read row.
        QVERIFY2(near(plain.pixelColor(13, kH + 23), MailColors::blue(), 12), qPrintable(describe(plain.pixelColor(13, kH + 23))));
        // Row 3 is read, and y 23 is the middle of a row 47 pixels high.
        QVERIFY(near(plain.pixelColor(13, 3 * kH + 23), base));
        // The hairline at the bottom of a row.
        QVERIFY(!near(plain.pixelColor(right, kH + 46), base, 0));
        // The thread label chip without a colour of its own sits on peach, the other on its colour.
        const QColor peach = MailColors::peach();
        // Where a chip starts depends on the width of the text before it and so on the font. The
        // loop therefore looks for one matching pixel anywhere in the middle of the row instead of
        // at a fixed place.
        bool peachFound = false;
        bool mintFound = false;
        for (int x = 150; x < 600; ++x) {
            peachFound = peachFound || near(plain.pixelColor(x, kH + 23), peach, 2);
            mintFound = mintFound || near(plain.pixelColor(x, 2 * kH + 23), QColor(0x8a, 0xd1, 0xa5), 2);
        }
        QVERIFY(peachFound);
        QVERIFY(mintFound);
        // Time text lies in the 58-pixel column at the right.
        bool timeInk = false;
        // Any pixel clearly unlike the background counts as ink, since glyph shapes differ between
        // fonts. With a width of 1100, right is 1096 and the loop covers x 1030 to 1087.
        for (int x = right - 8 - 58; x < right - 8; ++x)
            timeInk = timeInk || !near(plain.pixelColor(x, kH + 23), base, 6);
        QVERIFY(timeInk);

        // Checking a row: its background, and check boxes instead of dots on every row.
        list.model.toggleChecked(3);
        // Row 3 is not the cursor row, so its background is the check tint alone over the base.
        QImage checking = list.grab();
        save(checking, u"inbox-rows-checking-"_s + paletteId);
        // The checked background is lavender at 11 percent, so the pixel seen is the mix with the
        // base. The palette test below checks the same alpha at its source.
        QVERIFY2(near(checking.pixelColor(right, 3 * kH + 5), blend(base, MailColors::lavender(), 0.11)),
                 qPrintable(describe(checking.pixelColor(right, 3 * kH + 5))));
        QVERIFY(near(checking.pixelColor(13, kH + 24), base));  // inside an empty box, no dot
        QVERIFY(near(checking.pixelColor(8, kH + 24), MailColors::textFaint(), 40));  // the box's side
        QVERIFY(near(checking.pixelColor(10, 3 * kH + 20), MailColors::lavender(), 12));  // a ticked box
    }

    void accountDotWhenAccountsMix()
    {
        RowList list(sampleThreads());
        list.controller.addOrReplaceAccount(account(u"bo@y.org"_s, threads(u"b"_s, 2)), false);
        list.controller.setUnified(true);
        // Five rows of the first account and two of the second. At 47 pixels each they need 329,
        // more than the 235 of the view, which is what brings up the scroll bar.
        QCOMPARE(list.model.rowCount(), 7);
        const QImage image = list.grab();
        save(image, u"inbox-rows-unified"_s);
        // A scroll bar takes room: the rows end at the viewport's edge.
        QVERIFY(list.view.verticalScrollBar()->isVisible());
        QCOMPARE(list.view.visualRect(list.model.index(1)).width(), list.view.viewport()->width());
        // The delegate itself says where the dot goes, so the test holds when the layout of the
        // row moves.
        const QRectF dot = Delegate::accountDotRect(list.view.visualRect(list.model.index(1)));
        const QColor seen = image.pixelColor(dot.center().toPoint());
        // Looked up through the row's own thread, so the check doesn't depend on how the two
        // accounts are sorted together.
        const QColor accent = QColor::fromRgba(list.controller.accountOf(list.model.threadAt(1)).accent);
        QVERIFY2(near(seen, accent, 12), qPrintable(describe(seen) + u" at "_s + QString::number(dot.center().x())));
        // Both accounts came with the same colour; the rows still tell them apart.
        QVERIFY(list.controller.accounts()[0].accent != list.controller.accounts()[1].accent);
        // With the inequality above, this means exactly one account kept the colour it came with.
        // Which of the two gives way is left open.
        QVERIFY(list.controller.accounts()[0].accent == 0xff4a90e2 || list.controller.accounts()[1].accent == 0xff4a90e2);
    }

    void clickOpensAndCheckBoxToggles()
    {
        RowList list(sampleThreads());
        list.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list.view));
        // The signals are only recorded and not connected to the model, so a click changes no
        // state and the counts below come from the clicks alone.
        QSignalSpy opens(&list.delegate, &Delegate::openRequested);
        QSignalSpy toggles(&list.delegate, &Delegate::toggleRequested);

        // Without checks the gutter is part of the row.
        QTest::mouseClick(list.view.viewport(), Qt::LeftButton, {}, QPoint(13, kH + 23));
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens.last().at(0).toModelIndex().row(), 1);
        QCOMPARE(toggles.size(), 0);

        // One checked row is enough to turn the gutter of every row into a check box, so the next
        // click can go to row 2, which isn't checked itself.
        list.model.toggleChecked(0);
        QTest::mouseClick(list.view.viewport(), Qt::LeftButton, {}, QPoint(13, 2 * kH + 23));
        QCOMPARE(toggles.size(), 1);
        QCOMPARE(toggles.last().at(0).toModelIndex().row(), 2);
        QCOMPARE(opens.size(), 1);

        // Outside the gutter a click still opens the row, even while other rows are checked.
        QTest::mouseClick(list.view.viewport(), Qt::LeftButton, {}, QPoint(400, 2 * kH + 23));
        QCOMPARE(opens.size(), 2);
        QCOMPARE(toggles.size(), 1);
    }

    void repaintFollowsTheModel()
    {
        RowList list(threads(u"t"_s, 3));
        const QColor base = MailColors::background();
        QImage before = list.grab();
        // The dot has to be there first, or its absence after the read would prove nothing.
        QVERIFY(near(before.pixelColor(13, kH + 23), MailColors::blue(), 12));
        // Goes through the controller and not the model, so the new image also shows that the
        // change travels from the controller through the model to the view.
        list.controller.markRead(list.model.threadAt(1));
        QImage after = list.grab();
        QVERIFY(near(after.pixelColor(13, kH + 23), base));
        QVERIFY(near(after.pixelColor(13, 23), MailColors::blue(), 12));  // the row above keeps its dot

        // The item after the rows while the next page loads: an arc in the middle.
        list.model.setLoadingMore(true);
        QImage loading = list.grab();
        save(loading, u"inbox-rows-loading"_s);
        // The loading item takes the place of a row after the three threads, so its middle is at 3
        // * 47 + 23 = 164.
        const QPoint middle(list.view.viewport()->width() / 2, 3 * kH + kH / 2);
        bool arc = false;
        // The arc turns and has a gap, so at a given moment it may cross this line on one side
        // only. Nine pixels to either side are searched with a wide tolerance for its soft edge.
        for (int dx = -9; dx <= 9; ++dx)
            arc = arc || near(loading.pixelColor(middle.x() + dx, middle.y()), MailColors::lavender(), 30);
        QVERIFY(arc);
        // The centre stays empty: it is a ring and not a filled disc.
        QVERIFY(near(loading.pixelColor(middle), base));
    }

    void hoverPaintsTheRowUnderThePointer()
    {
        RowList list(threads(u"t"_s, 3));
        const QColor base = MailColors::background();
        const int right = list.view.viewport()->width() - 4;
        // This first image also shows the view, which the mouse move below needs.
        QVERIFY(near(list.grab().pixelColor(right, 2 * kH + 5), base));
        QSignalSpy entered(&list.view, &QAbstractItemView::entered);
        // Row 2, because row 0 has the cursor and paints its own background.
        QTest::mouseMove(list.view.viewport(), QPoint(400, 2 * kH + 20));
        // The view emits this signal only with mouse tracking on, so it also shows that the setup
        // turned tracking on. Waiting for it makes sure the move has arrived before the next
        // image.
        QTRY_COMPARE(entered.size(), 1);
        QCOMPARE(entered.last().at(0).toModelIndex().row(), 2);
        const QImage hovered = list.grab();
        // Hover is the text colour at 5 percent over the base, so it lightens a dark theme and
        // darkens a light one.
        QVERIFY2(near(hovered.pixelColor(right, 2 * kH + 5), blend(base, MailColors::text(), 0.05)),
                 qPrintable(describe(hovered.pixelColor(right, 2 * kH + 5))));
        QVERIFY(near(hovered.pixelColor(right, kH + 5), base));
    }

    void paletteChangeRebuildsTheStyles()
    {
        mailPalette().setValue(mailPaletteById(u"mirl-dark"_s));
        const DesktopRowType* dark = &DesktopRowType::current();
        QCOMPARE(dark->subject.color, MailColors::text());
        // The same address twice means the styles are kept between calls and not built for each
        // row. The pointer is compared only before the palette changes; afterwards current() is
        // asked again.
        QCOMPARE(&DesktopRowType::current(), dark);
        mailPalette().setValue(mailPaletteById(u"mirl-light"_s));
        QCOMPARE(DesktopRowType::current().subject.color, MailColors::text());
        QCOMPARE(DesktopRowType::current().senderRead.color, MailColors::textMuted());
        // QColor stores alpha as an integer, so 0.11 comes back slightly rounded.
        QVERIFY(qAbs(DesktopRowType::current().checkedBg.alphaF() - 0.11f) < 0.001f);
    }
};

// The class is defined in this source file only, so main gets it through this function and owns
// the result.
QObject* newDesktopRowTests()
{
    return new DesktopRowTests;
}

#include "tst_desktop_row.moc"
