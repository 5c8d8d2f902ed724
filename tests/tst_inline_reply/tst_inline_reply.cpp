/*
 * Drives the inline reply box of a thread screen with key presses, mouse clicks and a hand-moved
 * clock, then checks what the mail services received and what the box shows. All tests but the
 * last two build a Rig: a real controller, navigator and thread screen whose services are the
 * recording coroutines of Gmail. Input goes through the Rig's helpers, which run the event loop
 * afterwards, so coroutines and widget deletions are done before the next check. Service calls are
 * logged as strings in call order, so a test compares whole sequences such as save, reply, delete.
 * The last two tests run the whole program on a fake server instead, one of them across a restart.
 */
#include "compose/editor/rich_body_controller.h"
#include "compose/compose_attachment_tile.h"
#include "compose/editor/format_toolbar.h"
#include "compose/editor/rich_body_field.h"
#include "compose/recipient_field.h"
#include "compose/recipient_line.h"
#include "compose/send_later_sheet.h"
#include "compose/split_send_button.h"
#include "inbox/scheduled_time.h"
#include "controller/mail_controller.h"
#include "mail/draft_autosaver.h"
#include "manual_clock.h"
#include "fake_gmail_write.h"
#include "tst_shell/shell_rig.h"
#include "platform/app_exception.h"
#include "reader/desktop_reader.h"
#include "reader/reply/inline_reply_composer.h"
#include "reader/thread_screen.h"
#include "test_async.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "tst_inbox_list/inbox_fixtures.h"
#include "tst_mail_controller/fake_mail_outbox.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/mail_menu_button.h"
#include "widgets/mail_menu_row.h"
#include "widgets/navigator.h"
#include "widgets/toast_host.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVariantAnimation>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The account's own address in lower case; the thread below spells it in capitals, so leaving it
// out of a reply to all must ignore case.
constexpr auto kOwn = "ann@x.org";

// Builds one message with a fixed time and body. `to` is given to the constructor and also set as
// the field; `cc` is empty unless given. Tests that need a draft change the returned object with
// setBody and the draft flags before it goes into a thread.
MailMessagePtr message(const QString& sender, const QString& email, const QString& to, const QString& cc = {})
{
    auto m = std::make_shared<MailMessage>(sender, email, to, QStringLiteral("8:00 AM"), QStringLiteral("Hello"));
    m->to = to;
    m->cc = cc;
    return m;
}

// One thread from Bob to Ann, Cy and Dee (Cc Eve), with message ids.
QList<MailThreadPtr> replyThreads()
{
    // The prefix and count give one thread with id "t0" and subject "Subject of t0", which the
    // checks on thread id and "Re: Subject of t0" rest on.
    QList<MailThreadPtr> threads = inboxfix::threads(QStringLiteral("t"), 1);
    const MailThreadPtr& t = threads[0];
    t->sender = QStringLiteral("Bob Stone");
    t->senderEmail = QStringLiteral("bob@x.org");
    // The two ids that thread a reply: lastMessageId becomes the reply's In-Reply-To, and
    // References is `references` with lastMessageId appended, so m1 here turns into "m1 m2".
    t->lastMessageId = QStringLiteral("<m2@x.org>");
    t->references = QStringLiteral("<m1@x.org>");
    // Bare and named addresses are mixed on purpose: chips keep the full form, while the summary
    // line shows the name where there is one.
    t->messages = {message(QStringLiteral("Bob Stone"), QStringLiteral("bob@x.org"),
                           QStringLiteral("ANN@x.org, Cy Lane <cy@x.org>, dee@x.org"),
                           QStringLiteral("Eve <eve@x.org>"))};
    return threads;
}

// What the thread screen's services saw.
struct Gmail
{
    // One entry per service call, a verb and its argument. "save -" is a save without a draft id,
    // "save gd-new" a save over an existing draft. Contact loads are counted apart, so they do not
    // disturb the compared sequences.
    QStringList calls;
    QList<ComposeDraft> saved;
    QList<ComposeDraft> sent;
    QList<QPair<ComposeDraft, Timestamp>> scheduled;
    // While this holds a text, sendReply throws it as an AppException. The other services do not
    // look at it.
    std::optional<QString> failSend;
    // Counts the loads, so that a test can tell a cached address book from one fetched again.
    int contactLoads = 0;

    // The lambdas keep `this`, so this object must stay at its address while the screen may call
    // them; it is a member of Rig for that. None of the coroutines awaits anything, so a call is
    // logged and finished before control returns to the caller.
    void install(InboxScreenInputs& in)
    {
        // The second contact is the thread's sender again, with another name and capital letters.
        // It lets a test see which name wins for one address.
        in.loadContacts = [this]() -> QCoro::Task<QList<MailContact>> {
            ++contactLoads;
            co_return QList<MailContact>{MailContact{QStringLiteral("Zoe Park"), QStringLiteral("zoe@x.org"), {}},
                                         MailContact{QStringLiteral("Bobby"), QStringLiteral("BOB@x.org"), {}}};
        };
        // A save without an id gets the id "gd-new"; a save with one gets the same id back. The
        // box must hand the returned id to its next save, so two saves of one reply read "save -",
        // "save gd-new".
        in.saveDraft = [this](ComposeDraft draft, std::optional<QString> id) -> QCoro::Task<QString> {
            calls << QStringLiteral("save ") + id.value_or(QStringLiteral("-"));
            saved << draft;
            co_return id.value_or(QStringLiteral("gd-new"));
        };
        // Derives the draft id from the message id: "d1" gives "gd-d1". A later "save gd-d1"
        // therefore proves that the box used the id found here and did not start a second draft.
        in.findDraft = [this](QString, QString messageId) -> QCoro::Task<std::optional<QString>> {
            calls << QStringLiteral("find ") + messageId;
            co_return QStringLiteral("gd-") + messageId;
        };
        in.deleteDraft = [this](QString id) -> QCoro::Task<> {
            calls << QStringLiteral("delete ") + id;
            co_return;
        };
        // This service takes the thread and a plain text, with no room for changed recipients, a
        // subject, formatting or files. The call is logged before the throw, so a failed attempt
        // counts as a call too.
        in.sendReply = [this](MailThreadPtr, QString text, std::optional<QString>) -> QCoro::Task<> {
            calls << QStringLiteral("reply ") + text;
            if (failSend)
                throw AppException(*failSend);
            co_return;
        };
        in.sendMessage = [this](ComposeDraft draft) -> QCoro::Task<> {
            calls << QStringLiteral("send ") + draft.body;
            sent << draft;
            co_return;
        };
        in.scheduleSend = [this](ComposeDraft draft, Timestamp at) -> QCoro::Task<> {
            calls << QStringLiteral("schedule ") + draft.body;
            scheduled << qMakePair(draft, at);
            co_return;
        };
        // The content of a downloaded file is its own id, so a test can tell from the bytes which
        // attachment it is looking at.
        in.downloadAttachment = [this](MailAttachment file) -> QCoro::Task<DownloadedAttachment> {
            calls << QStringLiteral("download ") + file.id;
            co_return DownloadedAttachment{file.filename, file.mimeType, file.id.toUtf8()};
        };
    }
};

// A thread screen with the real reply box, over fake services.
struct Rig
{
    // Members are destroyed in reverse order: the window with its screen goes before the
    // controller, and the controller before the outbox and clock it was built with. Keep `window`
    // below `controller` for that reason.
    ManualClock clock;
    FakeMailOutbox outbox;
    std::unique_ptr<MailController> controller;
    QWidget window;
    Navigator* navigator = nullptr;
    // Turns null when the screen is deleted, which lets box() answer null after the screen has
    // been closed.
    QPointer<ThreadScreen> screen;
    Gmail gmail;

    // Builds the whole stack in the order it depends on: reply factory, controller, navigator,
    // then the thread screen. With `services` false the screen gets sendReply alone, so it can
    // neither save drafts nor send a full message.
    explicit Rig(QList<MailThreadPtr> threads = replyThreads(), bool services = true)
    {
        // The factory is static and so shared by all thread screens in the process. It is replaced
        // here to give the box this rig's clock, and the destructor has to clear it because the
        // lambda keeps `this`.
        ThreadScreen::setInlineReplyFactory([this](InlineReplyInputs in) -> QWidget* {
            return makeInlineReplyComposer(std::move(in), clock);
        });
        controller = std::make_unique<MailController>(
            QList<MailAccount>{inboxfix::account(QString::fromLatin1(kOwn), threads)}, outbox, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        // Owned by the window; toastText() finds it again through the window, so no pointer is
        // kept.
        new ToastHost(&window, clock);
        navigator->resetTo(new QWidget);
        ThreadScreenConfig config;
        config.services.controller = controller.get();
        if (services)
            gmail.install(config.services);
        else
            config.services.sendReply = [this](MailThreadPtr, QString text, std::optional<QString>) -> QCoro::Task<> {
                gmail.calls << QStringLiteral("reply ") + text;
                co_return;
            };
        // Takes the first thread as the controller sees it, so the list passed in must hold at
        // least one.
        config.thread = controller->visibleThreads().at(0);
        screen = new ThreadScreen(std::move(config));
        navigator->push(screen);
        window.resize(1100, 800);
        window.show();
        window.activateWindow();
        // Qt has no focus widget while none of the program's windows is active, and type() and
        // press() send their keys to the focus widget.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle();
    }

    // Both settings outlive a rig, so they are reset for the next test. This body runs before the
    // members are destroyed, so the factory is already gone while the window comes down.
    ~Rig()
    {
        ThreadScreen::setInlineReplyFactory({});
        mailScreenSeams() = {};
    }

    // Has to follow anything that starts a coroutine, moves the focus or closes a widget; the
    // other input helpers call it themselves.
    void settle()
    {
        // One handled event may post another, so a single round would not be enough for a chain of
        // them.
        for (int i = 0; i < 6; ++i)
            QCoreApplication::processEvents();
        // processEvents() in general leaves deferred deletes alone. Sending them here makes
        // widgets closed with deleteLater() really go away before the test looks.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Null when the screen is gone, no reply is open or the reply widget is of another type. A
    // pointer kept from an earlier call may be stale after the box has closed, so tests ask again
    // to see whether it is open.
    InlineReplyComposer* box() const
    {
        return screen ? qobject_cast<InlineReplyComposer*>(screen->reader()->inlineReply()) : nullptr;
    }
    // This and input() go through box() without a check, so they need an open box.
    RichBodyField* field() const
    {
        return box()->findChild<RichBodyField*>(QStringLiteral("desktop-inline-reply-field"));
    }
    QLineEdit* input(const char* key) const { return box()->findChild<QLineEdit*>(QString::fromLatin1(key)); }

    // Sends the key to the screen itself and not to the focus widget: R opens a reply, A a reply
    // to all.
    void open(Qt::Key key = Qt::Key_R)
    {
        QTest::keyClick(screen.data(), key);
        settle();
    }
    // Types into whatever has the focus, so a test that types after an action also checks that the
    // action left the focus in the right place.
    void type(const QString& text)
    {
        QVERIFY(QApplication::focusWidget());
        QTest::keyClicks(QApplication::focusWidget(), text);
        settle();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QVERIFY(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        settle();
    }
    // Moves the manual clock by 1.3 s, past the wait after which typed text is saved, and lets the
    // save run. No real time passes.
    void pause()
    {
        clock.advance(1300ms);
        settle();
    }
    // Empty both when there is no toast host and when no toast is showing.
    QString toastText() const
    {
        const ToastHost* host = ToastHost::of(&window);
        const auto bar = host ? host->currentSnackBar() : std::nullopt;
        return bar ? bar->text : QString();
    }
    // The row of the open menu (or sheet) keyed `key`.
    MailMenuRow* menuRow(const QString& key) const
    {
        // A menu opens as a route of its own, so its rows are searched in the topmost route and
        // not in the box. The result is null when no such row is there, or once the menu has
        // closed.
        return navigator->currentRoute()->widget()->findChild<MailMenuRow*>(key);
    }
};

// Encodes a real 24 by 16 PNG in one colour, so code that decodes the bytes gets a valid picture.
// The buffer writes into `bytes`, which therefore has to be declared first.
QByteArray pngBytes(const QColor& colour)
{
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Sets the mail palette first and then the application palette, because buildMailTheme() takes no
// palette as an argument. Both last beyond the test, so the tests that use this go back to the
// dark palette at their end.
void usePalette(const QString& id)
{
    mailPalette().setValue(mailPaletteById(id));
    qApp->setPalette(buildMailTheme().palette);
}

}  // namespace

// QtTest runs the private slots one by one, and a slot ending in `_data` supplies the rows for the
// slot of the same name. Each test builds its own rig, so no thread or draft passes from one to
// the next.
class TstInlineReply : public QObject
{
    Q_OBJECT

private slots:
    void plainReplySendsTextAndDeletesTheDraft();
    void fullDraftWhenNeeded_data();
    void fullDraftWhenNeeded();
    void modesStartWithTheirRecipients();
    void closeKeepsTextDiscardDropsIt();
    void resumedDraftContinuesItsGmailDraft();
    void failedSendStaysOpen();
    void keysOfTheBox();
    void suggestionsComeFromThreadAndContacts();
    void withoutFullSender();
    void sendLaterByMouseSchedulesAndCloses();
    void modeMenuByMouse();
    void paste_data();
    void paste();
    void droppedFileIsAttached();
    void resumedDraftBringsItsFiles();
    void headerFitsNarrowBox();
    void followsPaletteChange();
    void render();
    void savesAndSendsThroughGmail();
    void replyTypedWhileGmailRefusesDraftsComesBack();
};

// Follows the short way out: a reply with unchanged recipients and subject and no formatting goes
// to sendReply as bare text, and the draft saved meanwhile is removed.
void TstInlineReply::plainReplySendsTextAndDeletesTheDraft()
{
    Rig rig;
    rig.open();
    InlineReplyComposer* box = rig.box();
    QVERIFY(box);
    QCOMPARE(QApplication::focusWidget(), rig.field());
    QVERIFY(!box->canSend());
    // Empty body: Ctrl+Enter does nothing.
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(rig.gmail.calls.isEmpty());
    rig.type(QStringLiteral("Thanks Bob"));
    QVERIFY(box->canSend());
    // Nothing beyond the text has been changed, so the plain reply service can carry it;
    // fullDraftWhenNeeded covers the changes that turn this to true.
    QVERIFY(!box->needsDraftPath());
    QCOMPARE(box->draft().to, QStringLiteral("bob@x.org"));
    QCOMPARE(box->draft().subject, QStringLiteral("Re: Subject of t0"));
    // The pause in typing saves one Gmail draft.
    rig.pause();
    QCOMPARE(rig.gmail.calls, (QStringList{"save -"}));
    QCOMPARE(rig.gmail.saved.last().inReplyTo, std::optional<QString>(QStringLiteral("<m2@x.org>")));
    QCOMPARE(rig.gmail.saved.last().references, std::optional<QString>(QStringLiteral("<m1@x.org> <m2@x.org>")));
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    // The order matters: the saved draft is deleted after the reply has gone out, so a failed send
    // would still leave the draft at Gmail.
    QCOMPARE(rig.gmail.calls, (QStringList{"save -", "reply Thanks Bob", "delete gd-new"}));
    QVERIFY(!rig.box());
    QVERIFY(!rig.screen->replyOpen());
}

// `change` names the action the test performs; the other columns are what the sent draft must
// hold. Each row makes one change, so a failure points at the change that did not lead to a full
// draft.
void TstInlineReply::fullDraftWhenNeeded_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("html");
    QTest::addColumn<int>("files");
    QTest::newRow("reply all") << "all" << "bob@x.org, Cy Lane <cy@x.org>, dee@x.org" << "Eve <eve@x.org>"
                               << "Re: Subject of t0" << false << 0;
    QTest::newRow("recipient added") << "to" << "bob@x.org, zed@x.org" << "" << "Re: Subject of t0" << false << 0;
    QTest::newRow("subject") << "subject" << "bob@x.org" << "" << "Other" << false << 0;
    QTest::newRow("bold") << "bold" << "bob@x.org" << "" << "Re: Subject of t0" << true << 0;
    QTest::newRow("attachment") << "file" << "bob@x.org" << "" << "Re: Subject of t0" << false << 1;
}

// Checks that each change sends the reply through sendMessage with the full draft, and that the
// draft still belongs to its thread.
void TstInlineReply::fullDraftWhenNeeded()
{
    QFETCH(QString, change);
    QFETCH(QString, to);
    QFETCH(QString, cc);
    QFETCH(QString, subject);
    QFETCH(bool, html);
    QFETCH(int, files);
    Rig rig;
    rig.open(change == QLatin1String("all") ? Qt::Key_A : Qt::Key_R);
    InlineReplyComposer* box = rig.box();
    QVERIFY(box);
    if (change == QLatin1String("to")) {
        // Ctrl+Shift+C opens the recipient editor with the cursor in the To line.
        rig.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), rig.input("desktop-inline-reply-to"));
        rig.type(QStringLiteral("zed@x.org"));
        rig.press(Qt::Key_Escape);  // commits the address and closes the editor
        QVERIFY(!box->isEditingRecipients());
        QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org", "zed@x.org"}));
        QCOMPARE(QApplication::focusWidget(), rig.field());
    } else if (change == QLatin1String("subject")) {
        // The subject is reached by way of the open recipient editor, so that one is opened first;
        // doneEditing() then closes it and keeps the new subject.
        box->editRecipients();
        box->editSubject();
        rig.settle();
        QCOMPARE(QApplication::focusWidget(), rig.input("desktop-inline-reply-subject"));
        rig.input("desktop-inline-reply-subject")->setText(QStringLiteral("Other"));
        box->doneEditing();
        rig.settle();
    } else if (change == QLatin1String("bold")) {
        // Pressed on the empty body, this sets the format for what is typed next, so "Sure" comes
        // out bold and the draft gets an HTML body.
        rig.press(Qt::Key_B, Qt::ControlModifier);
    } else if (change == QLatin1String("file")) {
        // A file without a content id is an ordinary attachment, so the body stays plain text and
        // the draft has no HTML.
        box->addAttachments({ComposeAttachment{QStringLiteral("a.txt"), QStringLiteral("text/plain"), "abc", std::nullopt}});
    }
    rig.type(QStringLiteral("Sure"));
    QVERIFY(box->needsDraftPath());
    QVERIFY(box->canSend());
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(rig.gmail.sent.size(), 1);
    const ComposeDraft& sent = rig.gmail.sent.first();
    QCOMPARE(sent.to, to);
    QCOMPARE(sent.cc, cc);
    QCOMPARE(sent.subject, subject);
    QCOMPARE(sent.body, QStringLiteral("Sure"));
    QCOMPARE(sent.htmlBody.has_value(), html);
    QCOMPARE(sent.attachments.size(), files);
    QCOMPARE(sent.threadId, std::optional<QString>(QStringLiteral("t0")));
    QCOMPARE(sent.inReplyTo, std::optional<QString>(QStringLiteral("<m2@x.org>")));
    // The log is joined into one string to show that no plain reply was sent besides the full
    // draft.
    QVERIFY(!rig.gmail.calls.join(u'|').contains(QStringLiteral("reply ")));
    QVERIFY(!rig.box());
    // The new card is addressed to everyone the mail went to.
    const MailMessagePtr card = rig.controller->visibleThreads().first()->messages.last();
    QVERIFY(card->isMine);
    QCOMPARE(card->to, to);
    QCOMPARE(card->cc, cc);
    // The card's short list has the name's first word or, for a bare address, the part before the
    // @. It leaves the Cc people out, so three To recipients give three names.
    if (change == QLatin1String("all"))
        QCOMPARE(card->recipients, QStringLiteral("bob, Cy, dee"));
}

// Checks what each mode fills in, what a mode switch keeps, and when the recipients count as
// changed.
void TstInlineReply::modesStartWithTheirRecipients()
{
    Rig rig;
    rig.open();
    InlineReplyComposer* box = rig.box();
    QCOMPARE(box->mode(), InlineReplyComposer::ReplyMode::reply);
    QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org"}));
    QVERIFY(box->ccLine()->chips().isEmpty());
    // The summary names people as the thread knows them.
    QCOMPARE(box->summaryText(), QStringLiteral("To  Bob Stone"));
    QVERIFY(!box->customized());
    // Both additions are made before the switch to show the difference: setMode() fills To and Cc
    // anew from the thread but does not touch Bcc.
    box->bccLine()->addChip(QStringLiteral("boss@x.org"));
    box->toLine()->addChip(QStringLiteral("zed@x.org"));
    box->setMode(InlineReplyComposer::ReplyMode::replyAll);
    // Own address left out whatever its case; the added To is gone, Bcc stays.
    QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org", "Cy Lane <cy@x.org>", "dee@x.org"}));
    QCOMPARE(box->ccLine()->chips(), (QStringList{"Eve <eve@x.org>"}));
    QCOMPARE(box->bccLine()->chips(), (QStringList{"boss@x.org"}));
    QCOMPARE(box->summaryText(),
             QStringLiteral("To  Bob Stone, Cy Lane, dee@x.org  ·  Cc  Eve  ·  Bcc  boss@x.org"));
    QVERIFY(box->customized());  // the Bcc
    // A summary too long for its line is cut with an ellipsis.
    auto* summary = box->findChild<QLabel*>(QStringLiteral("desktop-inline-reply-recipients"));
    QVERIFY(summary->text().contains(QStringLiteral("Bcc")) && !summary->text().contains(u'…'));
    // The label cuts its text again on each resize, while summaryText() keeps the full line. At 90
    // pixels the end is lost, and the Bcc part with it.
    summary->resize(90, summary->height());
    QVERIFY(summary->text().contains(u'…'));
    QVERIFY(!summary->text().contains(QStringLiteral("Bcc")));
    // `customized` is no flag that sticks: taking the added Bcc away again gives the recipients
    // the mode started with, so it returns to false.
    box->bccLine()->removeChipAt(0);
    QVERIFY(!box->customized());
    // Order, case and names do not count as a change.
    box->toLine()->removeChipAt(0);
    // The sender's chip is removed from the front and comes back at the end, in capitals and with
    // another name. The two lists still match, because addresses are compared without regard to
    // order or case.
    box->toLine()->addChip(QStringLiteral("Bobby <BOB@x.org>"));
    QVERIFY(!box->customized());
    // The mode menu's forward is the screen's forward.
    box->setMode(InlineReplyComposer::ReplyMode::reply);
    QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org"}));
}

// Tells the ways of leaving the box apart: closing it empty, closing it with text, and discarding
// it.
void TstInlineReply::closeKeepsTextDiscardDropsIt()
{
    Rig rig;
    const MailThreadPtr thread = rig.screen->currentThread();
    // An empty box closes without saving anything.
    rig.open();
    rig.press(Qt::Key_Escape);
    QVERIFY(!rig.box());
    // Moves the clock once more after the close, to show that no save was left waiting.
    rig.pause();
    QVERIFY(rig.gmail.calls.isEmpty());
    // Escape closes and keeps the saved Gmail draft; an edit since the pause is saved on the way out.
    rig.open();
    rig.type(QStringLiteral("Half"));
    rig.pause();
    rig.type(QStringLiteral(" more"));
    rig.press(Qt::Key_Escape);
    QVERIFY(!rig.box());
    rig.settle();
    // "Half" was saved by the pause without an id. The close then saved " more" over the draft
    // that the first save returned, so one Gmail draft holds the whole text.
    QCOMPARE(rig.gmail.calls, (QStringList{"save -", "save gd-new"}));
    QCOMPARE(rig.gmail.saved.last().body, QStringLiteral("Half more"));
    QVERIFY(!thread->messages.last()->isDraft);

    // Empty close drops it; discard deletes the saved Gmail draft.
    Rig other;
    other.open();
    other.type(QStringLiteral("Gone soon"));
    other.pause();
    QCOMPARE(other.gmail.calls, (QStringList{"save -"}));
    // Ctrl+Shift+comma discards: the box closes without another save and the draft already at
    // Gmail is deleted.
    other.press(Qt::Key_Comma, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!other.box());
    QCOMPARE(other.gmail.calls, (QStringList{"save -", "delete gd-new"}));
    QVERIFY(!other.screen->currentThread()->messages.last()->isDraft);
}

// Reopens a thread that ends in an own unsent draft and checks that the box goes on with that
// draft.
void TstInlineReply::resumedDraftContinuesItsGmailDraft()
{
    QList<MailThreadPtr> threads = replyThreads();
    auto draft = message(QStringLiteral("Ann"), QString::fromLatin1(kOwn), QStringLiteral("bob@x.org"));
    draft->setBody(QStringLiteral("Half a reply"));
    draft->gmailId = QStringLiteral("d1");
    draft->isDraft = true;
    draft->isMine = true;
    // The draft has to be in the thread before the rig is built, because the constructor hands the
    // list to the controller.
    threads[0]->messages.append(draft);
    Rig rig(threads);
    rig.open();
    InlineReplyComposer* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->body()->text(), QStringLiteral("Half a reply"));
    QVERIFY(rig.gmail.calls.contains(QStringLiteral("find d1")));
    // Typing goes in at the cursor, so it is moved behind the draft's text first.
    rig.field()->moveCursor(QTextCursor::End);
    rig.type(QStringLiteral(", more"));
    rig.pause();
    // Filtered because the log also has the "find d1" that came before. The single save with the
    // found id shows that no new draft was made.
    QCOMPARE(rig.gmail.calls.filter(QStringLiteral("save")), (QStringList{"save gd-d1"}));
    QCOMPARE(rig.gmail.saved.last().body, QStringLiteral("Half a reply, more"));
}

// A refused send must cost nothing: the box stays open with its text and shows the error, and a
// second try can go through.
void TstInlineReply::failedSendStaysOpen()
{
    Rig rig;
    rig.gmail.failSend = QStringLiteral("Gmail is down");
    rig.open();
    rig.type(QStringLiteral("Hi"));
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    InlineReplyComposer* box = rig.box();
    QVERIFY(box);
    QCOMPARE(box->notice(), std::optional<QString>(QStringLiteral("Gmail is down")));
    // The sending state has to end on failure too, or the retry below would find the box still
    // busy.
    QVERIFY(!box->isSending());
    QVERIFY(box->findChild<QLabel*>(QStringLiteral("desktop-inline-reply-notice"))->isVisible());
    QCOMPARE(box->body()->text(), QStringLiteral("Hi"));
    // A retry clears the notice and goes through.
    rig.gmail.failSend.reset();
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    // Two, as the refused attempt was logged before it threw.
    QCOMPARE(rig.gmail.calls.filter(QStringLiteral("reply ")).size(), 2);
    QVERIFY(!rig.box());
}

// Walks through the keyboard rules of the body and the recipient line, then the grip that changes
// the height.
void TstInlineReply::keysOfTheBox()
{
    Rig rig;
    rig.open();
    InlineReplyComposer* box = rig.box();
    rig.type(QStringLiteral("Body"));
    rig.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(box->isEditingRecipients());
    QLineEdit* to = rig.input("desktop-inline-reply-to");
    QCOMPARE(QApplication::focusWidget(), to);
    // Ctrl+Enter in a recipient field is the field's Enter: no send.
    rig.type(QStringLiteral("bo"));
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(rig.gmail.calls.filter(QStringLiteral("reply")).isEmpty());
    QVERIFY(rig.box());
    // A typed separator makes a chip of the complete address before it.
    to->clear();
    rig.type(QStringLiteral("a@x.org, b@x.org"));
    QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org", "a@x.org"}));
    // The comma turned the first address into a chip. The second has no separator after it yet, so
    // it is still text, with the typed space in front that trimmed() takes off.
    QCOMPARE(box->toLine()->text().trimmed(), QStringLiteral("b@x.org"));
    // Escape commits the single address, closes the editor, focus back in the body;
    // a second Escape closes the box.
    rig.press(Qt::Key_Escape);
    QVERIFY(!box->isEditingRecipients());
    QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org", "a@x.org", "b@x.org"}));
    QCOMPARE(box->summaryText(), QStringLiteral("To  Bob Stone, a@x.org, b@x.org"));
    QCOMPARE(QApplication::focusWidget(), rig.field());
    // Dragging the grip resizes the writing area within its bounds.
    QWidget* grip = box->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-grip"));
    QVERIFY(grip && grip->isVisible());
    // Sends press, move and release straight to the grip. The local and the global position are
    // shifted by the same `dy`, so the result is the same whichever of them the grip reads.
    const auto drag = [&](double dy) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(100, 300), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(grip, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5 + dy), QPointF(100, 300 + dy), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(grip, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5 + dy), QPointF(100, 300 + dy), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(grip, &release);
        rig.settle();
    };
    // One pixel of drag is one pixel of height: 200 plus 40 gives 240. The two long drags that
    // follow would pass the bounds and must stop exactly at kMinEditorHeight and kMaxEditorHeight.
    QCOMPARE(box->editorHeight(), 200.0);
    drag(40);
    QCOMPARE(box->editorHeight(), 240.0);
    QVERIFY(rig.field()->minimumHeight() >= 240);
    drag(-1000);
    QCOMPARE(box->editorHeight(), InlineReplyComposer::kMinEditorHeight);
    drag(2000);
    QCOMPARE(box->editorHeight(), InlineReplyComposer::kMaxEditorHeight);
    // Puts the focus back in the body, so that the Escape below is handled there.
    rig.field()->setFocus();
    rig.press(Qt::Key_Escape);
    QVERIFY(!rig.box());
}

// Checks the suggestion list under the recipient line, the names it brings into the summary, and
// that the address book is loaded once.
void TstInlineReply::suggestionsComeFromThreadAndContacts()
{
    Rig rig;
    rig.open();
    InlineReplyComposer* box = rig.box();
    rig.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    // Opening the recipient editor is what loads the contacts.
    QCOMPARE(rig.gmail.contactLoads, 1);
    rig.type(QStringLiteral("zo"));
    QCOMPARE(box->suggestions().size(), 1);
    QCOMPARE(box->suggestions().first().email, QStringLiteral("zoe@x.org"));
    // Enter takes the highlighted suggestion; the focus stays in the line.
    rig.press(Qt::Key_Return);
    // The chosen contact becomes a chip with name and address, and the typed "zo" is removed from
    // the line.
    QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org", "Zoe Park <zoe@x.org>"}));
    QVERIFY(box->toLine()->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), rig.input("desktop-inline-reply-to"));
    // The thread's own name for an address wins over the address book's.
    rig.press(Qt::Key_Escape);
    QCOMPARE(box->summaryText(), QStringLiteral("To  Bob Stone, Zoe Park"));
    // Opening the editor again does not load the contacts again.
    rig.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(box->isEditingRecipients());
    QCOMPARE(rig.gmail.contactLoads, 1);
}

// Covers a screen that has nothing but the plain reply service: what needs a full draft is turned
// off, while a plain reply still works.
void TstInlineReply::withoutFullSender()
{
    Rig rig(replyThreads(), false);
    rig.open(Qt::Key_A);
    InlineReplyComposer* box = rig.box();
    QVERIFY(box);
    rig.type(QStringLiteral("All of you"));
    // Reply all needs the full draft, which this screen cannot send.
    QVERIFY(!box->canSend());
    // A file or a format would need the full draft, so both buttons are there but disabled. The
    // reminder button is not created at all.
    QVERIFY(!box->findChild<QPushButton*>(QStringLiteral("desktop-inline-reply-attach"))->isEnabled());
    QVERIFY(!box->findChild<QPushButton*>(QStringLiteral("reply-format"))->isEnabled());
    QVERIFY(!box->findChild<QPushButton*>(QStringLiteral("desktop-inline-reply-remind")));
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(rig.gmail.calls.isEmpty());
    // The same text becomes sendable once the recipients fit a plain reply. The log then holds
    // that one reply, as this rig has no services for saving or deleting drafts.
    box->setMode(InlineReplyComposer::ReplyMode::reply);
    QVERIFY(box->canSend());
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(rig.gmail.calls, (QStringList{"reply All of you"}));
}

void TstInlineReply::sendLaterByMouseSchedulesAndCloses()
{
    Rig rig;
    rig.open();
    rig.type(QStringLiteral("Tomorrow then"));
    // Gives the reply a saved Gmail draft first, so that the test can see it being deleted after
    // scheduling.
    rig.pause();
    InlineReplyComposer* box = rig.box();
    auto* send = box->findChild<SplitSendButton*>();
    QVERIFY(send->optionsHalf()->isEnabled());
    // The send button has two halves: this one opens the menu with further ways to send, the other
    // one sends at once.
    QTest::mouseClick(send->optionsHalf(), Qt::LeftButton);
    rig.settle();
    MailMenuRow* later = rig.menuRow(QStringLiteral("send-later"));
    QVERIFY(later);
    QTest::mouseClick(later, Qt::LeftButton);
    rig.settle();
    // The sheet is looked for under the whole window, because it is not part of the reply box.
    auto* picker = rig.window.findChild<SendLaterSheet*>();
    QVERIFY(picker);
    QTest::mouseClick(picker->choices().at(1), Qt::LeftButton);  // tomorrow 09:00
    rig.settle();
    // The screen's scheduler has the reply as a full draft; the saved draft is gone and the box closed.
    const Timestamp expected = Timestamp::local(2026, 3, 3, 9, 0);
    QCOMPARE(rig.gmail.scheduled.size(), 1);
    QCOMPARE(rig.gmail.scheduled.first().second, expected);
    const ComposeDraft& draft = rig.gmail.scheduled.first().first;
    QCOMPARE(draft.body, QStringLiteral("Tomorrow then"));
    QCOMPARE(draft.to, QStringLiteral("bob@x.org"));
    QCOMPARE(draft.inReplyTo, std::optional<QString>(QStringLiteral("<m2@x.org>")));
    // As with a send, the delete comes last, so the draft stays at Gmail until the scheduler has
    // taken the reply.
    QCOMPARE(rig.gmail.calls, (QStringList{"save -", "schedule Tomorrow then", "delete gd-new"}));
    QVERIFY(!rig.box());
    QVERIFY(!rig.screen->replyOpen());
    QCOMPARE(rig.toastText(), QStringLiteral("Reply scheduled for ") + scheduledTime(expected));
}

// Switches the mode there and back with the mouse and checks the recipients, the button's label
// and the tick in the menu.
void TstInlineReply::modeMenuByMouse()
{
    Rig rig;
    rig.open();
    InlineReplyComposer* box = rig.box();
    auto* menu = box->findChild<MailMenuButton*>(QStringLiteral("desktop-inline-reply-mode"));
    QVERIFY(menu);
    QCOMPARE(menu->toolTip(), QStringLiteral("Reply, reply all or forward"));
    QTest::mouseClick(menu, Qt::LeftButton);
    rig.settle();
    MailMenuRow* reply = rig.menuRow(QStringLiteral("desktop-inline-reply-mode-reply"));
    MailMenuRow* all = rig.menuRow(QStringLiteral("desktop-inline-reply-mode-reply-all"));
    QVERIFY(reply && all);
    QVERIFY(rig.menuRow(QStringLiteral("desktop-inline-reply-mode-forward")));
    QCOMPARE(all->entry().shortcut, QStringLiteral("A"));
    QTest::mouseClick(all, Qt::LeftButton);
    rig.settle();
    QVERIFY(box->replyAll());
    QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org", "Cy Lane <cy@x.org>", "dee@x.org"}));
    QCOMPARE(box->ccLine()->chips(), (QStringList{"Eve <eve@x.org>"}));
    // The button shows its text in a child label, so all its labels are searched for the new
    // mode's name.
    bool shown = false;
    for (QLabel* l : menu->findChildren<QLabel*>())
        shown = shown || l->text() == QLatin1String("Reply all");
    QVERIFY(shown);
    // Back to a reply by mouse too; the menu now ticks "Reply all".
    QTest::mouseClick(menu, Qt::LeftButton);
    rig.settle();
    // The first menu closed with the click on its row, so the rows are looked up again here and
    // the earlier pointers are left alone.
    QVERIFY(rig.menuRow(QStringLiteral("desktop-inline-reply-mode-reply-all"))->entry().checked);
    QTest::mouseClick(rig.menuRow(QStringLiteral("desktop-inline-reply-mode-reply")), Qt::LeftButton);
    rig.settle();
    QVERIFY(!box->replyAll());
    QCOMPARE(box->toLine()->chips(), (QStringList{"bob@x.org"}));
}

// Three kinds of clipboard content: bare image data, a picture file with its PNG bytes, and a file
// that is no picture. In the last row `text` is both the path put on the clipboard and the body
// expected afterwards.
void TstInlineReply::paste_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("images");
    QTest::addColumn<QString>("text");
    QTest::newRow("image") << "image" << 1 << QString();
    QTest::newRow("image file") << "image file" << 1 << QString();
    QTest::newRow("file") << "file" << 0 << QStringLiteral("/tmp/notes.txt");
}

// Pastes each kind and checks whether it ends up as a picture in the body or as plain text.
void TstInlineReply::paste()
{
    QFETCH(QString, kind);
    QFETCH(int, images);
    QFETCH(QString, text);
    Rig rig;
    rig.open();
    InlineReplyComposer* box = rig.box();
    // Not deleted here, since the clipboard takes ownership in setMimeData().
    auto* data = new QMimeData;
    if (kind == QLatin1String("image")) {
        QImage image(20, 10, QImage::Format_RGB32);
        image.fill(Qt::blue);
        data->setImageData(image);
    } else if (kind == QLatin1String("image file")) {
        // This test does not create the file; the picture travels as the PNG bytes set next to the
        // address.
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/photo.png"))});
        data->setData(QStringLiteral("image/png"), pngBytes(Qt::green));
    } else {
        // A file copied in a file manager: its address and path, no image.
        data->setUrls({QUrl::fromLocalFile(text)});
        data->setText(text);
    }
    QApplication::clipboard()->setMimeData(data);
    // Ctrl+V pastes into the body from wherever the focus is in the box.
    rig.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), rig.input("desktop-inline-reply-to"));
    rig.press(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), rig.field());
    // The paste moved the focus to the body, and nothing of it may land in the recipient line.
    QVERIFY(rig.input("desktop-inline-reply-to")->text().isEmpty());
    // A picture is converted off the UI thread, then inserted.
    QTRY_COMPARE(box->body()->inlineImages().size(), images);
    // A pasted picture belongs to the body and is not listed among the attachments, though it is
    // sent as one below.
    QVERIFY(box->attachments().isEmpty());
    if (images) {
        const ComposeAttachment image = box->body()->inlineImages().first();
        QCOMPARE(image.filename,
                 QStringLiteral("pasted-image-%1.png").arg(rig.clock.now().millisSinceEpoch()));
        QCOMPARE(image.mimeType, QStringLiteral("image/png"));
        QVERIFY(image.contentId);
        QVERIFY(box->needsDraftPath());
        QVERIFY(box->canSend());
        rig.press(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(rig.gmail.sent.size(), 1);
        QCOMPARE(rig.gmail.sent.first().attachments.size(), 1);
        // The HTML points to the picture by its content id, and the one attachment sent is that
        // picture. A changed id on either side would break the link.
        QVERIFY(rig.gmail.sent.first().htmlBody->contains(QStringLiteral("cid:") + *image.contentId));
    } else {
        QCOMPARE(box->body()->text(), text);
    }
}

// Drops a file and a folder on the writing area and follows the file into the sent draft.
void TstInlineReply::droppedFileIsAttached()
{
    QTemporaryDir dir;
    // The extension is in capitals to show that the type is recognised regardless of case.
    const QString path = dir.filePath(QStringLiteral("Plan.PDF"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4");
    // Closing writes the bytes to disk before the box reads the file.
    file.close();
    Rig rig;
    rig.open();
    InlineReplyComposer* box = rig.box();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(dir.path())});
    // A text area receives its drag and drop events on the viewport, so they are sent there and
    // not to the field.
    QWidget* target = rig.field()->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    auto* overlay = box->findChild<QWidget*>(QStringLiteral("attachment-drop"));
    // The overlay shows between the drag entering and the drop, so the test looks at it on both
    // sides of the drop.
    QVERIFY(overlay && overlay->isVisible());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    rig.settle();
    QVERIFY(!overlay->isVisible());
    // The folder is passed over; the file is an ordinary attachment, not body text.
    QCOMPARE(box->attachments().size(), 1);
    QCOMPARE(box->attachments().first().filename, QStringLiteral("Plan.PDF"));
    QCOMPARE(box->attachments().first().mimeType, QStringLiteral("application/pdf"));
    QCOMPARE(box->attachments().first().bytes, QByteArray("%PDF-1.4"));
    QVERIFY(box->body()->text().isEmpty());
    const QList<ComposeAttachmentTile*> tiles = box->findChildren<ComposeAttachmentTile*>();
    QCOMPARE(tiles.size(), 1);
    QVERIFY(tiles.first()->isVisible());
    // The body is still empty: a file alone is enough to make the reply sendable.
    QVERIFY(box->canSend());
    rig.press(Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(rig.gmail.sent.size(), 1);
    QCOMPARE(rig.gmail.sent.first().attachments.size(), 1);
}

// Resumes a draft with three files and checks which of them return to the body and which become
// attachments.
void TstInlineReply::resumedDraftBringsItsFiles()
{
    QList<MailThreadPtr> threads = replyThreads();
    auto draft = message(QStringLiteral("Ann"), QString::fromLatin1(kOwn), QStringLiteral("bob@x.org"));
    draft->setBody(QStringLiteral("See the picture"));
    // The HTML refers to "pic1" and no other content id, and this decides where each of the files
    // below goes.
    draft->setHtmlBody(QStringLiteral("<div>See the picture</div><div><img src=\"cid:pic1\"></div>"));
    draft->gmailId = QStringLiteral("d1");
    draft->isDraft = true;
    draft->isMine = true;
    MailAttachment picture;
    picture.id = QStringLiteral("a-pic");
    picture.messageId = QStringLiteral("d1");
    picture.filename = QStringLiteral("pic.png");
    picture.mimeType = QStringLiteral("image/png");
    picture.contentId = QStringLiteral("pic1");
    // The copy shares the message id and image type with `picture`. Its content id "gone" has no
    // match in the HTML.
    MailAttachment stray = picture;  // an image whose place in the text is gone
    stray.id = QStringLiteral("a-stray");
    stray.filename = QStringLiteral("stray.png");
    stray.contentId = QStringLiteral("gone");
    MailAttachment report;
    report.id = QStringLiteral("a-report");
    report.messageId = QStringLiteral("d1");
    report.filename = QStringLiteral("report.pdf");
    report.mimeType = QStringLiteral("application/pdf");
    draft->attachments = {picture, report, stray};
    threads[0]->messages.append(draft);
    Rig rig(threads);
    rig.open();
    InlineReplyComposer* box = rig.box();
    QVERIFY(box);
    // The files arrive through downloads, so the test waits. Of three files one goes into the
    // body, which leaves two here.
    QTRY_COMPARE(box->attachments().size(), 2);
    QVERIFY(rig.gmail.calls.contains(QStringLiteral("download a-pic")));
    QVERIFY(rig.gmail.calls.contains(QStringLiteral("download a-report")));
    // The picture is back in its place in the body; the others are ordinary attachments.
    const QList<ComposeAttachment> images = box->body()->inlineImages();
    QCOMPARE(images.size(), 1);
    QCOMPARE(images.first().filename, QStringLiteral("pic.png"));
    QCOMPARE(images.first().bytes, QByteArray("a-pic"));
    // While a picture is not in place the text may hold a marker that starts with "[image:"; none
    // may be left once it is.
    QVERIFY(!box->body()->text().contains(QStringLiteral("[image:")));
    QCOMPARE(box->attachments().at(0).filename, QStringLiteral("report.pdf"));
    QVERIFY(!box->attachments().at(0).contentId);
    QCOMPARE(box->attachments().at(1).filename, QStringLiteral("stray.png"));
    // The stray image has lost its content id, which makes it an attachment like the report. Both
    // keep the order they had in the draft.
    QVERIFY(!box->attachments().at(1).contentId);
    QCOMPARE(box->findChildren<ComposeAttachmentTile*>().size(), 2);
    QVERIFY(!box->notice());
    // The files go with the next save of the continued draft.
    rig.field()->moveCursor(QTextCursor::End);
    rig.type(QStringLiteral("!"));
    rig.pause();
    QCOMPARE(rig.gmail.calls.filter(QStringLiteral("save")), (QStringList{"save gd-d1"}));
    // One picture in the body plus two attachments. If the save left them out, the continued Gmail
    // draft would lose its files.
    QCOMPARE(rig.gmail.saved.last().attachments.size(), 3);
}

// Checks how the header gives up space, and the look of the edit button.
void TstInlineReply::headerFitsNarrowBox()
{
    Rig rig;
    rig.open();
    InlineReplyComposer* box = rig.box();
    auto* from = box->findChild<QLabel*>(QStringLiteral("desktop-inline-reply-from"));
    QVERIFY(from);
    QCOMPARE(from->text(), QStringLiteral("From  ann@x.org"));
    from->resize(70, from->height());
    QVERIFY(from->text().endsWith(u'…'));
    QVERIFY(from->text().startsWith(QStringLiteral("From")));
    // The full text returns with the width, so the label keeps it and does not cut what was
    // already cut.
    from->resize(400, from->height());
    QCOMPARE(from->text(), QStringLiteral("From  ann@x.org"));
    // In a narrow header the From line gives way; the close button keeps its place.
    QWidget* header = from->parentWidget();
    auto* close = box->findChild<QToolButton*>(QStringLiteral("desktop-inline-reply-close"));
    QCOMPARE(close->parentWidget(), header);
    // Resizing the header makes its layout run again: the From label shrinks, and the close button
    // stays within the 200 pixels without overlapping it.
    header->resize(200, header->height());
    QVERIFY(from->text().endsWith(u'…'));
    QVERIFY(close->geometry().right() < 200);
    QVERIFY(from->geometry().right() < close->geometry().left());

    // "Edit" is followed by a chevron in the link colour.
    auto* edit = box->findChild<QPushButton*>(QStringLiteral("desktop-inline-reply-edit"));
    QCOMPARE(edit->text(), QStringLiteral("Edit"));
    QVERIFY(!edit->icon().isNull());
    // Right-to-left layout is what places the icon behind the text.
    QCOMPARE(edit->layoutDirection(), Qt::RightToLeft);
    const QImage chevron = edit->icon().pixmap(QSize(16, 16), 2.0).toImage();
    // Finds the most opaque pixel of the icon. Smoothed edge pixels are partly transparent and
    // give a poor reading of the colour, so the strongest one is compared, with a tolerance of 6
    // per channel.
    QColor ink(Qt::transparent);
    for (int y = 0; y < chevron.height(); ++y)
        for (int x = 0; x < chevron.width(); ++x)
            if (chevron.pixelColor(x, y).alpha() > ink.alpha())
                ink = chevron.pixelColor(x, y);
    QVERIFY(ink.alpha() > 200);
    const QColor lavender = MailColors::lavender();
    QVERIFY2(std::abs(ink.red() - lavender.red()) <= 6 && std::abs(ink.green() - lavender.green()) <= 6
                 && std::abs(ink.blue() - lavender.blue()) <= 6,
             qPrintable(ink.name()));
}

// Changes the palette under an open box and checks that its parts take the new colours without
// being built again.
void TstInlineReply::followsPaletteChange()
{
    usePalette(QStringLiteral("mirl-light"));
    {
        // The inner block destroys the rig before the last usePalette(), so the palette is not
        // changed once more under an open box.
        Rig rig;
        rig.open();
        InlineReplyComposer* box = rig.box();
        rig.type(QStringLiteral("Hello"));
        box->addAttachments({ComposeAttachment{QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "abc", std::nullopt}});
        box->toggleFormat();
        // Selects the typed text first, so that bold, and later italic, apply to it and the tools
        // show as pressed.
        rig.press(Qt::Key_A, Qt::ControlModifier);
        rig.press(Qt::Key_B, Qt::ControlModifier);
        auto* bar = box->findChild<FormatToolbar*>();
        auto* bold = bar->findChild<QAbstractButton*>(QStringLiteral("format-bold"));
        QVERIFY(bold->isChecked());
        // A tool pressed by mouse leaves the focus and the selection in the body.
        auto* italic = bar->findChild<QAbstractButton*>(QStringLiteral("format-italic"));
        QTest::mouseClick(italic, Qt::LeftButton);
        rig.settle();
        QCOMPARE(QApplication::focusWidget(), rig.field());
        QVERIFY(italic->isChecked());
        QVERIFY(box->body()->isActive(InlineStyle::italic));
        // Moves the pointer away from the toolbar, so that no hover colour gets into the pixels
        // compared later.
        QTest::mouseMove(rig.field());
        auto* send = box->findChild<SplitSendButton*>();
        QCOMPARE(send->targetColor(), MailColors::lavender());
        // Kept to show that the two palettes differ; if they did not, the colour checks after the
        // switch would prove nothing.
        const QColor lightText = MailColors::text();

        usePalette(QStringLiteral("mirl-dark"));
        QVERIFY(MailColors::text() != lightText);
        // The open box's card, send button, tiles and format bar take the new colours at once.
        const QString card = box->findChild<QFrame*>(QStringLiteral("desktop-inline-reply-card"))->styleSheet();
        QVERIFY(card.contains(MailColors::surfaceRaised().name(QColor::HexArgb)));
        // The shown colour must equal the target right away: a palette change does not go through
        // the button's fade.
        QCOMPARE(send->currentColor(), MailColors::lavender());
        QCOMPARE(send->targetColor(), MailColors::lavender());
        auto* name = box->findChild<QLabel*>(QStringLiteral("compose-attachment-name"));
        QCOMPARE(name->palette().color(QPalette::WindowText), MailColors::text());
        QVERIFY(bar->isVisible());
        QColor thumb = MailColors::textFaint();
        thumb.setAlphaF(0.45f);
        QVERIFY(bar->horizontalScrollBar()->styleSheet().contains(thumb.name(QColor::HexArgb)));
        // Pixels: the bold tool shows the new accent, the bar lies on the card's new surface.
        const QImage picture = box->grab().toImage();
        // Three pixels in from the left edge at half height: on the button's fill but beside its
        // letter.
        const QPoint boldAt = bold->mapTo(box, QPoint(3, bold->height() / 2));
        QColor selected = MailColors::lavender();
        selected.setAlphaF(0.18f);
        const QColor under = MailColors::surfaceRaised();
        // The pressed tool is the accent at 18 percent over the card's surface, mixed per channel.
        // An accent value of 200 over a surface of 40 gives 36 + 32.8, about 69. The comparison
        // allows 3 either way for rounding.
        const QColor expected = QColor::fromRgbF(
            selected.redF() * 0.18f + under.redF() * 0.82f, selected.greenF() * 0.18f + under.greenF() * 0.82f,
            selected.blueF() * 0.18f + under.blueF() * 0.82f);
        const QColor seen = picture.pixelColor(boldAt);
        QVERIFY2(std::abs(seen.red() - expected.red()) <= 3 && std::abs(seen.green() - expected.green()) <= 3
                     && std::abs(seen.blue() - expected.blue()) <= 3,
                 qPrintable(seen.name() + QStringLiteral(" vs ") + expected.name()));
        // One point behind the last tool and one before the first, both near the top edge. They
        // must show the card's own colour, so the bar may not paint a background of another
        // colour.
        const QPoint pastTools = bar->mapTo(box, QPoint(bar->width() - 4, 2));
        QCOMPARE(picture.pixelColor(pastTools).rgb(), MailColors::surfaceRaised().rgb());
        const QPoint besideTools = bar->mapTo(box, QPoint(3, 2));
        QCOMPARE(picture.pixelColor(besideTools).rgb(), MailColors::surfaceRaised().rgb());
    }
    usePalette(QStringLiteral("mirl-dark"));
}

// Writes pictures for a person to look at, three for each palette: the box, the box with the
// recipient editor open, and the box after a switch. It checks no colours, just that the images
// are saved.
void TstInlineReply::render()
{
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    // Without the variable the test is skipped, so an ordinary run writes no files.
    if (dir.isEmpty())
        QSKIP("set MIRL_WIDGET_RENDER_DIR to render the reply box");
    QDir().mkpath(dir);
    for (const QString& id : {QStringLiteral("mirl-light"), QStringLiteral("mirl-dark")}) {
        usePalette(id);
        Rig rig;
        rig.open();
        InlineReplyComposer* box = rig.box();
        rig.type(QStringLiteral("Thanks, see you on Friday."));
        box->addAttachments({ComposeAttachment{QStringLiteral("notes.txt"), QStringLiteral("text/plain"), "abc", std::nullopt},
                             ComposeAttachment{QStringLiteral("photo.png"), QStringLiteral("image/png"), pngBytes(Qt::red), std::nullopt}});
        box->toggleFormat();
        rig.settle();
        // The send button's fade to its enabled colour, played to its end.
        for (QVariantAnimation* fade : box->findChild<SplitSendButton*>()->findChildren<QVariantAnimation*>())
            fade->setCurrentTime(fade->duration());
        QVERIFY(box->grab().save(dir + QStringLiteral("/reply-%1.png").arg(id)));
        box->editRecipients();
        box->addBcc();
        rig.settle();
        QVERIFY(box->grab().save(dir + QStringLiteral("/editor-%1.png").arg(id)));
        // Switched while open: the other palette's colours on the same box.
        usePalette(id == QLatin1String("mirl-light") ? QStringLiteral("mirl-dark") : QStringLiteral("mirl-light"));
        rig.settle();
        QVERIFY(box->grab().save(dir + QStringLiteral("/switched-from-%1.png").arg(id)));
    }
    usePalette(QStringLiteral("mirl-dark"));
}

// Runs the whole program against the fake server to check the path the Rig tests replace: the
// saved draft's real headers, the send, and the clean-up at the server.
void TstInlineReply::savesAndSendsThroughGmail()
{
    const QString ann = QStringLiteral("ann@example.org");
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    const QString threadId = rig.receive(ann, QStringLiteral("Lunch"), true, 0);
    rig.start();
    // Requests to the server take real time, so these checks poll for up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 1, 10000);
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    QListView* list = rig.inbox()->threadList();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    // Looks the screen up again at each call and gives null while another screen is on top, so it
    // also serves to wait for the thread to open.
    const auto reader = [&] { return qobject_cast<ThreadScreen*>(rig.app->navigator()->currentRoute()->widget()); };
    QTRY_VERIFY(reader());
    // The reply is begun after the whole thread has loaded, so its last message is there to be
    // answered.
    QTRY_VERIFY_WITH_TIMEOUT(!reader()->currentThread()->partial, 10000);

    QTest::keyClick(reader(), Qt::Key_R);
    QTRY_VERIFY(qobject_cast<InlineReplyComposer*>(reader()->reader()->inlineReply()));
    // The box can exist before it has the focus, and the keys below go to the focus widget, so
    // both are waited for.
    QTRY_VERIFY(QApplication::focusWidget()
                && QApplication::focusWidget()->objectName() == QStringLiteral("desktop-inline-reply-field"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Noon works"));
    rig.clock.advance(1300ms);
    const auto drafts = [&] { return rig.server->gmailWrite().drafts(ann); };
    QTRY_COMPARE_WITH_TIMEOUT(drafts().size(), size_t(1), 10000);
    // The account's mailbox on the server, not the reply box. It is a reference, so it shows
    // messages that arrive later.
    FakeGmail::Mailbox& box = rig.server->gmail().mailbox(ann);
    const QByteArray raw = box.message(drafts().front().messageId)->raw;
    // The thread has one message so far, so In-Reply-To and References carry the same id.
    const QString firstId = QStringLiteral("<0.5@example.com>");
    QVERIFY2(raw.contains(("In-Reply-To: " + firstId).toUtf8()), raw.constData());
    QVERIFY2(raw.contains(("References: " + firstId).toUtf8()), raw.constData());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(drafts().empty(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(box.thread(threadId)->messageIds.size(), qsizetype(2), 10000);
    // Counts the messages labelled SENT: exactly one shows that the reply did not go out twice.
    int sent = 0;
    for (const auto& [id, message] : box.messages)
        sent += message.labelIds.contains(QStringLiteral("SENT")) ? 1 : 0;
    QCOMPARE(sent, 1);
    QVERIFY(!reader()->reader()->inlineReply());
    QVERIFY(!rig.state().error());
}

// Checks that typed text survives when Gmail refuses the draft and the program then ends, and that
// it returns in its own thread and no other.
void TstInlineReply::replyTypedWhileGmailRefusesDraftsComesBack()
{
    const QString ann = QStringLiteral("ann@example.com");
    ShellRig rig;
    rig.addSession(ann, QStringLiteral("Ann"));
    rig.receive(ann, QStringLiteral("Lunch"), true, 0);
    const QString otherId = rig.receive(ann, QStringLiteral("Dinner"), true, 1);
    // Makes the next draft creation fail with status 503. The fault covers that one call, so the
    // save after the restart is accepted.
    rig.server->failNext(QStringLiteral("gmail.users.drafts.create"),
                         FakeFault::status(503, QByteArrayLiteral("{\"error\":{\"code\":503,\"message\":\"Backend Error\"}}")));
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 2, 10000);
    QTRY_VERIFY(!rig.state().controller()->hasPendingUpdates());
    const auto reader = [&] { return qobject_cast<ThreadScreen*>(rig.app->navigator()->currentRoute()->widget()); };
    // Opens a row by keyboard. With two threads, two K presses reach the top from either row; row
    // 1 is then K, K, J, Enter.
    const auto openRow = [&](int row) {
        QListView* list = rig.inbox()->threadList();
        list->setFocus();
        // The cursor to the top, then down to `row`.
        for (int i = 0; i < 2; ++i)
            QTest::keyClick(list, Qt::Key_K);
        for (int i = 0; i < row; ++i)
            QTest::keyClick(list, Qt::Key_J);
        QTest::keyClick(list, Qt::Key_Return);
    };
    // The row is found by subject, so the test does not depend on how the list is sorted.
    const int lunchRow = rig.shownSubjects().indexOf(QStringLiteral("Lunch"));
    openRow(lunchRow);
    QTRY_VERIFY(reader());
    QTRY_VERIFY_WITH_TIMEOUT(!reader()->currentThread()->partial, 10000);
    const QString lunchId = reader()->currentThread()->id;
    QCOMPARE(reader()->currentThread()->subject, QStringLiteral("Lunch"));
    QTest::keyClick(reader(), Qt::Key_R);
    QTRY_VERIFY(qobject_cast<InlineReplyComposer*>(reader()->reader()->inlineReply()));
    QTRY_VERIFY(QApplication::focusWidget()
                && QApplication::focusWidget()->objectName() == QStringLiteral("desktop-inline-reply-field"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Noon works for me"));
    // Passes both waits of the autosaver, copyPause and then pause, so the save to Gmail is tried
    // and refused.
    rig.clock.advance(DraftAutosaver::copyPause);
    rig.clock.advance(DraftAutosaver::pause);
    auto* box = qobject_cast<InlineReplyComposer*>(reader()->reader()->inlineReply());
    QTRY_COMPARE_WITH_TIMEOUT(box->autosaver()->state(), DraftSaveState::failed, 10000);
    // Waits until no request is under way, so the restart does not cut one off.
    QTRY_COMPARE_WITH_TIMEOUT(rig.http->inFlight, 0, 10000);
    // With no draft at the server, the text found after the restart can have come from the data
    // folder alone.
    QVERIFY(rig.server->gmailWrite().drafts(ann).empty());

    // The program goes as a kill would take it and starts again on the same data folder.
    rig.app.reset();
    drainEvents();
    rig.start();
    QTRY_COMPARE_WITH_TIMEOUT(rig.shownSubjects().size(), 2, 10000);
    // Another thread's reader has no reply box; the thread it was typed in gets it back.
    openRow(rig.shownSubjects().indexOf(QStringLiteral("Dinner")));
    QTRY_VERIFY(reader() && reader()->currentThread()->id == otherId);
    // Gives a reply box time to appear before the test states that there is none.
    drainEvents();
    QVERIFY(!reader()->reader()->inlineReply());
    QTest::keyClick(reader(), Qt::Key_Escape);
    // The reader turns null once the list is on top again, and openRow() needs the list to take
    // the focus.
    QTRY_VERIFY(!reader());
    openRow(rig.shownSubjects().indexOf(QStringLiteral("Lunch")));
    QTRY_VERIFY(reader() && reader()->currentThread()->id == lunchId);
    QTRY_VERIFY((box = qobject_cast<InlineReplyComposer*>(reader()->reader()->inlineReply())));
    QCOMPARE(box->body()->plainText().trimmed(), QStringLiteral("Noon works for me"));
    // Gmail takes drafts again: the text goes there as this thread's draft.
    QTRY_COMPARE_WITH_TIMEOUT(rig.server->gmailWrite().drafts(ann).size(), size_t(1), 10000);
    QTRY_COMPARE(box->autosaver()->state(), DraftSaveState::saved);
}

// Creates the application object and runs the test class. The class is declared in a .cpp file
// with Q_OBJECT, so its moc output has to be included here.
QTEST_MAIN(TstInlineReply)
#include "tst_inline_reply.moc"
