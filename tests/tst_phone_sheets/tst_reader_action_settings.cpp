/*
 * Drives the email toolbar settings with synthetic mouse input and checks the result in three
 * places: the cells on screen, the store and the JSON file on disk. Each test calls enterPhone()
 * before it builds an ActionsRig, which loads a store from its own temporary folder and shows the
 * settings part over it. A drag or a switch changes the store, which saves the new order, and the
 * part then rebuilds. Saving and rebuilding finish later, so the tests wait with the QTRY macros
 * and look the strip up again instead of keeping old pointers.
 */
#include "phone_rig.h"

#include "settings/phone_reader_action_settings.h"
#include "settings/settings_switch.h"
#include "settings/settings_switch_row.h"
#include "storage/phone_reader_actions.h"
#include "storage/settings_file.h"
#include "theme/mail_colors.h"
#include "widgets/painted_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

using Bar = QList<PhoneReaderAction>;

// Keeps the order of cells(), so a comparison checks the sequence of the actions as well as which
// ones are there.
QStringList cellNames(const ReaderActionStrip* strip)
{
    QStringList names;
    for (const ReaderActionCell* cell : strip->cells())
        names.append(cell->objectName());
    return names;
}

struct ActionsRig
{
    // Members are destroyed in reverse order: the window goes first with the part that points to
    // the store, then the store, and the folder last.
    QTemporaryDir dir;
    std::unique_ptr<PhoneReaderActions> store;
    QWidget window;
    PhoneReaderActionSettings* part = nullptr;
    QString file;

    explicit ActionsRig(QSize size = {390, 844})
    {
        store = std::make_unique<PhoneReaderActions>(dir.path());
        // The load has to finish before the part is built. With an empty folder the bar starts as
        // archive, snooze, reply, menu, which the orders expected below build on.
        waitTask(store->load());
        file = waitTask(settingsFilePath(dir.path(), QStringLiteral("phone_reader_actions.json")));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        part = new PhoneReaderActionSettings(store.get());
        // The layout hands the part to the window, which deletes it, so the raw pointer owns
        // nothing.
        layout->addWidget(part);
        layout->addStretch(1);
        window.resize(size);
        window.show();
        drainEvents();
    }

    // The part rebuilds after the store's change; the newest strip.
    ReaderActionStrip* strip() const { return window.findChild<PhoneReaderActionSettings*>()->strip(); }
    // Returns the exact bytes, so the tests also pin the JSON's spacing. The marker tells a file
    // that cannot be opened from an empty one.
    QByteArray saved() const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // Drags a cell, given by object name, to the middle of the zero-based slot `toCell`. The mouse
    // events go to the strip in its own coordinates, not to the cell.
    void drag(const QString& cell, int toCell)
    {
        ReaderActionStrip* s = strip();
        auto* from = s->findChild<ReaderActionCell*>(cell);
        QVERIFY(from);
        const QPoint start = from->geometry().center();
        // Half a cell is added to hit the slot's middle: with cells 90 px wide, slot 3 gives 3.5 *
        // 90 = 315. The y stays the same, so the move is purely sideways.
        const QPoint end(int((toCell + 0.5) * s->cellWidth()), start.y());
        QTest::mousePress(s, Qt::LeftButton, {}, start);
        // Four moves of a quarter of the way each; the last one lands exactly on `end`.
        for (int i = 1; i <= 4; ++i)
            QTest::mouseMove(s, start + (end - start) * i / 4);
        // The dragged cell is drawn on its raised card while it moves.
        QVERIFY(from->isDragged());
        // The release can change the store and rebuild the part, so `s` and `from` are not used
        // after it.
        QTest::mouseRelease(s, Qt::LeftButton, {}, end);
        drainEvents();
    }
};

}  // namespace

class ReaderActionSettingsTests : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test and data row, even a failed one, so the phone form does not leak into
    // the next.
    void cleanup() { leavePhone(); }

    void stripShowsTheStoresBar_data() { addPhoneRows(); }
    void stripShowsTheStoresBar()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        enterPhone(palette);
        ActionsRig rig(size);
        // The starting bar has four actions. Block makes it five and goes in before the trailing
        // menu.
        waitTask(rig.store->setEnabled(PhoneReaderAction::block, true));
        drainEvents();
        ReaderActionStrip* strip = rig.strip();
        QCOMPARE(cellNames(strip), (QStringList{"reorder-archive", "reorder-snooze", "reorder-reply", "reorder-block",
                                                "reorder-menu"}));
        QCOMPARE(strip->height(), 72);
        // Five equal cells side by side over the strip's width.
        const QList<ReaderActionCell*> cells = strip->cells();
        for (int i = 0; i < cells.size(); ++i) {
            QVERIFY(qAbs(cells[i]->width() - strip->width() / 5.0) <= 1);
            // Each start is rounded on its own, so errors do not add up. In a strip 358 px wide a
            // cell is 71.6 px and the starts are 0, 72, 143, 215 and 286; adding up rounded widths
            // of 72 would end at 360.
            QCOMPARE(cells[i]->x(), int(std::lround(i * strip->width() / 5.0)));
        }
        auto* part = rig.window.findChild<PhoneReaderActionSettings*>();
        QVERIFY(part->switchRow(PhoneReaderAction::block)->value());
        QVERIFY(!part->switchRow(PhoneReaderAction::replyAll)->value());
        QCOMPARE(part->switchRow(PhoneReaderAction::block)->objectName(), QStringLiteral("show-block"));
        QCOMPARE(part->switchRow(PhoneReaderAction::replyAll)->objectName(), QStringLiteral("show-replyAll"));
        QCOMPARE(rig.window.findChild<PaintedText*>(QStringLiteral("reader-actions-hint"))->text(),
                 QStringLiteral("Drag the icons to reorder the toolbar in an email."));
        // Every label fits its cell; the reply icon is in the accent colour.
        for (ReaderActionCell* cell : cells)
            QVERIFY(QFontMetricsF(cell->labelFont()).horizontalAdvance(phoneReaderActionLabel(cell->action()))
                    <= cell->width());
        const QImage shot = saveRender(rig.window, QStringLiteral("reader-actions"), palette);
        // Cell 2 is reply, after archive and snooze. Widget coordinates serve as pixel coordinates
        // here, which holds when the render has one pixel per unit.
        const QImage reply = shot.copy(QRect(cells[2]->mapTo(&rig.window, QPoint(0, 0)), cells[2]->size()));
        bool accent = false;
        // One pixel of exactly the accent colour is enough, and the search stops there. Blended
        // edge pixels do not match.
        for (int y = 0; y < reply.height() && !accent; ++y)
            for (int x = 0; x < reply.width() && !accent; ++x)
                accent = reply.pixelColor(x, y).rgb() == MailColors::lavender().rgb();
        QVERIFY(accent);
    }

    // One long sequence in which each step starts from the order the step before it left, so steps
    // cannot be moved or dropped without changing the orders expected later.
    void dragsAndSwitchesLandInTheFile()
    {
        enterPhone();
        ActionsRig rig;
        // Loading alone writes nothing; the file appears with the first change.
        QCOMPARE(rig.saved(), QByteArray("<missing>"));
        // Archive dragged to the far end.
        rig.drag(QStringLiteral("reorder-archive"), 3);
        QTRY_COMPARE(rig.saved(), QByteArray(R"(["snooze","reply","menu","archive"])"));
        // The list in memory has to agree with the file, not just the file with the drag.
        QCOMPARE(rig.store->actions(),
                 (Bar{PhoneReaderAction::snooze, PhoneReaderAction::reply, PhoneReaderAction::menu,
                      PhoneReaderAction::archive}));
        QTRY_COMPARE(cellNames(rig.strip()),
                     (QStringList{"reorder-snooze", "reorder-reply", "reorder-menu", "reorder-archive"}));
        // Reply all switched on by a tap on its row: added before a trailing menu, which is not there now.
        auto* part = rig.window.findChild<PhoneReaderActionSettings*>();
        SettingsSwitchRow* replyAll = part->switchRow(PhoneReaderAction::replyAll);
        // This click goes to the row widget, 40 px from its left edge, while the later ones go to
        // toggle(). Both ways have to change the bar.
        QTest::mouseClick(replyAll, Qt::LeftButton, {}, QPoint(40, replyAll->height() / 2));
        QTRY_COMPARE(rig.saved(), QByteArray(R"(["snooze","reply","menu","archive","replyAll"])"));
        // Menu dragged back to the end: Block then goes before it.
        drainEvents();
        // Menu is at index 2 of five, so slot 4 is the end.
        rig.drag(QStringLiteral("reorder-menu"), 4);
        QTRY_COMPARE(rig.saved(), QByteArray(R"(["snooze","reply","archive","replyAll","menu"])"));
        drainEvents();
        part = rig.window.findChild<PhoneReaderActionSettings*>();
        QTest::mouseClick(part->switchRow(PhoneReaderAction::block)->toggle(), Qt::LeftButton);
        QTRY_COMPARE(rig.saved(), QByteArray(R"(["snooze","reply","archive","replyAll","block","menu"])"));
        // Switched off again through its switch.
        drainEvents();
        part = rig.window.findChild<PhoneReaderActionSettings*>();
        // The rebuilt row has to show the state that the earlier tap put in the store.
        QVERIFY(part->switchRow(PhoneReaderAction::replyAll)->value());
        QTest::mouseClick(part->switchRow(PhoneReaderAction::replyAll)->toggle(), Qt::LeftButton);
        QTRY_COMPARE(rig.saved(), QByteArray(R"(["snooze","reply","archive","block","menu"])"));
        // A tap without a move is no drag: nothing is saved.
        drainEvents();
        ReaderActionStrip* strip = rig.strip();
        QTest::mouseClick(strip, Qt::LeftButton, {}, strip->cells().first()->geometry().center());
        drainEvents();
        // Compared once, after the events have run: the file already holds this text, so a
        // retrying check would pass at once and could miss a late save.
        QCOMPARE(rig.saved(), QByteArray(R"(["snooze","reply","archive","block","menu"])"));
    }

    void dragStaysInsideTheStrip()
    {
        enterPhone();
        ActionsRig rig({360, 640});
        ReaderActionStrip* strip = rig.strip();
        ReaderActionCell* reply = strip->findChild<ReaderActionCell*>(QStringLiteral("reorder-reply"));
        const QPoint start = reply->geometry().center();
        QTest::mousePress(strip, Qt::LeftButton, {}, start);
        // Far past the left edge and 30 px down: the cell has to stop at x 0 and not leave its
        // line.
        QTest::mouseMove(strip, start + QPoint(-1000, 30));
        QCOMPARE(reply->x(), 0);
        QCOMPARE(reply->y(), 0);
        QTest::mouseMove(strip, start + QPoint(1000, 0));
        // QRect::right() is x + width - 1, so a cell flush with the strip's edge ends at width -
        // 1.
        QCOMPARE(reply->geometry().right(), strip->width() - 1);
        saveRender(rig.window, QStringLiteral("reader-actions-dragging"), QStringLiteral("mirl-dark"));
        QTest::mouseRelease(strip, Qt::LeftButton, {}, start + QPoint(1000, 0));
        // Only the place of release counts; the earlier pull to the left leaves no trace in the
        // order.
        QTRY_COMPARE(rig.saved(), QByteArray(R"(["archive","snooze","menu","reply"])"));
    }

    void aFailedSaveShowsTheErrorUntilCleared()
    {
        enterPhone();
        ActionsRig rig;
        // A folder where the file goes: the save fails.
        QVERIFY(QDir().mkpath(rig.file));
        rig.drag(QStringLiteral("reorder-snooze"), 0);
        const QString text = QStringLiteral("Could not save your email actions on this device.");
        QTRY_COMPARE(rig.store->error(), std::optional<QString>(text));
        PaintedText* error = nullptr;
        // The label is looked up again on every retry, since a rebuild may have replaced the one
        // found before.
        QTRY_VERIFY((error = rig.window.findChild<PaintedText*>(QStringLiteral("reader-actions-error")))
                    && error->isVisible() && error->text() == text);
        saveRender(rig.window, QStringLiteral("reader-actions-error"), QStringLiteral("mirl-dark"));
        // The next save that works clears it.
        QVERIFY(QDir().rmdir(rig.file));
        // rmdir() removes only an empty folder, so the failed save left nothing inside it. Slot 1
        // is where snooze began, so the file ends up with the starting order.
        rig.drag(QStringLiteral("reorder-snooze"), 1);
        QTRY_VERIFY(!rig.store->error());
        // The label has to remain in the window but hidden; a missing one would fail this check.
        QTRY_VERIFY((error = rig.window.findChild<PaintedText*>(QStringLiteral("reader-actions-error")))
                    && !error->isVisible());
        QCOMPARE(rig.saved(), QByteArray(R"(["archive","snooze","reply","menu"])"));
    }
};

QObject* newReaderActionSettingsTests()
{
    return new ReaderActionSettingsTests;
}

#include "tst_reader_action_settings.moc"
