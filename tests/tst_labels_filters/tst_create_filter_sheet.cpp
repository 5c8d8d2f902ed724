/*
 * Drives the filter sheet in a real window and checks what it shows, what it sends and how it
 * ends. SheetRig hosts a Navigator, opens the sheet on it and supplies both callbacks: a test sets
 * `answer`, calls open(), works the form through widgets found by object name, then reads `calls`,
 * `grants` and result(). The task that `answer` returns decides whether a create call succeeds,
 * waits or fails. Where a reaction passes through a coroutine, events are processed before the
 * check, by settle(), result() or a QTRY macro.
 */
#include "manual_clock.h"
#include "platform/app_exception.h"
#include "test_async.h"
#include "theme/mail_colors.h"
#include "theme/mail_theme.h"
#include "triage/create_filter_sheet.h"
#include "tst_inbox_list/inbox_fixtures.h"
#include "widgets/navigator.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QCoroFuture>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// The form's starting values come from this thread: From is expected to hold the sender's address
// rather than the display name, and a later test appends to the subject "This week". Replacing the
// message list leaves this message as the sole sender.
MailThreadPtr newsletterThread()
{
    MailThreadPtr thread = inboxfix::thread(QStringLiteral("t1"), 0);
    auto m = std::make_shared<MailMessage>(QStringLiteral("Weekly News"), QStringLiteral("news@weekly.example"),
                                           QStringLiteral("me"), QStringLiteral("8:00 AM"), QStringLiteral("Hi"));
    m->to = QStringLiteral("ann@x.org");
    thread->messages = {m};
    thread->subject = QStringLiteral("This week");
    return thread;
}

// Members are destroyed in reverse order, so the pending task in `showing` goes first and the
// window, which owns the widgets, goes last.
struct SheetRig
{
    QWidget window;
    Navigator* navigator = nullptr;
    // One entry for each create call, in call order; the bool is the sheet's choice to apply the
    // filter to existing mail. An empty list shows that nothing was sent.
    QList<std::pair<MailFilter, bool>> calls;
    // Has to be set before the sheet sends anything, because calling an empty std::function throws
    // std::bad_function_call.
    std::function<QCoro::Task<int>(MailFilter)> answer;
    int grants = 0;
    std::optional<QCoro::Task<std::optional<CreateFilterResult>>> showing;

    SheetRig()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        navigator->resetTo(new QWidget);
        window.resize(900, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    CreateFilterSheet* open(bool withGrant = true)
    {
        auto create = [this](MailThreadPtr, MailFilter filter, bool apply) -> QCoro::Task<int> {
            calls.append({filter, apply});
            // The call is recorded before the answer is asked for, so one that waits or fails is
            // still counted. The inner task sits in a local, which the coroutine frame keeps alive
            // during the co_await.
            auto running = answer(filter);
            co_return co_await std::move(running);
        };
        std::function<void()> grant;
        // With `withGrant` false the sheet receives an empty function instead of a counter.
        if (withGrant)
            grant = [this] { ++grants; };
        showing.emplace(showCreateFilterSheet(navigator, newsletterThread(), QStringLiteral("ann@x.org"), create, grant));
        settle();
        return window.findChild<CreateFilterSheet*>();
    }

    void settle()
    {
        // Handling one event can post another, so a single pass may not be enough. The count is
        // fixed so that a create call held open by a test cannot block here.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    template <typename T>
    T* part(const QString& key) const
    {
        return window.findChild<T*>(key);
    }

    // Two levels of optional keep three outcomes apart: outer empty means not opened or still
    // open, inner empty means closed without a filter, and a value means a filter was created.
    std::optional<std::optional<CreateFilterResult>> result()
    {
        settle();
        if (!showing || !showing->isReady())
            return std::nullopt;
        // The task is moved out, so the result can be taken once per opening. Asking while the
        // sheet is still open returns earlier and leaves the task in place.
        return waitTask(std::move(*showing));
    }
};

// Completes without suspending. Being a free coroutine with a by-value parameter, it carries the
// number in its own frame and needs nothing from the lambda that calls it.
QCoro::Task<int> answerWith(int changed)
{
    co_return changed;
}

}  // namespace

// QTest finds the private slots through the meta-object and runs a slot ending in _data first, to
// fill the rows for the test of the same name.
class TstCreateFilterSheet : public QObject
{
    Q_OBJECT

private slots:
    void readyFollowsTheFormAndHints();
    void createdFilterMessage_data();
    void createdFilterMessage();
    void createSendsTheFormAndCloses();
    void failuresStayInTheSheet();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void focusedButtonShowsOnlyItsPill();
    void render();
};

void TstCreateFilterSheet::readyFollowsTheFormAndHints()
{
    SheetRig rig;
    rig.answer = [](MailFilter) { return answerWith(0); };
    CreateFilterSheet* sheet = rig.open();
    QVERIFY(sheet);
    auto* create = rig.part<QPushButton>(QStringLiteral("filter-create"));
    QVERIFY(create->hasFocus());
    QCOMPARE(rig.part<QLineEdit>(QStringLiteral("filter-from"))->text(), QStringLiteral("news@weekly.example"));
    QCOMPARE(rig.part<QLineEdit>(QStringLiteral("filter-words"))->text(), QString());
    QVERIFY(create->isEnabled());
    QCOMPARE(sheet->messageText(), QString());

    // Blank fields (spaces count as blank) leave nothing to match.
    for (const QString key : {"filter-from", "filter-to", "filter-subject"})
        rig.part<QLineEdit>(key)->setText(QStringLiteral("  "));
    // Has the words was empty from the start, so blanking the other three leaves all four
    // conditions without content.
    QVERIFY(!create->isEnabled());
    QCOMPARE(sheet->messageText(), QStringLiteral("Fill in at least one of From, To, Subject or Has the words."));
    // Enter in a field and Ctrl+Enter do nothing on an incomplete form.
    QTest::keyClick(rig.part<QLineEdit>(QStringLiteral("filter-words")), Qt::Key_Return);
    QTest::keyClick(sheet, Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(rig.calls.isEmpty());
    QTest::keyClicks(rig.part<QLineEdit>(QStringLiteral("filter-words")), QStringLiteral("x"));
    QVERIFY(create->isEnabled());

    // No action: the other hint; one action back removes it.
    rig.part<QCheckBox>(QStringLiteral("filter-archive"))->click();
    QVERIFY(!create->isEnabled());
    QCOMPARE(sheet->messageText(), QStringLiteral("Choose what happens to matching mail."));
    rig.part<QCheckBox>(QStringLiteral("filter-mark-read"))->click();
    QVERIFY(create->isEnabled());
    QCOMPARE(sheet->messageText(), QString());
}

void TstCreateFilterSheet::createdFilterMessage_data()
{
    QTest::addColumn<int>("changed");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("markRead");
    QTest::addColumn<QString>("text");
    // With 0 changed conversations the actions are left out of the text, even though both flags
    // are set. The row with 1 covers the singular noun.
    QTest::newRow("not applied") << 0 << true << true << "Filter created";
    QTest::newRow("both") << 3 << true << true << "Filter created · 3 conversations archived and marked read";
    QTest::newRow("one, read") << 1 << false << true << "Filter created · 1 conversation marked read";
    QTest::newRow("archive") << 2 << true << false << "Filter created · 2 conversations archived";
}

void TstCreateFilterSheet::createdFilterMessage()
{
    QFETCH(int, changed);
    QFETCH(bool, archive);
    QFETCH(bool, markRead);
    QFETCH(QString, text);
    CreateFilterResult result;
    result.changed = changed;
    result.filter.archive = archive;
    result.filter.markRead = markRead;
    // The leading :: is needed: inside this class the plain name finds the test slot, which hides
    // the free function.
    QCOMPARE(::createdFilterMessage(result), text);
}

void TstCreateFilterSheet::createSendsTheFormAndCloses()
{
    SheetRig rig;
    // Holds the create call open until the test supplies a number, so the busy state can be
    // inspected in between.
    QPromise<int> gate;
    gate.start();
    QFuture<int> future = gate.future();
    // The future is a capture, so it lives in the closure and not in the coroutine frame. The
    // closure stays in `rig.answer` while the call waits.
    rig.answer = [future](MailFilter) -> QCoro::Task<int> { co_return co_await future; };
    CreateFilterSheet* sheet = rig.open();
    rig.part<QLineEdit>(QStringLiteral("filter-words"))->setText(QStringLiteral("\"weekly digest\""));
    rig.part<QCheckBox>(QStringLiteral("filter-mark-read"))->click();
    // This box starts checked, so the click switches it off and the recorded bool must be false.
    rig.part<QCheckBox>(QStringLiteral("filter-apply-existing"))->click();
    QTest::keyClick(sheet, Qt::Key_Return, Qt::ControlModifier);
    rig.settle();
    // Busy: one call with the form as it was, nothing editable, no cancel.
    QCOMPARE(rig.calls.size(), 1);
    QCOMPARE(rig.calls[0].first.from, QStringLiteral("news@weekly.example"));
    QCOMPARE(rig.calls[0].first.hasWords, QStringLiteral("\"weekly digest\""));
    QVERIFY(rig.calls[0].first.archive && rig.calls[0].first.markRead);
    QVERIFY(!rig.calls[0].second);
    QVERIFY(sheet->isBusy());
    QVERIFY(!rig.part<QLineEdit>(QStringLiteral("filter-from"))->isEnabled());
    QVERIFY(!rig.part<QPushButton>(QStringLiteral("filter-cancel"))->isEnabled());
    QVERIFY(!rig.part<QPushButton>(QStringLiteral("filter-create"))->isEnabled());
    QVERIFY(!rig.result());
    gate.addResult(0);
    gate.finish();
    // The waiting coroutine continues through the event loop after the future finishes, hence the
    // retrying check.
    QTRY_VERIFY(rig.showing->isReady());
    const auto closed = rig.result();
    QVERIFY(closed && *closed);
    QCOMPARE((*closed)->changed, 0);
    QCOMPARE(::createdFilterMessage(**closed), QStringLiteral("Filter created"));
}

void TstCreateFilterSheet::failuresStayInTheSheet()
{
    SheetRig rig;
    bool permission = true;
    // `permission` is captured by reference, so changing the local picks the failure for the next
    // attempt without replacing the callback.
    rig.answer = [&permission](MailFilter) -> QCoro::Task<int> {
        if (permission)
            throw MailFilterPermissionException(QStringLiteral("ann@x.org"));
        throw AppException(QStringLiteral("Gmail is busy"));
        // Control does not get here, but the co_return makes the lambda a coroutine. Its
        // exceptions are therefore stored in the task and rethrown at the co_await.
        co_return 0;
    };
    CreateFilterSheet* sheet = rig.open();
    QTest::mouseClick(rig.part<QPushButton>(QStringLiteral("filter-create")), Qt::LeftButton);
    rig.settle();
    QCOMPARE(sheet->messageText(), QStringLiteral("Mirl Mail needs permission to make filters for ann@x.org. "
                                                  "Grant it on Google's screen, then try again."));
    QVERIFY(!sheet->isBusy());
    QVERIFY(rig.part<QPushButton>(QStringLiteral("filter-grant"))->isVisible());
    QVERIFY(!rig.part<QPushButton>(QStringLiteral("filter-create"))->isVisible());
    // Toggling keeps the message; editing a field removes it.
    rig.part<QCheckBox>(QStringLiteral("filter-mark-read"))->click();
    QVERIFY(!sheet->messageText().isEmpty());
    QTest::keyClicks(rig.part<QLineEdit>(QStringLiteral("filter-subject")), QStringLiteral("!"));
    QCOMPARE(sheet->messageText(), QString());

    // Any other failure: its own text, the form kept, and the grant button gone after a new try.
    permission = false;
    rig.part<QLineEdit>(QStringLiteral("filter-subject"))->setFocus();
    // Return in a field submits a complete form, so this is the second attempt, now with the
    // general failure.
    QTest::keyClick(rig.part<QLineEdit>(QStringLiteral("filter-subject")), Qt::Key_Return);
    rig.settle();
    QCOMPARE(sheet->messageText(), QStringLiteral("Gmail is busy"));
    QVERIFY(rig.part<QPushButton>(QStringLiteral("filter-create"))->isVisible());
    QCOMPARE(rig.part<QLineEdit>(QStringLiteral("filter-subject"))->text(), QStringLiteral("This week!"));

    // Grant closes without a result and then asks for the permission.
    permission = true;
    QTest::mouseClick(rig.part<QPushButton>(QStringLiteral("filter-create")), Qt::LeftButton);
    rig.settle();
    QTest::mouseClick(rig.part<QPushButton>(QStringLiteral("filter-grant")), Qt::LeftButton);
    const auto closed = rig.result();
    // The outer value says the sheet closed; the empty inner one says no filter came of it.
    QVERIFY(closed && !*closed);
    QCOMPARE(rig.grants, 1);
}

void TstCreateFilterSheet::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("keypad");
    QTest::newRow("Return") << int(Qt::Key_Return) << false;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
}

void TstCreateFilterSheet::enterPressesTheFocusedButton()
{
    QFETCH(int, key);
    QFETCH(bool, keypad);
    // A real keypad Enter arrives with KeypadModifier set, so a handler that accepts only
    // unmodified keys would miss it.
    const Qt::KeyboardModifiers mods = keypad ? Qt::KeypadModifier : Qt::NoModifier;
    SheetRig rig;
    rig.answer = [](MailFilter) { return answerWith(0); };
    rig.open();
    auto* create = rig.part<QPushButton>(QStringLiteral("filter-create"));
    QVERIFY(create->hasFocus());
    QTest::keyClick(create, Qt::Key(key), mods);
    QTRY_COMPARE(rig.calls.size(), 1);
    QTRY_VERIFY(rig.showing->isReady());

    // On Cancel it cancels.
    SheetRig other;
    other.answer = [](MailFilter) { return answerWith(0); };
    other.open();
    auto* cancel = other.part<QPushButton>(QStringLiteral("filter-cancel"));
    cancel->setFocus();
    QTest::keyClick(cancel, Qt::Key(key), mods);
    const auto closed = other.result();
    QVERIFY(closed && !*closed);
    // Return on Cancel must not also reach the form's own submit path.
    QVERIFY(other.calls.isEmpty());
}

void TstCreateFilterSheet::focusedButtonShowsOnlyItsPill()
{
    SheetRig rig;
    rig.answer = [](MailFilter) { return answerWith(0); };
    rig.open();
    auto* create = rig.part<QPushButton>(QStringLiteral("filter-create"));
    // Reached by the keyboard, as the style's own focus frame wants.
    create->clearFocus();
    // The button already has focus after opening, and setFocus() on a focused widget sends no new
    // focus event. Clearing it first lets the Tab reason take effect.
    create->setFocus(Qt::TabFocusReason);
    QVERIFY(create->hasFocus());
    const QImage shot = create->grab().toImage();
    const QColor fill = MailColors::surfaceSoft();
    const int h = create->height();
    const int w = create->width();
    // Inside the ring, along the straight part of the pill, only the fill
    // and the label: no frame drawn around the label.
    const QFontMetrics metrics(create->font());
    const QSize label(metrics.horizontalAdvance(create->text()), metrics.ascent());
    // Estimates where the centred label is drawn, from its advance width and ascent. The scan
    // skips this area plus one pixel around it for soft glyph edges.
    const QRect text(QPoint((w - label.width()) / 2, (h - label.height()) / 2), label);
    int stray = 0;
    for (int y = 4; y < h - 4; ++y)
        for (int x = h / 2; x < w - h / 2; ++x) {
            if (text.adjusted(-1, -1, 1, 1).contains(x, y))
                continue;
            // The loop counts in widget coordinates while the image is in device pixels, so each
            // point is scaled by the ratio.
            if (shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()) != fill)
                ++stray;
        }
    QCOMPARE(stray, 0);
    // The ring itself is drawn in the button's colour.
    const QColor ring = shot.pixelColor(QPoint(w / 2, 1) * shot.devicePixelRatio());
    // Comparing hues within 20 degrees ignores differences in lightness and saturation; the first
    // condition rules out a ring that was not drawn at all.
    QVERIFY2(ring != fill && std::abs(ring.hue() - MailColors::lavender().hue()) < 20, qPrintable(ring.name()));
}

void TstCreateFilterSheet::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        QSKIP("MIRL_WIDGET_RENDER_DIR not set");
    installMailFont();
    // The palette is process-wide, so it is set before each rig builds its widgets and put back to
    // dark after the loop. The output directory must already exist, since saving does not create
    // it.
    for (const QString& palette : {QStringLiteral("mirl-light"), QStringLiteral("mirl-dark")}) {
        mailPalette().setValue(mailPaletteById(palette));
        qApp->setPalette(buildMailTheme().palette);
        SheetRig rig;
        rig.answer = [](MailFilter) -> QCoro::Task<int> {
            throw MailFilterPermissionException(QStringLiteral("ann@x.org"));
            co_return 0;
        };
        rig.open();
        QTest::mouseClick(rig.part<QPushButton>(QStringLiteral("filter-create")), Qt::LeftButton);
        rig.settle();
        QVERIFY(rig.window.grab().save(dir + QStringLiteral("/create-filter-") + palette + QStringLiteral(".png")));
    }
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
}

QObject* newCreateFilterSheetTests()
{
    // Has no parent, so the caller takes ownership.
    return new TstCreateFilterSheet;
}

#include "tst_create_filter_sheet.moc"
