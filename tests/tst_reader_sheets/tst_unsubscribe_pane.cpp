/*
 * Tests the unsubscribe pane from two sides: which methods a thread offers, and how the sheet that
 * lists them behaves. The offer tests pass hand-built threads straight to unsubscribeOffer(). The
 * sheet tests show the pane in a SheetsWindow and give it an operation that hangs until the test
 * settles it, so the pane can be examined before, during and after a run. The task kept by each
 * sheet test yields the method that succeeded, or nothing if the sheet was dismissed, and is
 * waited on once something has ended the sheet.
 */
#include "reader/unsubscribe_pane.h"
#include "reader/sheet_parts.h"
#include "widgets/adaptive_sheet_frame.h"
#include "platform/app_exception.h"
#include "theme/mail_colors.h"

#include "sheets_rig.h"

#include <QLabel>
#include <QPromise>
#include <QCoroFuture>
#include <QToolButton>
#include <QtTest>


namespace {

MailThreadPtr threadWith(std::optional<MailUnsubscribeInfo> info, bool dmarc = false)
{
    auto message = std::make_shared<MailMessage>(QStringLiteral("News Daily"), QStringLiteral("NEWS@daily.com"),
                                                 QStringLiteral("me"), QStringLiteral("9:00 AM"), QStringLiteral("hi"));
    message->dmarcPass = dmarc;
    auto thread = std::make_shared<MailThread>(QStringLiteral("t1"), QStringLiteral("News Daily"),
                                               QStringLiteral("news@daily.com"), QStringLiteral("Today"),
                                               QStringLiteral("snippet"), QString(), QStringLiteral("9:00 AM"),
                                               QList<MailMessagePtr>{message});
    thread->unsubscribe = std::move(info);
    return thread;
}

// A null pointer leaves its field untouched, and the post value is stored only along with a
// one-click address. The defaults describe a valid one-click sender, so a test names only what it
// wants to spoil.
MailUnsubscribeInfo info(const char* oneClick, const char* web, const char* mailto, bool dkim = true,
                         const char* post = "List-Unsubscribe=One-Click")
{
    MailUnsubscribeInfo i;
    if (oneClick)
        i.oneClickUrl = QString::fromUtf8(oneClick);
    if (oneClick && post)
        i.oneClickPost = QString::fromUtf8(post);
    if (web)
        i.webUrl = QString::fromUtf8(web);
    if (mailto)
        i.mailtoUrl = QString::fromUtf8(mailto);
    i.dkimVerified = dkim;
    return i;
}

// Keeps the order of the pane's actions, so comparing the result checks both the set and the
// sequence.
QStringList titles(const UnsubscribePane* pane)
{
    QStringList out;
    for (const SenderAction* a : pane->actions())
        out << a->title();
    return out;
}

// A perform operation the test settles by hand.
struct Perform
{
    // Methods in the order they were requested. An entry is added when the run starts, not when it
    // succeeds.
    QList<MailUnsubscribeMethod> calls;
    // Replaced on each run, and null until the first one.
    std::shared_ptr<QPromise<void>> gate;
    // Empty means success. It is read only after the gate opens, so it may be set or cleared up to
    // finish().
    QString failWith;

    UnsubscribePerform operation()
    {
        // The lambda only forwards to a member coroutine. A coroutine lambda would find its
        // captures in the lambda object, which may be gone when it resumes; here the frame keeps
        // this and the method itself. The Perform must outlive the run.
        return [this](MailUnsubscribeMethod m) { return run(m); };
    }
    QCoro::Task<> run(MailUnsubscribeMethod m)
    {
        // A QCoro task runs at once up to its first suspension, so the call is recorded and the
        // gate is ready as soon as the pane invokes the operation.
        calls << m;
        gate = std::make_shared<QPromise<void>>();
        gate->start();
        QFuture<void> done = gate->future();
        co_await done;
        if (!failWith.isEmpty())
            throw AppException(failWith);
    }
    // Needs a run to have started, as the gate is null before that. The waiting coroutine resumes
    // through the event loop, so tests drain events or wait on the task afterwards.
    void finish() { gate->finish(); }
};

}  // namespace

class TstUnsubscribePane : public QObject
{
    Q_OBJECT

private slots:
    void offers_data();
    void offers();
    void logoNeedsDmarcFromTheSender();

    void blockOnlyListsOnlyBlock();
    void noDataSaysSoAndFocusesBlock();
    void allThreeOfferOneClickAndPage();
    void mailtoOnlyIsFirstAndFocused();
    void arrowsMoveFocusAndEnterRuns();
    void successClosesWithTheMethod();
    void failureStaysOpenWithText();
    void runningDisablesEverything();
    void closeButtonEndsWithNothing();
    void sheetIsAtMost520Wide();

private:
    // Returns the pane and leaves the sheet's task in the caller's optional, since a test needs
    // both. Events are drained before the top card is looked up. The result is null if that card
    // is not a sheet frame holding an UnsubscribePane.
    UnsubscribePane* open(SheetsWindow& w, MailThreadPtr thread, Perform& perform, bool blockOnly,
                          std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>>& task)
    {
        task.emplace(showUnsubscribePane(w.home, thread, perform.operation(), blockOnly));
        drainEvents();
        auto* frame = qobject_cast<AdaptiveSheetFrame*>(w.topCard());
        return frame ? qobject_cast<UnsubscribePane*>(frame->content()) : nullptr;
    }
};

// Each row pairs a thread with the offers expected, written as kind:target in the order offers()
// collects them. In "all three" the mail address is missing from the result, because mail is
// offered only when the other ways are not.
void TstUnsubscribePane::offers_data()
{
    QTest::addColumn<MailThreadPtr>("thread");
    QTest::addColumn<QStringList>("methods");
    QTest::newRow("none") << threadWith(std::nullopt) << QStringList();
    QTest::newRow("all three") << threadWith(info("https://u.daily.com/x", "https://w.daily.com/p", "mailto:u@daily.com"))
                               << QStringList{"oneClick:u.daily.com", "page:w.daily.com"};
    // Only the address is reported; the query after the question mark is cut off.
    QTest::newRow("mailto with query") << threadWith(info(nullptr, nullptr, "mailto:leave@daily.com?subject=bye"))
                                       << QStringList{"mail:leave@daily.com"};
    // A page counts only with https, a host name and no user part. This row and the next three
    // break one of these each.
    QTest::newRow("http page") << threadWith(info(nullptr, "http://w.daily.com/p", nullptr)) << QStringList();
    QTest::newRow("page without host") << threadWith(info(nullptr, "https:///p", nullptr)) << QStringList();
    QTest::newRow("page to an address") << threadWith(info(nullptr, "https://127.0.0.1/p", nullptr)) << QStringList();
    QTest::newRow("page with user") << threadWith(info(nullptr, "https://a:b@w.daily.com/p", nullptr))
                                    << QStringList();
    // One-click needs the exact post value and a verified DKIM signature; this row and the next
    // spoil one at a time.
    QTest::newRow("one-click wrong post") << threadWith(info("https://u.daily.com/x", nullptr, nullptr, true, "yes"))
                                          << QStringList();
    QTest::newRow("one-click not dkim") << threadWith(info("https://u.daily.com/x", nullptr, nullptr, false))
                                        << QStringList();
    // The host contains a space and the port 99999 is above 65535, so the address cannot be
    // parsed. The mail address is then offered instead of being hidden by an unusable one-click
    // entry.
    QTest::newRow("one-click unparsable") << threadWith(info("https://exa mple.com:99999/", nullptr, "mailto:u@d.com"))
                                          << QStringList{"mail:u@d.com"};
    QTest::newRow("mailto other scheme") << threadWith(info(nullptr, nullptr, "https://d.com")) << QStringList();
}

// Turns the offer into the strings of the data table. any() must agree with the list being
// non-empty, and the block-only flag must suppress every offer whatever the thread holds.
void TstUnsubscribePane::offers()
{
    QFETCH(MailThreadPtr, thread);
    QFETCH(QStringList, methods);
    const UnsubscribeOffer o = unsubscribeOffer(*thread, false);
    QStringList got;
    if (o.oneClickHost)
        got << "oneClick:" + *o.oneClickHost;
    if (o.pageHost)
        got << "page:" + *o.pageHost;
    if (o.mailAddress)
        got << "mail:" + *o.mailAddress;
    QCOMPARE(got, methods);
    QCOMPARE(o.any(), !methods.isEmpty());
    QVERIFY(!unsubscribeOffer(*thread, true).any());
}

void TstUnsubscribePane::logoNeedsDmarcFromTheSender()
{
    QVERIFY(unsubscribeOffer(*threadWith(std::nullopt, true), false).logo);  // case-blind address match
    QVERIFY(!unsubscribeOffer(*threadWith(std::nullopt, false), false).logo);
    auto other = threadWith(std::nullopt, true);
    other->messages.first()->senderEmail = QStringLiteral("someone@else.com");
    QVERIFY(!unsubscribeOffer(*other, false).logo);
}

// The thread has both a one-click address and a page, so their absence comes from the flag and not
// from missing data.
void TstUnsubscribePane::blockOnlyListsOnlyBlock()
{
    SheetsWindow w;
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(info("https://u.daily.com/x", "https://w.daily.com/p", nullptr)), perform, true, task);
    QVERIFY(pane);
    QCOMPARE(titles(pane), QStringList{"Block & report spam"});
    // The "no option" text belongs to a thread without data, not to a pane that was asked only to
    // block.
    QVERIFY(!pane->noOptionLabel());
    QVERIFY(!pane->actionRule());
    // Focus may settle a few events after the sheet opens, so this and the similar checks poll.
    QTRY_VERIFY(pane->actions().first()->hasFocus());
    QVERIFY(pane->actions().first()->isDanger());
    QCOMPARE(pane->actions().first()->actionColor(), MailColors::errorText());
    w.navigator->pop();
    QCOMPARE(waitTask(std::move(*task)), std::nullopt);
}

void TstUnsubscribePane::noDataSaysSoAndFocusesBlock()
{
    SheetsWindow w;
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(std::nullopt), perform, false, task);
    QVERIFY(pane->noOptionLabel());
    QCOMPARE(pane->noOptionLabel()->text(), QStringLiteral("No unsubscribe option found"));
    // There is no unsubscribe action above the block action, so there is nothing for the rule to
    // separate.
    QVERIFY(!pane->actionRule());
    QCOMPARE(titles(pane), QStringList{"Block & report spam"});
    QTRY_VERIFY(pane->action(MailUnsubscribeMethod::blockSender)->hasFocus());
    QCOMPARE(pane->action(MailUnsubscribeMethod::blockSender)->subtitle(),
             QStringLiteral("Report this mail to Google. Future messages from this address go to Trash."));
    // Escape dismisses the sheet just as a pop does, so the task yields nothing.
    typeKey(&w.window, Qt::Key_Escape);
    QCOMPARE(waitTask(std::move(*task)), std::nullopt);
}

// The mail address is present but not listed, because one-click and the page take precedence. The
// subtitles name the host that each action contacts.
void TstUnsubscribePane::allThreeOfferOneClickAndPage()
{
    SheetsWindow w;
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(info("https://u.daily.com/x", "https://w.daily.com/p", "mailto:u@daily.com")),
                      perform, false, task);
    QCOMPARE(titles(pane), (QStringList{"Unsubscribe", "Open unsubscribe page", "Block & report spam"}));
    QCOMPARE(pane->action(MailUnsubscribeMethod::oneClick)->subtitle(),
             QStringLiteral("Send a request to u.daily.com and archive this conversation."));
    QCOMPARE(pane->action(MailUnsubscribeMethod::webPage)->subtitle(),
             QStringLiteral("Finish on w.daily.com in your browser."));
    QVERIFY(pane->actionRule());
    QTRY_VERIFY(pane->action(MailUnsubscribeMethod::oneClick)->hasFocus());
    // The Return key hint marks the focused action only, so the page action below goes without it.
    QVERIFY(pane->action(MailUnsubscribeMethod::oneClick)->showsReturnKey());
    QVERIFY(!pane->action(MailUnsubscribeMethod::webPage)->showsReturnKey());
    w.navigator->pop();
    waitTask(std::move(*task));
}

// With no better method, mail moves to the top and takes the focus. The subtitle shows the bare
// address without its query.
void TstUnsubscribePane::mailtoOnlyIsFirstAndFocused()
{
    SheetsWindow w;
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(info(nullptr, nullptr, "mailto:leave@daily.com?subject=unsubscribe")), perform,
                      false, task);
    QCOMPARE(titles(pane), (QStringList{"Unsubscribe by email", "Block & report spam"}));
    QCOMPARE(pane->actions().first()->subtitle(),
             QStringLiteral("Send a request to leave@daily.com and archive this conversation."));
    QTRY_VERIFY(pane->actions().first()->hasFocus());
    w.navigator->pop();
    waitTask(std::move(*task));
}

// The list holds two actions, page and block. Focus stops at both ends instead of wrapping: Up
// stays on page, Down goes to block, a second Down stays there, and Up returns to page.
void TstUnsubscribePane::arrowsMoveFocusAndEnterRuns()
{
    SheetsWindow w;
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(info(nullptr, "https://w.daily.com/p", nullptr)), perform, false, task);
    QTRY_VERIFY(pane->action(MailUnsubscribeMethod::webPage)->hasFocus());
    typeKey(&w.window, Qt::Key_Up);  // stops at the first
    QVERIFY(pane->action(MailUnsubscribeMethod::webPage)->hasFocus());
    typeKey(&w.window, Qt::Key_Down);
    QVERIFY(pane->action(MailUnsubscribeMethod::blockSender)->hasFocus());
    typeKey(&w.window, Qt::Key_Down);
    QVERIFY(pane->action(MailUnsubscribeMethod::blockSender)->hasFocus());
    typeKey(&w.window, Qt::Key_Up);
    QVERIFY(pane->action(MailUnsubscribeMethod::webPage)->hasFocus());
    // The keypad's Enter is a different key code from Return, which the running test covers.
    typeKey(&w.window, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(perform.calls, QList<MailUnsubscribeMethod>{MailUnsubscribeMethod::webPage});
    perform.finish();
    QCOMPARE(waitTask(std::move(*task)), std::optional(MailUnsubscribeMethod::webPage));
}

void TstUnsubscribePane::successClosesWithTheMethod()
{
    SheetsWindow w;
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(std::nullopt), perform, false, task);
    QTest::mouseClick(pane->action(MailUnsubscribeMethod::blockSender), Qt::LeftButton);
    QCOMPARE(perform.calls.size(), 1);
    perform.finish();
    QCOMPARE(waitTask(std::move(*task)), std::optional(MailUnsubscribeMethod::blockSender));
    // The sheet's route is gone and only the home route is left.
    QCOMPARE(w.routeCount(), 1);
}

// A failed run must leave the same pane in place, show the exception's text and make every control
// usable again, so that the user can choose another method.
void TstUnsubscribePane::failureStaysOpenWithText()
{
    SheetsWindow w;
    Perform perform;
    perform.failWith = QStringLiteral("Could not open the unsubscribe page.");
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(info(nullptr, "https://w.daily.com/p", nullptr)), perform, false, task);
    QTest::mouseClick(pane->action(MailUnsubscribeMethod::webPage), Qt::LeftButton);
    perform.finish();
    drainEvents();
    // Comparing pointers shows that the pane was kept and not rebuilt.
    QCOMPARE(w.topCard()->findChild<UnsubscribePane*>(), pane);
    QVERIFY(pane->errorLabel()->isVisible());
    QCOMPARE(pane->errorLabel()->text(), QStringLiteral("Could not open the unsubscribe page."));
    QVERIFY(!pane->running());
    for (SenderAction* a : pane->actions()) {
        QVERIFY(a->isEnabled());
        QVERIFY(!a->isBusy());
    }
    QVERIFY(pane->closeButton()->isEnabled());
    // Another method may be tried, and this time it works.
    perform.failWith.clear();
    QTest::mouseClick(pane->action(MailUnsubscribeMethod::blockSender), Qt::LeftButton);
    // The old error goes away as soon as the new run starts; the operation is still waiting at its
    // gate here.
    QVERIFY(!pane->errorLabel()->isVisible());
    perform.finish();
    QCOMPARE(waitTask(std::move(*task)), std::optional(MailUnsubscribeMethod::blockSender));
}

void TstUnsubscribePane::runningDisablesEverything()
{
    SheetsWindow w;
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(info("https://u.daily.com/x", "https://w.daily.com/p", nullptr)), perform, false,
                      task);
    // Return runs the focused action, which is one-click as the first in the list.
    typeKey(&w.window, Qt::Key_Return);
    QCOMPARE(pane->running(), std::optional(MailUnsubscribeMethod::oneClick));
    QVERIFY(!pane->closeButton()->isEnabled());
    for (SenderAction* a : pane->actions()) {
        QVERIFY(!a->isEnabled());
        // All actions are disabled, but only the one that was started looks busy.
        QCOMPARE(a->isBusy(), a->method() == MailUnsubscribeMethod::oneClick);
    }
    // A second request while one runs is ignored.
    waitTask(pane->execute(MailUnsubscribeMethod::blockSender), std::chrono::milliseconds(50));
    // Had the second request gone through, the count would be 2 and a new gate would have replaced
    // the one that finish() settles next.
    QCOMPARE(perform.calls.size(), 1);
    perform.finish();
    QCOMPARE(waitTask(std::move(*task)), std::optional(MailUnsubscribeMethod::oneClick));
}

// Closing by the button yields nothing, and the operation was not called at all.
void TstUnsubscribePane::closeButtonEndsWithNothing()
{
    SheetsWindow w;
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(std::nullopt), perform, false, task);
    QCOMPARE(pane->closeButton()->toolTip(), QStringLiteral("Close"));
    QTest::mouseClick(pane->closeButton(), Qt::LeftButton);
    QCOMPARE(waitTask(std::move(*task)), std::nullopt);
    QVERIFY(perform.calls.isEmpty());
}

// The window is 1200 wide, so the limit of 520 is set by the sheet and not by the room available.
void TstUnsubscribePane::sheetIsAtMost520Wide()
{
    SheetsWindow w(QSize(1200, 800));
    Perform perform;
    std::optional<QCoro::Task<std::optional<MailUnsubscribeMethod>>> task;
    auto* pane = open(w, threadWith(info("https://u.daily.com/x", "https://w.daily.com/p", nullptr)), perform, false,
                      task);
    QVERIFY(w.topCard()->width() <= 520);
    // Every action is fully inside the card.
    for (SenderAction* a : pane->actions()) {
        // Maps the action's top left corner into the card's coordinates, so both rectangles can be
        // compared whatever the widgets between them.
        const QRect r(a->mapTo(w.topCard(), QPoint()), a->size());
        QVERIFY(w.topCard()->rect().contains(r));
        QVERIFY(a->height() >= 50);
    }
    w.navigator->pop();
    waitTask(std::move(*task));
}

// The object has no parent, and the plain QObject type lets a caller run the tests without the
// class definition.
QObject* newUnsubscribePaneTests()
{
    return new TstUnsubscribePane;
}

#include "tst_unsubscribe_pane.moc"
