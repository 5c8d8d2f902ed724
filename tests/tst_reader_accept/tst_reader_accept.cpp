// The reader as the program runs it: real web views for mail bodies, the
// inbox of the demo's sample threads on the fake Gmail server, driven by keys.
#include "tst_shell/shell_rig.h"

#include "fake_gmail_samples.h"

#include "reader/linked_text.h"
#include "reader/reader_message.h"
#include "reader/thread_screen.h"
#include "reader/web/email_web_view.h"
#include "reader/web/email_web_view_pool.h"
#include "reader/web/pooled_email_view.h"
#include "reader/web/rich_email_body.h"
#include "widgets/mail_screen_seams.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"

#include <QListView>
#include <QPointer>
#include <QtTest>

#include <map>

using namespace std::chrono_literals;

namespace {

const QString ann = QStringLiteral("ada@example.com");

// The body heights of the rich bodies, as each was when first shown.
class FirstShownHeights final : public QObject
{
public:
    FirstShownHeights() { qApp->installEventFilter(this); }
    ~FirstShownHeights() override { qApp->removeEventFilter(this); }

    QHash<const QObject*, double> heights;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* body = qobject_cast<RichEmailBody*>(watched); body && !heights.contains(body))
                heights.insert(body, body->bodyHeight());
        return false;
    }
};

// What the stand-in composer was handed.
struct ComposerCall
{
    QString accountEmail;
    ComposeDraft draft;
    int pendingAttachments = 0;
    QStringList downloaded;
};

QCoro::Task<std::optional<ComposerResult>> standInComposer(std::shared_ptr<QList<ComposerCall>> calls,
                                                           MailAccount account, ComposeDraft draft,
                                                           std::vector<QCoro::Task<ComposeAttachment>> pending)
{
    ComposerCall call{account.email, std::move(draft), int(pending.size()), {}};
    for (QCoro::Task<ComposeAttachment>& task : pending) {
        const ComposeAttachment got = co_await std::move(task);
        call.downloaded.append(got.filename + u':' + QString::number(got.bytes.size()));
    }
    calls->append(std::move(call));
    co_return std::nullopt;
}

}  // namespace

class TstReaderAccept : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everySampleThreadHasItsCards();
    void prerenderedBodyOpensAtItsFinalHeight();
    void keysMoveArchiveReplyAndForward();

private:
    // Signs in, loads the samples and waits for the inbox to show them all.
    void startWithSamples();
    ThreadScreen* reader() const
    {
        NavigatorRoute* route = m_rig->app->navigator()->currentRoute();
        return route ? qobject_cast<ThreadScreen*>(route->widget()) : nullptr;
    }
    QListView* list() const { return m_rig->inbox()->threadList(); }
    void selectRow(const QString& subject);
    // Opens the selected thread and waits for it to be fully loaded.
    void openSelected();
    void waitFull();
    QStringList labelsOf(const QString& threadId) const;
    void leaveToInbox();

    std::unique_ptr<ShellRig> m_rig;
    std::map<QString, QString> m_samples;
};

void TstReaderAccept::init()
{
    m_rig = std::make_unique<ShellRig>();
    m_rig->webViews = true;
}

void TstReaderAccept::cleanup()
{
    if (m_rig && m_rig->app)
        QVERIFY(!m_rig->state().error());
    m_rig.reset();
    ThreadScreen::setInlineReplyFactory({});
    mailScreenSeams().showComposer = {};
}

void TstReaderAccept::startWithSamples()
{
    m_rig->addSession(ann, QStringLiteral("Ada"));
    m_samples = FakeGmailSamples(m_rig->server->gmail(), ann).addAll();
    m_rig->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->shownSubjects().size(), int(m_samples.size()), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_rig->state().controller()->hasPendingUpdates(), 10000);
    list()->setFocus();
}

void TstReaderAccept::selectRow(const QString& subject)
{
    const int row = int(m_rig->shownSubjects().indexOf(subject));
    QVERIFY2(row >= 0, qPrintable(subject));
    auto* model = qobject_cast<InboxThreadListModel*>(list()->model());
    QVERIFY(model);
    // The cursor moves as a user moves it.
    while (model->cursor() != row) {
        const int before = model->cursor();
        QTest::keyClick(list(), model->cursor() < row ? Qt::Key_J : Qt::Key_K);
        QVERIFY(model->cursor() != before);
    }
}

void TstReaderAccept::openSelected()
{
    QTest::keyClick(list(), Qt::Key_Return);
    QTRY_VERIFY(reader());
    waitFull();
}

void TstReaderAccept::waitFull()
{
    QTRY_VERIFY_WITH_TIMEOUT(!reader()->currentThread()->partial, 10000);
    // The newest card shows the full message, not the headers-only copy it may have started from.
    const auto latestShown = [this] {
        ThreadScreen* screen = reader();
        const int latest = screen->latestIndex();
        auto* card = qobject_cast<ReaderMessage*>(screen->messageWidget(latest));
        const MailMessagePtr message = screen->currentThread()->messages.at(latest);
        return card && card->message()->body() == message->body() && card->message()->htmlBody() == message->htmlBody();
    };
    QTRY_VERIFY(latestShown());
}

QStringList TstReaderAccept::labelsOf(const QString& threadId) const
{
    FakeGmail::Mailbox& box = m_rig->server->gmail().mailbox(ann);
    return box.message(box.thread(threadId)->messageIds.first())->labelIds;
}

void TstReaderAccept::leaveToInbox()
{
    QTest::keyClick(reader(), Qt::Key_Escape);
    QTRY_COMPARE(m_rig->app->navigator()->routes().size(), 1);
    QTRY_VERIFY(list()->hasFocus());
}

// Every sample opens with a card per message: HTML bodies in web pages that
// report their height, plain ones as linked text.
void TstReaderAccept::everySampleThreadHasItsCards()
{
    startWithSamples();
    const QStringList subjects = m_rig->shownSubjects();
    selectRow(subjects.first());
    openSelected();
    int htmlBodies = 0;
    int plainBodies = 0;
    for (qsizetype row = 0; row < subjects.size(); ++row) {
        if (row > 0) {
            QTest::keyClick(reader(), Qt::Key_J);
            waitFull();
        }
        ThreadScreen* screen = reader();
        const MailThreadPtr thread = screen->currentThread();
        QCOMPARE(thread->subject, subjects.at(row));
        for (qsizetype i = 0; i < thread->messages.size(); ++i)
            if (!thread->messages.at(i)->isDraft && !qobject_cast<ReaderMessage*>(screen->messageWidget(int(i))))
                screen->expandMessage(int(i));
        for (qsizetype i = 0; i < thread->messages.size(); ++i) {
            const MailMessagePtr message = thread->messages.at(i);
            if (message->isDraft)
                continue;
            const QString where = thread->subject + u'#' + QString::number(i);
            QPointer<ReaderMessage> card;
            QTRY_VERIFY2((card = qobject_cast<ReaderMessage*>(screen->messageWidget(int(i)))), qPrintable(where));
            QCOMPARE(card->message()->body(), message->body());
            QCOMPARE(card->message()->htmlBody(), message->htmlBody());
            if (message->hasHtmlBody()) {
                QPointer<RichEmailBody> body = qobject_cast<RichEmailBody*>(card->body());
                QVERIFY2(body, qPrintable(where + u' ' + QString::fromLatin1(card->body()->metaObject()->className())));
                QVERIFY2(!body->hasFailed(), qPrintable(where));
                // The page is made, shows the document and reports its height.
                QTRY_VERIFY2_WITH_TIMEOUT(body->webView()->attachedView()
                                              && body->webView()->attachedView()->height().has_value(),
                                          qPrintable(where), 10000);
                QTRY_COMPARE(qRound(body->bodyHeight()),
                             qRound(std::max(120.0, *body->webView()->attachedView()->height())));
                QVERIFY(card);
                ++htmlBodies;
            } else {
                auto* text = qobject_cast<LinkedText*>(card->body());
                QVERIFY2(text, qPrintable(where));
                ++plainBodies;
            }
        }
    }
    // The samples hold both kinds.
    QVERIFY2(htmlBodies >= 3 && plainBodies >= 6,
             qPrintable(QString::number(htmlBodies) + u'/' + QString::number(plainBodies)));
    leaveToInbox();
}

// A body whose page the inbox prerendered opens at the height it ends with:
// nothing below it moves once the page settles.
void TstReaderAccept::prerenderedBodyOpensAtItsFinalHeight()
{
    startWithSamples();
    const QString subject = QStringLiteral("This week: 12 new offers");
    // The list holds headers only; a thread has pages to prerender once it was read in full.
    selectRow(subject);
    openSelected();
    leaveToInbox();
    // The cursor rests elsewhere, then on the row: the inbox prerenders its newest message.
    selectRow(m_rig->shownSubjects().first());
    m_rig->clock.advance(200ms);
    selectRow(subject);
    m_rig->clock.advance(200ms);
    const auto prerendered = [] {
        for (PooledEmailView* view : emailWebViewPool().hostedViews())
            if (view->document() && view->document()->contains(QStringLiteral("Offer 11")) && view->height())
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(prerendered(), 15000);
    // A page first measured in a 600 px high box may measure again once the
    // host has given it its height: wait until it has settled.
    const auto settledHeight = [] {
        for (PooledEmailView* view : emailWebViewPool().hostedViews())
            if (view->document() && view->document()->contains(QStringLiteral("Offer 11")))
                return view->height().value_or(0);
        return 0.0;
    };
    double before = -1;
    for (int i = 0; i < 40 && settledHeight() != before; ++i) {
        before = settledHeight();
        QTest::qWait(250);
    }

    FirstShownHeights firstShown;
    openSelected();
    QCOMPARE(reader()->currentThread()->subject, subject);
    auto* card = qobject_cast<ReaderMessage*>(reader()->messageWidget(reader()->latestIndex()));
    QVERIFY(card);
    QPointer<RichEmailBody> body = qobject_cast<RichEmailBody*>(card->body());
    QVERIFY(body);
    QTRY_VERIFY(firstShown.heights.contains(body.data()));
    const double first = firstShown.heights.value(body.data());
    // Far taller than the height a body starts at when nothing is known.
    QVERIFY2(first > RichEmailBody::startHeight + 200, qPrintable(QString::number(first)));
    // The card adopted the prerendered page and it has reported again.
    QTRY_VERIFY_WITH_TIMEOUT(body->webView()->attachedView() && body->webView()->attachedView()->height(), 10000);
    QTest::qWait(300);
    // A background reload may have brought a changed copy of the message and
    // with it a new card; that card too must open at its final height.
    card = qobject_cast<ReaderMessage*>(reader()->messageWidget(reader()->latestIndex()));
    QVERIFY(card);
    body = qobject_cast<RichEmailBody*>(card->body());
    QVERIFY(body);
    QTRY_VERIFY(firstShown.heights.contains(body.data()));
    const double shown = firstShown.heights.value(body.data());
    QTRY_VERIFY_WITH_TIMEOUT(body->webView()->attachedView() && body->webView()->attachedView()->height(), 10000);
    QTest::qWait(300);
    QVERIFY(body);
    QCOMPARE(qRound(body->bodyHeight()), qRound(shown));
    QCOMPARE(body->height(), int(std::ceil(shown)));
    leaveToInbox();
}

// J/K/N/P move between threads, E archives on Gmail and moves on, R and A
// open the inline reply, F hands the forward draft to the composer, Escape
// gives the keys back to the list.
void TstReaderAccept::keysMoveArchiveReplyAndForward()
{
    startWithSamples();
    // After the start: the program fills in its own reply box and composer then.
    QList<bool> replies;
    ThreadScreen::setInlineReplyFactory([&replies](InlineReplyInputs in) -> QWidget* {
        replies.append(in.initialReplyAll);
        return new QWidget;
    });
    auto composed = std::make_shared<QList<ComposerCall>>();
    mailScreenSeams().showComposer = [composed](QWidget*, MailAccount account, ComposeDraft draft,
                                                std::vector<QCoro::Task<ComposeAttachment>> pending) {
        return standInComposer(composed, std::move(account), std::move(draft), std::move(pending));
    };
    const QStringList subjects = m_rig->shownSubjects();
    const QString paper = QStringLiteral("Paper draft and photo");
    const int at = int(subjects.indexOf(paper));
    QVERIFY(at > 0 && at + 2 < subjects.size());
    selectRow(subjects.at(at - 1));
    openSelected();

    const auto shown = [this] { return reader()->currentThread()->subject; };
    QTest::keyClick(reader(), Qt::Key_J);
    QCOMPARE(shown(), subjects.at(at));
    QTest::keyClick(reader(), Qt::Key_N);
    QCOMPARE(shown(), subjects.at(at + 1));
    QTest::keyClick(reader(), Qt::Key_K);
    QCOMPARE(shown(), subjects.at(at));
    QTest::keyClick(reader(), Qt::Key_P);
    QCOMPARE(shown(), subjects.at(at - 1));
    QTest::keyClick(reader(), Qt::Key_J);
    waitFull();

    // R and A open the inline reply, plain and to all.
    QTest::keyClick(reader(), Qt::Key_R);
    QTRY_VERIFY(reader()->replyOpen());
    reader()->closeInlineReply();
    QTest::keyClick(reader(), Qt::Key_A);
    QTRY_COMPARE(replies, (QList<bool>{false, true}));
    QVERIFY(reader()->replyOpen());
    reader()->closeInlineReply();

    // F: the forward draft, with both attachments fetched from Gmail.
    QTest::keyClick(reader(), Qt::Key_F);
    QTRY_COMPARE_WITH_TIMEOUT(composed->size(), 1, 10000);
    const ComposerCall& call = composed->first();
    QCOMPARE(call.accountEmail, ann);
    QCOMPARE(call.draft.subject, QStringLiteral("Fwd: ") + paper);
    QVERIFY(call.draft.to.isEmpty());
    QCOMPARE(call.draft.threadId, std::optional<QString>(m_samples.at(QStringLiteral("attachments"))));
    QVERIFY(call.draft.body.contains(QStringLiteral("Here is the draft of the paper")));
    QCOMPARE(call.pendingAttachments, 2);
    QCOMPARE(call.downloaded.size(), 2);
    QVERIFY(call.downloaded.at(0).startsWith(QStringLiteral("computable numbers.pdf:")));
    QVERIFY(call.downloaded.at(1).startsWith(QStringLiteral("tuesday.jpg:")));

    // E archives on Gmail and shows the next thread.
    const QString paperId = m_samples.at(QStringLiteral("attachments"));
    QTest::keyClick(reader(), Qt::Key_E);
    QTRY_COMPARE(shown(), subjects.at(at + 1));
    QTRY_VERIFY_WITH_TIMEOUT(!labelsOf(paperId).contains(QStringLiteral("INBOX")), 10000);

    leaveToInbox();
    QVERIFY(!m_rig->shownSubjects().contains(paper));
    QCOMPARE(m_rig->shownSubjects().size(), subjects.size() - 1);
}

QObject* newReaderAcceptTest()
{
    return new TstReaderAccept;
}

#include "tst_reader_accept.moc"
