// The phone reader in the whole program against the fake Gmail server:
// archiving from the bar, replying and continuing a saved draft on the
// reply page, and the screens rendered at phone sizes in both palettes.
#include "tst_shell/shell_rig.h"

#include "fake_gmail_samples.h"
#include "fake_gmail_write.h"

#include "compose/editor/rich_body_controller.h"
#include "platform/form_factor.h"
#include "reader/phone/phone_action_bar.h"
#include "reader/phone/phone_reader.h"
#include "reader/phone/phone_reply_page.h"
#include "reader/reader_message.h"
#include "reader/reply/inline_reply_composer.h"
#include "reader/thread_screen.h"
#include "mail/draft_autosaver.h"
#include "reader/web/email_web_view.h"
#include "reader/web/pooled_email_view.h"
#include "reader/web/rich_email_body.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"
#include "widgets/toast_host.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTextEdit>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

// The account that signs in and owns the mail; the fake server's mailbox and its Gmail drafts are
// both looked up by this address.
const QString me = QStringLiteral("ada@example.com");

// Changes state that belongs to the whole process, so the choice outlives the test that made it.
// The mail palette is set first and the theme built after it, because the application's QPalette
// is taken from that theme.
void usePalette(const QString& id)
{
    mailPalette().setValue(mailPaletteById(id));
    qApp->setPalette(buildMailTheme().palette);
}

}  // namespace

// A test first puts its mail on the fake server, then calls startAndOpen(), acts on the screen
// with clicks and keys, and checks the result on the server, in the app or in both. The form
// factor and the rig are made anew around each test by init() and cleanup().
class TstPhoneReaderMailbox : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test. The phone form is set before the rig exists, so that
    // nothing is built in the desktop form. The program itself is started later, in
    // startAndOpen(), which leaves a test time to fill the mailbox.
    void init();
    void cleanup();
    void archiveFromTheBar();
    void replyFromThePage();
    void savedDraftIsContinued();
    void renders();

private:
    // Signs in with the given mail on the server and opens `threadId` in the phone reader.
    void startAndOpen(const QString& threadId);
    // Looks at the current route on every call instead of keeping a pointer, because archiving,
    // replying and closing change what is on top. It gives null while another page, such as the
    // reply page, covers the reader, so waiting for reader() to be non-null also waits for the
    // return to it.
    ThreadScreen* reader() const
    {
        NavigatorRoute* route = m_rig->app->navigator()->currentRoute();
        return route ? qobject_cast<ThreadScreen*>(route->widget()) : nullptr;
    }
    // The counterpart of reader(): null unless the reply page is the current route and holds an
    // inline composer. A test that needs the reader underneath must fetch it from the navigator's
    // routes.
    InlineReplyComposer* composer() const
    {
        NavigatorRoute* route = m_rig->app->navigator()->currentRoute();
        auto* page = route ? qobject_cast<PhoneReplyPage*>(route->widget()) : nullptr;
        return page ? qobject_cast<InlineReplyComposer*>(page->composer()) : nullptr;
    }
    // What the server holds, not the app's copy of it. Checks made through it prove that a change
    // really was sent.
    FakeGmail::Mailbox& box() const { return m_rig->server->gmail().mailbox(me); }

    std::unique_ptr<ShellRig> m_rig;
};

void TstPhoneReaderMailbox::init()
{
    setFormFactor(FormFactor::phone);
    m_rig = std::make_unique<ShellRig>();
    m_rig->addSession(me, QStringLiteral("Ada"));
}

void TstPhoneReaderMailbox::cleanup()
{
    // A test that stopped before the program was up has no app and so no state to ask for an
    // error.
    if (m_rig && m_rig->app)
        QVERIFY(!m_rig->state().error());
    m_rig.reset();
    setFormFactor(FormFactor::desktop);
}

// The thread must be on the server before this is called, since the wait below looks for it in the
// list of visible threads. On return the reader is on top, its thread is fully loaded and its
// messages are shown.
void TstPhoneReaderMailbox::startAndOpen(const QString& threadId)
{
    m_rig->start();
    m_rig->app->resize(390, 844);
    MailController* controller = nullptr;
    // The controller is fetched again on each poll because it can still be null after start(). The
    // && keeps indexOfVisible() from being called on null; a negative index means that the thread
    // isn't in the list yet.
    QTRY_VERIFY_WITH_TIMEOUT((controller = m_rig->state().controller()) && controller->indexOfVisible(threadId) >= 0,
                             15000);
    // Pending updates can still move rows, so they are waited out first, and the index is then
    // looked up anew below instead of being kept from the wait above.
    QTRY_VERIFY_WITH_TIMEOUT(!controller->hasPendingUpdates(), 10000);
    // Opened as the inbox opens a row.
    ThreadScreenConfig config;
    config.services = m_rig->state().inboxInputs();
    config.thread = controller->visibleThreads().at(controller->indexOfVisible(threadId));
    m_rig->app->navigator()->push(new ThreadScreen(std::move(config)));
    QTRY_VERIFY(reader() && reader()->phoneReader());
    QTRY_VERIFY_WITH_TIMEOUT(!reader()->currentThread()->partial, 10000);
    QTRY_VERIFY(reader()->phoneMessagesShown());
}

void TstPhoneReaderMailbox::archiveFromTheBar()
{
    const QString first = m_rig->receive(me, QStringLiteral("Lunch"), true, 0);
    const QString second = m_rig->receive(me, QStringLiteral("Tapes"), true, 5);
    startAndOpen(second);
    // Kept before the click, because currentThread() names another thread once the archived one is
    // gone.
    const QString shown = reader()->currentThread()->id;
    QTest::mouseClick(reader()->actionBar()->button(PhoneReaderAction::archive), Qt::LeftButton);
    // Labels sit on messages, not on threads. Each thread here has a single message, so the first
    // one speaks for the whole thread.
    const auto labels = [this](const QString& id) { return box().message(box().thread(id)->messageIds.first())->labelIds; };
    QTRY_VERIFY_WITH_TIMEOUT(!labels(shown).contains(QStringLiteral("INBOX")), 10000);
    // The other thread stays in the Inbox and is shown next.
    QVERIFY(labels(shown == first ? second : first).contains(QStringLiteral("INBOX")));
    // Archiving doesn't close the reader: it must still be the current route and have moved on to
    // a different thread.
    QTRY_VERIFY(reader() && reader()->currentThread()->id != shown);
}

void TstPhoneReaderMailbox::replyFromThePage()
{
    const QString threadId = m_rig->receive(me, QStringLiteral("Lunch"), true, 0);
    startAndOpen(threadId);
    QTest::mouseClick(reader()->actionBar()->button(PhoneReaderAction::reply), Qt::LeftButton);
    QTRY_VERIFY(composer());
    // Nothing clicks the field, so this also checks that the reply page focuses it by itself. The
    // keys below go to whichever widget has the focus.
    QTRY_VERIFY(QApplication::focusWidget()
                && QApplication::focusWidget()->objectName() == QStringLiteral("desktop-inline-reply-field"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Noon works for me"));
    QTest::mouseClick(composer()->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-send")), Qt::LeftButton);
    // The thread starts with the one received message, so a size of 2 means that the reply has
    // arrived and joined this thread instead of starting its own. It is then the last message.
    QTRY_COMPARE_WITH_TIMEOUT(box().thread(threadId)->messageIds.size(), qsizetype(2), 10000);
    const FakeGmail::Message* sent = box().message(box().thread(threadId)->messageIds.last());
    QVERIFY(sent->labelIds.contains(QStringLiteral("SENT")));
    QVERIFY2(sent->raw.contains("Noon works for me"), sent->raw.constData());
    // Back on the reader, with the reply in the thread.
    QTRY_VERIFY(reader());
    QTRY_COMPARE(reader()->currentThread()->messages.last()->body().trimmed(), QStringLiteral("Noon works for me"));
}

void TstPhoneReaderMailbox::savedDraftIsContinued()
{
    const QString threadId = m_rig->receive(me, QStringLiteral("Lunch"), true, 0);
    // A draft of the reply, saved earlier in Gmail.
    const QString draftText = QStringLiteral("From: Ada <ada@example.com>\r\nTo: Ann <ann@example.com>\r\n"
                                             "Subject: Re: Lunch\r\nIn-Reply-To: <0.5@example.com>\r\n"
                                             "References: <0.5@example.com>\r\nMessage-ID: <draft.1@example.com>\r\n"
                                             "Date: Mon, 2 Mar 2026 08:30:00 +0100\r\n"
                                             "Content-Type: text/plain; charset=UTF-8\r\n\r\nHalf a thought\r\n");
    // The draft needs two records on the server: the message with its DRAFT label, added here, and
    // the entry in the drafts list that gives it the id r-saved. Both must be there before the
    // program starts and loads the thread.
    FakeGmail::NewMessage options;
    options.threadId = threadId;
    options.onlyReplies = true;
    options.labelIds = {QStringLiteral("DRAFT")};
    const QString draftMessage = m_rig->server->gmail().addMessage(me, draftText.toUtf8(), options);
    QCOMPARE(box().message(draftMessage)->threadId, threadId);
    m_rig->server->gmailWrite().drafts(me).push_back({QStringLiteral("r-saved"), draftMessage});
    startAndOpen(threadId);
    // The draft is the newest message, so it is the last one. With one received mail and the draft
    // the size is 2 and the index 1, and the card's key is the thread id followed by "-1-draft".
    const int draftIndex = int(reader()->currentThread()->messages.size()) - 1;
    QVERIFY(reader()->currentThread()->messages.at(draftIndex)->isDraft);
    QTRY_VERIFY(reader()->phoneReader()->item(threadId + QStringLiteral("-") + QString::number(draftIndex)
                                              + QStringLiteral("-draft")));

    QTest::mouseClick(reader()->actionBar()->button(PhoneReaderAction::reply), Qt::LeftButton);
    QTRY_VERIFY(composer());
    QCOMPARE(composer()->body()->text().trimmed(), QStringLiteral("Half a thought"));
    // The draft's card is not drawn while the page continues it.
    ThreadScreen* screen = qobject_cast<ThreadScreen*>(m_rig->app->navigator()->routes().at(1)->widget());
    // The reply page is on top now, so reader() would give null. The reader is taken from route 1,
    // just above the navigator's first route.
    QVERIFY(screen);
    QTRY_VERIFY(!screen->phoneReader()->item(threadId + QStringLiteral("-") + QString::number(draftIndex)
                                             + QStringLiteral("-draft")));
    // The page has found the Gmail draft it continues.
    QTRY_COMPARE_WITH_TIMEOUT(composer()->autosaver()->savedDraftId(), std::optional<QString>(QStringLiteral("r-saved")),
                              10000);
    auto* field = composer()->findChild<QTextEdit*>(QStringLiteral("desktop-inline-reply-field"));
    field->setFocus();
    // Moves the cursor behind the restored text, so that the typed words continue it as "Half a
    // thought, then another".
    QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral(", then another"));
    // Moves the rig's clock on instead of sleeping, to make the autosave due.
    m_rig->clock.advance(1300ms);
    // The same Gmail draft is updated, no second one made.
    const auto draftRaw = [this]() -> QByteArray {
        const auto& drafts = m_rig->server->gmailWrite().drafts(me);
        // With any number of drafts but one, the count is returned as text, for example "drafts:
        // 2". That can't contain the expected words, so the wait goes on, and if it times out the
        // message shows the count.
        if (drafts.size() != 1)
            return QByteArray("drafts: ") + QByteArray::number(qulonglong(drafts.size()));
        // Goes through the draft's entry on every poll, so it reads the message the draft points
        // to at that moment.
        const FakeGmail::Message* m = box().message(drafts.front().messageId);
        return m ? m->raw : QByteArray();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(draftRaw().contains("Half a thought, then another"),
                              (draftRaw() + " / " + composer()->body()->text().toUtf8()).constData(), 10000);
    QCOMPARE(m_rig->server->gmailWrite().drafts(me).front().id, QStringLiteral("r-saved"));
    // Closing keeps the text as the thread's draft again.
    QTest::mouseClick(composer()->findChild<QWidget*>(QStringLiteral("compose-cancel")), Qt::LeftButton);
    QTRY_VERIFY(reader());
    QVERIFY(!reader()->editingDraft());
    // The thread draws its draft card again (the text it shows is the local
    // copy or a reload's, whichever came last).
    QTRY_VERIFY(reader()->currentThread()->messages.last()->isDraft);
    // Counted again because the thread may have been reloaded since draftIndex was taken.
    const int last = int(reader()->currentThread()->messages.size()) - 1;
    QTRY_VERIFY(reader()->phoneReader()->item(threadId + QStringLiteral("-") + QString::number(last)
                                              + QStringLiteral("-draft")));
}

void TstPhoneReaderMailbox::renders()
{
    // Set before startAndOpen() starts the program, as this is the test that needs real web views
    // for the HTML body.
    m_rig->webViews = true;
    // A designed HTML mail.
    const QString thread = FakeGmailSamples(m_rig->server->gmail(), me).newsletter();
    startAndOpen(thread);
    QTRY_VERIFY_WITH_TIMEOUT(reader()->currentThread()->messages.last()->htmlBody(), 10000);
    const QString dir = QStringLiteral("/tmp/phone-reader");
    QDir().mkpath(dir);
    // A window of its own at exactly the phone's size, on the program's services.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator(&window);
    layout->addWidget(navigator);
    new ToastHost(&window, m_rig->clock);
    // An empty page as the first route, so that the reader is pushed on top of something, as it is
    // in the program.
    navigator->resetTo(new QWidget);
    ThreadScreenConfig config;
    config.services = m_rig->state().inboxInputs();
    config.thread = reader()->currentThread();
    // The navigator shows the screen from here on; the QPointer turns null if the screen is
    // deleted.
    QPointer<ThreadScreen> screen = new ThreadScreen(std::move(config));
    navigator->push(screen);
    window.resize(390, 844);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Gives null at each step that doesn't fit yet, so it can be polled while the message is still
    // being built.
    const auto bodyOf = [&]() -> RichEmailBody* {
        auto* card = qobject_cast<ReaderMessage*>(screen->messageWidget(screen->latestIndex()));
        return card ? qobject_cast<RichEmailBody*>(card->body()) : nullptr;
    };
    // The pictures are worth taking only when a web view is attached to the body and has reported
    // its height; before that the card doesn't have its final size.
    QTRY_VERIFY_WITH_TIMEOUT(bodyOf() && bodyOf()->webView()->attachedView()
                                 && bodyOf()->webView()->attachedView()->height().has_value(),
                             20000);
    auto* card = qobject_cast<ReaderMessage*>(screen->messageWidget(screen->latestIndex()));
    QVERIFY(card->isPhone());
    QVERIFY(card->bodyCard());
    // Each call saves six pictures, three sizes in two palettes, under names like
    // reader-390x844-mirl-light.png. It leaves the window at 844 x 390 in mirl-dark, and the code
    // after a call works in that state.
    const auto shoot = [&](const QString& what) {
        for (const QSize size : {QSize(390, 844), QSize(360, 640), QSize(844, 390)}) {
            for (const QString& palette : {QStringLiteral("mirl-light"), QStringLiteral("mirl-dark")}) {
                usePalette(palette);
                window.resize(size);
                // Real time, not the rig's clock: the page needs it to lay out and paint again
                // after the new size and palette.
                QTest::qWait(600);
                QCOMPARE(window.size(), size);
                const QImage shot = window.grab().toImage();
                // The page background is the palette's.
                QCOMPARE(shot.pixelColor(2, shot.height() / 2), MailColors::background());
                QVERIFY(shot.save(QStringLiteral("%1/%2-%3x%4-%5.png")
                                      .arg(dir, what)
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(palette)));
            }
        }
    };
    // The reader: the bar on top, the body card across the column, the action bar at the bottom.
    shoot(QStringLiteral("reader"));
    screen->scrollArea()->verticalScrollBar()->setValue(0);
    shoot(QStringLiteral("reader-top"));
    // The window is still on its side after shoot(), so the bar's lower edge must be at y = 390.
    QCOMPARE(screen->actionBar()->mapTo(&window, QPoint(0, screen->actionBar()->height())).y(), window.height());
    QCOMPARE(card->bodyCard()->width(), screen->phoneReader()->column()->width() - 40);
    // The reply page.
    QTest::mouseClick(screen->actionBar()->button(PhoneReaderAction::reply), Qt::LeftButton);
    // This window has its own navigator, which composer() doesn't look at, so the composer is
    // searched for here. The local name hides the box() method until the end of the test.
    InlineReplyComposer* box = nullptr;
    QTRY_VERIFY([&] {
        auto* page = qobject_cast<PhoneReplyPage*>(navigator->currentRoute()->widget());
        box = page ? qobject_cast<InlineReplyComposer*>(page->composer()) : nullptr;
        return box != nullptr;
    }());
    QTest::keyClicks(box->findChild<QTextEdit*>(QStringLiteral("desktop-inline-reply-field")),
                     QStringLiteral("Thanks, I will look at the offers this evening."));
    shoot(QStringLiteral("reply"));
    box->editRecipients();
    box->addBcc();
    shoot(QStringLiteral("reply-editing"));
    QTest::mouseClick(box->findChild<QWidget*>(QStringLiteral("compose-cancel")), Qt::LeftButton);
    QTRY_VERIFY(qobject_cast<ThreadScreen*>(navigator->currentRoute()->widget()));
    // The palette outlives the test, so it is left at mirl-dark whatever size or palette was drawn
    // last.
    usePalette(QStringLiteral("mirl-dark"));
}

// The class is known only in this source file, so this function is the way to make one from
// outside. The object has no parent, and the caller must delete it.
QObject* newPhoneReaderMailboxTest()
{
    return new TstPhoneReaderMailbox;
}

#include "tst_phone_reader_mailbox.moc"
