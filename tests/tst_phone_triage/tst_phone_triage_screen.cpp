// The phone form of the triage screen through its real widgets: cards that
// are swiped by mouse drags on the test's clock (how far and how fast), the
// action each swipe runs with its toast and undo, a card that waits for its
// unsubscribe, the detail page pushed by a tap, and renders of both palettes.
#include "phone_triage_rig.h"

#include "triage/phone/phone_triage_detail_page.h"
#include "widgets/glyph_button.h"
#include "widgets/label_button.h"
#include "widgets/triage_ready_dot.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

namespace {

const QString kMe = QStringLiteral("me@example.com");

// `count` mails from `sender`, newest first, all carrying `label` (none for mail from people).
QList<TriageItem> mail(const QString& sender, int count, const QString& label = QString(), int firstDay = 0,
                       std::optional<MailUnsubscribeInfo> unsubscribe = std::nullopt)
{
    // Mails are spaced three days apart and firstDay shifts the whole sender, so `mail("bob", 3,
    // kUpdates, 1)` lands on days 1, 4 and 7. The last argument to makeItem alternates, true for
    // the even ones, so a group holds both kinds.
    QList<TriageItem> items;
    for (int i = 0; i < count; ++i) {
        TriageItem item = makeItem(kMe, sender, i, firstDay + i * 3, std::nullopt, i % 2 == 0);
        if (!label.isEmpty())
            item.labelIds.insert(label);
        item.unsubscribe = unsubscribe;
        items.append(item);
    }
    return items;
}

// Only the web address is filled in; the other fields keep their defaults. That is why the tests
// using it expect the toast about an opened unsubscribe page, not one saying the unsubscribe was
// sent.
MailUnsubscribeInfo webUnsubscribe()
{
    MailUnsubscribeInfo info;
    info.webUrl = QStringLiteral("https://shop.example/leave");
    return info;
}

QString key(const QString& sender)
{
    return QStringLiteral("from:") + sender + QStringLiteral("@shop.example");
}

// The label decides which suggestion a group gets, and with it the expected button texts and
// toasts: promotions are archived, updates keep their newest mail, and mail with no label is to be
// looked through.
const QString kPromotions = QStringLiteral("CATEGORY_PROMOTIONS");
const QString kUpdates = QStringLiteral("CATEGORY_UPDATES");

}  // namespace

// Tests that show the screen keep one order: fill the rig, wait for the scan, then build the
// window, so the cards are there to be read at once. The window is declared after the rig and so
// is destroyed before the session it shows.
class TstPhoneTriageScreen : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so the form factor is set before any
    // screen is built.
    void init() { setFormFactor(FormFactor::phone); }
    // Qt Test calls this after a failed test as well, so neither the phone form nor a palette
    // chosen by one test leaks into the next.
    void cleanup()
    {
        setFormFactor(FormFactor::desktop);
        useDefaultPalette();
    }

    void showsCardsWithoutKeys()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 4, kPromotions) + mail("bob", 3, kUpdates, 1) + mail("cat", 2, QString(), 2));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        QVERIFY(w.screen->isPhone());
        QVERIFY(!w.screen->groupList());
        QCOMPARE(w.list()->objectName(), QStringLiteral("triage-groups"));
        QStringList keys;
        // Joining the two names checks the order of the cards and which face sits in which card
        // with a single comparison.
        for (SwipeCard* c : w.list()->cards())
            keys << c->objectName() + u'|' + c->face()->objectName();
        QCOMPARE(keys, (QStringList{QStringLiteral("swipe-") + key("ann") + QStringLiteral("|triage-") + key("ann"),
                                    QStringLiteral("swipe-") + key("bob") + QStringLiteral("|triage-") + key("bob"),
                                    QStringLiteral("swipe-") + key("cat") + QStringLiteral("|triage-") + key("cat")}));
        // Cards are stacked top to bottom inside the screen's width.
        const QList<SwipeCard*> cards = w.list()->cards();
        QVERIFY(cards.at(0)->geometry().bottom() < cards.at(1)->geometry().top());
        QCOMPARE(cards.at(0)->width(), w.list()->viewport()->width() - 2 * PhoneTriageList::kMargin);
        QCOMPARE(cards.at(0)->height(), SwipeCard::kHeight);
        // The header's tooltips carry no key hints.
        QCOMPARE(w.screen->findChild<GlyphButton*>(QStringLiteral("triage-back"))->toolTip(), QStringLiteral("Inbox"));
        QCOMPARE(w.screen->findChild<GlyphButton*>(QStringLiteral("triage-refresh"))->toolTip(),
                 QStringLiteral("Read again"));
        // No keys: E archives nothing here.
        QTest::keyClick(w.screen, Qt::Key_E);
        QCOMPARE(rig.session->groups().size(), 3);
        // A group added by a later scan gets a card; the others keep theirs.
        SwipeCard* first = cards.at(0);
        // dan's newest mail is older than that of the other three, but five mails outnumber ann's
        // four. The new card is therefore expected at the top: size goes before date.
        rig.add(kMe, mail("dan", 5, kPromotions, 4));
        waitTask(rig.session->scan(false, true));
        QTRY_COMPARE(w.list()->cards().size(), 4);
        // Comparing the pointer, not just the key, tells a card that was kept from one built again
        // for the same group.
        QCOMPARE(w.list()->card(key("ann")), first);
        QCOMPARE(w.list()->cards().first()->group().key(), key("dan"));
    }

    // How far and how fast a drag must go: 40 % of the card's width when
    // released slowly; a fling of 700 pixels a second the same way from
    // anywhere; a fling back, or one that goes more up or down than
    // sideways by less than 400, does not count as one.
    void swipeThresholds_data()
    {
        QTest::addColumn<double>("share");  // of the card's width, negative to the left
        QTest::addColumn<int>("lastDx");
        QTest::addColumn<int>("lastMs");
        QTest::addColumn<int>("lastDy");
        QTest::addColumn<int>("settle");
        const int left = int(SwipeCard::Settle::left);
        const int right = int(SwipeCard::Settle::right);
        const int back = int(SwipeCard::Settle::back);
        // In the slow rows 5 pixels in 100 ms make 50 pixels a second, far below a fling, so the
        // distance alone decides.
        QTest::newRow("slow left past 40 %") << -0.45 << 5 << 100 << 0 << left;
        QTest::newRow("slow left short of 40 %") << -0.35 << 5 << 100 << 0 << back;
        QTest::newRow("slow right past 40 %") << 0.45 << 5 << 100 << 0 << right;
        QTest::newRow("slow right short of 40 %") << 0.38 << 5 << 100 << 0 << back;
        // 70 pixels in 100 ms are exactly 700 a second, and the limit itself counts as a fling.
        // The next row, at 690, falls back on the distance, and 30 % is too short.
        QTest::newRow("flick left at 700 px/s") << -0.3 << 70 << 100 << 0 << left;
        QTest::newRow("flick left at 690 px/s") << -0.3 << 69 << 100 << 0 << back;
        QTest::newRow("flick right at 700 px/s") << 0.3 << 70 << 100 << 0 << right;
        // The negative lastDx turns the last move around: 80 pixels back in 100 ms are 800 a
        // second, which calls the swipe off although the card is well past 40 %.
        QTest::newRow("flung back after 60 %") << -0.6 << -80 << 100 << 0 << back;
        // 800 pixels a second sideways against 500 down leaves a lead of 300, under the 400
        // needed, so the 30 % distance decides and the card goes back.
        QTest::newRow("too steep to be a fling") << -0.3 << 80 << 100 << 50 << back;
        // 1100 sideways against 700 down is a lead of exactly 400, which is enough.
        QTest::newRow("steep but sideways enough") << -0.3 << 110 << 100 << 70 << left;
        // A last move of zero pixels gives a speed of zero, so the way the card came before the
        // pause does not help it over the limit.
        QTest::newRow("paused before letting go") << -0.3 << 0 << 100 << 0 << back;
    }
    void swipeThresholds()
    {
        QFETCH(double, share);
        QFETCH(int, lastDx);
        QFETCH(int, lastMs);
        QFETCH(int, lastDy);
        QFETCH(int, settle);
        TriageRig rig;
        rig.add(kMe, mail("ann", 4, kPromotions) + mail("bob", 3, kPromotions, 1));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        SwipeCard* card = w.card(key("ann"));
        QSignalSpy settled(card, &SwipeCard::settled);
        const int dx = int(std::lround(share * card->width()));
        // lastDx counts in the drag's direction; a negative one moves back.
        dragCard(rig.clock, card, dx, (dx < 0 ? -1 : 1) * lastDx, lastMs, lastDy);
        // The decision is made once, at the release, before the slide has run. Its effect on the
        // session is looked at only after finishSlides.
        QCOMPARE(settled.size(), 1);
        QCOMPARE(settled.first().first().value<SwipeCard::Settle>(), SwipeCard::Settle(settle));
        w.finishSlides(rig.clock);
        drainEvents();
        if (settle == int(SwipeCard::Settle::back)) {
            QCOMPARE(card->offset(), 0.0);
            QCOMPARE(rig.session->groups().size(), 2);
            QCOMPARE(w.toast(), QString());
        } else {
            // Both directions take the group out of the session and its card off the list, so only
            // the toast tells an archive from a leave.
            QTRY_COMPARE(rig.session->groups().size(), 1);
            QCOMPARE(w.list()->cards().size(), 1);
            QCOMPARE(w.toast(), settle == int(SwipeCard::Settle::left) ? QStringLiteral("Archived 4")
                                                                       : QStringLiteral("Left in your Inbox"));
        }
    }

    void releaseSpeedIsMeasuredOnTheClock()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 4, kPromotions) + mail("bob", 3, kPromotions, 1));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        SwipeCard* card = w.card(key("ann"));
        dragCard(rig.clock, card, -150, -50, 40, 10);
        // Only the last move counts, not the whole 150 pixels: -50 pixels in 40 ms are -1250 a
        // second, and 10 down in the same time are 250. The numbers come out exact because the
        // test moves the clock itself.
        QCOMPARE(card->lastReleaseVelocity(), QPointF(-1250, 250));
    }

    void upAndDownScrollsTheList()
    {
        TriageRig rig;
        // Twelve senders, s00 to s11, with three or four mails each, give more cards than a window
        // 640 high can show.
        for (int i = 0; i < 12; ++i)
            rig.add(kMe, mail(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), 3 + i % 2, kPromotions, i));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig, QSize(360, 640));
        QVERIFY(w.exposed);
        QScrollBar* bar = w.list()->verticalScrollBar();
        // The drag below goes 150 pixels; with too short a range the bar would stop early and the
        // exact values would mean nothing.
        QVERIFY(bar->maximum() > 200);
        SwipeCard* card = w.list()->cards().at(3);
        QSignalSpy settled(card, &SwipeCard::settled);
        const QPoint start(card->width() / 2, card->height() / 2);
        // Window positions: the card moves up under the finger as the list scrolls.
        const QPoint at = card->mapTo(&w.window, start);
        QTest::mousePress(card, Qt::LeftButton, {}, start);
        // The first move goes much further up than sideways, which makes the drag a scroll. From
        // then on the card must not follow the finger sideways, although it is 5 pixels off.
        QTest::mouseMove(card, card->mapFrom(&w.window, at - QPoint(5, 30)));
        QTest::mouseMove(card, card->mapFrom(&w.window, at - QPoint(5, 150)));
        // The full way from the press counts: the 30 pixels that started the scroll are included
        // and not lost.
        QCOMPARE(bar->value(), 150);
        QCOMPARE(card->offset(), 0.0);
        QTest::mouseRelease(card, Qt::LeftButton, {}, card->mapFrom(&w.window, at - QPoint(5, 150)));
        QCOMPARE(settled.size(), 0);
        // No tap either: no page was pushed.
        QCOMPARE(w.navigator->currentRoute()->widget(), w.screen.data());
        // A drag from the gap between two cards scrolls back down.
        QWidget* column = card->parentWidget();
        const QList<SwipeCard*> cards = w.list()->cards();
        // QRect::bottom() is the last row inside the card, so the gap starts one pixel below it;
        // half the spacing more is its middle.
        const QPoint gap(column->width() / 2, cards.at(4)->geometry().bottom() + PhoneTriageList::kSpacing / 2 + 1);
        // Makes sure the press lands on the column itself and not on a card, which would test the
        // same path as above again.
        QVERIFY(!column->childAt(gap));
        // Global positions for the same reason as before: the column moves while it is being
        // dragged, so a fixed local point would drift away from the finger.
        const QPoint gapAt = column->mapToGlobal(gap);
        QTest::mousePress(column, Qt::LeftButton, {}, gap);
        QTest::mouseMove(column, column->mapFromGlobal(gapAt + QPoint(0, 30)));
        QTest::mouseMove(column, column->mapFromGlobal(gapAt + QPoint(0, 100)));
        // The bar still stood at 150 from the first drag; 100 pixels down bring it to 50.
        QCOMPARE(bar->value(), 50);
        QTest::mouseRelease(column, Qt::LeftButton, {}, column->mapFromGlobal(gapAt + QPoint(0, 100)));
    }

    void dragMovesTheCardOverItsLabel()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 4, kUpdates));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        SwipeCard* card = w.card(key("ann"));
        const QPoint start(card->width() / 2, card->height() / 2);
        QTest::mousePress(card, Qt::LeftButton, {}, start);
        QTest::mouseMove(card, start + QPoint(10, 0));  // within the slop: nothing moves
        QCOMPARE(card->offset(), 0.0);
        QTest::mouseMove(card, start - QPoint(100, 0));
        // The offset is the distance from the press, not from the point where the slop was passed,
        // so the card sits right under the finger.
        QCOMPARE(card->offset(), -100.0);
        QCOMPARE(card->face()->x(), -100);
        // The uncovered strip shows the swipe-archive colour behind the card.
        const QImage leftwards = card->grab().toImage();
        // Six pixels from the right edge is well inside the 100 pixels the face has uncovered. The
        // card widget itself stays in place and only its face moves, so the grab shows the strip.
        QCOMPARE(leftwards.pixelColor(card->width() - 6, card->height() / 2), MailColors::swipeArchive());
        QCOMPARE(card->labelFor(true).text, QStringLiteral("Keep newest"));
        // The same press carries on across the middle to the other side; the direction is not
        // fixed until the release.
        QTest::mouseMove(card, start + QPoint(100, 0));
        QCOMPARE(card->offset(), 100.0);
        const QImage rightwards = card->grab().toImage();
        QCOMPARE(rightwards.pixelColor(6, card->height() / 2), MailColors::swipeRemind());
        QCOMPARE(card->labelFor(false).text, QStringLiteral("Leave"));
        // 100 pixels are short of the share that acts, so the card slides home instead of leaving
        // the group.
        QTest::mouseRelease(card, Qt::LeftButton, {}, start + QPoint(100, 0));
        w.finishSlides(rig.clock);
        QCOMPARE(card->offset(), 0.0);
    }

    // A leftwards swipe runs the suggestion, except that mail to look
    // through is archived; its label says what it does.
    void swipeLeftRunsTheSwipeAction_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("unsubscribe");
        QTest::addColumn<QString>("swipeText");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<int>("leftInInbox");
        QTest::newRow("archive") << kPromotions << false << "Archive 4" << "Archived 4" << 0;
        // Of four mails the newest stays, so the toast counts three and one is left in the Inbox.
        // The label names the action, not a number.
        QTest::newRow("keep newest") << kUpdates << false << "Keep newest" << "Archived 3" << 1;
        QTest::newRow("look through: archives") << QString() << false << "Archive 4" << "Archived 4" << 0;
        QTest::newRow("unsubscribe") << kPromotions << true << "Unsubscribe"
                                     << "Opened their unsubscribe page · archived 4" << 0;
    }
    void swipeLeftRunsTheSwipeAction()
    {
        QFETCH(QString, label);
        QFETCH(bool, unsubscribe);
        QFETCH(QString, swipeText);
        QFETCH(QString, toast);
        QFETCH(int, leftInInbox);
        TriageRig rig;
        rig.failingMethods = {MailUnsubscribeMethod::oneClick, MailUnsubscribeMethod::email};
        rig.add(kMe, mail("ann", 4, label, 0, unsubscribe ? std::optional(webUnsubscribe()) : std::nullopt));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        SwipeCard* card = w.card(key("ann"));
        QCOMPARE(card->labelFor(true).text, swipeText);
        // 60 % at a slow 50 pixels a second passes by distance alone, so the row does not depend
        // on the fling rules.
        dragCard(rig.clock, card, -int(card->width() * 0.6), 5, 100);
        w.finishSlides(rig.clock);
        QTRY_COMPARE(w.toast(), toast);
        // The group goes even when its newest mail stays in the Inbox: once handled, it is no
        // longer offered.
        QVERIFY(rig.session->groups().isEmpty());
        QCOMPARE(w.toasts->currentSnackBar()->action->label, QStringLiteral("Undo"));
        // One entry starting with "archive " is expected per mail, so keeping the newest gives 4 -
        // 1 = 3. The pattern is anchored so that other kinds of work in the outbox are not
        // counted, and the check polls because the work starts later than the toast.
        QTRY_COMPARE(int(rig.outbox.started.filter(QRegularExpression(QStringLiteral("^archive "))).size()),
                     4 - leftInInbox);
        // The toast's undo brings the group and its card back.
        w.toasts->currentSnackBar()->action->onPressed();
        QCOMPARE(rig.session->groups().size(), 1);
        // The card comes back through the event loop after the session has its group again, hence
        // the wait. It must be looked up anew, and it starts at rest, not slid out like the one
        // that was swiped.
        QTRY_VERIFY(w.card(key("ann")));
        QCOMPARE(w.card(key("ann"))->offset(), 0.0);
    }

    void swipeRightLeavesTheGroup()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 4, kPromotions) + mail("bob", 3, kPromotions, 1));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        SwipeCard* card = w.card(key("ann"));
        dragCard(rig.clock, card, int(card->width() * 0.5), 5, 100);
        w.finishSlides(rig.clock);
        QCOMPARE(w.toast(), QStringLiteral("Left in your Inbox"));
        QCOMPARE(rig.session->groups().size(), 1);
        // Leaving moves no mail but is still recorded as the last action, as an archive would be.
        QVERIFY(rig.session->lastAction().has_value());
        // Work that was queued gets its chance to start first; without this an empty outbox could
        // merely mean that it was read too early.
        drainEvents();
        QVERIFY(rig.outbox.started.isEmpty());
    }

    // The card stays slid out until the unsubscribe has been tried, then goes.
    void cardWaitsForItsUnsubscribe()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 4, kPromotions, 0, webUnsubscribe()) + mail("bob", 3, kPromotions, 1));
        int tried = 0;
        // Replaces the rig's session with one whose unsubscribe takes time. This has to come
        // before the scan and the window: the assignment destroys the old session, and a window
        // built earlier would still point at it.
        rig.session = std::make_unique<TriageSession>(
            rig.controller.get(), rig.inbox.source(), rig.store.get(),
            [&rig, &tried](MailThreadPtr, MailUnsubscribeMethod) -> QCoro::Task<> {
                // Counted before the coroutine suspends, so the test can see that the unsubscribe
                // has begun while the two seconds on the test clock still hold it open.
                ++tried;
                co_await rig.clock.delay(std::chrono::seconds(2));
            },
            rig.clock);
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        // A QPointer turns null when the card is deleted, which the end of this test waits for; a
        // plain pointer would be left dangling.
        QPointer<SwipeCard> card = w.card(key("ann"));
        dragCard(rig.clock, card, -int(card->width() * 0.7), 5, 100);
        // Sliding out it takes no tap.
        QVERIFY(card->isBusy());
        // Near the right edge, where the face sliding left has already uncovered the card.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() - 10, 30));
        QCOMPARE(w.navigator->currentRoute()->widget(), w.screen.data());
        w.finishSlides(rig.clock);
        QTRY_COMPARE(tried, 1);
        // The slide is over but the unsubscribe is not: the card stays, moved out by its full
        // width, and the session still holds both groups.
        QVERIFY(card && card->isBusy());
        QCOMPARE(card->offset(), -double(card->width()));
        QCOMPARE(rig.session->groups().size(), 2);
        // A busy card takes no new drag.
        QSignalSpy settled(card.data(), &SwipeCard::settled);
        dragCard(rig.clock, card, 200, 5, 100);
        QCOMPARE(settled.size(), 0);
        // Lets the delay in the unsubscribe run out; the toast, the archive and the removal of the
        // card all follow from this.
        rig.clock.advance(std::chrono::seconds(2));
        QTRY_COMPARE(w.toast(), QStringLiteral("Opened their unsubscribe page · archived 4"));
        // The card is deleted from the event loop, so its pointer may outlive the toast for a
        // moment.
        QTRY_VERIFY(!card);
        QCOMPARE(w.list()->cards().size(), 1);
    }

    // A tap pushes the group's detail as a page: "Triage" goes back without a
    // choice; an action closes the page and runs.
    void tapOpensTheDetailPage()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 4, kUpdates) + mail("bob", 3, kPromotions, 1));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        SwipeCard* card = w.card(key("ann"));
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(40, 30));
        auto* page = qobject_cast<PhoneTriageDetailPage*>(w.navigator->currentRoute()->widget());
        QVERIFY(page);
        QTRY_VERIFY(page->isVisible());
        QVERIFY(!w.screen->isVisible());
        // The object name carries the group's key, which proves that the page shows the tapped
        // group and not another.
        QVERIFY(page->findChild<QWidget*>(QStringLiteral("detail-") + key("ann")));
        // The phone page shows one group at a time and has no controls for stepping to the next;
        // the way on is back to the cards.
        QVERIFY(!page->findChild<QWidget*>(QStringLiteral("triage-pager")));
        QVERIFY(!page->findChild<QWidget*>(QStringLiteral("triage-next")));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("triage-outcome"))->text(),
                 QStringLiteral("Keeps 1 conversation · Archives 3"));
        // The buttons without key hints, the suggestion first; all inside the page.
        QStringList texts;
        // The name prefix picks out the action buttons and leaves the back button aside.
        // Collecting the texts in the order of the widgets also checks that the suggestion comes
        // first.
        for (auto* b : page->findChildren<LabelButton*>())
            if (b->objectName().startsWith(QStringLiteral("triage-action-"))) {
                texts << b->text();
                // Maps each button's right edge into the page, so a row too wide for the phone
                // fails here instead of being cut off unseen.
                QVERIFY(b->mapTo(page, QPoint(b->width(), 0)).x() <= page->width());
            }
        QCOMPARE(texts, (QStringList{QStringLiteral("Keep newest"), QStringLiteral("Archive all 4"),
                                     QStringLiteral("Leave in Inbox")}));
        auto* back = page->findChild<LabelButton*>(QStringLiteral("triage-detail-back"));
        QCOMPARE(back->text(), QStringLiteral("Triage"));
        QTest::mouseClick(back, Qt::LeftButton);
        QTRY_COMPARE(w.navigator->currentRoute()->widget(), w.screen.data());
        QVERIFY(w.screen->isVisible());
        // Going back counts as no choice: both groups remain and no toast appears.
        QCOMPARE(rig.session->groups().size(), 2);
        QCOMPARE(w.toast(), QString());

        // Again, and this time archive all from the page.
        QTest::mouseClick(w.card(key("ann")), Qt::LeftButton, {}, QPoint(40, 30));
        page = qobject_cast<PhoneTriageDetailPage*>(w.navigator->currentRoute()->widget());
        QVERIFY(page);
        QTest::mouseClick(page->findChild<LabelButton*>(QStringLiteral("triage-action-archive")), Qt::LeftButton);
        QTRY_COMPARE(w.navigator->currentRoute()->widget(), w.screen.data());
        // Four rather than three shows that the button's own action ran and not the suggestion,
        // which would have kept the newest.
        QTRY_COMPARE(w.toast(), QStringLiteral("Archived 4"));
        QCOMPARE(rig.session->groups().size(), 1);
        QCOMPARE(w.list()->cards().size(), 1);
    }

    void detailPageScrollsByDrag()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 12, kUpdates));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig, QSize(360, 640));
        QVERIFY(w.exposed);
        QTest::mouseClick(w.card(key("ann")), Qt::LeftButton, {}, QPoint(40, 30));
        auto* page = qobject_cast<PhoneTriageDetailPage*>(w.navigator->currentRoute()->widget());
        QVERIFY(page);
        QTRY_VERIFY(page->isVisible());
        auto* area = page->findChild<QScrollArea*>();
        // The range must leave room for the drag below, which is why this group has twelve mails
        // and the window is the small one.
        QVERIFY(area->verticalScrollBar()->maximum() > 100);
        // A drag that starts on a button scrolls, and the button does not act.
        auto* button = page->findChild<LabelButton*>(QStringLiteral("triage-action-archive"));
        const QPoint at = button->rect().center();
        // The button travels with the scrolled content, so the finger's path is kept in global
        // positions and mapped back for each event.
        const QPoint global = button->mapToGlobal(at);
        QTest::mousePress(button, Qt::LeftButton, {}, at);
        QTest::mouseMove(button, button->mapFromGlobal(global - QPoint(2, 30)));
        QTest::mouseMove(button, button->mapFromGlobal(global - QPoint(2, 130)));
        QCOMPARE(area->verticalScrollBar()->value(), 130);
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->mapFromGlobal(global - QPoint(2, 130)));
        drainEvents();
        // The release happens over the same button that was pressed, which would normally be a
        // click. The page still being open with its group untouched shows that the scroll
        // swallowed it.
        QCOMPARE(w.navigator->currentRoute()->widget(), page);
        QCOMPARE(rig.session->groups().size(), 1);
        // A plain tap on a button still acts.
        QTest::mouseClick(page->findChild<LabelButton*>(QStringLiteral("triage-detail-back")), Qt::LeftButton);
        QTRY_COMPARE(w.navigator->currentRoute()->widget(), w.screen.data());
    }

    void detailPageFollowsThePalette()
    {
        usePalette(MailBrightness::light);
        TriageRig rig;
        rig.add(kMe, mail("ann", 4, kUpdates));
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig);
        QVERIFY(w.exposed);
        QTest::mouseClick(w.card(key("ann")), Qt::LeftButton, {}, QPoint(40, 30));
        auto* page = qobject_cast<PhoneTriageDetailPage*>(w.navigator->currentRoute()->widget());
        QVERIFY(page);
        // The palette changes while the page is open, so what is checked is the page adapting and
        // not merely being built in the right colours.
        usePalette(MailBrightness::dark);
        drainEvents();
        // Fetched after the change, since the detail is rebuilt for the new palette and a pointer
        // taken earlier would belong to the old one.
        auto* title = page->detail()->findChild<QLabel*>(QStringLiteral("triage-title"));
        QVERIFY(title->styleSheet().contains(MailColors::text().name(QColor::HexArgb)));
        // Exactly one detail: the old one is gone and not left hidden or stacked beneath the new
        // one.
        QCOMPARE(page->findChildren<QWidget*>(QStringLiteral("detail-") + key("ann")).size(), 1);
        // The rebuilt detail still closes the page with its action.
        QTest::mouseClick(page->detail()->findChild<LabelButton*>(QStringLiteral("triage-action-keepNewest")),
                          Qt::LeftButton);
        QTRY_COMPARE(w.toast(), QStringLiteral("Archived 3"));
    }

    // The dot the phone header puts on its triage button (top 9, right 8).
    void readyDotOnTheTriageButton()
    {
        TriageRig rig;
        rig.add(kMe, mail("ann", 3, kPromotions));
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* button = new QPushButton(QStringLiteral("T"));
        // A fixed size makes the dot's place a matter of plain arithmetic below.
        button->setFixedSize(40, 40);
        auto* decorated = new TriageReadyDot(rig.session.get(), button, 9, 8);
        layout->addWidget(decorated);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(decorated->dot()->isHidden());
        // A background scan that found new groups while triage was closed.
        waitTask(rig.session->scan(true));
        QVERIFY(rig.session->ready());
        QVERIFY(decorated->dot()->isVisible());
        // Counted from the right edge: 40 wide, less the gap of 8 and the dot's own 8, puts it at
        // x 24; y is the top gap of 9.
        QCOMPARE(decorated->dot()->geometry(), QRect(40 - 8 - 8, 9, 8, 8));
        QCOMPARE(decorated->dot()->objectName(), QStringLiteral("triage-ready-dot"));
        const QImage shot = decorated->grab().toImage();
        // The dot's centre, (28, 13), where no softened edge can mix the colour with the button's.
        QCOMPARE(shot.pixelColor(40 - 8 - 4, 9 + 4), MailColors::danger());
        // A press on the dot reaches the button under it.
        QSignalSpy clicked(button, &QPushButton::clicked);
        // QTest delivers a click straight to the widget it is given, so childAt is asked which
        // widget a real press at that point would reach.
        QTest::mouseClick(decorated->childAt(QPoint(40 - 8 - 4, 9 + 4)), Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        // Opening triage clears it.
        rig.session->setViewing(true);
        QVERIFY(decorated->dot()->isHidden());
        rig.session->setViewing(false);
    }

    void swipeTextFollowsTheSuggestion()
    {
        // Needs neither a session nor a window: the swipe's action and text follow from the group
        // alone. Mail from people is suggested for review, which a swipe cannot do, so it
        // archives.
        const TriageGroup people(QStringLiteral("from:x"), mail("x", 3));
        QCOMPARE(people.suggestion(), TriageSuggestion::review);
        QCOMPARE(TriageScreen::swipeAction(people), TriageSuggestion::archive);
        QCOMPARE(TriageScreen::swipeActionText(people), QStringLiteral("Archive 3"));
        const TriageGroup updates(QStringLiteral("from:y"), mail("y", 2, kUpdates));
        QCOMPARE(TriageScreen::swipeAction(updates), TriageSuggestion::keepNewest);
    }

    void render_data()
    {
        QTest::addColumn<int>("brightness");
        QTest::addColumn<QSize>("size");
        QTest::newRow("light 390") << int(MailBrightness::light) << QSize(390, 844);
        QTest::newRow("dark 390") << int(MailBrightness::dark) << QSize(390, 844);
        QTest::newRow("light 844 x 390") << int(MailBrightness::light) << QSize(844, 390);
        QTest::newRow("dark 844 x 390") << int(MailBrightness::dark) << QSize(844, 390);
        QTest::newRow("light 360") << int(MailBrightness::light) << QSize(360, 640);
        QTest::newRow("dark 360") << int(MailBrightness::dark) << QSize(360, 640);
    }
    void render()
    {
        QFETCH(int, brightness);
        QFETCH(QSize, size);
        // Set before the widgets are built. The returned name goes into the file name together
        // with the size, so the six rows do not overwrite each other's pictures.
        const QString palette = usePalette(MailBrightness(brightness));
        const QString name = phoneRenderDir() + u'/' + palette + u'-' + QString::number(size.width()) + u'x'
                             + QString::number(size.height());
        TriageRig rig({kMe, QStringLiteral("work@example.com")});
        // Six groups of different sizes and suggestions, so that one picture shows the card in its
        // various forms, the unsubscribe among them.
        rig.add(kMe, mail("news", 7, kPromotions, 0, webUnsubscribe()) + mail("ann", 4, QString(), 3)
                         + mail("bob", 3, kUpdates, 9) + mail("cat", 2, kPromotions, 12)
                         + mail("dan", 2, kUpdates, 14) + mail("eve", 2, QString(), 20));
        rig.add(QStringLiteral("work@example.com"), {makeItem(QStringLiteral("work@example.com"), "ann", 9, 40)});
        waitTask(rig.session->scan());
        PhoneTriageWindow w(rig, size);
        QVERIFY(w.exposed);
        drainEvents();
        QVERIFY(w.window.grab().save(name + QStringLiteral("-triage.png")));
        // A card partly swiped each way (short of the 40 % that would act).
        SwipeCard* news = w.card(key("news"));
        SwipeCard* ann = w.card(key("ann"));
        // Taken from one card and used for both, as the cards share one width and height.
        const QPoint mid(news->width() / 2, news->height() / 2);
        QTest::mousePress(news, Qt::LeftButton, {}, mid);
        // The button stays pressed while the picture is taken, since a release would send the card
        // home.
        QTest::mouseMove(news, mid - QPoint(120, 0));
        QVERIFY(w.window.grab().save(name + QStringLiteral("-triage-swipe-left.png")));
        QTest::mouseRelease(news, Qt::LeftButton, {}, mid - QPoint(120, 0));
        // Brings the first card to rest, so that the next picture shows only the other one moved.
        w.finishSlides(rig.clock);
        QTest::mousePress(ann, Qt::LeftButton, {}, mid);
        QTest::mouseMove(ann, mid + QPoint(120, 0));
        QVERIFY(w.window.grab().save(name + QStringLiteral("-triage-swipe-right.png")));
        QTest::mouseRelease(ann, Qt::LeftButton, {}, mid + QPoint(120, 0));
        w.finishSlides(rig.clock);
        // The detail page of the unsubscribe group.
        QTest::mouseClick(news, Qt::LeftButton, {}, QPoint(40, 30));
        QTRY_VERIFY(qobject_cast<PhoneTriageDetailPage*>(w.navigator->currentRoute()->widget()));
        // The tap's pointer leaves, so no button is drawn hovered.
        auto* pageNow = w.navigator->currentRoute()->widget();
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(pageNow->findChild<LabelButton*>(QStringLiteral("triage-detail-back")), &leave);
        drainEvents();
        QVERIFY(w.window.grab().save(name + QStringLiteral("-triage-detail.png")));
        // Leaves the page without an action, so the cards are on show again for the last swipe.
        w.navigator->pop();
        drainEvents();
        // Archived with its toast.
        dragCard(rig.clock, w.card(key("bob")), -int(news->width() * 0.6), 5, 100);
        w.finishSlides(rig.clock);
        drainEvents();
        QVERIFY(w.window.grab().save(name + QStringLiteral("-triage-toast.png")));
    }

    void renderEmpty()
    {
        for (MailBrightness b : {MailBrightness::light, MailBrightness::dark}) {
            const QString palette = usePalette(b);
            TriageRig rig;
            // A single mail from a sender makes no group, so the scan finds nothing to offer and
            // the empty view appears, although the Inbox is not empty.
            rig.add(kMe, {makeItem(kMe, "solo", 1, 1)});
            waitTask(rig.session->scan());
            PhoneTriageWindow w(rig, QSize(360, 640));
            QVERIFY(w.exposed);
            drainEvents();
            QVERIFY(w.screen->findChild<QWidget*>(QStringLiteral("triage-empty")));
            QVERIFY(w.window.grab().save(phoneRenderDir() + u'/' + palette + QStringLiteral("-360x640-triage-empty.png")));
        }
    }
};

// The class is known only inside this source file, so whoever runs the tests gets it through this
// function. The object has no parent; the caller has to delete it.
QObject* newPhoneTriageScreenTests()
{
    return new TstPhoneTriageScreen;
}

#include "tst_phone_triage_screen.moc"
