/*
 * Opens a compose sheet in a real window, drives it with synthetic keys and clicks, and checks
 * both what it shows and what it hands to the operations it was given. A test builds a SheetRig,
 * which shows a window with a navigator, opens the sheet over a home widget and wires it to fake
 * send, schedule, save and delete coroutines. The fakes append what they receive to FakeOps, and
 * the tests compare those lists. Autosave time moves when a test advances the rig's manual clock,
 * and the Cc slide is stepped by hand. A test that expects the sheet to close takes the rig's
 * result once, because that moves the task out.
 */
#include "compose/compose_attachment_tile.h"
#include "compose/compose_sheet.h"
#include "compose/editor/rich_body_controller.h"
#include "compose/editor/format_toolbar.h"
#include "compose/editor/rich_body_field.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "compose/send_later_sheet.h"
#include "compose/split_send_button.h"
#include "models/mailto_draft.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/mail_menu_button.h"
#include "widgets/modal_overlay.h"
#include "widgets/navigator.h"
#include "widgets/popup_card.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCoroSignal>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtTest>

#include <stdexcept>

namespace {

// Lets a test hold an operation until it says so.
class Gate : public QObject
{
    Q_OBJECT
signals:
    // Nothing remembers an emit, so it has to come while a send is already waiting; one sent
    // earlier is lost.
    void opened();
};

// The opener's operations, recording what the sheet asks of them.
struct FakeOps
{
    // Each attempt is recorded before its outcome is known, so a failed send followed by a good
    // one leaves two entries.
    QList<ComposeDraft> sent;
    QList<QPair<ComposeDraft, Timestamp>> scheduled;
    QList<ComposeDraft> saved;
    QStringList deleted;
    QString failSend;  // the next send fails with this text
    // Stays set until a test clears it, so a second send would wait on the gate as well.
    bool holdSend = false;
    Gate gate;
    // Incremented before use, so the first id handed out is "draft-1".
    int nextDraft = 0;
};

// The draft is taken by value so that it lives in the coroutine frame across the wait. `ops` is a
// bare pointer and has to outlive the coroutine.
QCoro::Task<> fakeSend(FakeOps* ops, ComposeDraft draft)
{
    ops->sent.append(draft);
    // The wait sits after the recording, so a test can already see the draft in `sent` while the
    // send is still in progress.
    if (ops->holdSend)
        co_await qCoro(&ops->gate, &Gate::opened);
    // The exchange empties the text as it throws, so a failure is used up by one send and a retry
    // goes through.
    if (!ops->failSend.isEmpty())
        throw std::runtime_error(std::exchange(ops->failSend, QString()).toStdString());
}

QCoro::Task<> fakeSchedule(FakeOps* ops, ComposeDraft draft, Timestamp at)
{
    ops->scheduled.append({draft, at});
    // Nothing is awaited here; the co_return is what makes the function a coroutine and lets it
    // return a Task.
    co_return;
}

QCoro::Task<QString> fakeSave(FakeOps* ops, ComposeDraft draft, std::optional<QString> id)
{
    ops->saved.append(draft);
    // A known id comes back unchanged, so saving again keeps the same draft. The argument of
    // value_or is evaluated even then, so the counter advances on each save: new, again, new gives
    // draft-1, draft-1, draft-3.
    co_return id.value_or(QStringLiteral("draft-%1").arg(++ops->nextDraft));
}

// Stands in for a download: yields `size` bytes of 'x', or fails. The exception is kept in the
// task and surfaces where the task is awaited, not at this call.
QCoro::Task<ComposeAttachment> fetchedAttachment(QString name, qint64 size, bool fail)
{
    if (fail)
        throw std::runtime_error("download failed");
    co_return ComposeAttachment{name, QStringLiteral("application/octet-stream"), QByteArray(size, 'x'), std::nullopt};
}

// Only notes the id. `saved` is left alone, so a test can compare both lists afterwards.
QCoro::Task<> fakeDelete(FakeOps* ops, QString id)
{
    ops->deleted.append(id);
    co_return;
}

MailAccount account(const QString& email)
{
    MailAccount a;
    a.id = email;
    a.email = email;
    a.name = email.section(u'@', 0, 0);
    a.initials = a.name.left(1).toUpper();
    a.accent = 0xFF7986CB;
    return a;
}

// Encodes a real picture, so code that decodes the attachment gets valid image data.
QByteArray pngBytes()
{
    QImage image(24, 16, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Several passes, because handling one event can post others. It does not wait: results that come
// from a timer or another thread need a QTRY_ check instead.
void drain()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The first column of `area` (window coordinates) where `shot` holds text:
// a pixel clearly off the sheet's surface.
int inkStart(const QImage& shot, const QRect& area)
{
    // Read on each call, so the comparison uses the surface colour in force at that moment.
    const QColor back = MailColors::surface();
    // Columns are the outer loop, so the first hit is the leftmost one whatever its row.
    // Coordinates index the image directly, which needs one image pixel per window unit.
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            // The three channel differences are added up: 40 on each makes 120 and is still
            // background, 41 on each makes 123 and counts as ink. Faint antialiased edges
            // therefore do not move the start.
            if (std::abs(c.red() - back.red()) + std::abs(c.green() - back.green()) + std::abs(c.blue() - back.blue())
                > 120)
                return x;
        }
    // No ink at all. After the caller subtracts the sheet's left edge this is negative, so it
    // fails the range checks.
    return -1;
}

// A window with a navigator and an open compose sheet.
struct SheetRig
{
    // Without `autosave` the save and delete callbacks stay unset. `tweak` can change the inputs
    // just before the sheet opens, and `size` is the window's size, which bounds the card.
    explicit SheetRig(std::optional<ComposeDraft> initial = std::nullopt, QList<MailAccount> choices = {},
                      bool autosave = true, std::function<void(ComposeSheetInputs&)> tweak = {},
                      QSize size = {1100, 820})
    {
        window.resize(size);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Created without a parent; adding it to the layout hands it to the window, which deletes
        // it.
        navigator = new Navigator;
        layout->addWidget(navigator);
        home = new QWidget;
        navigator->push(home);
        // Shown and activated before the sheet opens, because QApplication::focusWidget() reports
        // nothing unless a window of the program is active, and several tests depend on focus.
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        drain();

        ComposeSheetInputs inputs;
        inputs.account = account(QStringLiteral("me@example.com"));
        inputs.fromChoices = choices;
        // The callbacks hold a plain pointer into this rig, so the rig must stay in place for as
        // long as the sheet can call them.
        FakeOps* o = &ops;
        // The lambdas are not coroutines themselves. They pass their arguments to free functions,
        // whose parameters are kept in the coroutine frame, so nothing in a running operation
        // refers back to a lambda's captures.
        inputs.onSend = [o](ComposeDraft d) { return fakeSend(o, std::move(d)); };
        inputs.onSchedule = [o](ComposeDraft d, Timestamp at) { return fakeSchedule(o, std::move(d), at); };
        if (autosave) {
            inputs.saveDraft = [o](ComposeDraft d, std::optional<QString> id) { return fakeSave(o, std::move(d), id); };
            inputs.deleteDraft = [o](QString id) { return fakeDelete(o, std::move(id)); };
        }
        inputs.initialDraft = std::move(initial);
        inputs.clock = &clock;
        // Comes after the defaults are in place, so a test can replace any of them.
        if (tweak)
            tweak(inputs);
        // The sheet is looked up only after the events of its opening have run; the pointer stays
        // null if none came up.
        task.emplace(showComposeSheet(home, std::move(inputs)));
        drain();
        sheet = window.findChild<ComposeSheet*>();
    }

    // The home widget is one route and the sheet the second, so two routes mean the sheet is still
    // up.
    bool open() const { return navigator->routes().size() == 2; }
    // Runs until the sheet has closed and moves the task out, so call it once per rig. An empty
    // optional means the sheet was dismissed or discarded; a send or a schedule gives a value.
    std::optional<ComposeResult> result() { return waitTask(std::move(*task)); }
    // Focus is settled before the first key, so that work triggered by leaving the previous field
    // is done. The second drain lets work posted by the keys finish before the test looks.
    void typeInto(QWidget* w, const QString& text)
    {
        w->setFocus();
        drain();
        QTest::keyClicks(w, text);
        drain();
    }

    // Members are destroyed in reverse order: the task handle first, then the window with the
    // sheet in it, and only then the operations and the clock that the sheet was given pointers
    // to. Keep these two above `window`.
    ManualClock clock;
    FakeOps ops;
    QWidget window;
    Navigator* navigator;
    QWidget* home;
    // Set once by the constructor. The sheet may be gone once result() has returned, so after that
    // the tests read `ops` instead.
    ComposeSheet* sheet = nullptr;
    // Optional because the task can start only at the end of the constructor, when the window and
    // inputs are ready.
    std::optional<QCoro::Task<std::optional<ComposeResult>>> task;
};

}  // namespace

// Qt Test runs the slots in the order declared, and a slot with a `_data` partner once per row.
// The application palette is shared, so what one test sets carries over to the next. The moc
// include at the end of the file is needed because the Q_OBJECT classes are defined in a source
// file.
class ComposeSheetTests : public QObject
{
    Q_OBJECT

private slots:
    void sendsTheWrittenMessage();
    void notSendable_data();
    void notSendable();
    void blankSubjectOnlyWhenSending();
    void ctrlEnterInRecipientLineCommits();
    void sendLaterSchedules();
    void autosaveThenDiscardOnSend();
    void escapeKeepsDraftDiscardDeletes();
    void failedSendStaysOpen();
    void dismissalBlockedWhileSending();
    void fromMenuSwitchesSender();
    void oneAccountHasNoMenu();
    void mailtoPrefillShowsCcAndBcc();
    void pastedImageAloneIsSendable();
    void pendingAttachments_data();
    void pendingAttachments();
    void ccLinesSlideInAndOut();
    void textColumnLinesUp();
    void cardFrame();
    void formatBarOnTheSheetSurface();
    void toolClickKeepsBodyFocus();
    void shortWindowKeepsAddressRowsWhole();
    void renders();
};

// The full path from an empty sheet to the draft handed to the send operation, with a typed
// address, formatted text, an inline picture and an ordinary file.
void ComposeSheetTests::sendsTheWrittenMessage()
{
    SheetRig rig;
    QVERIFY(rig.sheet);
    RecipientField* to = rig.sheet->field(RecipientKind::to);
    QCOMPARE(to->input()->objectName(), QStringLiteral("compose-to"));
    // The sheet focuses the To line by itself; the check retries because focus may arrive some
    // events later.
    QTRY_COMPARE(QApplication::focusWidget(), to->input());
    // The trailing comma ends the address and turns it into a chip, so the chip list holds it
    // without the comma.
    QTest::keyClicks(to->input(), QStringLiteral("ann@example.com,"));
    drain();
    QCOMPARE(rig.sheet->line(RecipientKind::to)->chips(), QStringList{QStringLiteral("ann@example.com")});
    QCOMPARE(to->chipWidgets().size(), 1);
    rig.typeInto(rig.sheet->subjectField(), QStringLiteral("Plans"));
    RichBodyField* body = rig.sheet->bodyField();
    rig.typeInto(body, QStringLiteral("Hi "));
    // Nothing is selected, so the shortcut sets the format for what is typed next: "Hi " stays
    // plain and only "there" ends up inside the bold tags.
    QTest::keyClick(body, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(body, QStringLiteral("there"));
    ComposeAttachment picture{QStringLiteral("pic.png"), QStringLiteral("image/png"), pngBytes(), std::nullopt};
    // Goes into the body text rather than the attachment row, which is why only one tile is
    // expected below although the sent draft carries two attachments.
    rig.sheet->body()->insertImage(picture);
    ComposeAttachment file{QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "notes", std::nullopt};
    rig.sheet->addAttachments({file});
    drain();
    QCOMPARE(rig.sheet->findChildren<ComposeAttachmentTile*>().size(), 1);
    QVERIFY(rig.sheet->sendButton()->sendHalf()->isEnabled());

    QTest::keyClick(body, Qt::Key_Return, Qt::ControlModifier);
    const std::optional<ComposeResult> result = rig.result();
    QVERIFY(result);
    QVERIFY(result->sent);
    QVERIFY(!result->scheduledAt);
    QCOMPARE(rig.ops.sent.size(), 1);
    const ComposeDraft& d = rig.ops.sent.first();
    QCOMPARE(d.to, QStringLiteral("ann@example.com"));
    QCOMPARE(d.cc, QString());
    QCOMPARE(d.subject, QStringLiteral("Plans"));
    // In the plain text an inline picture becomes a line of its own that names the file.
    QCOMPARE(d.body, QStringLiteral("Hi there\n[image: pic.png]"));
    QVERIFY(d.htmlBody);
    QVERIFY2(d.htmlBody->contains(QStringLiteral("<b>there</b>")), qPrintable(*d.htmlBody));
    // Ordinary files come first and inline pictures after them. Only the picture has a content id,
    // and the HTML refers to it by that id in a "cid:" address.
    QCOMPARE(d.attachments.size(), 2);
    QCOMPARE(d.attachments.at(0).filename, QStringLiteral("notes.txt"));
    QVERIFY(!d.attachments.at(0).contentId);
    QCOMPARE(d.attachments.at(1).filename, QStringLiteral("pic.png"));
    QVERIFY(d.attachments.at(1).contentId);
    QVERIFY(d.htmlBody->contains(QStringLiteral("cid:") + *d.attachments.at(1).contentId));
    QCOMPARE(d.accountId, std::optional<QString>(QStringLiteral("me@example.com")));
}

// Each failing row spoils one part and keeps the others valid, so the row's name tells which rule
// broke.
void ComposeSheetTests::notSendable_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("sendable");
    QTest::newRow("empty to") << "" << "" << "Hello" << false;
    // Two spaces rather than nothing, so this also covers a body that holds only blanks.
    QTest::newRow("empty body") << "ann@example.com" << "" << "  " << false;
    // One good address does not make up for a bad one beside it; the next row expects the same
    // strictness of Cc.
    QTest::newRow("invalid part in to") << "ann@example.com, nobody" << "" << "Hello" << false;
    QTest::newRow("invalid cc") << "ann@example.com" << "bob@" << "Hello" << false;
    QTest::newRow("empty cc is fine") << "ann@example.com" << "" << "Hello" << true;
}

void ComposeSheetTests::notSendable()
{
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QString, body);
    QFETCH(bool, sendable);
    ComposeDraft initial;
    initial.to = to;
    initial.cc = cc;
    initial.body = body;
    SheetRig rig(initial);
    QCOMPARE(rig.sheet->isSendable(), sendable);
    QCOMPARE(rig.sheet->sendButton()->sendHalf()->isEnabled(), sendable);
    // Pressed in the unsendable rows too, since the shortcut does not go through the button and
    // must respect the same rule.
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Return, Qt::ControlModifier);
    drain();
    QCOMPARE(rig.ops.sent.size(), sendable ? 1 : 0);
}

// The same blank subject is treated differently: a sent draft gets a placeholder, while an
// autosaved one stays empty, so the placeholder does not end up in a stored draft.
void ComposeSheetTests::blankSubjectOnlyWhenSending()
{
    ComposeDraft initial;
    initial.to = QStringLiteral("ann@example.com");
    initial.body = QStringLiteral("Hi");
    initial.subject = QStringLiteral("  ");
    SheetRig rig(initial);
    QCOMPARE(rig.sheet->sendDraft().subject, QStringLiteral("(No subject)"));
    QCOMPARE(rig.sheet->autosaveDraft().subject, QString());
}

void ComposeSheetTests::ctrlEnterInRecipientLineCommits()
{
    ComposeDraft initial;
    // With a body in place, the committed address makes the message complete, so the empty `sent`
    // list below shows that the key press did not send, not that sending was impossible.
    initial.body = QStringLiteral("Hi");
    SheetRig rig(initial);
    QLineEdit* input = rig.sheet->field(RecipientKind::to)->input();
    rig.typeInto(input, QStringLiteral("ann@example.com"));
    QTest::keyClick(input, Qt::Key_Return, Qt::ControlModifier);
    drain();
    QCOMPARE(rig.sheet->line(RecipientKind::to)->chips(), QStringList{QStringLiteral("ann@example.com")});
    QVERIFY(rig.ops.sent.isEmpty());
    QVERIFY(rig.open());
}

void ComposeSheetTests::sendLaterSchedules()
{
    ComposeDraft initial;
    initial.to = QStringLiteral("ann@example.com");
    initial.body = QStringLiteral("Later");
    SheetRig rig(initial);
    // The shortcut opens the time picker over the sheet; choosing a time there finishes the sheet
    // as well.
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    drain();
    auto* picker = rig.window.findChild<SendLaterSheet*>();
    QVERIFY(picker);
    QTest::mouseClick(picker->choices().at(1), Qt::LeftButton);  // tomorrow 09:00
    const std::optional<ComposeResult> result = rig.result();
    QVERIFY(result);
    // A scheduled message reports `sent` as false and carries the time instead, the reverse of an
    // immediate send.
    QVERIFY(!result->sent);
    // The picker counts from the rig's clock, not the system's, so the expected day is fixed
    // whenever the test runs.
    const Timestamp expected = Timestamp::local(2026, 3, 3, 9, 0);
    QCOMPARE(result->scheduledAt, std::optional<Timestamp>(expected));
    QCOMPARE(rig.ops.scheduled.size(), 1);
    QCOMPARE(rig.ops.scheduled.first().second, expected);
    QCOMPARE(rig.ops.scheduled.first().first.body, QStringLiteral("Later"));
    QVERIFY(rig.ops.sent.isEmpty());
}

void ComposeSheetTests::autosaveThenDiscardOnSend()
{
    SheetRig rig;
    rig.typeInto(rig.sheet->field(RecipientKind::to)->input(), QStringLiteral("ann@example.com,"));
    rig.typeInto(rig.sheet->bodyField(), QStringLiteral("Draft text"));
    // The clock has stood still during the typing, so both edits share one delay of 1200 ms:
    // nothing is saved at 1199, and one more millisecond starts a single save.
    rig.clock.advance(std::chrono::milliseconds(1199));
    drain();
    QVERIFY(rig.ops.saved.isEmpty());
    rig.clock.advance(std::chrono::milliseconds(1));
    QTRY_COMPARE(rig.ops.saved.size(), 1);
    QCOMPARE(rig.ops.saved.first().body, QStringLiteral("Draft text"));
    QCOMPARE(rig.sheet->autosaver()->savedDraftId(), std::optional<QString>(QStringLiteral("draft-1")));
    QTRY_COMPARE(rig.sheet->findChild<QLabel*>(QStringLiteral("compose-draft-status"))->text(),
                 QStringLiteral("Draft saved"));
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(rig.result());
    // The autosaved draft goes with the send, which deletes it once the
    // message is out; the sheet deletes nothing itself.
    QCOMPARE(rig.ops.sent.size(), 1);
    QCOMPARE(rig.ops.sent.first().discardDraftId, std::optional<QString>(QStringLiteral("draft-1")));
    // Gives a stray delete or a further save the chance to show up before the lists are checked.
    drain();
    QVERIFY(rig.ops.deleted.isEmpty());
    QCOMPARE(rig.ops.saved.size(), 1);
}

// Two scopes, so the first window is destroyed before the second opens. Each rig has its own
// FakeOps, so numbering starts again at draft-1.
void ComposeSheetTests::escapeKeepsDraftDiscardDeletes()
{
    {
        SheetRig rig;
        rig.typeInto(rig.sheet->bodyField(), QStringLiteral("Keep me"));
        // The clock has not moved, so the save expected below has to come from closing the sheet
        // and not from the autosave delay.
        QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Escape);
        QVERIFY(!rig.result());
        QTRY_COMPARE(rig.ops.saved.size(), 1);
        QCOMPARE(rig.ops.saved.first().body, QStringLiteral("Keep me"));
        QVERIFY(rig.ops.deleted.isEmpty());
    }
    {
        SheetRig rig;
        rig.typeInto(rig.sheet->bodyField(), QStringLiteral("Throw me"));
        // Here the draft must be stored first, otherwise discarding would have nothing to delete.
        rig.clock.advance(std::chrono::milliseconds(1200));
        QTRY_COMPARE(rig.ops.saved.size(), 1);
        QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Comma, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(!rig.result());
        QTRY_COMPARE(rig.ops.deleted, QStringList{QStringLiteral("draft-1")});
        // Still one: discarding must not store the text again on the way out.
        QCOMPARE(rig.ops.saved.size(), 1);
    }
}

void ComposeSheetTests::failedSendStaysOpen()
{
    ComposeDraft initial;
    initial.to = QStringLiteral("ann@example.com");
    initial.body = QStringLiteral("Hi");
    SheetRig rig(initial);
    rig.ops.failSend = QStringLiteral("Gmail said no");
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Return, Qt::ControlModifier);
    // Waits for the failure to reach the sheet; after that the sheet must still be open, show the
    // error text and accept another try.
    QTRY_VERIFY(!rig.sheet->isSending());
    drain();
    QVERIFY(rig.open());
    auto* problem = rig.sheet->findChild<QLabel*>(QStringLiteral("compose-problem"));
    QVERIFY(problem->isVisible());
    QCOMPARE(problem->text(), QStringLiteral("Gmail said no"));
    QVERIFY(rig.sheet->sendButton()->sendHalf()->isEnabled());
    // The fake used up its failure on the first attempt, so the same sheet now sends and closes.
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(rig.result());
    QCOMPARE(rig.ops.sent.size(), 2);
}

void ComposeSheetTests::dismissalBlockedWhileSending()
{
    ComposeDraft initial;
    initial.to = QStringLiteral("ann@example.com");
    initial.body = QStringLiteral("Hi");
    SheetRig rig(initial);
    // The send is recorded and then stays on the gate, which keeps the sheet in its sending state
    // while the test tries to close it.
    rig.ops.holdSend = true;
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Return, Qt::ControlModifier);
    drain();
    QVERIFY(rig.sheet->isSending());
    QVERIFY(rig.sheet->sendButton()->sendHalf()->isSending());
    auto* overlay = qobject_cast<ModalOverlay*>(rig.navigator->currentRoute()->widget());
    QVERIFY(overlay);
    // Tries the ways out in turn: Escape in the body, Escape on the overlay, a click near the
    // window's corner beside the card, and the discard shortcut. The Cancel button has to be
    // disabled, and the sheet must outlast all of them.
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Escape);
    QTest::keyClick(overlay, Qt::Key_Escape);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
    auto* cancel = rig.sheet->findChild<QAbstractButton*>(QStringLiteral("compose-cancel"));
    QVERIFY(!cancel->isEnabled());
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Comma, Qt::ControlModifier | Qt::ShiftModifier);
    drain();
    QVERIFY(rig.open());
    // Lets the held send finish. The sheet then closes with a normal result, so the earlier
    // attempts did not leave a dismissal behind.
    emit rig.ops.gate.opened();
    const std::optional<ComposeResult> result = rig.result();
    QVERIFY(result && result->sent);
}

void ComposeSheetTests::fromMenuSwitchesSender()
{
    const MailAccount me = account(QStringLiteral("me@example.com"));
    const MailAccount work = account(QStringLiteral("work@example.com"));
    SheetRig rig(std::nullopt, {me, work});
    auto* from = rig.sheet->findChild<MailMenuButton*>(QStringLiteral("compose-from"));
    QVERIFY(from);
    rig.typeInto(rig.sheet->bodyField(), QStringLiteral("Hello"));
    // Stores a draft under the first account, so the switch has something to clean up.
    rig.clock.advance(std::chrono::milliseconds(1200));
    QTRY_COMPARE(rig.ops.saved.size(), 1);
    QCOMPARE(rig.ops.saved.first().accountId, std::optional<QString>(me.id));

    QTest::mouseClick(from, Qt::LeftButton);
    drain();
    QWidget* item = nullptr;
    // The assignment sits inside the retried condition, so the lookup repeats until the menu item
    // exists and `item` keeps the one found.
    QTRY_VERIFY((item = rig.window.findChild<QWidget*>(QStringLiteral("compose-from-work@example.com"))));
    QTest::mouseClick(item, Qt::LeftButton);
    QTRY_COMPARE(rig.sheet->from().id, work.id);
    QCOMPARE(rig.sheet->findChild<QLabel*>(QStringLiteral("compose-from-email"))->text(), work.email);
    // A draft belongs to the account it was saved under, so after the switch the old one is
    // deleted.
    QTRY_COMPARE(rig.ops.deleted, QStringList{QStringLiteral("draft-1")});
    // Nothing was typed since the switch, so changing the sender must itself start a new autosave
    // delay.
    rig.clock.advance(std::chrono::milliseconds(1200));
    QTRY_COMPARE(rig.ops.saved.size(), 2);
    QCOMPARE(rig.ops.saved.last().accountId, std::optional<QString>(work.id));
    // The fake returns an id it is given, so a new number shows that the second save was made
    // without the old id.
    QCOMPARE(rig.sheet->autosaver()->savedDraftId(), std::optional<QString>(QStringLiteral("draft-2")));
}

// With a single choice the address is shown as a plain label, with no menu button to open.
void ComposeSheetTests::oneAccountHasNoMenu()
{
    SheetRig rig(std::nullopt, {account(QStringLiteral("me@example.com"))});
    QVERIFY(!rig.sheet->findChild<MailMenuButton*>(QStringLiteral("compose-from")));
    QCOMPARE(rig.sheet->findChild<QLabel*>(QStringLiteral("compose-from-email"))->text(),
             QStringLiteral("me@example.com"));
}

void ComposeSheetTests::mailtoPrefillShowsCcAndBcc()
{
    // The address carries an encoded blank, so the checks below also cover decoding: "Hi%20there"
    // must arrive as "Hi there".
    const ComposeDraft draft = parseMailtoDraft(
        QStringLiteral("mailto:ann@example.com?cc=cat@example.com&bcc=hidden@example.com&subject=Hi%20there&body=Line"));
    SheetRig rig(draft);
    QCOMPARE(rig.sheet->line(RecipientKind::to)->chips(), QStringList{QStringLiteral("ann@example.com")});
    QVERIFY(rig.sheet->field(RecipientKind::cc)->isVisible());
    QVERIFY(rig.sheet->field(RecipientKind::bcc)->isVisible());
    QCOMPARE(rig.sheet->field(RecipientKind::bcc)->chipWidgets().size(), 1);
    QCOMPARE(rig.sheet->subjectField()->text(), QStringLiteral("Hi there"));
    QCOMPARE(rig.sheet->body()->text(), QStringLiteral("Line"));
    // The Cc / Bcc button cannot hide lines that hold addresses.
    rig.sheet->findChild<QAbstractButton*>(QStringLiteral("compose-cc-bcc-toggle"))->click();
    drain();
    QVERIFY(rig.sheet->field(RecipientKind::bcc)->isVisible());

    // The counterpart: without a prefilled draft the Cc line starts out hidden, so the visible
    // lines above are due to the addresses.
    SheetRig plain;
    QVERIFY(!plain.sheet->field(RecipientKind::cc)->isVisible());
}

void ComposeSheetTests::pastedImageAloneIsSendable()
{
    ComposeDraft initial;
    initial.to = QStringLiteral("ann@example.com");
    SheetRig rig(initial);
    // There is a recipient but no text, so what makes the message sendable later can only be the
    // picture.
    QVERIFY(!rig.sheet->isSendable());
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // Replaces whatever the clipboard held before.
    QApplication::clipboard()->setImage(image);
    rig.sheet->bodyField()->setFocus();
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_V, Qt::ControlModifier);
    drain();
    // Converted off the UI thread, then inserted.
    QTRY_COMPARE(rig.sheet->body()->inlineImages().size(), 1);
    QVERIFY(rig.sheet->isSendable());
    QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(rig.result());
    // The pasted picture travels as the only attachment and has a content id, as an inline picture
    // does.
    QCOMPARE(rig.ops.sent.first().attachments.size(), 1);
    QVERIFY(rig.ops.sent.first().attachments.first().contentId);
}

void ComposeSheetTests::pendingAttachments_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<int>("added");
    QTest::addColumn<QString>("problem");
    QTest::newRow("arrive") << qint64(10) << false << 2 << QString();
    // Two files of 10 x 1048576 bytes make 20971520. Each would fit under the limit alone, but the
    // total does not, and then neither is added.
    QTest::newRow("too large") << qint64(10 * 1048576) << false << 0
                               << QStringLiteral("Attachments must stay under 18 MB so Gmail can send them.");
    // Only the second download fails, yet the first is not kept either: the pending files arrive
    // together or not at all.
    QTest::newRow("fail") << qint64(10) << true << 0 << QStringLiteral("Attachments: download failed");
}

void ComposeSheetTests::pendingAttachments()
{
    QFETCH(qint64, size);
    QFETCH(bool, fail);
    QFETCH(int, added);
    QFETCH(QString, problem);
    SheetRig rig(std::nullopt, {}, false, [size, fail](ComposeSheetInputs& inputs) {
        // Tasks can be moved but not copied, while std::function needs a copyable callable. The
        // shared pointer lets the callback be copied and still refer to the same tasks.
        auto tasks = std::make_shared<std::vector<QCoro::Task<ComposeAttachment>>>();
        tasks->push_back(fetchedAttachment(QStringLiteral("a.bin"), size, false));
        tasks->push_back(fetchedAttachment(QStringLiteral("b.bin"), size, fail));
        inputs.pendingAttachments = [tasks] { return awaitComposeAttachments(tasks); };
    });
    // With an expected count of zero this passes at once. In those rows the problem check that
    // follows does the waiting, and the tile count after it confirms that nothing was added.
    QTRY_COMPARE(rig.sheet->attachments().size(), added);
    QTRY_COMPARE(rig.sheet->problem().value_or(QString()), problem);
    QCOMPARE(rig.sheet->findChildren<ComposeAttachmentTile*>().size(), added);
}

void ComposeSheetTests::ccLinesSlideInAndOut()
{
    SheetRig rig;
    // The test sets this animation's time itself, so the checks do not depend on how fast the
    // machine runs.
    QVariantAnimation* slide = rig.sheet->ccAnimation();
    QCOMPARE(slide->duration(), 160);
    QCOMPARE(slide->easingCurve().type(), QEasingCurve::OutCubic);
    RecipientField* cc = rig.sheet->field(RecipientKind::cc);
    QWidget* box = rig.sheet->findChild<QWidget*>(QStringLiteral("compose-cc-bcc"));
    QVERIFY(box && !box->isVisible());
    QCOMPARE(slide->state(), QAbstractAnimation::Stopped);

    auto* toggle = rig.sheet->findChild<QAbstractButton*>(QStringLiteral("compose-cc-bcc-toggle"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Checked right after the click, without a drain: the lines are visible and focused from the
    // start of the slide, not from its end.
    QCOMPARE(slide->state(), QAbstractAnimation::Running);
    QVERIFY(cc->isVisible());
    QCOMPARE(QApplication::focusWidget(), cc->input());
    // Rewinds to the start, because some real time may have passed since the click.
    slide->setCurrentTime(0);
    QCOMPARE(box->maximumHeight(), 0);
    // The end value is the height the slide aims for; it must have room for both address lines.
    const int full = slide->endValue().toInt();
    QVERIFY(full >= cc->sizeHint().height() + rig.sheet->field(RecipientKind::bcc)->sizeHint().height());
    slide->setCurrentTime(80);
    QCOMPARE(box->maximumHeight(), slide->currentValue().toInt());
    // 80 of 160 ms is half the time, where this curve has covered 1 - 0.5³ = 0.875 of the way. For
    // a full height of 80 that is 70, and one pixel is allowed for rounding.
    QVERIFY(box->maximumHeight() >= int(full * QEasingCurve(QEasingCurve::OutCubic).valueForProgress(0.5)) - 1);
    QVERIFY(box->maximumHeight() < full);
    slide->setCurrentTime(160);
    QCOMPARE(slide->state(), QAbstractAnimation::Stopped);
    drain();
    // The cap is lifted once the slide is over, so it no longer limits the box's height.
    QCOMPARE(box->maximumHeight(), QWIDGETSIZE_MAX);
    QCOMPARE(box->height(), full);
    QVERIFY(rig.sheet->field(RecipientKind::bcc)->isVisible());

    // Empty lines slide away again and leave nothing to tab into.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(slide->state(), QAbstractAnimation::Running);
    QCOMPARE(slide->endValue().toInt(), 0);
    // Jumps to the end, where the box must be hidden and not merely squeezed to zero height, as
    // hidden inputs are skipped by the Tab key.
    slide->setCurrentTime(160);
    drain();
    QVERIFY(!cc->isVisible());
    QVERIFY(!box->isVisible());
}

void ComposeSheetTests::textColumnLinesUp()
{
    // The program's own colours, so that every text stands out from the surface.
    qApp->setPalette(buildMailTheme().palette);
    // A failed attachment puts the problem line under the body.
    SheetRig rig(std::nullopt, {}, false, [](ComposeSheetInputs& inputs) {
        auto tasks = std::make_shared<std::vector<QCoro::Task<ComposeAttachment>>>();
        tasks->push_back(fetchedAttachment(QStringLiteral("a.bin"), 10, true));
        inputs.pendingAttachments = [tasks] { return awaitComposeAttachments(tasks); };
    });
    QTRY_VERIFY(rig.sheet->problem());
    rig.sheet->toggleCc();
    // Jumps to the end of the slide, so the Cc and Bcc lines have their full height in the
    // picture.
    rig.sheet->ccAnimation()->setCurrentTime(160);
    drain();
    for (RecipientKind kind : {RecipientKind::to, RecipientKind::cc, RecipientKind::bcc})
        rig.typeInto(rig.sheet->field(kind)->input(), QStringLiteral("Hello"));
    rig.typeInto(rig.sheet->subjectField(), QStringLiteral("Hello"));
    rig.typeInto(rig.sheet->bodyField(), QStringLiteral("Hello"));
    // One picture, taken after all the typing, serves every measurement below, so the widgets must
    // not move from here on.
    const QImage shot = rig.window.grab().toImage();
    const int sheetLeft = rig.sheet->mapTo(&rig.window, QPoint(0, 0)).x();
    // Looks only inside the widget's own rectangle, so a neighbour's text cannot count, and
    // returns a distance from the sheet's left edge.
    const auto startOf = [&](QWidget* w) {
        return inkStart(shot, QRect(w->mapTo(&rig.window, QPoint(0, 0)), w->size())) - sheetLeft;
    };

    // Every line of the left column starts its text at the sheet's 36 px inset
    // (give or take the first letter's side bearing).
    QList<QWidget*> column{rig.sheet->findChild<QLabel*>(QStringLiteral("compose-title"))};
    // This label is found by its text; the others are looked up by object name or through the
    // sheet.
    for (QLabel* label : rig.sheet->findChildren<QLabel*>())
        if (label->text() == QLatin1String("From"))
            column.append(label);
    for (RecipientKind kind : {RecipientKind::to, RecipientKind::cc, RecipientKind::bcc})
        column.append(rig.sheet->field(kind)->findChild<QLabel*>(QStringLiteral("recipient-field-label")));
    column.append(rig.sheet->subjectField());
    column.append(rig.sheet->bodyField()->viewport());
    column.append(rig.sheet->findChild<QLabel*>(QStringLiteral("compose-problem")));
    // Title, From, three recipient labels, subject, body and problem line. A lookup that finds
    // nothing still adds a null entry, which the loop below reports; this count catches a missing
    // or repeated From label.
    QCOMPARE(column.size(), 8);
    for (QWidget* w : column) {
        QVERIFY2(w && w->isVisible(), qPrintable(w ? w->objectName() : QStringLiteral("missing")));
        const int start = startOf(w);
        QVERIFY2(start >= 36 && start <= 38, qPrintable(w->objectName() + QStringLiteral(" starts at ")
                                                        + QString::number(start)));
    }
    // The same word at the same size starts in the same column.
    QCOMPARE(startOf(rig.sheet->bodyField()->viewport()), startOf(rig.sheet->subjectField()));
    // The addresses share their own column, right of the 62 px labels.
    const int to = startOf(rig.sheet->field(RecipientKind::to)->input());
    // The labels start at 36 and are 62 wide, so the address text may start from 98 to 102.
    QVERIFY2(to >= 36 + 62 && to <= 36 + 62 + 4, qPrintable(QString::number(to)));
    QCOMPARE(startOf(rig.sheet->field(RecipientKind::cc)->input()), to);
    QCOMPARE(startOf(rig.sheet->field(RecipientKind::bcc)->input()), to);
}

void ComposeSheetTests::cardFrame()
{
    SheetRig rig;
    auto* card = rig.window.findChild<PopupCard*>(QStringLiteral("compose-sheet-card"));
    QVERIFY(card);
    QCOMPARE(card->borderWidth(), 0.8);
    QCOMPARE(card->radius(), 22.0);
    // The rig's window is 820 high, so the card may be at most 740 and leaves 80 for the space
    // above and below.
    QVERIFY(card->height() <= 820 - 80);
    // What the card holds is clipped to its rounded corners.
    const QRegion clip = rig.sheet->mask();
    QVERIFY(!clip.isEmpty());
    // With a radius of 22 the corner's centre is at (22, 22). The point (1, 1) is about 29.7 away
    // from it and falls outside, while (22, 1), checked below, is 21 away and falls inside.
    QVERIFY(!clip.contains(QPoint(1, 1)));
    QVERIFY(!clip.contains(QPoint(rig.sheet->width() - 2, rig.sheet->height() - 2)));
    QVERIFY(clip.contains(QPoint(22, 1)));
    QVERIFY(clip.contains(rig.sheet->rect().center()));
}

void ComposeSheetTests::formatBarOnTheSheetSurface()
{
    for (const bool dark : {false, true}) {
        // Switched before the rig is built, so the sheet is created under the palette being
        // tested.
        mailPalette().setValue(mailPaletteById(dark ? QStringLiteral("mirl-dark") : QStringLiteral("mirl-light")));
        qApp->setPalette(buildMailTheme().palette);
        SheetRig rig;
        rig.sheet->toggleFormat();
        drain();
        auto* bar = rig.sheet->findChild<FormatToolbar*>(QStringLiteral("compose-format-toolbar"));
        QVERIFY(bar && bar->isVisible());
        // The tools must be narrower than the bar, or the sample near the right edge would land on
        // a tool instead of the empty space after it.
        QVERIFY(bar->widget()->width() < bar->width());
        const QImage picture = rig.window.grab().toImage();
        const QPoint origin = bar->mapTo(&rig.window, QPoint(0, 0));
        const int y = origin.y() + 2;
        // The same colour beside the tools and past the last of them.
        const QColor besideTools = picture.pixelColor(origin.x() + 3, y);
        const QColor pastTools = picture.pixelColor(origin.x() + bar->width() - 4, y);
        QCOMPARE(besideTools, pastTools);
        QCOMPARE(pastTools.rgb(), MailColors::surface().rgb());
    }
    // The palette outlives this test, so the tests that follow start from the dark one again.
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
    qApp->setPalette(buildMailTheme().palette);
}

void ComposeSheetTests::toolClickKeepsBodyFocus()
{
    SheetRig rig;
    rig.typeInto(rig.sheet->bodyField(), QStringLiteral("Make this bold"));
    // Opens the format bar by its button; the click itself must not take the focus from the body.
    QTest::mouseClick(rig.sheet->findChild<QAbstractButton*>(QStringLiteral("compose-format")), Qt::LeftButton);
    drain();
    QCOMPARE(QApplication::focusWidget(), rig.sheet->bodyField());
    // The caret is at the end of "Make this bold", so four steps to the left select exactly the
    // word "bold".
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(rig.sheet->bodyField(), Qt::Key_Left, Qt::ShiftModifier);
    auto* bold = rig.sheet->findChild<QAbstractButton*>(QStringLiteral("format-bold"));
    QTest::mouseClick(bold, Qt::LeftButton);
    drain();
    // The press is a press in the body: its focus and selection stay, and the tool acts on them.
    QCOMPARE(QApplication::focusWidget(), rig.sheet->bodyField());
    QVERIFY(bold->isChecked());
    QVERIFY(rig.sheet->body()->toHtml()->contains(QStringLiteral("<b>bold</b>")));
}

// A message that opens every row: two recipients, Cc, two attachments.
static ComposeDraft everyRowDraft()
{
    ComposeDraft draft;
    draft.to = QStringLiteral("Ann Lee <ann@example.com>, bob@example.com");
    // Bcc is left empty, but shortWindowKeepsAddressRowsWhole expects its row as well: a Cc
    // address opens both rows.
    draft.cc = QStringLiteral("cat@example.com");
    draft.subject = QStringLiteral("Lunch on Friday");
    draft.body = QStringLiteral("Hi both,\nshall we meet at noon?");
    draft.attachments = {{QStringLiteral("menu.pdf"), QStringLiteral("application/pdf"), "pdf", std::nullopt}};
    draft.attachments.append({QStringLiteral("photo.png"), QStringLiteral("image/png"), pngBytes(), std::nullopt});
    return draft;
}

void ComposeSheetTests::shortWindowKeepsAddressRowsWhole()
{
    // The 900 x 600 minimum with Cc, Bcc, two attachments and the format bar
    // open: the body gives way, every address row and its chips stay whole.
    SheetRig rig(everyRowDraft(), {account(QStringLiteral("me@example.com")), account(QStringLiteral("work@example.com"))},
                 true, {}, QSize(900, 600));
    rig.sheet->toggleFormat();
    drain();
    for (const RecipientKind kind : {RecipientKind::to, RecipientKind::cc, RecipientKind::bcc}) {
        RecipientField* field = rig.sheet->field(kind);
        QVERIFY(field->isVisible());
        // Built up front so that a failure shows the row's number with its actual and required
        // height.
        const QByteArray squeezed = QByteArray::number(int(kind)) + ": " + QByteArray::number(field->height()) + " < "
                                    + QByteArray::number(field->layout()->minimumSize().height());
        // The layout's minimum is the least its contents need, so a shorter field would cut them
        // off.
        QVERIFY2(field->height() >= field->layout()->minimumSize().height(), squeezed.constData());
        const QRect inSheet(field->mapTo(rig.sheet, QPoint(0, 0)), field->size());
        QVERIFY(rig.sheet->rect().contains(inSheet));
        // Chips are recognised by class name through the meta-object system, and those not visible
        // are skipped because they take no part in the layout.
        for (QWidget* chip : field->findChildren<QWidget*>(Qt::FindChildrenRecursively)) {
            if (!chip->isVisible() || !chip->inherits("RecipientChip"))
                continue;
            const QRect chipInField(chip->mapTo(field, QPoint(0, 0)), chip->size());
            QVERIFY2(field->rect().contains(chipInField), "a chip is cut by its row");
        }
    }
    // The body gives up its height to the rows above, but at least 24 px must remain to write in.
    QVERIFY(rig.sheet->bodyField()->height() >= 24);
    QVERIFY(rig.sheet->sendButton()->isVisible());
}

// Saves pictures for a person to look at and compares nothing. Four files come out, two palettes
// by two window sizes, for example "sheet-dark-900x600.png".
void ComposeSheetTests::renders()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    // Skips before the palette is touched, so an ordinary run leaves no trace in the shared theme.
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the compose sheet");
    QDir().mkpath(dir);
    for (const bool dark : {false, true})
    for (const QSize size : {QSize(1280, 800), QSize(900, 600)}) {
        mailPalette().setValue(mailPaletteById(dark ? QStringLiteral("mirl-dark") : QStringLiteral("mirl-light")));
        qApp->setPalette(buildMailTheme().palette);
        SheetRig rig(everyRowDraft(),
                     {account(QStringLiteral("me@example.com")), account(QStringLiteral("work@example.com"))}, true, {},
                     size);
        rig.sheet->toggleFormat();
        rig.sheet->body()->insertImage({QStringLiteral("pasted.png"), QStringLiteral("image/png"), pngBytes(), std::nullopt});
        rig.sheet->bodyField()->setFocus();
        drain();
        const QString file = dir + QStringLiteral("/sheet-%1-%2x%3.png")
                                       .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                       .arg(size.width())
                                       .arg(size.height());
        QVERIFY(rig.window.grab().save(file));
        qInfo() << "rendered" << file;
    }
    // Puts the dark palette back after the last picture, as formatBarOnTheSheetSurface does.
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
    qApp->setPalette(buildMailTheme().palette);
}

// The test class is defined only in this source file, so other code gets an instance through this
// function as a plain QObject. It has no parent; the caller owns it.
QObject* newComposeSheetTests()
{
    return new ComposeSheetTests;
}

#include "tst_compose_sheet.moc"
