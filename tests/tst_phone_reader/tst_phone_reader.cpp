// The phone reader on a controller of made-up threads: the back bar, the
// action bar from the user's arrangement, its menu, the sideways swipe, the
// message column and the reply page.
#include "compose/editor/rich_body_controller.h"
#include "compose/recipient_line.h"
#include "compose/split_send_button.h"
#include "controller/mail_controller.h"
#include "finger_drag.h"
#include "manual_clock.h"
#include "platform/app_exception.h"
#include "platform/form_factor.h"
#include "reader/attachments/attachment_body.h"
#include "reader/attachments/attachment_viewer.h"
#include "reader/collapsed_message.h"
#include "reader/new_messages_divider.h"
#include "reader/phone/phone_action_bar.h"
#include "reader/phone/phone_icon_button.h"
#include "reader/phone/phone_message_rule.h"
#include "reader/phone/phone_reader.h"
#include "reader/phone/phone_reader_bar.h"
#include "reader/phone/phone_reply_page.h"
#include "reader/reader_message.h"
#include "widgets/painted_text.h"
#include "reader/receipt_opens.h"
#include "reader/reply/inline_reply_composer.h"
#include "reader/thread_screen.h"
#include "storage/phone_reader_actions.h"
#include "test_async.h"
#include "touch_probe.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"
#include "theme/mail_theme.h"
#include "tst_inbox_list/inbox_fixtures.h"
#include "tst_reader_cards/receipt_rig.h"
#include "tst_mail_controller/fake_mail_outbox.h"
#include "widgets/mail_menu_button.h"
#include "widgets/mail_menu_row.h"
#include "widgets/navigator.h"
#include "widgets/navigator_route.h"
#include "widgets/toast_host.h"
#include "widgets/toast_view.h"
#include "widgets/touch_scroll.h"

#include <QAbstractAnimation>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QFontMetricsF>
#include <QtTest>

using namespace std::chrono_literals;

namespace {

MailMessagePtr message(const QString& sender, const QString& body, bool isNew = false)
{
    auto m = std::make_shared<MailMessage>(sender, sender.toLower() + QStringLiteral("@x.org"), QStringLiteral("ann"),
                                           QStringLiteral("8:00 AM"), body);
    m->isNew = isNew;
    return m;
}

// Gives each of count threads two messages that are not new, by Bob and then Cy, replacing
// whatever the fixture put there. Tests that need other messages overwrite the list afterwards,
// before they make a rig.
QList<MailThreadPtr> threadsWithMessages(int count)
{
    QList<MailThreadPtr> out = inboxfix::threads(QStringLiteral("t"), count);
    // The reference is const, but only the pointer is: the thread behind it can still be changed.
    for (const MailThreadPtr& t : out)
        t->messages = {message(QStringLiteral("Bob"), QStringLiteral("First of ") + t->id),
                       message(QStringLiteral("Cy"), QStringLiteral("Latest of ") + t->id)};
    return out;
}

// A phone thread screen pushed over a blank page, with the user's bar in a store.
struct PhoneRig
{
    // Members are destroyed in reverse order of declaration, so the window goes with its widgets
    // first, then the controller, and the outbox and clock that the controller was given go last.
    // Keep the clock, outbox, store and controller above the window.
    ManualClock clock;
    FakeMailOutbox outbox;
    QTemporaryDir dir;
    // The store is built from the path of the temporary directory, so dir must stay declared
    // before it. Each rig has a directory of its own, and a bar changed in one test does not show
    // in the next.
    PhoneReaderActions actions{dir.path()};
    std::unique_ptr<MailController> controller;
    QWidget window;
    Navigator* navigator = nullptr;
    ToastHost* toasts = nullptr;
    // A guarded pointer: it turns null once the screen is deleted after its route is popped, so a
    // test can ask whether the reader is still there.
    QPointer<ThreadScreen> screen;
    NavigatorRoute* route = nullptr;
    // Empty unless a test sets it. The reply service looks at it at the moment of sending, so it
    // can be set after the rig is built; while it is empty, recordSend takes the text.
    std::function<QCoro::Task<>(MailThreadPtr, QString)> onSendReply;
    QStringList sent;

    // Builds the controller, the window and a pushed thread screen, then shows it and lets it
    // settle. count matters only when no threads are given. open is an index into the controller's
    // visible threads and must be within them. moreServices can add, replace or clear services
    // before the screen is made.
    explicit PhoneRig(int count, int open = 0, QList<MailThreadPtr> threads = {},
                      const std::function<void(InboxScreenInputs&)>& moreServices = {})
    {
        // An empty list stands for "not given", so a test cannot ask for a mailbox without threads
        // this way.
        if (threads.isEmpty())
            threads = threadsWithMessages(count);
        controller = std::make_unique<MailController>(
            QList<MailAccount>{inboxfix::account(QStringLiteral("ann@x.org"), threads)}, outbox, clock);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window);
        layout->addWidget(navigator);
        toasts = new ToastHost(&window, clock);
        // A blank page lies at the bottom of the stack. With the reader pushed over it there are
        // two routes, with a reply page three, and one is left when the reader has closed.
        navigator->resetTo(new QWidget);
        ThreadScreenConfig config;
        config.services.controller = controller.get();
        config.services.phoneReaderActions = &actions;
        config.services.scheduleReminder = [](MailThreadPtr, Timestamp) -> QCoro::Task<> { co_return; };
        config.services.performUnsubscribe = [](MailThreadPtr, MailUnsubscribeMethod) -> QCoro::Task<> { co_return; };
        // The lambda captures the rig itself, so both the fallback list and a handler set later
        // are found when a reply is sent.
        config.services.sendReply = [this](MailThreadPtr t, QString text, std::optional<QString>) {
            return onSendReply ? onSendReply(std::move(t), std::move(text)) : recordSend(std::move(text));
        };
        // Runs after the defaults are filled in, so that a test can take one away: the test of the
        // disabled Remind button clears scheduleReminder here.
        if (moreServices)
            moreServices(config.services);
        config.thread = controller->visibleThreads().at(open);
        // The config is moved into the screen, so anything the services need must be set above
        // this line.
        screen = new ThreadScreen(std::move(config));
        route = navigator->push(screen);
        window.resize(390, 844);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
    }

    // The default send: it notes the text and finishes without waiting for anything. The text is
    // taken by value, so the coroutine holds its own copy.
    QCoro::Task<> recordSend(QString text)
    {
        sent.append(text);
        co_return;
    }

    // Handles pending events in five rounds, because handling one event often posts another, such
    // as a layout request after a resize. It does not wait for time to pass; for results that come
    // later the tests use the QTRY macros.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    PhoneReader* reader() const { return screen->phoneReader(); }
    PhoneActionBar* bar() const { return screen->actionBar(); }
    // Names of the buttons in the order the bar holds them, so one comparison checks both which
    // actions are shown and where they stand.
    QStringList barKeys() const
    {
        QStringList out;
        for (QWidget* w : bar()->buttons())
            out.append(w->objectName());
        return out;
    }
    // Reads the entries handed to the bar, so the menu need not be open. Dividers become "-",
    // which lets a test check the grouping along with the labels.
    QStringList menuLabels() const
    {
        QStringList out;
        for (const PhoneMenuEntry& e : bar()->inputs().menu)
            out.append(e.isDivider() ? QStringLiteral("-") : e.label);
        return out;
    }
    // The reply page if it is the top route, otherwise null: with the reader on top the cast
    // fails. Tests use it both to find the page and to see whether it is still open.
    PhoneReplyPage* replyPage() const
    {
        NavigatorRoute* top = navigator->currentRoute();
        return top ? qobject_cast<PhoneReplyPage*>(top->widget()) : nullptr;
    }
    // Null as long as no reply page is on top or its composer is of another type. Opening the page
    // may take some turns of the event loop, so the tests wait for this to become non-null before
    // using it.
    InlineReplyComposer* composer() const
    {
        PhoneReplyPage* page = replyPage();
        return page ? qobject_cast<InlineReplyComposer*>(page->composer()) : nullptr;
    }
    // A mouse event as a touch screen delivers it, through the application's filters.
    void touch(QEvent::Type type, QWidget* target, QPoint local, Qt::MouseButtons buttons)
    {
        // The screen position is worked out from where the target stands now. If the target moves
        // between two events, the caller must work out the local point again, as the swipe test
        // does.
        const QPointF global = target->mapToGlobal(QPointF(local));
        QMouseEvent event(type, QPointF(local), global, Qt::LeftButton, buttons, Qt::NoModifier);
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack and its effects can be checked on the next line.
        QApplication::sendEvent(target, &event);
    }
};

// The size is cast to int because QCOMPARE wants both sides of the same type, and the tests
// compare with plain numbers.
int routeCount(const PhoneRig& rig)
{
    return int(rig.navigator->routes().size());
}

}  // namespace

// Qt Test runs each private slot as a test, in the order declared. A slot ending in _data fills
// the rows for the test of the same name, and init and cleanup run around each row, not just
// around each test.
class TstPhoneReader : public QObject
{
    Q_OBJECT

private slots:
    void longSenderNameIsNotCut_data();
    void longSenderNameIsNotCut();
    void init();
    void cleanup();
    void desktopKeepsItsReader();
    void actionBarFollowsTheStore();
    void remindIsDisabledWithoutAScheduler();
    void menuEntries_data();
    void menuEntries();
    void menuRunsTheChosenEntry();
    void dragScrollsTheReader_data();
    void dragScrollsTheReader();
    void swipeBack_data();
    void swipeBack();
    void backBarShowsTheFolderAndGoesBack();
    void firstFrameShowsOnlyTheSubject();
    void rulesAndDividersBetweenMessages();
    void messagesAppearAtTheColumnWidth();
    void longThreadOpensAtItsNewest();
    void ownMailShowsItsOpens();
    void replyPageSendsAndClosesOnce();
    void replyAllKeepsTheTitleSize();
    void replyPageScrollsOnAShortScreen();
    void smallControlsTakeAFingerBesideThem_data();
    void smallControlsTakeAFingerBesideThem();
    void closingTwicePopsThePageOnce();
    void toastsStandAboveTheBars();
    void failedSendKeepsThePageOpen();
    void phoneSummary_data();
    void phoneSummary();
    void notificationReplyOffersOnlyPlainReplies();
    void attachmentViewerArrowsGoUnderTheFile();
    void rendersOfAConversation();
};

// The form factor has to be set before a rig is made, because the screen gets its phone or desktop
// reader according to it while it is being built.
void TstPhoneReader::init()
{
    setFormFactor(FormFactor::phone);
}

// Runs after each test, also after one that failed. The form factor and the reply factory outlast
// the test, and the factories set here capture a rig on the test's stack, so they must be cleared
// before another test can open a reply.
void TstPhoneReader::cleanup()
{
    setFormFactor(FormFactor::desktop);
    ThreadScreen::setInlineReplyFactory({});
}

void TstPhoneReader::desktopKeepsItsReader()
{
    // Undoes what init chose, before the rig builds its screen.
    setFormFactor(FormFactor::desktop);
    PhoneRig rig(1);
    QVERIFY(rig.screen->reader());
    QVERIFY(!rig.screen->phoneReader());
    QVERIFY(!rig.screen->actionBar());
}

void TstPhoneReader::actionBarFollowsTheStore()
{
    PhoneRig rig(1);
    QVERIFY(!rig.screen->reader());
    // The store starts in an empty directory, so these are the actions a user sees who has never
    // changed the bar.
    const QStringList defaults{"phone-reader-archive", "phone-reader-snooze", "phone-reader-reply", "phone-reader-menu"};
    QCOMPARE(rig.barKeys(), defaults);
    const QStringList tips{"Archive · E", "Remind me · H", "Reply · R", "More"};
    // Starting at -1 lets the first button stand at x = 0; after that each button must begin
    // further right than the one before.
    int lastX = -1;
    for (int i = 0; i < 4; ++i) {
        QWidget* b = rig.bar()->buttons().at(i);
        QCOMPARE(b->toolTip(), tips.at(i));
        QVERIFY(b->isVisible());
        // Left to right, each in its own equal slot inside the bar.
        const int x = b->mapTo(rig.bar(), QPoint(0, 0)).x();
        QVERIFY(x > lastX);
        lastX = x;
    }
    // The bar sits under the reader, across the bottom of the screen.
    QCOMPARE(rig.bar()->mapTo(&rig.window, QPoint(0, 0)).y() + rig.bar()->height(), rig.window.height());
    QCOMPARE(qobject_cast<PhoneIconButton*>(rig.bar()->buttons().at(2))->glyphColor(), MailColors::lavender());
    QCOMPARE(qobject_cast<PhoneIconButton*>(rig.bar()->buttons().at(0))->glyphSize(), 27.0);

    // Turning Block and Reply all on puts them before More, at once.
    waitTask(rig.actions.setEnabled(PhoneReaderAction::block, true));
    waitTask(rig.actions.setEnabled(PhoneReaderAction::replyAll, true));
    // The bar hears of the change from the store, without the screen being made again. Both new
    // actions land before More, in the order in which they were turned on.
    QTRY_COMPARE(rig.barKeys(), (QStringList{"phone-reader-archive", "phone-reader-snooze", "phone-reader-reply",
                                             "phone-reader-block", "phone-reader-replyAll", "phone-reader-menu"}));
    QCOMPARE(rig.bar()->button(PhoneReaderAction::block)->toolTip(), QStringLiteral("Block sender"));
    // Six buttons now stand in places 0 to 5, with More at 5. Moving 5 to 0 puts it first, which
    // shows that More has no fixed place at the end.
    waitTask(rig.actions.move(5, 0));
    QTRY_COMPARE(rig.barKeys().first(), QStringLiteral("phone-reader-menu"));

    // Archive archives and, with no thread left, closes with its result.
    QTest::mouseClick(rig.bar()->button(PhoneReaderAction::archive), Qt::LeftButton);
    rig.settle();
    // The outbox lists what it was asked to do as text. Looking for the thread's id there shows
    // that the archive went out for the right thread.
    QTRY_VERIFY(rig.outbox.started.join(u' ').contains(QStringLiteral("t0")));
    QTRY_COMPARE(routeCount(rig), 1);
}

void TstPhoneReader::remindIsDisabledWithoutAScheduler()
{
    // Clears the scheduler the rig sets by default. The button must stay in the bar, greyed out,
    // so the places of the others do not depend on which services are there.
    PhoneRig rig(1, 0, {}, [](InboxScreenInputs& in) { in.scheduleReminder = {}; });
    QWidget* remind = rig.bar()->button(PhoneReaderAction::snooze);
    QVERIFY(remind);
    QVERIFY(remind->isVisible());
    QVERIFY(!remind->isEnabled());
    QCOMPARE(qobject_cast<PhoneIconButton*>(remind)->glyphColor(), MailColors::textFaint());
    // Archive as a counter-check: only the action without its service is disabled, not the whole
    // bar.
    QVERIFY(rig.bar()->button(PhoneReaderAction::archive)->isEnabled());
}

void TstPhoneReader::menuEntries_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("open");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<QStringList>("tail");
    const QStringList head{"Reply all", "Forward", "-", "Mark unread", "Labels", "Unsubscribe"};
    // With two threads and the first open, only "Next email" is offered; the middle of three has
    // both neighbours, and the last only the previous one. A single thread has neither entry, and
    // then the divider before them goes as well.
    QTest::newRow("first of two") << 2 << 0 << false << QStringList{"-", "Next email"};
    QTest::newRow("middle") << 3 << 1 << false << QStringList{"-", "Previous email", "Next email"};
    QTest::newRow("last") << 3 << 2 << false << QStringList{"-", "Previous email"};
    QTest::newRow("only one, with filters") << 1 << 0 << true << QStringList{"Filter messages like this"};
}

void TstPhoneReader::menuEntries()
{
    QFETCH(int, count);
    QFETCH(int, open);
    QFETCH(bool, filter);
    QFETCH(QStringList, tail);
    // The filter entry appears only if the service behind it is set, so the row decides whether
    // createFilter is given. It takes the flag by value and returns a count of 0, as the test
    // never runs it.
    PhoneRig rig(count, open, {}, [filter](InboxScreenInputs& in) {
        if (filter)
            in.createFilter = [](MailThreadPtr, MailFilter, bool) -> QCoro::Task<int> { co_return 0; };
    });
    // These six entries come first in every row; the tail from the data follows them.
    const QStringList head{"Reply all", "Forward", "-", "Mark unread", "Labels", "Unsubscribe"};
    QCOMPARE(rig.menuLabels(), head + tail);
    // Counting the divider, index 4 is "Labels", which opens a submenu and is no plain action.
    QVERIFY(rig.bar()->inputs().menu.at(4).submenu);
}

void TstPhoneReader::menuRunsTheChosenEntry()
{
    PhoneRig rig(3, 0);
    QTest::mouseClick(rig.bar()->button(PhoneReaderAction::menu), Qt::LeftButton);
    MailMenuRow* next = nullptr;
    // The macro calls the lambda again until it returns true, so the rows are searched afresh each
    // time while the menu is opening. Hidden rows do not count, since a click needs one that is on
    // screen.
    QTRY_VERIFY([&] {
        for (MailMenuRow* row : rig.window.findChildren<MailMenuRow*>())
            if (row->entry().label == QStringLiteral("Next email") && row->isVisible())
                next = row;
        return next != nullptr;
    }());
    // The menu opens at least 260 wide.
    QVERIFY(next->width() >= PhoneActionBar::kMenuWidth - 20);
    QTest::mouseClick(next, Qt::LeftButton);
    QTRY_COMPARE(rig.screen->currentThread()->id, QStringLiteral("t1"));
    // mid(6) skips the six fixed entries and leaves the tail. Having moved from the first to the
    // second of three threads, the menu must now offer both directions, so it was rebuilt for the
    // new thread.
    QTRY_COMPARE(rig.menuLabels().mid(6), (QStringList{"-", "Previous email", "Next email"}));
}

void TstPhoneReader::dragScrollsTheReader_data()
{
    addFingerInputs();
}

// Anywhere on the column, a card or its text, the reader follows the finger
// and flings on; the sideways swipe is not taken for it.
void TstPhoneReader::dragScrollsTheReader()
{
    QFETCH(FingerInput, input);
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    threads[0]->messages.clear();
    QString text;
    // Three messages of 60 lines each make the column long enough that the scroll positions used
    // below are not cut off at the end.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("Line %1 of a long plain letter.\n").arg(i);
    for (int i = 0; i < 3; ++i)
        threads[0]->messages.append(message(QStringLiteral("S%1").arg(i), text, true));
    PhoneRig rig(1, 0, threads);
    QTRY_VERIFY(rig.screen->phoneMessagesShown());
    QScrollArea* area = rig.reader()->scrollArea();
    QScrollBar* bar = area->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 700);
    // Starting at 300 leaves room both ways. The first drag moves the finger up 200, which gives
    // 500, and the second moves it down 150, which gives 350.
    bar->setValue(300);
    const QPoint from = area->viewport()->mapTo(&rig.window, QPoint(200, 400));
    fingerDrag(input, &rig.window, from, from - QPoint(0, 200), &rig.clock, 10, 60ms);
    QCOMPARE(bar->value(), 500);
    // A finger moving straight up must leave the back swipe at zero; otherwise scrolling could
    // close the reader.
    QCOMPARE(rig.reader()->backSwipeDistance(), 0.0);
    QCOMPARE(routeCount(rig), 2);
    // A flick back down goes on after the finger lifts.
    fingerDrag(input, &rig.window, from, from + QPoint(0, 150), &rig.clock, 5, 16ms);
    QCOMPARE(bar->value(), 350);
    QVERIFY(TouchScroll::of(area)->isFlinging());
    // The rig's clock is turned by hand, so two seconds of fling pass without waiting. The fling
    // runs to the top and stops at 0 there.
    rig.clock.advance(2s);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(routeCount(rig), 2);
}

void TstPhoneReader::swipeBack_data()
{
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<bool>("back");
    // The rows stand on either side of each limit. Slowly, 81 px goes back and 80 does not. At 50
    // px speed decides: in 50 ms that is 1000 px/s and goes back, in 200 ms it is 250 px/s and
    // does not. 25 px in 10 ms is faster still but too short. Moves to the left or mostly
    // downwards do not count.
    QTest::newRow("81 px slowly") << QPoint(81, 0) << 2000 << true;
    QTest::newRow("80 px slowly") << QPoint(80, 0) << 2000 << false;
    QTest::newRow("50 px fast") << QPoint(50, 0) << 50 << true;
    QTest::newRow("50 px slowly") << QPoint(50, 0) << 200 << false;
    QTest::newRow("25 px fast") << QPoint(25, 0) << 10 << false;
    QTest::newRow("to the left") << QPoint(-150, 0) << 50 << false;
    QTest::newRow("downwards") << QPoint(40, 160) << 100 << false;
}

void TstPhoneReader::swipeBack()
{
    QFETCH(QPoint, move);
    QFETCH(int, milliseconds);
    QFETCH(bool, back);
    PhoneRig rig(1);
    QTRY_VERIFY(rig.screen->phoneMessagesShown());
    // Anywhere on the reader: here on the subject, a child of the column.
    QWidget* target = rig.reader()->subjectLabel();
    // The finger's place on the screen: the page moving under it does not move it.
    const QPoint origin = target->mapToGlobal(QPoint(40, 10));
    // The label slides with the page, so its local point is worked out from the screen for each
    // event. If the page has followed 32 px and the finger is 48 px along, the local x is 40 + 48
    // - 32 = 56. Reusing the first local point would add the page's own movement to the finger's.
    const auto finger = [&](QEvent::Type type, QPoint by, Qt::MouseButtons buttons) {
        rig.touch(type, target, target->mapFromGlobal(origin + by), buttons);
    };
    finger(QEvent::MouseButtonPress, {}, Qt::LeftButton);
    const int steps = 5;
    for (int i = 1; i <= steps; ++i) {
        // The time is split evenly over the five moves, for example 400 ms each for 2000. The
        // durations in the data divide by five without a remainder, so none is lost.
        rig.clock.advance(std::chrono::milliseconds(milliseconds / steps));
        // Multiplying before dividing makes the last step land exactly on the full distance: 81 *
        // 5 / 5 is 81, although the steps before it are rounded.
        finger(QEvent::MouseMove, move * i / steps, Qt::LeftButton);
    }
    // A successful swipe pops the page, and the reader may be deleted with it. It is used again
    // below only where the page stays.
    QPointer<PhoneReader> reader = rig.reader();
    // The page follows the finger to the right while it moves, bar and column together.
    const int followed = move.y() == 0 && move.x() >= 25 ? move.x() : 0;
    QCOMPARE(reader->followOffset(), double(followed));
    QCOMPARE(reader->scrollArea()->x(), followed);
    QCOMPARE(reader->bar()->x(), followed);
    // A picture is saved only if a directory is set in the environment, and only for the 80 px
    // row, so a normal run writes nothing.
    if (!qEnvironmentVariableIsEmpty("MIRL_WIDGET_RENDER_DIR") && followed == 80)
        rig.window.grab().save(qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR") + QStringLiteral("/reader-back-swipe.png"));
    finger(QEvent::MouseButtonRelease, move, Qt::NoButton);
    // The distance keeps its sign: for the move to the left it is -150 although the page did not
    // follow. The slanted move is left out, as its sideways part is not taken for a swipe.
    if (move.y() == 0)
        QCOMPARE(reader->backSwipeDistance(), double(move.x()));
    rig.settle();
    // One route means only the blank page is left. The wait allows for the page's way out.
    QTRY_COMPARE(routeCount(rig), back ? 1 : 2);
    if (!back) {
        // Not far or fast enough: the page comes back into place.
        QCOMPARE(reader->followOffset(), 0.0);
        QCOMPARE(reader->scrollArea()->x(), 0);
        QCOMPARE(reader->bar()->x(), 0);
    }
}

void TstPhoneReader::backBarShowsTheFolderAndGoesBack()
{
    PhoneRig rig(2);
    PhoneReaderBar* bar = rig.reader()->bar();
    QCOMPARE(bar->label(), QStringLiteral("Inbox"));
    QCOMPARE(bar->backButton()->toolTip(), QStringLiteral("Back"));
    // On top of the reader, above the subject.
    QVERIFY(bar->mapTo(&rig.window, QPoint(0, bar->height())).y()
            <= rig.reader()->subjectLabel()->mapTo(&rig.window, QPoint(0, 0)).y());
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    QTRY_COMPARE(routeCount(rig), 1);
    // The route must also count as finished, because its result can be awaited only then. Going
    // back gives an empty result, so whoever pushed the reader learns that nothing was done to the
    // thread.
    QTRY_VERIFY(rig.route->isFinished());
    const std::optional<QVariant> result = waitTask(rig.route->result());
    QVERIFY(!result);
}

void TstPhoneReader::firstFrameShowsOnlyTheSubject()
{
    QList<MailThreadPtr> threads = threadsWithMessages(2);
    {
        // Built without running the event loop: the first frame is the subject alone.
        ManualClock clock;
        // The parts are put together by hand here, as the rig's constructor runs the event loop
        // and the messages would already be there.
        FakeMailOutbox outbox;
        MailController controller({inboxfix::account(QStringLiteral("ann@x.org"), threads)}, outbox, clock);
        ThreadScreenConfig config;
        config.services.controller = &controller;
        config.thread = threads.first();
        ThreadScreen screen(std::move(config));
        QVERIFY(!screen.phoneMessagesShown());
        QVERIFY(screen.phoneReader()->itemWidgets().isEmpty());
        // Until the messages come, a placeholder stands in the column and no item widgets exist.
        QVERIFY(screen.phoneReader()->placeholder());
        QCOMPARE(screen.phoneReader()->subjectLabel()->text(), threads.first()->subject);
    }
    PhoneRig shown(2);
    QTRY_VERIFY(shown.screen->phoneMessagesShown());
    QVERIFY(shown.screen->messageWidget(1));
    // Moving on keeps the messages shown from the start.
    shown.screen->moveThread(1);
    // The argument is a step, not an index: from the first thread it leads to the second. Messages
    // are held back only for the very first frame, so they must be there right after the move.
    shown.settle();
    QVERIFY(shown.screen->phoneMessagesShown());
    QVERIFY(shown.screen->messageWidget(1));
    QCOMPARE(shown.reader()->subjectLabel()->text(), shown.screen->currentThread()->subject);
}

void TstPhoneReader::rulesAndDividersBetweenMessages()
{
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    threads[0]->messages = {message(QStringLiteral("A"), QStringLiteral("one")),
                            message(QStringLiteral("B"), QStringLiteral("two")),
                            message(QStringLiteral("C"), QStringLiteral("three")),
                            message(QStringLiteral("D"), QStringLiteral("four"), true),
                            message(QStringLiteral("E"), QStringLiteral("five"), true)};
    // Sent today, by the clock the cards read.
    const Timestamp now = Clock::system().now();
    // Only the last message gets a sending time, 9:05 on today's date. The rig's own clock would
    // not do, since the cards take "today" from the system clock. The time text is checked further
    // down.
    threads[0]->messages.last()->sentAt =
        Timestamp::local(now.date().year(), now.date().month(), now.date().day(), 9, 5);
    PhoneRig rig(1, 0, threads);
    QTRY_VERIFY(rig.screen->phoneMessagesShown());
    // Looks the rule up by name on each call, because opening a message may rebuild the column and
    // a kept pointer could be stale. It gives null where there is no such rule, and the checks
    // below make use of that.
    const auto rule = [&](int i) {
        return rig.reader()->column()->findChild<PhoneMessageRule*>(QStringLiteral("phone-message-rule-")
                                                                    + QString::number(i));
    };
    // Rule i stands above message i, so the first message has none.
    QVERIFY(!rule(0));
    // Before messages that are folded: 14 px below the rule.
    QVERIFY(rule(1) && rule(2));
    QCOMPARE(rule(1)->gap(), 14);
    // One pixel of line plus the gap: 1 + 14 = 15 here, and 1 + 28 = 29 for the roomy rule.
    QCOMPARE(rule(1)->height(), 15);
    // The first new message after one that is not: the divider instead.
    QVERIFY(!rule(3));
    // Message 3 is the first new one after three that are not, so the divider takes the place of
    // its rule. The two are not shown together.
    QVERIFY(rig.reader()->column()->findChild<NewMessagesDivider*>(QStringLiteral("phone-new-messages-3")));
    // A new one after a new one: a roomy rule.
    QVERIFY(rule(4));
    QCOMPARE(rule(4)->gap(), 28);
    // Phone forms of the cards.
    auto* folded = qobject_cast<CollapsedMessage*>(rig.screen->messageWidget(1));
    QVERIFY(folded && folded->isPhone());
    // Message 1 is not new and not the last, so it is folded; message 4 is new and stands open.
    QCOMPARE(folded->avatarSize(), 44.0);
    auto* open = qobject_cast<ReaderMessage*>(rig.screen->messageWidget(4));
    QVERIFY(open && open->isPhone());
    // A plain body lies on the page, no white card.
    QVERIFY(!open->bodyCard());
    // The phone header: the time without "Today ", and the details open from it.
    QCOMPARE(open->timeText(), QStringLiteral("9:05 AM"));
    QVERIFY(open->recipientsText().startsWith(QStringLiteral("to ")));
    QTest::mouseClick(open->header(), Qt::LeftButton);
    QVERIFY(open->detailsShown());
    QVERIFY(open->details());
    // Opening message 2 gives its rule the roomy gap.
    QTest::mouseClick(folded, Qt::LeftButton);
    // The widget for message 2 is fetched after message 1 has been clicked, because that click may
    // have replaced the cards.
    QTest::mouseClick(rig.screen->messageWidget(2), Qt::LeftButton);
    QTRY_VERIFY(rule(2) && rule(2)->gap() == 28);
    QCOMPARE(rule(2)->height(), 29);
    // The rule spans the column between its 20 px margins.
    QCOMPARE(rule(2)->width(), rig.reader()->column()->width() - 40);
}

void TstPhoneReader::longSenderNameIsNotCut_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("390x844") << QSize(390, 844);
    QTest::newRow("360x640") << QSize(360, 640);
}

// A long sender name takes a second line in the phone header; the time and the details sign keep their place.
void TstPhoneReader::longSenderNameIsNotCut()
{
    QFETCH(QSize, size);
    const QString name = QStringLiteral("Margaret Hamilton-Worthington of Apollo Guidance");
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    threads[0]->messages = {message(name, QStringLiteral("one"))};
    PhoneRig rig(1, 0, threads);
    // The rig opens at 390x844, so for the smaller row this also checks that the name wraps again
    // when the width changes.
    rig.window.resize(size);
    rig.settle();
    auto* open = qobject_cast<ReaderMessage*>(rig.screen->messageWidget(0));
    QVERIFY(open && open->isPhone());
    // Found by its text, as the header paints several texts of the same class.
    PaintedText* shown = nullptr;
    for (PaintedText* text : open->header()->findChildren<PaintedText*>())
        if (text->text() == name)
            shown = text;
    QVERIFY(shown);
    QVERIFY(!shown->isCut());
    QVERIFY2(shown->height() >= shown->heightForWidth(shown->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(shown->height()).arg(shown->heightForWidth(shown->width()))));
    // The height needed at this width is more than one line of the font, so the name really
    // wrapped. Without this check a wider header could pass without testing anything.
    QVERIFY(shown->heightForWidth(shown->width()) > QFontMetricsF(shown->textFont()).height());
    const QRect header = open->header()->rect();
    // Both rectangles are taken in the header's coordinates, so they can be compared with the
    // header and with each other.
    const QRect nameAt(shown->mapTo(open->header(), QPoint(0, 0)), shown->size());
    QVERIFY(header.contains(nameAt));
    for (PaintedText* text : open->header()->findChildren<PaintedText*>()) {
        if (text->text() != open->timeText())
            continue;
        const QRect timeAt(text->mapTo(open->header(), QPoint(0, 0)), text->size());
        QVERIFY(header.contains(timeAt));
        // QRect's right() is the last column inside it, so "greater than" means the two do not
        // overlap: the time stays beside the name however many lines the name takes.
        QVERIFY(timeAt.left() > nameAt.right());
        QVERIFY(!text->isCut());
    }
}

// Every card of a long thread is first laid out at the column's width (a web
// page laid out at a default width renders twice), and the cards stack.
void TstPhoneReader::messagesAppearAtTheColumnWidth()
{
    QList<MailThreadPtr> threads = threadsWithMessages(2);
    // The long thread is the second one. The rig opens the short first thread, so that all cards
    // of the long one are built while the filter below is listening.
    MailThreadPtr longThread = threads[1];
    longThread->messages.clear();
    for (int i = 0; i < 12; ++i)
        longThread->messages.append(message(QStringLiteral("S%1").arg(i), QStringLiteral("text %1").arg(i), i >= 9));
    PhoneRig rig(2, 0, threads);
    QWidget* column = rig.reader()->column();
    // Watches the whole application and notes the new width at each resize of a direct child of
    // the column. Labels are left out, since they are not cards. It returns false, so the events
    // still reach their widgets.
    struct Widths : QObject
    {
        QWidget* column = nullptr;
        QList<int> seen;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::Resize && widget && widget->parentWidget() == column
                && !widget->inherits("QLabel"))
                seen.append(static_cast<QResizeEvent*>(event)->size().width());
            return false;
        }
    } widths;
    widths.column = column;
    // Installed only now, so that the first thread's cards are not counted, and taken off again
    // before the checks.
    qApp->installEventFilter(&widths);
    // Moving on builds every card of the next thread at once.
    rig.screen->moveThread(1);
    rig.settle();
    qApp->removeEventFilter(&widths);
    QCOMPARE(rig.screen->currentThread()->id, longThread->id);
    // The scroll bar lies over the column, which keeps the full width the
    // pages were laid out at ahead.
    QScrollArea* area = rig.reader()->scrollArea();
    // The column has a margin of 20 px on either side, which makes 40.
    const int width = column->width() - 40;
    QCOMPARE(width, area->width() - 40);
    // At least one resize per card must have been seen; with an empty list the loop below would
    // pass without checking a card.
    QVERIFY(widths.seen.size() >= longThread->messages.size());
    for (int seen : std::as_const(widths.seen))
        QCOMPARE(seen, width);
    auto* bar = area->findChild<QScrollBar*>(QStringLiteral("overlay-scroll-bar"));
    QVERIFY(bar && bar->isVisible());
    // QRect's right() is one less than left plus width, so width - 1 means that the bar touches
    // the right edge.
    QCOMPARE(bar->geometry().right(), area->width() - 1);
    QCOMPARE(bar->maximum(), area->verticalScrollBar()->maximum());
    QVERIFY(bar->maximum() > 0);
    bar->setValue(40);
    QCOMPARE(area->verticalScrollBar()->value(), 40);
    // Each card must start at or below the end of the one before. QRect's bottom() is the last row
    // inside: a card at y 10 with height 30 has bottom 39, and the added 1 makes 40, the first
    // free row.
    int bottom = -1;
    for (int i = 0; i < longThread->messages.size(); ++i) {
        QWidget* card = rig.screen->messageWidget(i);
        QVERIFY(card && card->isVisible());
        QCOMPARE(card->width(), width);
        QVERIFY(card->height() > 20);
        QVERIFY(card->y() >= bottom);
        bottom = card->geometry().bottom() + 1;
    }
}

// A long thread's first frame has its newest message in place over a space
// for the older ones; the older ones come in the next frames, a few at a
// time, with the newest kept there.
void TstPhoneReader::longThreadOpensAtItsNewest()
{
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    MailThreadPtr thread = threads[0];
    thread->messages.clear();
    for (int i = 0; i < 14; ++i)
        thread->messages.append(message(QStringLiteral("S%1").arg(i), QStringLiteral("text %1").arg(i), i >= 12));
    // Built without the rig, since the listener below must be connected before the screen is
    // pushed. The rig pushes and settles in its constructor, and the first frames would be missed.
    ManualClock clock;
    FakeMailOutbox outbox;
    MailController controller({inboxfix::account(QStringLiteral("ann@x.org"), threads)}, outbox, clock);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new Navigator(&window);
    layout->addWidget(navigator);
    navigator->resetTo(new QWidget);
    ThreadScreenConfig config;
    config.services.controller = &controller;
    config.thread = thread;
    auto* screen = new ThreadScreen(std::move(config));
    // What one rebuild left on the page: whether the oldest message exists, whether the space held
    // for the older ones is showing, and where the top of the newest lies in the viewport.
    struct Frame
    {
        bool older;
        bool space;
        int newestTop;
    };
    QList<Frame> frames;
    connect(screen, &ThreadScreen::rebuilt, this, [&] {
        // Rebuilds before the newest of the 14 messages exists are passed over, so the first entry
        // in the list is the first frame that shows a message.
        QWidget* newest = screen->messageWidget(13);
        if (!newest)
            return;
        QScrollArea* area = screen->phoneReader()->scrollArea();
        // Asks isHidden and not isVisible: a widget counts as visible only once its window is
        // shown, while isHidden tells whether the space itself was hidden.
        auto* space = area->widget()->findChild<QWidget*>(QStringLiteral("phone-older-messages"));
        frames.append({screen->messageWidget(0) != nullptr, space && !space->isHidden(),
                       newest->mapTo(area->viewport(), QPoint()).y()});
    });
    navigator->push(screen);
    window.resize(390, 844);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(screen->phoneMessagesShown());
    QVERIFY(frames.size() >= 2);
    // At first only the newest is there, over the reserved space. At the end the oldest exists and
    // the space is gone.
    QVERIFY(!frames.first().older && frames.first().space);
    QVERIFY(frames.last().older && !frames.last().space);
    const int viewport = screen->phoneReader()->scrollArea()->viewport()->height();
    QVERIFY(frames.first().newestTop >= 0 && frames.first().newestTop < viewport);
    // The older ones came in more than one frame, and none moved the newest.
    QVERIFY(frames.size() >= 3);
    // Measured in the viewport, so the top stays the same only if the scroll position makes up for
    // each height change above. A message that jumped while being read would show here.
    for (const Frame& frame : std::as_const(frames))
        QCOMPARE(frame.newestTop, frames.first().newestTop);
    for (int i = 0; i < 14; ++i)
        QVERIFY(screen->messageWidget(i));
}

void TstPhoneReader::ownMailShowsItsOpens()
{
    // Declared before the rig and so destroyed after it, because the screen is handed a pointer to
    // these receipts.
    readerfix::ReceiptRig receipts;
    receipts.answer(QStringLiteral("rcpt-1"), 3);
    QList<MailThreadPtr> threads = threadsWithMessages(1);
    MailMessagePtr mine = threads[0]->messages.last();
    // The last message becomes the user's own, with the receipt id answered above; the id links
    // the two. The recipient has a name and an address, and only the name is looked for in the
    // summary.
    mine->isMine = true;
    mine->receiptId = QStringLiteral("rcpt-1");
    mine->to = QStringLiteral("Bob <bob@x.org>");
    PhoneRig rig(1, 0, threads, [&](InboxScreenInputs& in) { in.readReceipts = &receipts.receipts; });
    QTRY_VERIFY(rig.screen->phoneMessagesShown());
    auto* card = qobject_cast<ReaderMessage*>(rig.screen->messageWidget(1));
    QVERIFY(card);
    QVERIFY(card->receiptOpens());
    // The opens widget is there at once, but the answer may come later, so only its text is waited
    // for.
    QTRY_VERIFY(card->receiptOpens()->summaryText().startsWith(QStringLiteral("Opened by Bob")));
}

void TstPhoneReader::replyPageSendsAndClosesOnce()
{
    PhoneRig rig(1);
    // The factory must be set before Reply is clicked, because it makes the composer for the page.
    // It passes on the rig's clock, so timed behaviour of the composer follows the hand-turned
    // clock too.
    ThreadScreen::setInlineReplyFactory(
        [&rig](InlineReplyInputs in) { return makeInlineReplyComposer(std::move(in), rig.clock); });
    QTest::mouseClick(rig.bar()->button(PhoneReaderAction::reply), Qt::LeftButton);
    QTRY_VERIFY(rig.composer());
    InlineReplyComposer* box = rig.composer();
    QCOMPARE(box->objectName(), QStringLiteral("phone-reply"));
    QVERIFY(rig.screen->phoneReplyShown());
    // Full screen, under the navigator's size.
    QTRY_COMPARE(rig.replyPage()->size(), rig.navigator->size());
    // The keys below go to whichever widget has the focus, so the body field must have taken it by
    // itself. Typing without a click also shows that the user can start writing at once.
    QTRY_VERIFY(QApplication::focusWidget()
                && QApplication::focusWidget()->objectName() == QStringLiteral("desktop-inline-reply-field"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("See you then"));
    auto* send = box->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-send"));
    QVERIFY(send && send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    QTRY_COMPARE(rig.sent, QStringList{QStringLiteral("See you then")});
    // From three routes back to two: the reply page is gone and the reader stays.
    QTRY_COMPARE(routeCount(rig), 2);
    QTRY_VERIFY(!rig.screen->phoneReplyShown());
    // recordSend only notes the text, so the new last message was added to the thread on this side
    // and did not come back from a server.
    QCOMPARE(rig.screen->currentThread()->messages.last()->body(), QStringLiteral("See you then"));
    // The expression is evaluated anew on each try, and the test for null covers the time before
    // the snack bar is up.
    QTRY_COMPARE(rig.toasts->currentSnackBar() ? rig.toasts->currentSnackBar()->text : QString(),
                 QStringLiteral("Reply sent"));
}

// Turned sideways the reply page is taller than the screen: it scrolls under
// a finger instead of pushing the window taller, and its send row is reached.
void TstPhoneReader::replyPageScrollsOnAShortScreen()
{
    PhoneRig rig(1);
    ThreadScreen::setInlineReplyFactory(
        [&rig](InlineReplyInputs in) { return makeInlineReplyComposer(std::move(in), rig.clock); });
    // Turned before the page opens, so the composer is laid out for the low screen from the start.
    rig.window.resize(844, 390);
    rig.settle();
    QTest::mouseClick(rig.bar()->button(PhoneReaderAction::reply), Qt::LeftButton);
    QTRY_VERIFY(rig.composer());
    InlineReplyComposer* box = rig.composer();
    // The recipients' editor open: the tallest the page gets.
    QTest::mouseClick(box->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-edit")), Qt::LeftButton);
    rig.settle();
    QTRY_COMPARE(rig.replyPage()->size(), rig.navigator->size());
    // A top-level layout makes its window grow if the content's minimum height does not fit. The
    // unchanged size shows that the page scrolls within the screen.
    QCOMPARE(rig.window.size(), QSize(844, 390));
    auto* page = box->findChild<QScrollArea*>(QStringLiteral("phone-reply-scroll"));
    QVERIFY(page && TouchScroll::of(page));
    QVERIFY(page->verticalScrollBar()->maximum() > 0);
    auto* send = box->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-send"));
    // In the middle across and 20 px above the lower edge, which leaves room for a long pull
    // upwards.
    const QPoint point = page->viewport()->mapTo(&rig.window, QPoint(page->width() / 2, page->height() - 20));
    fingerDrag(FingerInput::pointer, &rig.window, point, point - QPoint(0, 300), &rig.clock, 10, 60ms);
    // Lets any fling after the drag run out, so that the position checked next is a final one.
    rig.clock.advance(2s);
    rig.settle();
    QCOMPARE(page->verticalScrollBar()->value(), page->verticalScrollBar()->maximum());
    const QRect sendRect(send->mapTo(&rig.window, QPoint()), send->size());
    QVERIFY2(QRect(QPoint(), rig.window.size()).contains(sendRect), qPrintable(QString::number(sendRect.bottom())));

    // Upright the page fills the screen and has nothing to scroll.
    rig.window.resize(390, 844);
    rig.settle();
    // The page must give up its scroll range when there is room again, not keep the one from the
    // low screen.
    QTRY_COMPARE(page->verticalScrollBar()->maximum(), 0);
}

// Switched from "Reply" to "Reply all" in its menu, the page title keeps
// its full size: the menu's face grows to the longer text.
void TstPhoneReader::replyAllKeepsTheTitleSize()
{
    PhoneRig rig(1);
    ThreadScreen::setInlineReplyFactory(
        [&rig](InlineReplyInputs in) { return makeInlineReplyComposer(std::move(in), rig.clock); });
    QTest::mouseClick(rig.bar()->button(PhoneReaderAction::reply), Qt::LeftButton);
    QTRY_VERIFY(rig.composer());
    auto* menu = rig.composer()->findChild<MailMenuButton*>(QStringLiteral("desktop-inline-reply-mode"));
    QVERIFY(menu && menu->child());
    QTRY_VERIFY(menu->isVisible());
    // The width equals what the text asks for at full size, so the face is neither squeezed nor
    // stretched. The width is kept to show later that it grew.
    QCOMPARE(menu->width(), menu->child()->sizeHint().width());
    const int replyWidth = menu->width();
    QTest::mouseClick(menu, Qt::LeftButton);
    MailMenuRow* all = nullptr;
    // The extra brackets make the assignment the condition, so the search is repeated until the
    // menu has made its row.
    QTRY_VERIFY((all = rig.window.findChild<MailMenuRow*>(QStringLiteral("desktop-inline-reply-mode-reply-all"))));
    QTest::mouseClick(all, Qt::LeftButton);
    QTRY_VERIFY(rig.composer()->replyAll());
    // At least as wide as the text at full size wants (and no wider than it needs).
    QTRY_COMPARE(menu->width(), menu->child()->sizeHint().width());
    QVERIFY(menu->width() > replyWidth);
    QCOMPARE(menu->child()->width(), menu->width());
    // The pictures are only for looking at. Without the directory in the environment the test ends
    // here, with its main checks done.
    const QString dir = qEnvironmentVariable("MIRL_WIDGET_RENDER_DIR");
    if (dir.isEmpty())
        return;
    const MailPalette& before = mailPalette().value();
    // Three sizes in two palettes make six pictures, named like reply-all-390x844-mirl-dark.png.
    // The width is checked again in each, as a new size or palette lays the page out anew.
    for (const QSize size : {QSize(390, 844), QSize(360, 640), QSize(844, 390)}) {
        for (const char* id : {"mirl-dark", "mirl-light"}) {
            mailPalette().setValue(mailPaletteById(QString::fromLatin1(id)));
            rig.window.resize(size);
            rig.settle();
            QCOMPARE(menu->width(), menu->child()->sizeHint().width());
            QVERIFY(rig.window.grab().save(QStringLiteral("%1/reply-all-%2x%3-%4.png")
                                               .arg(dir).arg(size.width()).arg(size.height()).arg(id)));
        }
    }
    mailPalette().setValue(before);
}

void TstPhoneReader::smallControlsTakeAFingerBesideThem_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QSize>("drawn");
    // The sizes are those drawn on screen, most of them below 44 px in both directions. The test
    // allows 6 px of difference in width and 4 in height.
    QTest::newRow("close") << "compose-cancel" << QSize(32, 31);
    QTest::newRow("send options") << "phone-reply-send-options" << QSize(32, 18);
    QTest::newRow("edit") << "desktop-inline-reply-edit" << QSize(64, 28);
    QTest::newRow("toast undo") << "toast-action" << QSize(52, 30);
}

// Controls drawn smaller than a finger keep their drawn size, but a tap
// beside them within 44 px still reaches them.
void TstPhoneReader::smallControlsTakeAFingerBesideThem()
{
    QFETCH(QString, key);
    QFETCH(QSize, drawn);
    // Without scheduleSend the send options are disabled, and a tap could not reach them.
    PhoneRig rig(1, 0, {}, [](InboxScreenInputs& in) {
        in.scheduleSend = [](ComposeDraft, Timestamp) -> QCoro::Task<> { co_return; };
    });
    ThreadScreen::setInlineReplyFactory(
        [&rig](InlineReplyInputs in) { return makeInlineReplyComposer(std::move(in), rig.clock); });
    QTest::mouseClick(rig.bar()->button(PhoneReaderAction::reply), Qt::LeftButton);
    QTRY_VERIFY(rig.composer());
    // With text to send, so that the send options are offered.
    QTest::keyClicks(rig.composer()->findChild<QTextEdit*>(QStringLiteral("desktop-inline-reply-field")),
                     QStringLiteral("Thanks"));
    // Shown in every row, though only the "toast undo" row looks for its button. Its action does
    // nothing, since only the tap itself is tested.
    rig.toasts->showSnackBar(mailSnackBar(QStringLiteral("Archived"), SnackBarAction{QStringLiteral("Undo"), [] {}},
                                          std::chrono::seconds(5)));
    QAbstractButton* control = nullptr;
    QTRY_VERIFY((control = rig.window.findChild<QAbstractButton*>(key)) && control->isVisible());
    rig.settle();
    // Drawn as before.
    QVERIFY2(std::abs(control->width() - drawn.width()) <= 6 && std::abs(control->height() - drawn.height()) <= 4,
             qPrintable(QStringLiteral("%1 x %2").arg(control->width()).arg(control->height())));
    // The area that takes a tap, not the drawn one. For send options drawn at 32 x 18 it must
    // reach 12 px more in width and 26 more in height.
    const QRect area = touchArea(control);
    QVERIFY2(area.width() >= 44 && area.height() >= 44,
             qPrintable(QStringLiteral("%1 x %2").arg(area.width()).arg(area.height())));
    // A point outside the drawn control but within its touch area. If there is none the result is
    // empty and the test fails before it taps.
    const std::optional<QPoint> beside = pointBeside(control);
    QVERIFY(beside);
    QVERIFY(control->isEnabled());
    QVERIFY(tapClicks(control, *beside));
}

void TstPhoneReader::toastsStandAboveTheBars()
{
    PhoneRig rig(1);
    ThreadScreen::setInlineReplyFactory(
        [&rig](InlineReplyInputs in) { return makeInlineReplyComposer(std::move(in), rig.clock); });
    // Lower edge of the toast in the window, or -1 when none is visible. The checks also ask for a
    // value above 0, because -1 would pass as "above the bar" with no toast at all.
    const auto toastBottom = [&rig] {
        QWidget* toast = rig.toasts->currentToast();
        return toast && toast->isVisible() ? toast->mapTo(&rig.window, QPoint(0, toast->height())).y() : -1;
    };
    const auto topOf = [&rig](QWidget* w) { return w->mapTo(&rig.window, QPoint(0, 0)).y(); };
    // An Undo offer of the inbox, still up as the reader shows: above the action bar, not over its buttons.
    rig.toasts->showSnackBar(mailSnackBar(QStringLiteral("Archived"), SnackBarAction{QStringLiteral("Undo"), [] {}},
                                          std::chrono::seconds(5)));
    QTRY_VERIFY(toastBottom() > 0);
    // Touching is allowed: the toast may end exactly where the bar begins, but not below that.
    QVERIFY2(toastBottom() <= topOf(rig.bar()), qPrintable(QString::number(toastBottom())));

    // On the reply page it stands above the row of Send.
    QTest::mouseClick(rig.bar()->button(PhoneReaderAction::reply), Qt::LeftButton);
    QTRY_VERIFY(rig.composer());
    QWidget* send = rig.composer()->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-send"));
    QVERIFY(send);
    QTRY_VERIFY(send->isVisible());
    // The same toast has to move when the page opens, so both conditions are tried again until it
    // has reached its new place.
    QTRY_VERIFY2(toastBottom() > 0 && toastBottom() <= topOf(send),
                 qPrintable(QStringLiteral("%1 > %2").arg(toastBottom()).arg(topOf(send))));
}

void TstPhoneReader::closingTwicePopsThePageOnce()
{
    PhoneRig rig(1);
    ThreadScreen::setInlineReplyFactory(
        [&rig](InlineReplyInputs in) { return makeInlineReplyComposer(std::move(in), rig.clock); });
    // Something above the reader and below the page stays when the page goes.
    rig.screen->openReply(true);
    // The page is opened by the screen itself here, without the bar; true asks for a reply to all,
    // which the composer must report.
    QTRY_VERIFY(rig.composer());
    QVERIFY(rig.composer()->replyAll());
    auto* close = rig.composer()->findChild<QToolButton*>(QStringLiteral("compose-cancel"));
    QVERIFY(close);
    QCOMPARE(close->toolTip(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    // The second close comes while the first is still under way and the page is still on top. If
    // each of them popped a route, the reader would go too and leave one route instead of two.
    rig.composer()->close();
    QTRY_COMPARE(routeCount(rig), 2);
    // A late second pop would not show in the wait above, which ends as soon as the count is two.
    // Hence the extra turns and the second count.
    rig.settle();
    QCOMPARE(routeCount(rig), 2);
    QVERIFY(rig.screen);
    QCOMPARE(qobject_cast<ThreadScreen*>(rig.navigator->currentRoute()->widget()), rig.screen.data());
}

void TstPhoneReader::failedSendKeepsThePageOpen()
{
    PhoneRig rig(1);
    rig.onSendReply = [](MailThreadPtr, QString) -> QCoro::Task<> {
        // With co_return in it the lambda is a coroutine, so the exception is kept in the task and
        // comes out where the task is awaited, not from the call itself. That is how a real send
        // fails.
        throw AppException(QStringLiteral("No connection"));
        co_return;
    };
    ThreadScreen::setInlineReplyFactory(
        [&rig](InlineReplyInputs in) { return makeInlineReplyComposer(std::move(in), rig.clock); });
    rig.screen->openReply(false);
    QTRY_VERIFY(rig.composer());
    rig.composer()->body()->setText(QStringLiteral("Hello"));
    rig.composer()->send();
    // The expected text is wrapped in an optional, because QCOMPARE needs the same type on both
    // sides. The notice carries the exception's own message.
    QTRY_COMPARE(rig.composer()->notice(), std::optional<QString>(QStringLiteral("No connection")));
    auto* notice = rig.composer()->findChild<QLabel*>(QStringLiteral("desktop-inline-reply-notice"));
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("No connection"));
    // Under the body.
    auto* field = rig.composer()->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-field"));
    QVERIFY(notice->mapTo(rig.composer(), QPoint(0, 0)).y() >= field->mapTo(rig.composer(), QPoint(0, field->height())).y());
    rig.settle();
    // Checked after settling, so a page that closed a little later in spite of the failure would
    // be noticed.
    QVERIFY(rig.replyPage());
}

void TstPhoneReader::phoneSummary_data()
{
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("bcc");
    QTest::addColumn<bool>("clearTo");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("to only") << "" << "" << false << QStringList{"To: Sender t0"};
    QTest::newRow("with cc and bcc") << "cy@x.org" << "dee@x.org" << false
                                     << QStringList{"To: Sender t0", "Cc: Cy", "Bcc: dee@x.org"};
    QTest::newRow("empty to") << "" << "" << true << QStringList{"To: "};
}

void TstPhoneReader::phoneSummary()
{
    QFETCH(QString, cc);
    QFETCH(QString, bcc);
    QFETCH(bool, clearTo);
    QFETCH(QStringList, lines);
    ManualClock clock;
    MailThreadPtr thread = threadsWithMessages(1).first();
    // The reply goes to the sender of the thread. Giving the first message the same address and
    // this name makes the To line come out the same each time.
    thread->messages.first()->sender = QStringLiteral("Sender t0");
    thread->messages.first()->senderEmail = thread->senderEmail;
    InlineReplyInputs in;
    in.identity = QStringLiteral("phone-reply");
    // The composer is made on its own here, without a screen or a page, so the phone form is asked
    // for directly.
    in.phone = true;
    in.account = inboxfix::account(QStringLiteral("ann@x.org"), {thread});
    in.thread = thread;
    in.onSendText = [](QString) -> QCoro::Task<> { co_return; };
    InlineReplyComposer box(in, clock);
    box.resize(390, 700);
    box.show();
    if (!cc.isEmpty())
        box.ccLine()->addChip(cc);
    if (!bcc.isEmpty())
        box.bccLine()->addChip(bcc);
    // Chips move up when one is removed, so taking index 0 until none is left clears the line.
    if (clearTo)
        while (!box.toLine()->chips().isEmpty())
            box.toLine()->removeChipAt(0);
    QCoreApplication::processEvents();
    QCOMPARE(box.phoneSummaryLines(), lines);
    // The phone form: the body hint and no discard, grip or "Remind me".
    auto* field = box.findChild<QTextEdit*>(QStringLiteral("desktop-inline-reply-field"));
    QCOMPARE(field->placeholderText(), QStringLiteral("Message"));
    QVERIFY(!box.findChild<QWidget*>(QStringLiteral("desktop-inline-reply-discard")));
    QVERIFY(!box.findChild<QWidget*>(QStringLiteral("desktop-inline-reply-grip")));
    QVERIFY(!box.findChild<QWidget*>(QStringLiteral("desktop-inline-reply-remind")));
    QVERIFY(box.findChild<QWidget*>(QStringLiteral("phone-reply-send-options")));
    // The body takes the free height.
    QVERIFY(field->height() > 300);
}

void TstPhoneReader::notificationReplyOffersOnlyPlainReplies()
{
    // Opened from a notification: no sendMessage, no scheduleSend.
    PhoneRig rig(1);
    ThreadScreen::setInlineReplyFactory(
        [&rig](InlineReplyInputs in) { return makeInlineReplyComposer(std::move(in), rig.clock); });
    rig.screen->openReply(false);
    QTRY_VERIFY(rig.composer());
    InlineReplyComposer* box = rig.composer();
    // There must be text to send: an empty reply could leave Send disabled for another reason, and
    // the check that it is enabled would say nothing about the missing services.
    box->body()->setText(QStringLiteral("Plain"));
    rig.settle();
    QVERIFY(!box->findChild<QPushButton*>(QStringLiteral("desktop-inline-reply-attach"))->isEnabled());
    QVERIFY(!box->findChild<QPushButton*>(QStringLiteral("reply-format"))->isEnabled());
    QVERIFY(box->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-send"))->isEnabled());
    // The options stay in their place but are disabled, as there is nothing to schedule a send
    // with. Attach and format go the same way without sendMessage.
    QVERIFY(!box->findChild<QWidget*>(QStringLiteral("phone-reply-send-options"))->isEnabled());
    // The mode menu has no "Forward".
    QTest::mouseClick(box->findChild<QWidget*>(QStringLiteral("desktop-inline-reply-mode")), Qt::LeftButton);
    QStringList labels;
    QTRY_VERIFY([&] {
        // Cleared on each try, or the rows found earlier would be listed again.
        labels.clear();
        for (MailMenuRow* row : rig.window.findChildren<MailMenuRow*>())
            if (row->isVisible())
                labels.append(row->entry().label);
        return !labels.isEmpty();
    }());
    // The whole list is compared, so any further mode offered without its service would fail here
    // too.
    QCOMPARE(labels, (QStringList{"Reply", "Reply all"}));
}

void TstPhoneReader::attachmentViewerArrowsGoUnderTheFile()
{
    const auto file = [](const QString& id, const QString& name) {
        MailAttachment a;
        a.id = id;
        a.messageId = QStringLiteral("m1");
        a.filename = name;
        a.mimeType = QStringLiteral("application/zip");
        return a;
    };
    // Answers at once with three bytes, so no network and no real archive is needed.
    const AttachmentDownload download = [](MailAttachment a) -> QCoro::Task<DownloadedAttachment> {
        co_return DownloadedAttachment{a.filename, a.mimeType, QByteArray("zip")};
    };
    AttachmentViewer viewer({file(QStringLiteral("1"), QStringLiteral("a.zip")),
                             file(QStringLiteral("2"), QStringLiteral("b.zip"))},
                            download, 0);
    viewer.resize(390, 844);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // The viewer opens at index 0 of two files, so there is nothing to the left. An arrow that
    // leads nowhere is missing, not just disabled.
    QVERIFY(!viewer.leftArrow());
    QVERIFY(viewer.rightArrow());
    // The file takes the whole width; the arrow sits under it at the right end.
    QCOMPARE(viewer.body()->width(), viewer.width());
    const QRect right(viewer.rightArrow()->mapTo(&viewer, QPoint(0, 0)), viewer.rightArrow()->size());
    QVERIFY(right.top() >= viewer.body()->geometry().bottom());
    // The arrow's right edge lies within 64 px of the viewer's: beyond 326 at a width of 390. The
    // left arrow is held to the same distance on its side.
    QVERIFY(right.right() > viewer.width() - 64);
    // One step on reaches the last file, and the arrows change over.
    viewer.move(1);
    QCoreApplication::processEvents();
    QVERIFY(viewer.leftArrow() && !viewer.rightArrow());
    const QRect left(viewer.leftArrow()->mapTo(&viewer, QPoint(0, 0)), viewer.leftArrow()->size());
    QVERIFY(left.top() >= viewer.body()->geometry().bottom());
    QVERIFY(left.left() < 64);

    // One file: no arrow row at all.
    AttachmentViewer single({file(QStringLiteral("1"), QStringLiteral("a.zip"))}, download, 0);
    single.resize(390, 844);
    single.show();
    QVERIFY(QTest::qWaitForWindowExposed(&single));
    QVERIFY(!single.leftArrow() && !single.rightArrow());
    QCOMPARE(single.body()->width(), single.width());
}

void TstPhoneReader::rendersOfAConversation()
{
    installMailFont();
    // Three threads with the middle one open, so that the menu in the pictures has both "Previous
    // email" and "Next email".
    QList<MailThreadPtr> threads = threadsWithMessages(3);
    threads[1]->subject = QStringLiteral("Tapes for the Friday run, and who brings the coffee");
    threads[1]->messages = {message(QStringLiteral("Grace"), QStringLiteral("Both tapes are ready for Friday.")),
                            message(QStringLiteral("Ada"), QStringLiteral("Great, I will bring the loops.")),
                            message(QStringLiteral("Grace"), QStringLiteral("Coffee is on me this time.")),
                            message(QStringLiteral("Alan"), QStringLiteral("Count me in, I can be there at nine."), true)};
    QDir().mkpath(QStringLiteral("/tmp/phone-reader"));
    for (const QString& id : {QStringLiteral("mirl-light"), QStringLiteral("mirl-dark")}) {
        // The palette is set before each rig is built, so the widgets take their colours from it
        // from the start.
        mailPalette().setValue(mailPaletteById(id));
        qApp->setPalette(buildMailTheme().palette);
        for (const QSize size : {QSize(390, 844), QSize(360, 640), QSize(844, 390)}) {
            PhoneRig rig(3, 1, threads);
            rig.window.resize(size);
            QTRY_VERIFY(rig.screen->phoneMessagesShown());
            rig.settle();
            // A thread can open further down, at its newest message. Going to the top brings the
            // first rule into the picture, where its pixel is read.
            rig.screen->scrollArea()->verticalScrollBar()->setValue(0);
            rig.settle();
            const QImage shot = rig.window.grab().toImage();
            // Equal sizes mean one image pixel per widget pixel, which the lookup of the rule's
            // colour below depends on.
            QCOMPARE(shot.size(), size);
            // Rules and the divider are drawn where their widgets are.
            auto* rule = rig.reader()->column()->findChild<PhoneMessageRule*>(QStringLiteral("phone-message-rule-1"));
            QVERIFY(rule);
            // The line is the top row of the rule's widget and the gap lies under it, so y = 0 at
            // half the width hits the line.
            const QPoint at = rule->mapTo(&rig.window, QPoint(rule->width() / 2, 0));
            QCOMPARE(shot.pixelColor(at), MailColors::line());
            QVERIFY(shot.save(QStringLiteral("/tmp/phone-reader/conversation-%1x%2-%3.png")
                                  .arg(size.width())
                                  .arg(size.height())
                                  .arg(id)));
            // The menu is taken at one size only, which gives one picture per palette beside the
            // six of the conversation.
            if (size.width() == 390) {
                QTest::mouseClick(rig.bar()->button(PhoneReaderAction::menu), Qt::LeftButton);
                QTRY_VERIFY(!rig.window.findChildren<MailMenuRow*>().isEmpty());
                // The menu's opening played to its end.
                for (QAbstractAnimation* opening : rig.window.findChildren<QAbstractAnimation*>())
                    if (opening->state() == QAbstractAnimation::Running)
                        opening->setCurrentTime(opening->totalDuration());
                rig.settle();
                QVERIFY(rig.window.grab().save(QStringLiteral("/tmp/phone-reader/menu-%1.png").arg(id)));
                // Escape closes the menu before this rig goes, sent to the focused widget as a key
                // press would be.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                rig.settle();
            }
        }
    }
    // The palette belongs to the whole process, and main runs another test object after this one,
    // so the loop's last choice is not left to chance.
    mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
    qApp->setPalette(buildMailTheme().palette);
}

// main knows only this function, so the class can stay in this source file. The caller owns the
// object; main puts it into a unique_ptr.
QObject* newPhoneReaderTest()
{
    return new TstPhoneReader;
}

#include "tst_phone_reader.moc"
