/*
 * Checks how sheets and popup cards open, look, drag and close on a phone, and that the desktop
 * still gets its dialog. A test picks the phone form, builds a SheetRig with a window and
 * navigator, and stores the task of the sheet it shows. It then drains events so that the sheet is
 * up, acts on it, and takes the result through wait(). A result of 7 comes from the Done button,
 * an empty one from a dismissal. Form factor, keyboard and palette are shared by the whole
 * process, so cleanup() puts them back after each test.
 */
#include "phone_rig.h"

#include "manual_clock.h"
#include "navigator_window.h"

#include "theme/mail_colors.h"
#include "widgets/adaptive_sheet.h"
#include "widgets/adaptive_sheet_frame.h"
#include "widgets/bottom_sheet.h"
#include "widgets/grab_bar.h"
#include "widgets/navigator.h"
#include "widgets/popup_card.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <optional>

namespace {

// A sheet's content: a field, a Done button closing with 7, and a filler of the given height.
QWidget* sheetContent(int filler)
{
    // Made without a parent; the function that shows it puts it into the sheet.
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 8, 16, 16);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("sheet-field"));
    layout->addWidget(field);
    auto* space = new QWidget;
    space->setObjectName(QStringLiteral("sheet-filler"));
    space->setFixedHeight(filler);
    layout->addWidget(space);
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("sheet-done"));
    // The content doesn't know what it is shown in: the route is found from the widget itself, so
    // the same button works in a sheet, a popup card or a dialog. The 7 ends up as the result of
    // the task.
    QObject::connect(done, &QPushButton::clicked, content, [content] { Navigator::closeRouteOf(content, 7); });
    layout->addWidget(done);
    return content;
}

// Shows one sheet at a time and can be used for several in a row, as long as each is closed and
// collected with wait() before the next. Members are destroyed in reverse order, so the window
// goes before the clock it was given.
struct SheetRig
{
    ManualClock clock{Timestamp::local(2026, 3, 2, 9, 0)};
    QWidget window;
    NavigatorWindowParts parts;
    QLineEdit* opener = nullptr;
    // The outer optional tells whether a sheet has been shown and not yet collected. The inner one
    // is the sheet's answer, empty when it was dismissed.
    std::optional<QCoro::Task<std::optional<QVariant>>> task;

    explicit SheetRig(QSize size)
    {
        parts = showNavigatorWindow(window, clock, size);
        auto* layout = new QVBoxLayout(parts.home);
        opener = new QLineEdit;
        opener->setObjectName(QStringLiteral("opener"));
        layout->addWidget(opener);
        layout->addStretch(1);
        // Gives the focus a known place before a sheet opens, so a test can check that it comes
        // back there.
        opener->setFocus();
        drainEvents();
    }

    // The sheet on screen (one that has just closed may wait for deletion).
    BottomSheet* sheet() const
    {
        for (BottomSheet* s : window.findChildren<BottomSheet*>())
            if (s->isVisible())
                return s;
        return nullptr;
    }
    // Needs a task in place and uses it up. The reset leaves room for the next sheet, and the
    // events drained afterwards let the closing finish, including the return of the focus, before
    // the test looks at the window.
    std::optional<QVariant> wait()
    {
        std::optional<QVariant> result = waitTask(std::move(*task));
        task.reset();
        drainEvents();
        return result;
    }
    // Only for use while a sheet is visible, as sheet() is not checked for null. QRect::bottom()
    // is top + height - 1, so a card on the lower edge of an 844 px window has its bottom at 843.
    QRect cardInWindow() const
    {
        BottomSheetCard* card = sheet()->sheetCard();
        return QRect(card->mapTo(&window, QPoint(0, 0)), card->size());
    }
};

}  // namespace

class BottomSheetTests : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after every test and every data row, also after a failed one, so a
    // keyboard or palette left by one test doesn't reach the next.
    void cleanup() { leavePhone(); }

    void sheetStandsOnTheBottomEdge_data()
    {
        addPhoneRows();
    }
    void sheetStandsOnTheBottomEdge()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        enterPhone(palette);
        // The first filler fits on all three screens, the second is taller than any of them.
        // Together they cover a sheet as high as its content and one stopped at its limit.
        for (const int filler : {120, 2000}) {
            SheetRig rig(size);
            rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(filler)));
            drainEvents();
            QVERIFY(rig.sheet());
            QVERIFY(!rig.window.findChild<AdaptiveSheetFrame*>());
            const QRect card = rig.cardInWindow();
            QCOMPARE(card.left(), 0);
            QCOMPARE(card.width(), size.width());
            QCOMPARE(card.bottom(), size.height() - 1);
            // Turned sideways a sheet may take the whole height.
            const int limit = size.height() < kShortScreenHeight ? size.height() : int(size.height() * 0.85);
            QVERIFY2(card.height() <= limit, qPrintable(QString::number(card.height())));
            // A tall sheet must use its limit in full, not just stay within it. Where the 0.85
            // applies that is 717 for a height of 844 (717.4 cut to an int) and 544 for 640.
            if (filler > size.height())
                QCOMPARE(card.height(), limit);
            else
                QVERIFY(card.height() < limit);
            // The grab bar: 36 x 5, centred, 8 below the sheet's top.
            GrabBar* bar = rig.sheet()->sheetCard()->grabBar();
            QVERIFY(bar);
            // The bar's widget is larger than the pill drawn in it, so the pill's own rectangle is
            // mapped to the window. On a 390 px wide screen its left edge must be at (390 - 36) /
            // 2 = 177.
            const QRect pill(bar->mapTo(&rig.window, bar->barRect().topLeft()), bar->barRect().size());
            QCOMPARE(pill.size(), QSize(36, 5));
            QCOMPARE(pill.top(), card.top() + 8);
            QCOMPARE(pill.left(), (size.width() - 36) / 2);
            // The content starts 4 below the pill and its Done button is on screen.
            QWidget* field = rig.sheet()->findChild<QWidget*>(QStringLiteral("sheet-field"));
            // With the card's top at 500 the pill covers rows 508 to 512, and the field may start
            // at 516 or lower. It is a lower bound because the content adds its own top margin.
            QVERIFY(field->mapTo(&rig.window, QPoint(0, 0)).y() >= pill.bottom() + 4);
            // In the tall sheet the button comes after 2000 px of filler, so it can't be expected
            // on screen.
            if (filler < size.height()) {
                auto* done = rig.sheet()->findChild<QWidget*>(QStringLiteral("sheet-done"));
                QVERIFY(card.contains(QRect(done->mapTo(&rig.window, QPoint(0, 0)), done->size())));
            }
            // The sheet is drawn on the raised surface, and the pill in the faint text colour.
            const QImage shot = saveRender(rig.window, filler > size.height() ? QStringLiteral("sheet-tall")
                                                                              : QStringLiteral("sheet-short"),
                                           palette);
            // This point lies inside the content's 16 px margin, where no child covers the sheet's
            // own surface. rgb() leaves out the alpha, so only the visible colour is compared.
            QCOMPARE(shot.pixelColor(card.left() + 4, card.bottom() - 2).rgb(), MailColors::surfaceRaised().rgb());
            QVERIFY(shot.pixelColor(pill.center()) != MailColors::surfaceRaised());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QCOMPARE(rig.wait(), std::nullopt);
        }
    }

    void contentStaysAboveTheKeyboard()
    {
        enterPhone();
        SheetRig rig({390, 844});
        // A keyboard over the bottom 300 px of the window, up before the sheet opens.
        KeyboardInset::instance().simulate(QRectF(0, 544, 390, 300));
        rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(100)));
        drainEvents();
        auto* done = rig.sheet()->findChild<QWidget*>(QStringLiteral("sheet-done"));
        // The button's lower edge must not pass y = 544, where the keyboard begins (844 - 300).
        // The card itself still reaches down to 843: the content moves up while the surface stays
        // on the bottom edge.
        QTRY_VERIFY(done->mapTo(&rig.window, QPoint(0, done->height())).y() <= 544);
        QCOMPARE(rig.cardInWindow().bottom(), 843);
        // The keyboard goes away: the content follows it down.
        KeyboardInset::instance().simulate(QRectF());
        QTRY_VERIFY(done->mapTo(&rig.window, QPoint(0, done->height())).y() > 544);
        QCOMPARE(rig.cardInWindow().bottom(), 843);
        saveRender(rig.window, QStringLiteral("sheet-no-keyboard"), QStringLiteral("mirl-dark"));
        KeyboardInset::instance().simulate(QRectF(0, 600, 390, 244));
        QTRY_VERIFY(done->mapTo(&rig.window, QPoint(0, done->height())).y() <= 600);
        saveRender(rig.window, QStringLiteral("sheet-keyboard"), QStringLiteral("mirl-dark"));
        // Clicked with the keyboard still up, to show that the moved button works where it now
        // stands.
        QTest::mouseClick(done, Qt::LeftButton);
        QCOMPARE(rig.wait(), std::optional<QVariant>(7));
    }

    void resultAndDismissals()
    {
        enterPhone();
        SheetRig rig({390, 844});
        // The content's own close gives its value.
        rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(100)));
        drainEvents();
        QTest::mouseClick(rig.sheet()->findChild<QWidget*>(QStringLiteral("sheet-done")), Qt::LeftButton);
        QCOMPARE(rig.wait(), std::optional<QVariant>(7));
        // A tap on the barrier above the sheet gives nothing.
        rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(100)));
        drainEvents();
        // The BottomSheet widget covers more than its card, so the click is sent to the sheet
        // itself. The point is in the middle of the width and 40 px from the top, well above this
        // short card.
        QTest::mouseClick(rig.sheet(), Qt::LeftButton, {}, QPoint(195, 40));
        QCOMPARE(rig.wait(), std::nullopt);
        // Escape gives nothing.
        rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(100)));
        drainEvents();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(rig.wait(), std::nullopt);
        // Only the home route is left, so all three ways of closing have taken their route off the
        // navigator.
        QCOMPARE(rig.parts.navigator->routes().size(), qsizetype(1));
    }

    void draggingTheGrabBar_data()
    {
        // Distance and time together give the speed. 60 px in 50 ms is 1200 px/s and closes, while
        // 60 px in 100 ms is 600 px/s and springs back, so the limit lies between them. The slow
        // rows stay at 180 px/s or less, where only the distance counts.
        QTest::addColumn<int>("distance");
        QTest::addColumn<int>("millis");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("below");  // where the finger starts, below the pill's centre
        // The sheet is 300 high here: past half of it closes, a fast flick closes from anywhere.
        QTest::newRow("short slow drag springs back") << 100 << 1000 << false << 0;
        QTest::newRow("past half closes") << 180 << 1000 << true << 0;
        QTest::newRow("short fast flick closes") << 60 << 50 << true << 0;
        QTest::newRow("just under the fling speed springs back") << 60 << 100 << false << 0;
        // The strip is 17 px high; a finger a little under it still takes it.
        QTest::newRow("beside the strip, past half") << 180 << 1000 << true << 16;
    }
    void draggingTheGrabBar()
    {
        QFETCH(int, distance);
        QFETCH(int, millis);
        QFETCH(bool, closes);
        QFETCH(int, below);
        enterPhone();
        SheetRig rig({390, 844});
        rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(100)));
        drainEvents();
        BottomSheet* sheet = rig.sheet();
        // The sheet measures the drag's speed with the rig's clock, so the result depends on the
        // row's numbers and not on how fast the test runs.
        sheet->setClock(&rig.clock);
        BottomSheetCard* card = sheet->sheetCard();
        // Makes half the height exactly 150, so that 100 px falls short of it and 180 px goes past
        // it.
        card->setFixedHeight(300);
        drainEvents();
        QCOMPARE(rig.cardInWindow().height(), 300);
        const int top = rig.cardInWindow().top();
        GrabBar* bar = card->grabBar();
        // Drawn as before: the strip keeps its height.
        QCOMPARE(bar->height(), GrabBar::kHeight);
        // The finger moves on the screen; the widget it pressed moves with the sheet under it.
        const QPoint start = bar->mapToGlobal(bar->barRect().center() + QPoint(0, below));
        // Finds the widget that a finger at this point would really hit. With below at 0 that is
        // the bar; 16 px lower it is something else in the sheet, and the drag must still work
        // from there.
        QWidget* pressed = rig.window.childAt(rig.window.mapFromGlobal(start));
        QVERIFY(pressed);
        QCOMPARE(pressed == bar, below == 0);
        QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->mapFromGlobal(start));
        const int steps = 5;
        for (int i = 1; i <= steps; ++i) {
            // The clock moves before each of the five moves, so every move has its own time. In
            // the fast row that is 12 px every 10 ms.
            rig.clock.advance(std::chrono::milliseconds(millis / steps));
            // The point is fixed on the screen and mapped anew each time, because the pressed
            // widget has moved with the sheet since the last step. A local point worked out once
            // would add the sheet's own movement to the finger's.
            QTest::mouseMove(pressed, pressed->mapFromGlobal(start + QPoint(0, distance * i / steps)));
        }
        QCOMPARE(sheet->dragOffset(), distance);
        QCOMPARE(rig.cardInWindow().top(), top + distance);
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->mapFromGlobal(start + QPoint(0, distance)));
        drainEvents();
        if (closes) {
            QCOMPARE(rig.wait(), std::nullopt);
        } else {
            // The sheet is still open and back at its old place, so it has to be closed by hand
            // before the rig goes away.
            QVERIFY(!rig.task->isReady());
            QCOMPARE(rig.cardInWindow().top(), top);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            QCOMPARE(rig.wait(), std::nullopt);
        }
    }

    void focusGoesBackToTheOpener()
    {
        enterPhone();
        SheetRig rig({360, 640});
        QCOMPARE(QApplication::focusWidget(), rig.opener);
        rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(100)));
        drainEvents();
        auto* field = rig.sheet()->findChild<QLineEdit*>(QStringLiteral("sheet-field"));
        // Takes the focus away from the opener on purpose; without that, finding it there at the
        // end would prove nothing.
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("typed"));
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(rig.wait(), std::nullopt);
        QCOMPARE(QApplication::focusWidget(), rig.opener);
    }

    void recessedSheetFollowsThePalette()
    {
        enterPhone(QStringLiteral("mirl-light"));
        SheetRig rig({390, 844});
        AdaptiveSheetOptions options;
        options.recessed = true;
        rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(100), options));
        drainEvents();
        const QRect card = rig.cardInWindow();
        QCOMPARE(rig.window.grab().toImage().pixelColor(card.left() + 4, card.bottom() - 2).rgb(),
                 MailColors::background().rgb());
        // Sets only the mail palette, not the application's QPalette as usePalette() does, and
        // does it with the sheet open. The sheet must repaint from that change alone. The expected
        // colour is read again afterwards, so it is the dark one.
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
        drainEvents();
        QCOMPARE(rig.window.grab().toImage().pixelColor(card.left() + 4, card.bottom() - 2).rgb(),
                 MailColors::background().rgb());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(rig.wait(), std::nullopt);
    }

    void popupCardIsItsBareChildOnAPhone()
    {
        enterPhone(QStringLiteral("mirl-light"));
        SheetRig rig({360, 640});
        // The margins of 32 and the maximum width of 600 are what the card would use as a dialog.
        // On a phone neither may show, so the card must be the full 360 px wide.
        auto* card = new PopupCard(sheetContent(100), 16, std::nullopt, QMargins(32, 32, 32, 32));
        card->setMaximumWidth(600);
        QColor scrim = MailColors::scrim();
        scrim.setAlphaF(0.45f);
        rig.task.emplace(showPopupCard(rig.parts.home, card, scrim));
        drainEvents();
        QVERIFY(rig.sheet());
        // Full width, no frame of its own: the sheet's surface shows at its edge.
        QCOMPARE(QRect(card->mapTo(&rig.window, QPoint(0, 0)), card->size()).width(), 360);
        const QImage shot = rig.window.grab().toImage();
        // Half way down the left edge, away from any rounded corners, a frame or margin of the
        // card's own would be seen here first.
        const QPoint edge = card->mapTo(&rig.window, QPoint(0, card->height() / 2));
        QCOMPARE(shot.pixelColor(edge).rgb(), MailColors::surfaceRaised().rgb());
        QTest::mouseClick(rig.sheet()->findChild<QWidget*>(QStringLiteral("sheet-done")), Qt::LeftButton);
        QCOMPARE(rig.wait(), std::optional<QVariant>(7));
        QCOMPARE(QApplication::focusWidget(), rig.opener);
    }

    // Doesn't call enterPhone(), so it runs in the desktop form that leavePhone() restores after
    // each test.
    void desktopKeepsTheDialog()
    {
        SheetRig rig({1000, 800});
        rig.task.emplace(showAdaptiveSheet(rig.parts.home, sheetContent(100)));
        drainEvents();
        QVERIFY(!rig.sheet());
        auto* frame = rig.window.findChild<AdaptiveSheetFrame*>();
        QVERIFY(frame);
        // The window is 1000 px wide, so a frame of at most 520 can't be a sheet stretched from
        // edge to edge.
        QVERIFY(frame->width() <= 520);
        QVERIFY(!rig.window.findChild<GrabBar*>());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(rig.wait(), std::nullopt);
    }
};

// Gives main() an object without a parent, which main() deletes after the run.
QObject* newBottomSheetTests()
{
    return new BottomSheetTests;
}

#include "tst_bottom_sheet.moc"
