/*
 * Runs the whole mail program against a fake Gmail server and drives it mostly as a user would,
 * with keys, clicks, the clipboard and dialogs. Each test sets up a ShellRig first, then starts
 * the program, acts in the composer, and reads the outcome from the server's mailbox, its drafts
 * or the reopened sheet. Saves that wait for a pause in typing run on the rig's clock, which moves
 * when a test advances it, while network and window work is awaited with the QTRY macros. Two
 * tests destroy the program and start it again on the same rig, so server and data folder carry
 * over.
 */
#include "compose/compose_sheet.h"
#include "compose/editor/format_toolbar.h"
#include "compose/editor/rich_body_controller.h"
#include "compose/editor/rich_body_field.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "content/links.h"
#include "fake_file_ops.h"
#include "fake_gmail_write.h"
#include "mail/mail_sync_engine.h"
#include "mail/typed_text_copies.h"
#include "shell/notice_banner.h"
#include "storage/app_data_directory.h"

#include "tst_shell/shell_rig.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>

namespace {

// Starts the program on an inbox holding "Hello Ann" and opens the composer with C.
void startAndCompose(ShellRig& rig, ComposeSheet*& sheet)
{
    // A failed check in this helper returns from the helper only, not from the test that called
    // it. Callers therefore start with a null sheet and check it afterwards.
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(), QStringList{QStringLiteral("Hello Ann")}, 10000);
    // The key goes to the thread list, which gets the focus first, and only once the mail is
    // shown, so that the shortcut meets a loaded inbox.
    rig.inbox()->threadList()->setFocus();
    QTest::keyClick(rig.inbox()->threadList(), Qt::Key_C);
    QTRY_VERIFY((sheet = rig.app->findChild<ComposeSheet*>()));
}

// Starts the program with one mail in Ann's Inbox and opens the composer with C.
void openComposerOverMail(ShellRig& rig, const QString& ann, ComposeSheet*& sheet)
{
    // The mail is on the server before the program starts, so the first load finds it and the wait
    // for its subject can end.
    rig.receive(ann, QStringLiteral("Hello Ann"));
    startAndCompose(rig, sheet);
}

// Starts the program on an inbox holding "Hello Ann"; C opens the sheet, with
// the recipient and `subject` typed in.
void openComposer(ShellRig& rig, const QString& subject, ComposeSheet*& sheet)
{
    // The caller's pointer is set only in the last line. If a check fails on the way, it stays
    // null and the caller's own check stops the test.
    ComposeSheet* opened = nullptr;
    startAndCompose(rig, opened);
    QVERIFY(opened);
    QLineEdit* to = opened->field(RecipientKind::to)->input();
    // The composer moves the focus to the To line by itself; typing waits until that has happened,
    // so the move cannot interrupt it.
    QTRY_COMPARE(QApplication::focusWidget(), to);
    QTest::keyClicks(to, QStringLiteral("zed@example.org"));
    opened->subjectField()->setFocus();
    QTest::keyClicks(opened->subjectField(), subject);
    sheet = opened;
}

}  // namespace

// The whole program against the Google stand-in: C opens the sheet, the
// message goes out through Gmail and the autosaved draft is gone after it.
class ComposeEndToEndTests : public QObject
{
    Q_OBJECT

private slots:
    void composeAndSendThroughGmail();
    void sendWhileTheOutboxCannotBeSaved();
    void linkImageAndFileReachGmail();
    void mailtoOpensTheSheet();
    void refusedSendComesBackToTheSheet();
    void textTypedWhileGmailRefusesDraftsComesBack();
    void textInAComposerOpenAtQuitComesBack();
};

void ComposeEndToEndTests::composeAndSendThroughGmail()
{
    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    ComposeSheet* sheet = nullptr;
    openComposerOverMail(rig, ann, sheet);
    QVERIFY(sheet);
    QLineEdit* to = sheet->field(RecipientKind::to)->input();
    // To is expected to have the focus without a click, as the place where a new message starts.
    QTRY_COMPARE(QApplication::focusWidget(), to);
    QTest::keyClicks(to, QStringLiteral("zed@example.org"));
    sheet->subjectField()->setFocus();
    QTest::keyClicks(sheet->subjectField(), QStringLiteral("Greetings"));
    RichBodyField* body = sheet->bodyField();
    body->setFocus();
    QTest::keyClicks(body, QStringLiteral("Plain "));
    // Ctrl+B with nothing selected applies to the text typed next, so only "strong" is bold and
    // "Plain " stays as it is.
    QTest::keyClick(body, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(body, QStringLiteral("strong"));

    // The pause in typing saves a Gmail draft.
    rig.clock.advance(std::chrono::milliseconds(1200));
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().drafts(ann).size(), size_t(1), 10000);

    // Ctrl+Enter sends. By now a draft exists on the server, so the message must replace it, not
    // leave it beside the sent mail.
    QTest::keyClick(body, Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app->findChild<ComposeSheet*>(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().drafts(ann).size(), size_t(0), 10000);

    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
    QList<const FakeGmail::Message*> sent;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        // The macro repeats this lambda until it returns true, so the list is emptied each time;
        // otherwise one message would be counted again on every try. The parentheses around the
        // lambda keep its commas from splitting the macro's arguments.
        sent.clear();
        for (const auto& [id, message] : box.messages)
            if (message.labelIds.contains(QStringLiteral("SENT")))
                sent.append(&message);
        return sent.size() == 1;
    })(), 10000);
    const QByteArray raw = sent.first()->raw;
    QVERIFY2(raw.contains("To: zed@example.org"), raw.constData());
    // The subject is sent as a base64 encoded word even though it is plain ASCII: "Greetings"
    // becomes R3JlZXRpbmdz.
    QVERIFY(raw.contains("Subject: =?UTF-8?B?" + QByteArray("Greetings").toBase64() + "?="));
    QVERIFY(raw.contains("text/plain"));
    QVERIFY(raw.contains("text/html"));
    // The plain part carries the words on a line of their own without the bold, and the HTML part
    // keeps it.
    QVERIFY(raw.contains("\r\nPlain strong\r\n"));
    QVERIFY(raw.contains("<b>strong</b>"));
    // Looks through the whole mailbox, as a draft left behind would be a message of its own and
    // not show in the sent one.
    for (const auto& [id, message] : box.messages)
        QVERIFY(!message.labelIds.contains(QStringLiteral("DRAFT")));
}

// A full disk when Ctrl+Enter is pressed: the message is queued (the sheet
// closes, nothing is reported failed), it goes out once, and the window says
// that changes cannot be saved until the outbox can be written again.
void ComposeEndToEndTests::sendWhileTheOutboxCannotBeSaved()
{
    // The file layer outlives the program that writes through it.
    FakeFileOps ops;
    ShellRig rig;
    // The file layer has to be set before the program starts, since openComposer starts it and its
    // writes go through this object.
    rig.fileOps = &ops;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Hello Ann"));
    ComposeSheet* sheet = nullptr;
    openComposer(rig, QStringLiteral("Disk full"), sheet);
    QVERIFY(sheet);
    sheet->bodyField()->setFocus();
    QTest::keyClicks(sheet->bodyField(), QStringLiteral("Still goes"));

    // The fault begins only after the message is typed, so startup and composing run on a working
    // disk and the send is the first thing to meet a full one.
    ops.failAlways = 1000 + ENOSPC;
    QTest::keyClick(sheet->bodyField(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app->findChild<ComposeSheet*>(), 10000);
    QTRY_VERIFY(rig.app->storageBanner());
    QVERIFY(rig.app->storageBanner()->text().startsWith(QStringLiteral("The disk is full. ")));
    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
    // Counts afresh on each call, so it can be polled and then used again at the end to show that
    // no second copy went out.
    const auto sentCount = [&box] {
        int n = 0;
        for (const auto& [id, message] : box.messages)
            n += message.labelIds.contains(QStringLiteral("SENT")) ? 1 : 0;
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(sentCount(), 1, 10000);
    // The queue in memory empties although it cannot be written to disk, so sending does not
    // depend on the save.
    QTRY_VERIFY_WITH_TIMEOUT(rig.state().sync().queue().isEmpty(), 10000);

    ops.failAlways = FileOps::Ok;
    // The save is tried again after this delay on the rig's clock, and its success takes the
    // banner away.
    rig.clock.advance(MailSyncEngine::kSaveRetry);
    QTRY_VERIFY(!rig.app->storageBanner());
    // Writing the outbox later must not send the message again, so the server has seen a single
    // send request.
    QCOMPARE(rig.server->requestCount(QStringLiteral("gmail.users.drafts.send")), 1);
    QCOMPARE(sentCount(), 1);
}

void ComposeEndToEndTests::linkImageAndFileReachGmail()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("agenda.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("1. Lunch\n2. Plans\n");
    // Closed before the program attaches it, so that all the bytes are on disk when it is read.
    file.close();

    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    ComposeSheet* sheet = nullptr;
    openComposerOverMail(rig, ann, sheet);
    QVERIFY(sheet);

    // Two recipients, each a chip once its separator is typed.
    QLineEdit* to = sheet->field(RecipientKind::to)->input();
    QTRY_COMPARE(QApplication::focusWidget(), to);
    // A comma ends the first address and a semicolon the second. The closing semicolon is needed,
    // as text without a separator after it is not yet a chip.
    QTest::keyClicks(to, QStringLiteral("zed@example.org, Yan Li <yan@example.org>;"));
    QCOMPARE(sheet->line(RecipientKind::to)->chips(),
             (QStringList{QStringLiteral("zed@example.org"), QStringLiteral("Yan Li <yan@example.org>")}));
    QCOMPARE(sheet->field(RecipientKind::to)->chipWidgets().size(), 2);
    sheet->subjectField()->setFocus();
    QTest::keyClicks(sheet->subjectField(), QStringLiteral("Agenda"));

    // "plan" becomes a link through the format bar's link dialog.
    RichBodyField* body = sheet->bodyField();
    body->setFocus();
    QTest::keyClicks(body, QStringLiteral("See the plan"));
    // The caret stands after "plan", so four steps to the left with Shift select exactly its four
    // letters for the link.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(body, Qt::Key_Left, Qt::ShiftModifier);
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("compose-format")), Qt::LeftButton);
    auto* bar = sheet->findChild<FormatToolbar*>(QStringLiteral("compose-format-toolbar"));
    QTRY_VERIFY(bar->isVisible());
    QTest::mouseClick(bar->findChild<QAbstractButton*>(QStringLiteral("format-link")), Qt::LeftButton);
    QLineEdit* address = nullptr;
    QTRY_VERIFY((address = rig.app->findChild<QLineEdit*>(QStringLiteral("format-link-field"))));
    QTRY_COMPARE(QApplication::focusWidget(), address);
    QCOMPARE(address->text(), QStringLiteral("https://"));
    QTest::keyClicks(address, QStringLiteral("example.com/plan"));
    QTest::mouseClick(rig.app->findChild<QAbstractButton*>(QStringLiteral("format-link-add")), Qt::LeftButton);
    QTRY_VERIFY(!rig.app->findChild<QLineEdit*>(QStringLiteral("format-link-field")));
    // The dialog gives the focus back to the body, so that the user can go on typing where the
    // link was made.
    QTRY_COMPARE(QApplication::focusWidget(), body);
    QVERIFY(sheet->body()->toHtml()->contains(QStringLiteral("href=\"https://example.com/plan\"")));

    // A pasted picture goes into the body as an inline image.
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QApplication::clipboard()->setImage(picture);
    // Moves the caret to the end first, so the picture follows the text and does not replace a
    // selection.
    QTest::keyClick(body, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
    QTRY_COMPARE(sheet->body()->inlineImages().size(), qsizetype(1));
    // Read now, because sending closes the sheet, and the id is needed afterwards to find the
    // picture in the sent message.
    const QString cid = *sheet->body()->inlineImages().first().contentId;

    // A file through Attach and the file dialog.
    QTest::mouseClick(sheet->findChild<QAbstractButton*>(QStringLiteral("compose-attach")), Qt::LeftButton);
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = rig.app->findChild<QFileDialog*>(QStringLiteral("compose-attach-dialog"))));
    // The folder is set before the name, which is relative and resolved against it. The check on
    // selectedFiles confirms that the dialog means the file made above.
    dialog->setDirectory(dir.path());
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("agenda.txt"));
    QCOMPARE(dialog->selectedFiles(), QStringList{path});
    // QFileDialog declares done as protected, while QDialog has it public, so the call goes
    // through the base class. Being virtual, it still runs the file dialog's version.
    static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    // Waits for the attachment, which need not be there as soon as the dialog is done; sending
    // earlier could leave it out.
    QTRY_COMPARE(sheet->attachments().size(), qsizetype(1));

    body->setFocus();
    QTest::keyClick(body, Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app->findChild<ComposeSheet*>(), 10000);

    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
    QByteArray raw;
    // The sheet closing does not mean the message has arrived, so the mailbox is polled until one
    // with the SENT label is found.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        for (const auto& [id, message] : box.messages)
            if (message.labelIds.contains(QStringLiteral("SENT")))
                raw = message.raw;
        return !raw.isEmpty();
    })(), 10000);
    QVERIFY2(raw.contains("To: zed@example.org, Yan Li <yan@example.org>"), raw.constData());
    QVERIFY(raw.contains("Subject: =?UTF-8?B?" + QByteArray("Agenda").toBase64() + "?="));
    // The link, the inline picture by its content id, and the file.
    QVERIFY(raw.contains("<a href=\"https://example.com/plan\">plan</a>"));
    QVERIFY(raw.contains("Content-Type: multipart/related"));
    // The id in the HTML and the one in the image part's header must be the same, or a mail reader
    // could not put the picture in its place.
    QVERIFY(raw.contains("src=\"cid:" + cid.toUtf8() + "\""));
    QVERIFY(raw.contains("Content-ID: <" + cid.toUtf8() + ">"));
    QVERIFY(raw.contains("Content-Disposition: attachment; filename=\"agenda.txt\""));
    // The file's 18 bytes make 24 base64 characters, short enough for one line, so the encoded
    // text can be searched for in one piece.
    QVERIFY(raw.contains(QByteArray("1. Lunch\n2. Plans\n").toBase64()));
    // In the plain part the link is reduced to its words, and the picture becomes a marker on the
    // line after them.
    QVERIFY(raw.contains("\r\nSee the plan\r\n[image: pasted-image-"));
}

void ComposeEndToEndTests::mailtoOpensTheSheet()
{
    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    // Set before the start, as a link given on the command line would be. The %20 sequences must
    // come out as spaces in the subject.
    rig.startupMailto = QStringLiteral("mailto:bob@example.com?bcc=eve@example.com&subject=From%20the%20command%20line");
    rig.start();
    // Waits for the inbox, then opens once.
    ComposeSheet* sheet = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
    // Checked right after the sheet is found, to show that the link was held back until there was
    // an inbox to open over.
    QVERIFY(rig.inbox());
    QCOMPARE(sheet->subjectField()->text(), QStringLiteral("From the command line"));
    QCOMPARE(sheet->line(RecipientKind::bcc)->chips(), QStringList{QStringLiteral("eve@example.com")});
    // A Bcc recipient from a link must be in view, so that the user sees everyone the message
    // would go to.
    QVERIFY(sheet->field(RecipientKind::bcc)->isVisible());
    QTest::keyClick(sheet->bodyField(), Qt::Key_Escape);
    // The first sheet has to be gone before the next link, or the search below would find the old
    // one.
    QTRY_VERIFY(!rig.app->findChild<ComposeSheet*>());

    // A link in the running program takes the same road.
    QVERIFY(mailtoHandler());
    // The task is kept and awaited only at the end, so the sheet can be checked even if the link's
    // opening is still in progress.
    auto opening = openLink(QUrl(QStringLiteral("mailto:cat@example.com?cc=dan@example.com")));
    QTRY_VERIFY((sheet = rig.app->findChild<ComposeSheet*>()));
    QCOMPARE(sheet->line(RecipientKind::to)->chips(), QStringList{QStringLiteral("cat@example.com")});
    QVERIFY(sheet->field(RecipientKind::cc)->isVisible());
    // The mailto link stays inside the program: nothing was passed to the launcher for another
    // application.
    QVERIFY(rig.launcher->opened.isEmpty());
    waitTask(std::move(opening));
}

// A message Gmail refuses for good before any draft of it exists is not lost:
// it comes back to the sheet, and the user is told where it is.
void ComposeEndToEndTests::refusedSendComesBackToTheSheet()
{
    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Hello Ann"));
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT(rig.inbox(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects(), QStringList{QStringLiteral("Hello Ann")}, 10000);
    // Attached before the message is sent, so no notice about its failure can be missed.
    QSignalSpy toasts(&rig.state(), &MailAppState::toastRequested);
    // The refusal is a 400, an error that trying again cannot mend. It meets the creation of the
    // draft, so no copy of the message exists on the server when it fails.
    rig.server->failNext(QStringLiteral("gmail.users.drafts.create"),
                         FakeFault::withResponse(FakeResponse::googleError(
                             400, QStringLiteral("Invalid To header"), QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("invalidArgument"))),
                         -1);
    ComposeDraft draft;
    draft.to = QStringLiteral("zed@@example.org");
    draft.subject = QStringLiteral("Greetings");
    draft.body = QStringLiteral("Plain words");
    // Goes straight to the sync engine without a composer, so the sheet found below can only have
    // been opened by the failure. The doubled @ in the address suits the error the server gives.
    waitTask(rig.state().sync().sendMessage(ann, draft));

    ComposeSheet* sheet = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
    QCOMPARE(sheet->subjectField()->text(), QStringLiteral("Greetings"));
    // Nothing stays queued. The message now lives in the sheet, and a queued copy could be sent a
    // second time.
    QVERIFY(rig.state().sync().queue().isEmpty());
    // Gathers all notices and looks for this one among them, as others may have been shown too.
    // They are joined for the output if the check fails.
    QStringList told;
    for (const QList<QVariant>& t : toasts)
        told.append(t.at(0).toString());
    QVERIFY2(told.contains(QStringLiteral("Couldn't send \"Greetings\": Gmail refused it (Invalid To header). "
                                          "It's back in the composer.")),
             qPrintable(told.join(u'|')));
    // Put aside, it is kept in Drafts as any message in the sheet is.
    rig.server->clearFaults();
    QTest::keyClick(sheet->bodyField(), Qt::Key_Escape);
    QTRY_VERIFY(!rig.app->findChild<ComposeSheet*>());
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().drafts(ann).size(), size_t(1), 10000);
}

void ComposeEndToEndTests::textTypedWhileGmailRefusesDraftsComesBack()
{
    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    // Gmail takes no drafts for a while (the composer's saves and its last one on closing).
    rig.server->failNext(QStringLiteral("gmail.users.drafts.create"),
                         FakeFault::status(503, QByteArrayLiteral("{\"error\":{\"code\":503,\"message\":\"Backend Error\"}}")),
                         2);
    ComposeSheet* sheet = nullptr;
    openComposerOverMail(rig, ann, sheet);
    QVERIFY(sheet);
    QTest::keyClicks(sheet->field(RecipientKind::to)->input(), QStringLiteral("zed@example.org"));
    sheet->subjectField()->setFocus();
    QTest::keyClicks(sheet->subjectField(), QStringLiteral("Not lost"));
    sheet->bodyField()->setFocus();
    QTest::keyClicks(sheet->bodyField(), QStringLiteral("Every word of this"));
    // Moves past the pause for the copy on disk and then past the one for Gmail, so the local copy
    // is due before the server's refusal comes.
    rig.clock.advance(DraftAutosaver::copyPause);
    rig.clock.advance(DraftAutosaver::pause);
    QTRY_COMPARE_WITH_TIMEOUT(sheet->autosaver()->state(), DraftSaveState::failed, 10000);
    QVERIFY(rig.server->gmailWrite().drafts(ann).empty());

    // Closed while Gmail still refuses its last save, then the program goes
    // and starts again on the same data folder.
    QTest::keyClick(sheet->bodyField(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.app->findChild<ComposeSheet*>(), 10000);
    // The closing save must have been refused before the program goes. Otherwise the second fault
    // could still be waiting and hit the restarted program instead.
    QTRY_COMPARE_WITH_TIMEOUT(rig.http->inFlight, 0, 10000);
    QVERIFY(rig.server->gmailWrite().drafts(ann).empty());
    // Destroys the program while the server, the clock and the data folder stay with the rig. The
    // sheet pointer is not to be used until it is set again below.
    rig.app.reset();
    drainEvents();
    rig.start();
    // No key is pressed here: the composer opens by itself because a local copy of the text was
    // found.
    QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
    QCOMPARE(sheet->body()->plainText().trimmed(), QStringLiteral("Every word of this"));
    QCOMPARE(sheet->subjectField()->text(), QStringLiteral("Not lost"));
    QCOMPARE(sheet->line(RecipientKind::to)->chips(), QStringList{QStringLiteral("zed@example.org")});
    // Gmail takes drafts again: the text goes there and its local copy goes.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().drafts(ann).size(), size_t(1), 10000);
    QTRY_COMPARE(sheet->autosaver()->state(), DraftSaveState::saved);
    // Removing the local copy is due only after its own pause, and idle then waits for the file
    // work, so the check below does not look too early.
    rig.clock.advance(DraftAutosaver::copyPause);
    waitTask(rig.app->state().typedCopies()->idle());
    const QString data = waitTask(appDataDirectory(rig.paths.applicationSupport));
    // The copy must be gone once Gmail has the text, or the next start would bring back a message
    // that is already in Drafts.
    QVERIFY(!QFile::exists(TypedTextCopies::pathOf(data, TypedTextCopies::composerKey())));
}

void ComposeEndToEndTests::textInAComposerOpenAtQuitComesBack()
{
    ShellRig rig;
    const QString ann = QStringLiteral("ann@example.com");
    rig.addSession(ann, QStringLiteral("Ann"));
    ComposeSheet* sheet = nullptr;
    openComposerOverMail(rig, ann, sheet);
    QVERIFY(sheet);
    sheet->bodyField()->setFocus();
    QTest::keyClicks(sheet->bodyField(), QStringLiteral("The last words before quitting"));
    // Waits for open requests to finish so that the quit does not cut one off. The clock is not
    // advanced anywhere in this test, so no save that waits for a pause has run.
    QTRY_COMPARE_WITH_TIMEOUT(rig.http->inFlight, 0, 10000);
    // The program ends with the sheet open, before any pause in typing ran out.
    rig.app.reset();
    drainEvents();
    rig.start();
    QTRY_VERIFY_WITH_TIMEOUT((sheet = rig.app->findChild<ComposeSheet*>()), 10000);
    QCOMPARE(sheet->body()->plainText().trimmed(), QStringLiteral("The last words before quitting"));
    // The clock still has not moved, so this draft comes from restoring the text and not from a
    // pause in typing. The count of one also shows that the text was not saved twice.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().drafts(ann).size(), size_t(1), 10000);
}

// The class is known only in this source, so a runner gets its instance here. It has no parent,
// and its deletion is up to the caller.
QObject* newComposeEndToEndTests()
{
    return new ComposeEndToEndTests;
}

#include "tst_compose_e2e.moc"
