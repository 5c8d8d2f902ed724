/*
 * Checks the folder picker and the settings sheet that open from the inbox, on phones and, for
 * contrast, on a desktop window. A test first picks the form, then calls rig(), which builds an
 * inbox screen with a store for the reader's actions and installs the InboxPlaces that opens both.
 * On a phone the pending task from showing a dialog ends when that dialog closes, so tests act on
 * the widgets in between and then wait for it. Closing must hand the focus back to the thread list
 * on screen.
 */
#include "phone_rig.h"

#include "finger_drag.h"

#include "tst_inbox_screen/inbox_screen_rig.h"

#include "inbox/folders/folder_overlay.h"
#include "inbox/folders/folder_panel.h"
#include "inbox/folders/folder_panel_model.h"
#include "inbox/folders/folder_tile_delegate.h"
#include "inbox/folders/inbox_places.h"
#include "inbox/folders/phone_folder_dialog.h"
#include "inbox/phone/phone_inbox.h"
#include "inbox/phone/phone_thread_list.h"
#include "settings/account_sheet.h"
#include "settings/phone_reader_action_settings.h"
#include "settings/settings_card.h"
#include "settings/settings_heading.h"
#include "settings/settings_row.h"
#include "settings/settings_switch.h"
#include "settings/settings_switch_row.h"
#include "storage/phone_reader_actions.h"
#include "settings/theme_choice.h"
#include "theme/mail_colors.h"
#include "widgets/bottom_sheet.h"
#include "widgets/label_button.h"
#include "widgets/painted_text.h"

#include <QFontMetricsF>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVariantAnimation>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

// Starred goes in at index 1, right behind the first folder, and Spam and Trash at the end.
// folderDialogPicksAFolder compares the tiles in exactly this order.
MailAccount phoneAccount()
{
    MailAccount a = inboxfix::account(QStringLiteral("ann@x.org"), inboxfix::threads(QStringLiteral("t"), 4));
    a.folders.insert(1, MailFolder{QStringLiteral("STARRED"), QStringLiteral("Starred"), true});
    a.folders.append(MailFolder{QStringLiteral("SPAM"), QStringLiteral("Spam"), true});
    a.folders.append(MailFolder{QStringLiteral("TRASH"), QStringLiteral("Trash"), true});
    return a;
}

// Every settings row is as high as its texts need, and no text in it is cut.
bool rowTextsFit(QWidget* page, QString* why)
{
    // Stops at the first misfit and describes it in why, which must not be null. Rows hidden
    // within the page are skipped; a page without rows counts as fitting.
    for (SettingsRow* row : page->findChildren<SettingsRow*>()) {
        if (!row->isVisibleTo(page))
            continue;
        if (row->height() < row->minimumSizeHint().height()) {
            *why = row->accessibleName() + QStringLiteral(" squeezed to ") + QString::number(row->height());
            return false;
        }
        for (PaintedText* text : {row->titleText(), row->subtitleText()}) {
            if (!text)
                continue;
            const QRect in(text->mapTo(row, QPoint(0, 0)), text->size());
            // Three ways to lose text: shortened by the widget itself, given less height than it
            // asks for, or placed partly outside the row.
            if (text->isCut() || text->height() < text->sizeHint().height() || !row->rect().contains(in)) {
                *why = text->text() + QStringLiteral(" cut");
                return false;
            }
        }
    }
    return true;
}

// Dividers and section headings are rows of the model too, so their keys appear in the list
// between the folders.
QStringList tileKeys(const FolderPanelModel* model)
{
    QStringList keys;
    for (const FolderPanelModel::Row& row : model->rows())
        keys.append(row.key);
    return keys;
}

}  // namespace

class PhoneFolderTests : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<InboxScreenRig> m_rig;
    // The screen holds a plain pointer to this store, so the store must outlive the screen. Both
    // rig() and cleanup() therefore let go of m_rig first.
    std::unique_ptr<PhoneReaderActions> m_actions;
    // Set by rig() for the screen it builds, so a test has to call rig() before using it.
    InboxPlaces* m_places = nullptr;

    // Builds the inbox for one test: phoneAccount() first, then the accounts in more. The form
    // must be chosen beforehand, since the widgets are created here. The returned reference is to
    // m_rig and holds until cleanup() or the next call.
    InboxScreenRig& rig(QSize size, QList<MailAccount> more = {})
    {
        m_rig = std::make_unique<InboxScreenRig>(QList<MailAccount>{phoneAccount()} + more, size);
        m_actions = std::make_unique<PhoneReaderActions>(m_dir.path());
        // The rig's first screen has no such store, so its inputs are copied, the store is added
        // and a second screen takes its place. m_rig->screen must follow, because the tests reach
        // the inbox through it.
        InboxScreenInputs in = m_rig->screen->inputs();
        in.phoneReaderActions = m_actions.get();
        auto* screen = new InboxScreen(in, m_rig->clock);
        m_rig->navigator->resetTo(screen);
        m_rig->screen = screen;
        // The desktop inbox stands behind the phone's dialogs here: let it be squeezed to the phone's width.
        screen->setMinimumSize(1, 1);
        m_rig->settle();
        // Asked for again after the minimum size was lowered, as the screen's own minimum could
        // have kept the window wider than a phone.
        m_rig->window.resize(size);
        m_rig->settle();
        // On failure QCOMPARE executes a bare return, which a function returning a reference
        // cannot contain. The lambda takes that return, so the failure is recorded and rig() still
        // runs to its end.
        [&] { QCOMPARE(m_rig->window.size(), size); }();
        screen->threadList()->setFocus();
        m_places = installInboxPlaces(screen);
        return *m_rig;
    }
    // Waits for the dialog to exist and then for its slide to stop, so positions measured
    // afterwards are final. Returns null if no dialog came in time, which is why callers check the
    // result. The lambdas are there because QTRY_VERIFY returns without a value.
    PhoneFolderDialog* waitDialogOpen()
    {
        PhoneFolderDialog* dialog = nullptr;
        [&] { QTRY_VERIFY((dialog = m_places->phoneFolderDialog())); }();
        if (dialog)
            [&] { QTRY_VERIFY(dialog->slide()->state() != QAbstractAnimation::Running); }();
        return dialog;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the theme store at the temporary folder before any screen is built, so the tests
        // do not touch the user's own settings.
        setThemeStoreFolder(m_dir.path());
    }
    void cleanup()
    {
        // The screen goes before the actions it points to, and both go while the phone form is
        // still set.
        m_rig.reset();
        m_actions.reset();
        leavePhone();
    }

    void folderDialogPicksAFolder_data() { addPhoneRows(); }
    void folderDialogPicksAFolder()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        enterPhone(palette);
        InboxScreenRig& r = rig(size);
        auto showing = m_places->showFolderPicker();
        PhoneFolderDialog* dialog = waitDialogOpen();
        QVERIFY(dialog);
        FolderPanel* panel = dialog->panel();
        // Along the left edge, 86 % of the width but at most 340, over the full height.
        const QRect placed(panel->mapTo(&r.window, QPoint(0, 0)), panel->size());
        // A width of 360 gives 309.6, rounded to 310, and 390 gives 335; from 396 on the limit of
        // 340 applies.
        QCOMPARE(placed, QRect(0, 0, qMin(int(std::lround(size.width() * 0.86)), 340), size.height()));
        QCOMPARE(dialog->accessibleName(), QStringLiteral("Close folders"));
        // No focus in the filter (no keyboard springs up); Spam and Trash sit inside the list.
        QVERIFY(QApplication::focusWidget() != panel->filterField());
        QVERIFY(!panel->bottomList()->isVisible());
        QCOMPARE(tileKeys(panel->model()),
                 (QStringList{"folder-ann@x.org-INBOX", "folder-ann@x.org-STARRED", "folder-ann@x.org-SENT",
                              "folder-divider", "folder-section-labels", "folder-bottom-divider",
                              "folder-ann@x.org-SPAM", "folder-ann@x.org-TRASH"}));
        // The open tile: a check mark in the accent colour at its right end, its name in the text colour.
        const QImage shot = saveRender(r.window, QStringLiteral("folders"), palette);
        const QModelIndex inbox = panel->model()->index(panel->model()->rowOfKey("folder-ann@x.org-INBOX"));
        const QRect tile = panel->list()->visualRect(inbox);
        const QPoint tileAt = panel->list()->viewport()->mapTo(&r.window, tile.topLeft());
        // A strip 20 wide that ends 10 + 12 short of the tile's right edge. In a tile 300 wide at
        // x 0 it covers columns 258 to 277, over the tile's full height.
        const QRect checkArea(tileAt.x() + tile.width() - 10 - 12 - 20, tileAt.y(), 20, tile.height());
        int accent = 0;
        // Counts the pixels that match the accent colour exactly. Smoothed edges of the mark blend
        // with the background and do not count, so the check asks for more than 10 and not for a
        // fixed number.
        for (int y = checkArea.top(); y <= checkArea.bottom(); ++y)
            for (int x = checkArea.left(); x <= checkArea.right(); ++x)
                accent += shot.pixelColor(x, y).rgb() == MailColors::lavender().rgb();
        QVERIFY2(accent > 10, qPrintable(QString::number(accent)));

        // Sent is chosen: the dialog slides out, the folder opens and the list has the focus.
        r.folderThreads[QStringLiteral("SENT")] = inboxfix::threads(QStringLiteral("s"), 2);
        const QModelIndex sent = panel->model()->index(panel->model()->rowOfKey("folder-ann@x.org-SENT"));
        QTest::mouseClick(panel->list()->viewport(), Qt::LeftButton, {}, panel->list()->visualRect(sent).center());
        waitTask(std::move(showing));
        r.settle();
        QTRY_COMPARE(r.controller->activeAccount().selectedFolderId, QStringLiteral("SENT"));
        // Comparing the whole list also shows that the folder was selected once and not twice.
        QCOMPARE(r.selectedFolders, QStringList{QStringLiteral("SENT")});
        QVERIFY(!m_places->phoneFolderDialog());
        QTRY_COMPARE(QApplication::focusWidget(), r.screen->listOnScreen());
        QCOMPARE(r.screen->listOnScreen(), r.screen->phone()->list());
    }

    void scrimAndEscapeCloseWithoutAChoice()
    {
        enterPhone();
        InboxScreenRig& r = rig({360, 640});
        // Both ways run on the same rig, so the second round also shows that the picker opens
        // again after being dismissed.
        for (bool byKey : {false, true}) {
            auto showing = m_places->showFolderPicker();
            PhoneFolderDialog* dialog = waitDialogOpen();
            QVERIFY(dialog);
            // At a width of 360 the panel covers 310 pixels, so the click at x 350 lands beside it
            // on the dialog itself.
            if (byKey)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            else
                QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(350, 320));
            waitTask(std::move(showing));
            r.settle();
            QVERIFY(r.selectedFolders.isEmpty());
            QCOMPARE(r.controller->activeAccount().selectedFolderId, QStringLiteral("INBOX"));
            // The list on screen has the focus, not the desktop's hidden one.
            QTRY_COMPARE(QApplication::focusWidget(), r.screen->phone()->list());
            QVERIFY(QApplication::focusWidget()->isVisible());
        }
    }

    void desktopKeepsTheSlidingPanel()
    {
        InboxScreenRig& r = rig({1280, 800});
        // On the desktop this task ends with the panel still open, unlike on a phone, so the test
        // can simply wait for it and has to close the panel itself at the end.
        waitTask(m_places->showFolderPicker());
        QVERIFY(!m_places->phoneFolderDialog());
        FolderPanel* panel = m_places->folderOverlay()->panel();
        QVERIFY(panel);
        QCOMPARE(panel->width(), FolderPanel::kWidth);
        QVERIFY(!tileKeys(panel->model()).contains(QStringLiteral("folder-ann@x.org-SPAM")));
        QTRY_COMPARE(QApplication::focusWidget(), panel->filterField());
        waitTask(m_places->closeFolders());
        r.settle();
    }

    void settingsSheetOffersEmailActions_data() { addPhoneRows(); }
    void settingsSheetOffersEmailActions()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        enterPhone(palette);
        InboxScreenRig& r = rig(size);
        auto showing = m_places->showAccountSwitcher();
        AccountSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = m_places->accountSheet()));
        r.settle();
        // A recessed bottom sheet on the window's background.
        auto* bottom = r.window.findChild<BottomSheet*>();
        QVERIFY(bottom);
        QVERIFY(bottom->sheetCard()->isRecessed());
        QCOMPARE(bottom->sheetCard()->width(), size.width());
        QCOMPARE(sheet->preferencesSummary(), QStringLiteral("Notifications, theme, email actions"));
        // Every card of the page fits the phone's width, 16 in from either side (a scroll bar may take some).
        const auto cardsFit = [&] {
            for (SettingsCard* card : sheet->currentPage()->findChildren<SettingsCard*>()) {
                const QRect at(card->mapTo(&r.window, QPoint(0, 0)), card->size());
                if (at.left() != 16 || at.right() > size.width() - 17 || at.right() < size.width() - 40)
                    return false;
            }
            return true;
        };
        QVERIFY(cardsFit());
        // A short screen scrolls the page: no card is squeezed below its height.
        for (SettingsCard* card : sheet->currentPage()->findChildren<SettingsCard*>())
            QVERIFY2(card->height() >= card->sizeHint().height(),
                     qPrintable(QStringLiteral("%1 < %2").arg(card->height()).arg(card->sizeHint().height())));
        saveRender(r.window, QStringLiteral("settings"), palette);
        sheet->open(SettingsPage::preferences);
        // The new page counts as arrived once it stands at x 0; measuring it earlier would catch
        // it on its way in.
        QTRY_VERIFY(sheet->currentPage() && sheet->currentPage()->x() == 0);
        r.settle();
        QWidget* page = sheet->currentPage();
        bool heading = false;
        for (SettingsHeading* h : page->findChildren<SettingsHeading*>())
            heading = heading || h->accessibleName() == QStringLiteral("EMAIL ACTIONS");
        QVERIFY(heading);
        auto* part = page->findChild<PhoneReaderActionSettings*>();
        QVERIFY(part);
        QCOMPARE(part->strip()->cells().size(), 4);
        // Brought into view at the page's end, within the sheet's width.
        auto* area = page->findChild<QScrollArea*>();
        QVERIFY(area);
        // On a low screen the part may lie below the visible area, where a click or a picture
        // would miss it.
        area->ensureWidgetVisible(part);
        r.settle();
        QVERIFY(cardsFit());
        saveRender(r.window, QStringLiteral("settings-email-actions"), palette);
        // A switch there goes to the store, and the page shows it after rebuilding.
        QTest::mouseClick(part->switchRow(PhoneReaderAction::block)->toggle(), Qt::LeftButton);
        QTRY_VERIFY(m_actions->actions().contains(PhoneReaderAction::block));
        // Looks the page up afresh at each poll. The rebuilt page replaces the old one, so page
        // and part from above must not be used from here on. The switched-on block action brings
        // the strip from 4 cells to 5.
        QTRY_VERIFY(sheet->currentPage() && sheet->currentPage()->findChild<PhoneReaderActionSettings*>()
                    && sheet->currentPage()->findChild<PhoneReaderActionSettings*>()->strip()->cells().size() == 5);
        // Escape goes back to the main page, then closes the sheet.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        r.settle();
        QVERIFY(sheet->page() == SettingsPage::main);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        waitTask(std::move(showing));
        QTRY_COMPARE(QApplication::focusWidget(), r.screen->phone()->list());
    }

    // "Unified inbox", "Preferences" and "Add Gmail account" are never cut, however narrow or short the phone.
    void settingsTextsFitThePhone_data() { addPhoneRows(); }
    void settingsTextsFitThePhone()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        enterPhone(palette);
        // A second account, though without threads, is what gives the page a unified inbox row to
        // check.
        InboxScreenRig& r = rig(size, {inboxfix::account(QStringLiteral("bob@x.org"), {})});
        auto showing = m_places->showAccountSwitcher();
        AccountSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = m_places->accountSheet()));
        r.settle();
        QWidget* page = sheet->currentPage();
        QVERIFY(page->findChild<QWidget*>(QStringLiteral("settings-unified")));
        QString why;
        QVERIFY2(rowTextsFit(page, &why), qPrintable(why));
        // The add action breaks its label onto lines that each fit, and is as high as they need.
        auto* add = page->findChild<LabelButton*>(QStringLiteral("settings-add-account"));
        QVERIFY(add);
        const QFontMetricsF fm(add->labelFont());
        // What is left for the label beside 10 + 10 + 24 + 12 = 56 pixels of other content: a
        // button 300 wide leaves 244.
        const double room = add->width() - 10 - 10 - 24 - 12;
        // Joined with spaces, the lines must give back the full label, so breaking it may not drop
        // or shorten a word.
        QCOMPARE(add->shownLines().join(u' '), QStringLiteral("Add Gmail account"));
        for (const QString& line : add->shownLines())
            QVERIFY2(fm.horizontalAdvance(line) <= room, qPrintable(line));
        QVERIFY(add->height() >= add->heightForWidth(add->width()));
        if (size.width() >= 390)
            QCOMPARE(add->shownLines().size(), 1);
        saveRender(r.window, QStringLiteral("settings-two-accounts"), palette);
        sheet->open(SettingsPage::preferences);
        QTRY_VERIFY(sheet->currentPage() && sheet->currentPage()->x() == 0);
        r.settle();
        QVERIFY2(rowTextsFit(sheet->currentPage(), &why), qPrintable(why));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        r.settle();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        waitTask(std::move(showing));
    }

    // At 360 x 640 the Preferences page runs past the sheet: a finger
    // reaches its "Email actions" card, and the page stays where it was left.
    void settingsPageScrollsUnderAFinger_data() { addFingerInputs(); }
    void settingsPageScrollsUnderAFinger()
    {
        QFETCH(FingerInput, input);
        enterPhone();
        InboxScreenRig& r = rig({360, 640});
        auto showing = m_places->showAccountSwitcher();
        AccountSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = m_places->accountSheet()));
        r.settle();
        sheet->open(SettingsPage::preferences);
        QTRY_VERIFY(sheet->currentPage() && sheet->currentPage()->x() == 0);
        r.settle();
        QWidget* page = sheet->currentPage();
        auto* area = page->findChild<QScrollArea*>();
        auto* part = page->findChild<PhoneReaderActionSettings*>();
        QVERIFY(area && part);
        QScrollBar* bar = area->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        QVERIFY(bar->maximum() > 0);
        // Bottom edge of the part in viewport coordinates. It falls as the page scrolls up, and
        // the part is fully in view once it is no more than the viewport's height.
        const auto partBottom = [&] { return part->mapTo(area->viewport(), QPoint(0, part->height())).y(); };
        QVERIFY(partBottom() > area->viewport()->height());
        // Slow drags upwards from the middle of the sheet, until the end is reached.
        const QPoint middle = area->viewport()->mapTo(&r.window, area->viewport()->rect().center());
        // Ends after ten drags even if nothing scrolls, so a stuck page fails the checks and does
        // not hang the test.
        for (int i = 0; i < 10 && bar->value() < bar->maximum(); ++i) {
            const int before = bar->value();
            fingerDrag(input, &r.window, middle, middle - QPoint(0, 150), &r.clock, 10, std::chrono::milliseconds(60));
            // The page must follow the finger exactly or stop at its end: with a maximum of 200
            // the values are 150 and then 200. The exact number also rules out any further glide
            // after the finger lifts.
            QCOMPARE(bar->value(), std::min(before + 150, bar->maximum()));
        }
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(partBottom() <= area->viewport()->height());
        QCOMPARE(sheet->page(), SettingsPage::preferences);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        r.settle();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        waitTask(std::move(showing));
    }

    void desktopSettingsHaveNoEmailActions()
    {
        InboxScreenRig& r = rig({1280, 800});
        auto showing = m_places->showAccountSwitcher();
        AccountSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = m_places->accountSheet()));
        // The same call that gives a bottom sheet on a phone must not create one here.
        QVERIFY(!r.window.findChild<BottomSheet*>());
        QCOMPARE(sheet->preferencesSummary(), QStringLiteral("Notifications, appearance"));
        sheet->open(SettingsPage::preferences);
        r.settle();
        QVERIFY(!sheet->currentPage()->findChild<PhoneReaderActionSettings*>());
        // Back to the main page, then closed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        r.settle();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        waitTask(std::move(showing));
    }
};

// The object is handed over without a parent, so whoever calls this has to delete it.
QObject* newPhoneFolderTests()
{
    return new PhoneFolderTests;
}

#include "tst_phone_folders.moc"
