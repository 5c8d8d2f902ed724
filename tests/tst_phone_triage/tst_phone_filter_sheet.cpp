// The create-filter sheet on the phone: its labels stand in a 106 px column
// (112 on the desktop) with the four fields lined up beside it; renders of
// the sheet at phone sizes in both palettes.
#include "phone_triage_rig.h"

#include "triage/create_filter_sheet.h"
#include "tst_inbox_list/inbox_fixtures.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A thread with a single message, whose recipient is the same address that FilterWindow passes to
// the sheet as its own argument.
MailThreadPtr newsletterThread()
{
    MailThreadPtr thread = inboxfix::thread(QStringLiteral("t1"), 0);
    auto m = std::make_shared<MailMessage>(QStringLiteral("Weekly News"), QStringLiteral("news@weekly.example"),
                                           QStringLiteral("me"), QStringLiteral("8:00 AM"), QStringLiteral("Hi"));
    m->to = QStringLiteral("ann@x.org");
    // Replaces whatever messages the fixture made, so the sender and recipient set above are the
    // only ones in the thread.
    thread->messages = {m};
    thread->subject = QStringLiteral("This week");
    return thread;
}

// Opens the sheet over an empty page in a window of the given size. The form factor and palette
// have to be set before this is built, as the sheet is created in the constructor.
struct FilterWindow
{
    QWidget window;
    Navigator* navigator = nullptr;
    // Holds the running call while the sheet is open. It is empty until the constructor's last
    // steps, because the sheet is shown only once the window is up.
    std::optional<QCoro::Task<std::optional<CreateFilterResult>>> showing;

    explicit FilterWindow(QSize size)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        navigator->resetTo(new QWidget);
        window.resize(size);
        window.show();
        // Kept for the test to check: a QVERIFY in here would leave only the constructor, not the
        // test.
        exposed = QTest::qWaitForWindowExposed(&window);
        // Creates no filter and finishes at once with 0; the tests look at layout, focus and
        // renders only.
        auto create = [](MailThreadPtr, MailFilter, bool) -> QCoro::Task<int> { co_return 0; };
        showing.emplace(showCreateFilterSheet(navigator, newsletterThread(), QStringLiteral("ann@x.org"), create, {}));
        drainEvents();
    }
    ~FilterWindow()
    {
        // Closes the sheet and lets the pending events run while the window and navigator still
        // exist.
        navigator->popToFirst();
        drainEvents();
    }
    bool exposed = false;
};

}  // namespace

class TstPhoneFilterSheet : public QObject
{
    Q_OBJECT

private slots:
    // Form factor and palette are shared by the whole program, and main() runs further test
    // objects after this one in the same process.
    void cleanup()
    {
        setFormFactor(FormFactor::desktop);
        useDefaultPalette();
    }

    // Two phone widths expect the same 106, so the column has to depend on the form and not on the
    // window's size.
    void labelColumn_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<int>("column");
        QTest::newRow("phone 390") << true << QSize(390, 844) << 106;
        QTest::newRow("phone 360") << true << QSize(360, 640) << 106;
        QTest::newRow("desktop") << false << QSize(900, 760) << 112;
    }
    void labelColumn()
    {
        QFETCH(bool, phone);
        QFETCH(QSize, window);
        QFETCH(int, column);
        setFormFactor(phone ? FormFactor::phone : FormFactor::desktop);
        QCOMPARE(CreateFilterSheet::labelColumn(), column);
        FilterWindow w(window);
        QVERIFY(w.exposed);
        auto* sheet = w.window.findChild<CreateFilterSheet*>();
        QVERIFY(sheet);
        // The sheet may need more turns of the event loop before it shows, and its geometry is
        // measured only after that.
        QTRY_VERIFY(sheet->isVisible());
        const QStringList keys{QStringLiteral("filter-from"), QStringLiteral("filter-to"),
                               QStringLiteral("filter-subject"), QStringLiteral("filter-words")};
        // Each label is found by its field's name plus "-label", so renaming a field means
        // renaming its label too.
        for (const QString& key : keys) {
            auto* label = sheet->findChild<QLabel*>(key + QStringLiteral("-label"));
            auto* field = sheet->findChild<QLineEdit*>(key);
            QVERIFY2(label && field, qPrintable(key));
            QCOMPARE(label->width(), column);
            // The field starts where the column ends, on the label's line.
            const QPoint labelAt = label->mapTo(sheet, QPoint(0, 0));
            // Both positions are mapped to the sheet, because a widget's own x() counts from its
            // parent and the two may have different parents.
            const QPoint fieldAt = field->mapTo(sheet, QPoint(0, 0));
            // The distance runs from left edge to left edge, so any gap has to be part of the
            // column: a phone label at 20 puts its field at 126.
            QCOMPARE(fieldAt.x() - labelAt.x(), column);
            // Middles are compared, not tops, since a label and a field can differ in height; 1 px
            // allows for rounding.
            QVERIFY(qAbs(label->mapTo(sheet, label->rect().center()).y() - field->mapTo(sheet, field->rect().center()).y())
                    <= 1);
            // Nothing spills past the sheet's right edge.
            QVERIFY(fieldAt.x() + field->width() <= sheet->width());
        }
        // The hint under the fields lines up with them.
        auto* help = sheet->findChild<QLabel*>(QStringLiteral("filter-words-help"));
        QCOMPARE(help->mapTo(sheet, QPoint(0, 0)).x(),
                 sheet->findChild<QLineEdit*>(QStringLiteral("filter-words"))->mapTo(sheet, QPoint(0, 0)).x());
        // The form fits the narrowest phone's full width.
        if (phone)
            QVERIFY(sheet->minimumSizeHint().width() <= 360);
        // Only a desktop keyboard starts on "Create filter".
        QTRY_COMPARE(sheet->createButton()->hasFocus(), !phone);
    }

    void render_data()
    {
        QTest::addColumn<int>("brightness");
        QTest::addColumn<QSize>("size");
        QTest::newRow("light 390") << int(MailBrightness::light) << QSize(390, 844);
        QTest::newRow("dark 390") << int(MailBrightness::dark) << QSize(390, 844);
        QTest::newRow("light 360") << int(MailBrightness::light) << QSize(360, 640);
        QTest::newRow("dark 360") << int(MailBrightness::dark) << QSize(360, 640);
    }
    // Compares with no reference picture: it passes once the sheet is visible and the image has
    // been written.
    void render()
    {
        QFETCH(int, brightness);
        QFETCH(QSize, size);
        setFormFactor(FormFactor::phone);
        // Installed before the window is built, so the sheet is created in these colours. The
        // returned id goes into the file name.
        const QString palette = usePalette(MailBrightness(brightness));
        FilterWindow w(size);
        QVERIFY(w.exposed);
        QTRY_VERIFY(w.window.findChild<CreateFilterSheet*>()->isVisible());
        drainEvents();
        // The name is made of palette id and size, ending for example in
        // "-390x844-create-filter.png", so the four rows do not overwrite each other.
        QVERIFY(w.window.grab().save(phoneRenderDir() + u'/' + palette + u'-' + QString::number(size.width()) + u'x'
                                     + QString::number(size.height()) + QStringLiteral("-create-filter.png")));
    }
};

// The caller owns the object; main() puts it in a unique_ptr and deletes it after its run.
QObject* newPhoneFilterSheetTests()
{
    return new TstPhoneFilterSheet;
}

#include "tst_phone_filter_sheet.moc"
