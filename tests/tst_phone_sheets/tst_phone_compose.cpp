/*
 * Checks compose on a phone: the sheet's place and how it yields to the keyboard, that a drag
 * cannot dismiss it during a send, and a whole message sent to a fake Gmail server. The first two
 * tests open the sheet over a bare navigator window with a manual clock and their own send
 * coroutine; the third drives the complete shell. Showing the sheet returns a task that stays
 * pending until the sheet closes, so those two keep it, act on the widgets and read its result
 * last.
 */
#include "phone_rig.h"

#include "manual_clock.h"
#include "navigator_window.h"
#include "tst_background_mail/gate.h"
#include "tst_shell/shell_rig.h"

#include "compose/compose_sheet.h"
#include "inbox/phone/phone_inbox.h"
#include "inbox/phone/phone_thread_list.h"
#include "compose/editor/rich_body_field.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "compose/split_send_button.h"
#include "widgets/bottom_sheet.h"
#include "widgets/glyph_button.h"
#include "widgets/grab_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <optional>

namespace {

// The co_return makes this a coroutine whose task finishes without waiting for anything, so the
// send succeeds at once.
QCoro::Task<> sendNowhere(ComposeDraft)
{
    co_return;
}

// Leaves the clock unset: the tests add their own to the returned inputs before they show the
// sheet.
ComposeSheetInputs phoneInputs()
{
    ComposeSheetInputs inputs;
    inputs.account.id = QStringLiteral("ann@example.com");
    inputs.account.email = QStringLiteral("ann@example.com");
    inputs.account.name = QStringLiteral("Ann");
    inputs.fromChoices = {inputs.account};
    inputs.onSend = [](ComposeDraft draft) { return sendNowhere(std::move(draft)); };
    return inputs;
}

// A send that waits until `gate` opens.
QCoro::Task<> sendWhenReleased(Gate gate)
{
    // The gate arrives by value, so the suspended coroutine holds its own copy, and opening the
    // test's copy must release this one. The awaiter is a named local and lives in the coroutine
    // frame as well.
    Gate::Awaiter opened = gate.wait();
    co_await opened;
}

// Position in the top-level window, with the widget's own size. QRect::right() and bottom() name
// the last pixel inside, so a widget that reaches the bottom of an 844 high window has bottom 843;
// hence the - 1 in the checks.
QRect inWindow(const QWidget* w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

}  // namespace

class PhoneComposeTests : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each data row, and also after a failed check has returned early, so the phone
    // form does not leak into the next test.
    void cleanup() { leavePhone(); }

    void composeFillsTheScreenAsASheet_data() { addPhoneRows(); }
    void composeFillsTheScreenAsASheet()
    {
        QFETCH(QSize, size);
        QFETCH(QString, palette);
        enterPhone(palette);
        // Declared before the window and so destroyed after it: the sheet in that window is given
        // a pointer to this clock.
        ManualClock clock(Timestamp::local(2026, 3, 2, 9, 0));
        QWidget window;
        const NavigatorWindowParts parts = showNavigatorWindow(window, clock, size);
        ComposeSheetInputs inputs = phoneInputs();
        inputs.clock = &clock;
        auto showing = showComposeSheet(parts.home, inputs);
        drainEvents();
        auto* sheet = window.findChild<ComposeSheet*>();
        auto* bottom = window.findChild<BottomSheet*>();
        QVERIFY(sheet && bottom);
        // The whole sheet, grab bar and all, stops 12 short of the top.
        const QRect card = inWindow(bottom->sheetCard());
        QCOMPARE(card, QRect(0, 12, size.width(), size.height() - 12));
        QVERIFY(bottom->sheetCard()->grabBar());
        QCOMPARE(inWindow(sheet).top(), 12 + GrabBar::kHeight);
        QCOMPARE(inWindow(sheet).bottom(), size.height() - 1);
        // The phone's rows: 22 in from the sides, the smaller title, icon buttons.
        QCOMPARE(sheet->field(RecipientKind::to)->contentsMargins().left(), 22);
        auto* title = window.findChild<QLabel*>(QStringLiteral("compose-title"));
        QCOMPARE(title->font().weight(), QFont::Bold);
        QCOMPARE(inWindow(title).left(), 22);
        QVERIFY(qobject_cast<GlyphButton*>(window.findChild<QWidget*>(QStringLiteral("compose-attach"))));
        QVERIFY(qobject_cast<GlyphButton*>(window.findChild<QWidget*>(QStringLiteral("compose-format"))));
        QCOMPARE(sheet->bodyField()->placeholderText(), QStringLiteral("Message"));
        // The draft status sits in the header, beside the close button.
        auto* status = window.findChild<QWidget*>(QStringLiteral("compose-draft-status"));
        QVERIFY(inWindow(status).top() < inWindow(sheet->field(RecipientKind::to)).top());
        // The send row is on screen, nothing clipped past the right edge.
        auto* send = window.findChild<QWidget*>(QStringLiteral("compose-send"));
        QVERIFY(QRect(QPoint(0, 0), size).contains(inWindow(send)));
        QVERIFY(inWindow(window.findChild<QWidget*>(QStringLiteral("compose-format"))).right() < size.width());
        saveRender(window, QStringLiteral("compose"), palette);

        // The keyboard: the sheet gives up its height, and the send row stays above it.
        const int keyboard = size.height() / 3;
        KeyboardInset::instance().simulate(QRectF(0, size.height() - keyboard, size.width(), keyboard));
        QTRY_COMPARE(inWindow(sheet).bottom(), size.height() - 1 - keyboard);
        QCOMPARE(inWindow(bottom->sheetCard()).top(), 12);
        QVERIFY(inWindow(send).bottom() < size.height() - keyboard);
        saveRender(window, QStringLiteral("compose-keyboard"), palette);
        // The inset object is shared, not part of this window, so the simulated keyboard is
        // withdrawn here, and the sheet must grow back to full height.
        KeyboardInset::instance().simulate(std::nullopt);
        QTRY_COMPARE(inWindow(sheet).bottom(), size.height() - 1);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(waitTask(std::move(showing)), std::nullopt);
    }

    void grabBarCannotDragASendingSheetAway()
    {
        enterPhone();
        ManualClock clock(Timestamp::local(2026, 3, 2, 9, 0));
        QWidget window;
        const NavigatorWindowParts parts = showNavigatorWindow(window, clock, {390, 844});
        Gate gate;
        ComposeSheetInputs inputs = phoneInputs();
        inputs.clock = &clock;
        inputs.onSend = [gate](ComposeDraft) { return sendWhenReleased(gate); };
        auto showing = showComposeSheet(parts.home, inputs);
        drainEvents();
        auto* sheet = window.findChild<ComposeSheet*>();
        auto* bottom = window.findChild<BottomSheet*>();
        QTest::keyClicks(sheet->field(RecipientKind::to)->input(), QStringLiteral("zed@example.org"));
        sheet->bodyField()->setFocus();
        QTest::keyClicks(sheet->bodyField(), QStringLiteral("Hi"));
        sheet->send();
        QVERIFY(sheet->isSending());
        // A long fast drag of the grab bar leaves the sheet where it is while the send runs.
        GrabBar* bar = bottom->sheetCard()->grabBar();
        // Kept in screen coordinates and mapped back for each event: if the bar followed the
        // pointer, a fixed local point would move along with it and distort the 600 pixel drag.
        const QPoint start = bar->mapToGlobal(bar->barRect().center());
        QTest::mousePress(bar, Qt::LeftButton, {}, bar->mapFromGlobal(start));
        QTest::mouseMove(bar, bar->mapFromGlobal(start + QPoint(0, 600)));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(start + QPoint(0, 600)));
        drainEvents();
        // Two separate outcomes are ruled out: a sheet left displaced after the release, and one
        // that the drag closed, which would have finished the task.
        QCOMPARE(bottom->dragOffset(), 0);
        QVERIFY(!showing.isReady());
        gate.open();
        const std::optional<ComposeResult> result = waitTask(std::move(showing));
        QVERIFY(result && result->sent);
    }

    void composeOnAPhoneSendsThroughGmail()
    {
        enterPhone();
        ShellRig rig;
        const QString ann = QStringLiteral("ann@example.com");
        rig.addSession(ann, QStringLiteral("Ann"));
        rig.receive(ann, QStringLiteral("Hello Ann"));
        rig.start();
        rig.app->resize(390, 844);
        QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(), QStringList{QStringLiteral("Hello Ann")}, 10000);
        // Opened as a phone user does: the compose button, the list holding the focus.
        QWidget* list = rig.inbox()->phone()->list();
        // click() does not move the focus as a mouse press may, so the list still holds it when
        // the sheet opens and can be checked for getting it back.
        list->setFocus();
        auto* compose = rig.app->findChild<QAbstractButton*>(QStringLiteral("phone-compose-button"));
        QVERIFY(compose);
        compose->click();
        ComposeSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = rig.app->findChild<ComposeSheet*>()));
        QVERIFY(rig.app->findChild<BottomSheet*>());
        QLineEdit* to = sheet->field(RecipientKind::to)->input();
        QTRY_COMPARE(QApplication::focusWidget(), to);
        QTest::keyClicks(to, QStringLiteral("zed@example.org"));
        sheet->subjectField()->setFocus();
        QTest::keyClicks(sheet->subjectField(), QStringLiteral("From the phone"));
        RichBodyField* body = sheet->bodyField();
        body->setFocus();
        QTest::keyClicks(body, QStringLiteral("Sent on the go"));
        QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("compose-send")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.app->findChild<ComposeSheet*>(), 10000);

        FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
        QByteArray raw;
        // The lambda runs again at each poll and leaves the message in raw, which the checks after
        // the wait read.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            for (const auto& [id, message] : box.messages)
                if (message.labelIds.contains(QStringLiteral("SENT")))
                    raw = message.raw;
            return !raw.isEmpty();
        })(), 10000);
        QVERIFY2(raw.contains("To: zed@example.org"), raw.constData());
        // The subject is expected as a base64 encoded word, here =?UTF-8?B?RnJvbSB0aGUgcGhvbmU=?=,
        // although its text is plain ASCII.
        QVERIFY(raw.contains("Subject: =?UTF-8?B?" + QByteArray("From the phone").toBase64() + "?="));
        QVERIFY(raw.contains("Sent on the go"));
        // The focus is back on the list the sheet was opened from.
        QTRY_COMPARE(QApplication::focusWidget(), list);
    }
};

// Lets other sources create the tests without seeing the class. The object has no parent, so the
// caller owns it.
QObject* newPhoneComposeTests()
{
    return new PhoneComposeTests;
}

#include "tst_phone_compose.moc"
