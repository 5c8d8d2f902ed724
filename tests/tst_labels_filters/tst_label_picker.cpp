/*
 * Checks the label picker against a real MailController with two accounts, using a fake outbox
 * that records outgoing changes as text lines. PickerRig builds the accounts, opens the picker for
 * some threads and sends keys to whichever widget has focus. A toggle goes from the picker to the
 * controller, which changes the threads' label ids and starts outbox calls; closing the picker
 * then reports the net change in a toast. Tests therefore look at up to four places: the rows, the
 * threads, the outbox lines and the toast. The phone test repeats the main path inside a bottom
 * sheet.
 */
#include "controller/mail_controller.h"
#include "platform/form_factor.h"
#include "widgets/bottom_sheet.h"
#include "manual_clock.h"
#include "test_async.h"
#include "theme/mail_colors.h"
#include "theme/mail_theme.h"
#include "triage/label_picker.h"
#include "tst_inbox_list/inbox_fixtures.h"
#include "tst_phone_sheets/phone_rig.h"
#include "tst_mail_controller/fake_mail_outbox.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Two accounts: ann has Work and Travel, bo has Travel and Garden.
struct PickerRig
{
    ManualClock clock;
    FakeMailOutbox outbox;
    std::unique_ptr<MailController> controller;
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    std::optional<QCoro::Task<>> showing;

    PickerRig()
    {
        MailAccount ann = inboxfix::account(QStringLiteral("ann@x.org"), inboxfix::threads(QStringLiteral("a"), 2));
        MailAccount bo = inboxfix::account(QStringLiteral("bo@y.org"), inboxfix::threads(QStringLiteral("b"), 1));
        // Replaces the fixture's folders. The lower-case "travel" has its own id but must share a
        // row with ann's "Travel", which shows that names are matched without regard to case. The
        // Inbox is a system folder and must not appear as a row.
        bo.folders = {MailFolder{QStringLiteral("INBOX"), QStringLiteral("Inbox"), true},
                      MailFolder{QStringLiteral("L_travel"), QStringLiteral("travel"), false},
                      MailFolder{QStringLiteral("L_garden"), QStringLiteral("Garden"), false}};
        controller = std::make_unique<MailController>(QList<MailAccount>{ann, bo}, outbox, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, clock);
        navigator->resetTo(new QWidget);
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Gives the controller's own thread, so a test can change its label ids directly. Such a
    // change bypasses the controller and is not announced to an open picker. An unknown id gives
    // null.
    MailThreadPtr thread(const QString& id) const
    {
        for (const MailAccount& a : controller->accounts())
            for (const MailThreadPtr& t : a.threads)
                if (t->id == id)
                    return t;
        return nullptr;
    }

    // `ids` must not be empty: the first is passed as the main thread and the rest as additional
    // ones. Label ids that a test wants present from the start are inserted before this call.
    LabelPicker* open(const QStringList& ids)
    {
        QList<MailThreadPtr> more;
        for (qsizetype i = 1; i < ids.size(); ++i)
            more.append(thread(ids[i]));
        showing.emplace(showLabelPicker(navigator, controller.get(), thread(ids[0]), more));
        settle();
        return window.findChild<LabelPicker*>();
    }

    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    void key(Qt::Key k)
    {
        // Goes to the focused widget instead of a fixed one, so these key presses also depend on
        // the picker keeping focus inside its card.
        QTest::keyClick(QApplication::focusWidget(), k);
        settle();
    }

    // Reads the rows in their current order, with " ✓" appended to checked ones. Because the order
    // can change after a toggle, tests search this list for the index to activate. The match is
    // exact: "Travel" does not find "Travel ✓".
    QStringList rows(LabelPicker* picker) const
    {
        QStringList out;
        for (int i = 0; i < picker->rowCount(); ++i)
            out << picker->rowTitle(i) + (picker->rowChecked(i) ? QStringLiteral(" ✓") : QString());
        return out;
    }

    void dropUserLabels()
    {
        // Works on a copy of each account and hands it back, so the controller itself ends up with
        // system folders alone. The tests call this before opening the picker.
        for (MailAccount account : controller->accounts()) {
            account.folders.removeIf([](const MailFolder& f) { return !f.system; });
            controller->addOrReplaceAccount(account);
        }
    }

    QString toastText() const
    {
        // An empty string means that no toast is showing, which is what tests expect when nothing
        // changed.
        const auto bar = toasts->currentSnackBar();
        return bar ? bar->text : QString();
    }

    // Leaves the task where it is, so unlike taking a result it can be asked repeatedly.
    bool closed()
    {
        settle();
        return showing && showing->isReady();
    }
};

}  // namespace

class TstLabelPicker : public QObject
{
    Q_OBJECT

private slots:
    void labelsOfAllAccountsOnlyCheckedWhenEveryThreadHasThem();
    void togglingAcrossAccountsCreatesWhereMissing();
    void filterCreateRowAndEnter();
    void summaryOfAddsAndRemovals();
    void emptyPickerAndHighlight();
    void emptyTextIsPaddedInsideTheCard();
    void phonePickerIsABottomSheet_data();
    void phonePickerIsABottomSheet();
    void render();
};

void TstLabelPicker::labelsOfAllAccountsOnlyCheckedWhenEveryThreadHasThem()
{
    PickerRig rig;
    // Label_2 is ann's Travel. With both of ann's threads carrying it and b0 not, the row has to
    // stay unchecked.
    rig.thread(QStringLiteral("a0"))->labelIds.insert(QStringLiteral("Label_2"));
    rig.thread(QStringLiteral("a1"))->labelIds.insert(QStringLiteral("Label_2"));
    LabelPicker* picker = rig.open({"a0", "a1", "b0"});
    QVERIFY(picker);
    QVERIFY(picker->filterField()->hasFocus());
    // One row per name (the first account's spelling), sorted; Travel is not on b0 yet.
    QCOMPARE(rig.rows(picker), (QStringList{"Garden", "Travel", "Work"}));
    rig.thread(QStringLiteral("b0"))->labelIds.insert(QStringLiteral("L_travel"));
    rig.controller->markRead(rig.thread(QStringLiteral("b0")));  // a change re-reads the threads
    rig.settle();
    // Labels that are on come first while the field is empty.
    QCOMPARE(rig.rows(picker), (QStringList{"Travel ✓", "Garden", "Work"}));

    // Toggling off removes each account's own label id.
    // A click on a row toggles it and keeps the keys in the card.
    auto* list = picker->findChild<QScrollArea*>()->widget();
    // The list has 8 pixels above its first row, so this point is the middle of row 0, now "Travel
    // ✓".
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 8 + LabelPicker::rowHeight / 2));
    rig.settle();
    QVERIFY(!rig.thread(QStringLiteral("a0"))->labelIds.contains(QStringLiteral("Label_2")));
    QVERIFY(!rig.thread(QStringLiteral("b0"))->labelIds.contains(QStringLiteral("L_travel")));
    QVERIFY(!rig.closed());  // a click keeps the card open
    rig.key(Qt::Key_Escape);
    QVERIFY(rig.closed());
    // Two different label ids were removed, one per account, but the toast names the shared label
    // once.
    QCOMPARE(rig.toastText(), QStringLiteral("Removed \u201CTravel\u201D"));
}

void TstLabelPicker::togglingAcrossAccountsCreatesWhereMissing()
{
    PickerRig rig;
    LabelPicker* picker = rig.open({"a0", "b0"});
    // Work exists for ann only: applied there, created by name for bo's thread.
    QCOMPARE(picker->rowTitle(2), QStringLiteral("Work"));
    // Rows are Garden, Travel, Work, so index 2 is the label that bo lacks.
    picker->activate(2, false);
    rig.settle();
    QVERIFY(rig.thread(QStringLiteral("a0"))->labelIds.contains(QStringLiteral("Label_1")));
    const MailAccount& bo = rig.controller->accounts().at(1);
    // bo's account must list the new folder already, whereas the outbox call is awaited with a
    // retry because it may start later.
    QVERIFY(std::any_of(bo.folders.begin(), bo.folders.end(), [](const MailFolder& f) { return f.name == "Work"; }));
    QTRY_VERIFY(rig.outbox.started.contains(QStringLiteral("createLabel bo@y.org Work")));
    // The row is looked up again because a checked label can have moved up.
    QVERIFY(picker->rowChecked(int(rig.rows(picker).indexOf(QStringLiteral("Work ✓")))));
}

void TstLabelPicker::filterCreateRowAndEnter()
{
    PickerRig rig;
    LabelPicker* picker = rig.open({"a0", "a1"});
    QTest::keyClicks(picker->filterField(), QStringLiteral("or"));
    rig.settle();
    // "or" matches inside "Work", so filtering is not limited to the start of a name. No label is
    // called exactly that, so the create row follows the matches.
    QCOMPARE(rig.rows(picker), (QStringList{"Work", "Create label “or”"}));
    // A name that exists (any case): no create row.
    picker->filterField()->setText(QStringLiteral("WORK"));
    QCOMPARE(rig.rows(picker), (QStringList{"Work"}));
    picker->filterField()->setText(QStringLiteral("  Newsletters  "));
    rig.settle();
    // The spaces around the typed name are dropped before it is matched and offered for creation.
    QCOMPARE(rig.rows(picker), (QStringList{"Create label \u201CNewsletters\u201D"}));
    QVERIFY(picker->rowCreates(0));
    // Return activates the highlighted first row and closes the picker, unlike a click, which
    // keeps it open.
    rig.key(Qt::Key_Return);
    QVERIFY(rig.closed());
    QCOMPARE(rig.toastText(), QStringLiteral("Labelled \u201CNewsletters\u201D"));
    const MailAccount& ann = rig.controller->accounts().at(0);
    QString id;
    for (const MailFolder& f : ann.folders)
        if (f.name == QStringLiteral("Newsletters"))
            id = f.id;
    // The id is looked up by name because the test does not prescribe it. Finding the same id on
    // both threads shows that one label was made for the account and not one per thread.
    QVERIFY(!id.isEmpty());
    QVERIFY(rig.thread(QStringLiteral("a0"))->labelIds.contains(id));
    QVERIFY(rig.thread(QStringLiteral("a1"))->labelIds.contains(id));
}

void TstLabelPicker::summaryOfAddsAndRemovals()
{
    PickerRig rig;
    rig.thread(QStringLiteral("a0"))->labelIds.insert(QStringLiteral("Label_2"));
    LabelPicker* picker = rig.open({"a0"});
    QCOMPARE(rig.rows(picker), (QStringList{"Travel ✓", "Work"}));
    picker->activate(1, false);  // Work on
    picker->activate(int(rig.rows(picker).indexOf(QStringLiteral("Travel ✓"))), false);  // Travel off
    // Additions come first and removals second, joined in one sentence.
    QCOMPARE(picker->summary(), std::optional<QString>("Labelled \u201CWork\u201D \u00B7 removed \u201CTravel\u201D"));
    // Applying and removing the same label cancels out.
    picker->activate(int(rig.rows(picker).indexOf(QStringLiteral("Work ✓"))), false);
    picker->activate(int(rig.rows(picker).indexOf(QStringLiteral("Travel"))), false);
    // Work went on and off, Travel off and on, so the net change is nothing. The summary is then
    // absent rather than an empty text, and closing shows no toast.
    QCOMPARE(picker->summary(), std::nullopt);
    rig.key(Qt::Key_Escape);
    QVERIFY(rig.closed());
    QCOMPARE(rig.toastText(), QString());
}

void TstLabelPicker::emptyPickerAndHighlight()
{
    PickerRig rig;
    rig.dropUserLabels();
    LabelPicker* picker = rig.open({"a0"});
    QCOMPARE(picker->rowCount(), 0);
    rig.key(Qt::Key_Return);  // nothing to activate: stays open
    QVERIFY(!rig.closed());
    rig.key(Qt::Key_Down);
    // With no rows, Down has nowhere to go and the highlight keeps its value of 0.
    QCOMPARE(picker->highlight(), 0);
    QTest::keyClicks(picker->filterField(), QStringLiteral("x"));
    // The single row is the offer to create "x"; Escape must leave without creating it.
    QCOMPARE(picker->rowCount(), 1);
    rig.key(Qt::Key_Escape);
    QVERIFY(rig.closed());
    QCOMPARE(rig.toastText(), QString());

    // Moving stops at the ends; typing brings the highlight back to the top.
    PickerRig full;
    picker = full.open({"a0", "b0"});
    full.key(Qt::Key_Down);
    full.key(Qt::Key_Down);
    full.key(Qt::Key_Down);
    // Three rows give indexes 0 to 2: the first two presses reach 2 and the third has no effect.
    QCOMPARE(picker->highlight(), 2);
    full.key(Qt::Key_Up);
    QCOMPARE(picker->highlight(), 1);
    QTest::keyClicks(picker->filterField(), QStringLiteral("g"));
    QCOMPARE(picker->highlight(), 0);
}

void TstLabelPicker::emptyTextIsPaddedInsideTheCard()
{
    PickerRig rig;
    rig.dropUserLabels();
    LabelPicker* picker = rig.open({"a0"});
    QWidget* card = picker->parentWidget();
    QVERIFY(card->objectName() == QLatin1String("label-picker"));
    auto* empty = picker->findChild<QLabel*>(QStringLiteral("label-empty"));
    QVERIFY(empty && empty->isVisible());
    QCOMPARE(empty->text(), QStringLiteral("No labels yet. Type a name to create one."));
    QWidget* divider = picker->findChild<QWidget*>(QStringLiteral("label-divider"));
    // The ink of the text, from the card's own pixels below the divider (the
    // border included, the rounded corners left out): neither surface nor line.
    const QImage shot = card->grab().toImage();
    const auto far = [](const QColor& a, const QColor& b) {
        // Adds up the differences of the three channels. A pixel 30 away in each gives 90 and
        // still counts as background; 31 in each gives 93 and counts as ink. Faint glyph edges are
        // ignored this way.
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 90;
    };
    // The first row under the divider, in card coordinates. These are used directly as image
    // pixels, which holds at a device pixel ratio of 1.
    const int below = divider->mapTo(card, QPoint(0, divider->height())).y();
    const int corner = 15;
    QRect ink;
    for (int y = below; y < shot.height(); ++y)
        for (int x = corner; x < shot.width() - corner; ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Starts from a null rectangle and grows to the bounding box of the ink. A pixel has
            // to differ from both the surface and the line colour, which keeps the border out.
            if (far(c, MailColors::surface()) && far(c, MailColors::line()))
                ink |= QRect(x, y, 1, 1);
        }
    QVERIFY(!ink.isEmpty());
    // Padded 24 on every side, inside the card's 1 px border: descenders too.
    const QRect inner = card->rect().adjusted(1, 1, -1, -1);
    // The inner edge is at x = 1, so the first ink may lie from x = 25 to 28. The upper limit
    // leaves room for the first glyph's side bearing yet catches text that is not placed at the
    // padding.
    QVERIFY2(ink.left() - inner.left() >= 24 && ink.left() - inner.left() <= 27, qPrintable(QString::number(ink.left())));
    QVERIFY2(ink.top() - below >= 24, qPrintable(QString::number(ink.top() - below)));
    QVERIFY2(inner.bottom() - ink.bottom() >= 24, qPrintable(QString::number(inner.bottom() - ink.bottom())));
    QVERIFY(inner.right() - ink.right() >= 24);
    // The label reaches the picker's last row, so the space under the text belongs to the label
    // itself.
    QCOMPARE(empty->geometry().bottom(), picker->rect().bottom());
}

void TstLabelPicker::phonePickerIsABottomSheet_data()
{
    addPhoneRows();
}

void TstLabelPicker::phonePickerIsABottomSheet()
{
    QFETCH(QSize, size);
    QFETCH(QString, palette);
    enterPhone(palette);
    // A failing QVERIFY returns from the test at once; the guard makes sure phone mode is left in
    // that case as well.
    const auto restore = qScopeGuard([] { leavePhone(); });
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    // Does nothing unless the variable is set, and creates the directory if needed. A 390 by 844
    // window with palette mirl-dark gives "phone-label-picker-390x844-mirl-dark.png".
    const auto save = [&](QWidget& window, const QString& name) {
        if (!dir.isEmpty() && QDir().mkpath(dir))
            QVERIFY(window.grab().save(QStringLiteral("%1/phone-%2-%3x%4-%5.png")
                                           .arg(dir, name)
                                           .arg(size.width())
                                           .arg(size.height())
                                           .arg(palette)));
    };
    // Puts widgets with different parents into window coordinates, so their rectangles can be
    // compared.
    const auto inWindow = [](const QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); };

    // No labels yet: the whole line of text shows inside the sheet.
    {
        PickerRig rig;
        // Resized before opening, so the picker is laid out at phone size from the start. The
        // enclosing block destroys this rig before the second one is built.
        rig.window.resize(size);
        rig.dropUserLabels();
        LabelPicker* picker = rig.open({"a0"});
        rig.settle();
        auto* sheet = rig.window.findChild<BottomSheet*>();
        QVERIFY(sheet);
        QVERIFY(sheet->isAncestorOf(picker));
        const QRect card = inWindow(sheet->sheetCard());
        QCOMPARE(card.left(), 0);
        QCOMPARE(card.width(), size.width());
        // QRect's bottom is the last row inside it, so a sheet flush with an 844 pixel window ends
        // at 843.
        QCOMPARE(card.bottom(), size.height() - 1);
        QCOMPARE(picker->width(), size.width());
        QVERIFY(picker->filterField()->isVisible());
        QVERIFY(inWindow(picker->filterField()).right() < size.width());
        auto* empty = picker->findChild<QLabel*>(QStringLiteral("label-empty"));
        QVERIFY(empty && empty->isVisible());
        QVERIFY(card.contains(inWindow(empty)));
        QVERIFY2(empty->height() >= empty->heightForWidth(empty->width()), qPrintable(QString::number(empty->height())));
        // The text either fits on one line between paddings of 24, which is 272 pixels in a label
        // 320 wide, or the label must be taller than two lines to hold the wrapped text.
        QVERIFY(QFontMetrics(empty->font()).horizontalAdvance(empty->text()) <= empty->width() - 2 * 24
                || empty->height() > 2 * QFontMetrics(empty->font()).height());
        save(rig.window, QStringLiteral("label-picker-empty"));
        rig.key(Qt::Key_Escape);
        QVERIFY(rig.closed());
    }

    // With labels: a tap on a row applies it and the change goes out.
    PickerRig rig;
    rig.window.resize(size);
    LabelPicker* picker = rig.open({"a0"});
    rig.settle();
    auto* sheet = rig.window.findChild<BottomSheet*>();
    QVERIFY(sheet && sheet->isAncestorOf(picker));
    QCOMPARE(rig.rows(picker), (QStringList{"Travel", "Work"}));
    auto* list = picker->findChild<QScrollArea*>()->widget();
    QVERIFY(list->isVisible());
    QCOMPARE(inWindow(list).width(), size.width());
    save(rig.window, QStringLiteral("label-picker"));
    // Skips the 8 pixels at the top and one whole row, then aims at the middle of the second row,
    // "Work".
    QTest::mouseClick(list, Qt::LeftButton, {}, QPoint(40, 8 + LabelPicker::rowHeight + LabelPicker::rowHeight / 2));
    rig.settle();
    QVERIFY(rig.thread(QStringLiteral("a0"))->labelIds.contains(QStringLiteral("Label_1")));
    // The removal list is empty, so the recorded line ends right after the minus sign.
    QTRY_VERIFY(rig.outbox.started.contains(QStringLiteral("modifyLabels ann@x.org a0 +Label_1 -")));
    rig.key(Qt::Key_Escape);
    QVERIFY(rig.closed());
    QCOMPARE(rig.toastText(), QStringLiteral("Labelled \u201CWork\u201D"));
}

void TstLabelPicker::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("MIRL_WIDGET_RENDER_DIR not set");
    installMailFont();
    for (const QString& palette : {QStringLiteral("mirl-light"), QStringLiteral("mirl-dark")}) {
        mailPalette().setValue(mailPaletteById(palette));
        qApp->setPalette(buildMailTheme().palette);
        PickerRig rig;
        rig.thread(QStringLiteral("a0"))->labelIds.insert(QStringLiteral("Label_2"));
        LabelPicker* picker = rig.open({"a0", "b0"});
        // Moves the highlight off the first row for the picture. Travel is on a0 but not on b0, so
        // it is drawn unchecked.
        rig.key(Qt::Key_Down);
        // Lets real time pass before the grab, where settle() would merely process events that are
        // already due.
        QTest::qWait(250);
        QVERIFY(rig.window.grab().save(dir + QStringLiteral("/label-picker-") + palette + QStringLiteral(".png")));
        Q_UNUSED(picker);

        PickerRig empty;
        empty.dropUserLabels();
        LabelPicker* bare = empty.open({"a0"});
        QVERIFY(bare->window()->grab().save(dir + QStringLiteral("/label-picker-empty-") + palette + QStringLiteral(".png")));
    }
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
}

QObject* newLabelPickerTests()
{
    // The caller owns the object, which has no parent.
    return new TstLabelPicker;
}

#include "tst_label_picker.moc"
