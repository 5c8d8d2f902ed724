// The triage scan: grouping, the group actions with their one undo, the
// resume from the stored files and the ready badge.
#include "triage_fixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// One conversation a day counted back from firstDay, so index 0 is the newest. Sender and index
// make up the thread id, for example "t-ann-0", which later tests compare with the outbox.
QList<TriageItem> senderMail(const QString& account, const QString& sender, int count, int firstDay = 0,
                             std::optional<QString> list = std::nullopt)
{
    QList<TriageItem> items;
    for (int i = 0; i < count; ++i)
        items.append(makeItem(account, sender, i, firstDay + i, list));
    return items;
}

// Gives "key=size" strings in the session's own order, so one comparison checks keys, sizes and
// sorting together.
QStringList groupSummary(TriageSession& s)
{
    QStringList out;
    for (const TriageGroup& g : s.groups())
        out.append(g.key() + u'=' + QString::number(g.items().size()));
    return out;
}

const QString kMe = QStringLiteral("me@example.com");

}  // namespace

// Tests build a fresh rig and drive the session without widgets. The usual course is to fill the
// inbox, wait for scan(), act on a group, then drain events before looking at the outbox, because
// actions change the groups at once but start their work later.
class TstTriageSession : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data()
    {
        QTest::addColumn<QStringList>("senders");  // "name:count" or "name:count:list"
        QTest::addColumn<QStringList>("groups");
        QTest::newRow("one sender") << QStringList{"ann:3"} << QStringList{"from:ann@shop.example=3"};
        // A group needs at least two conversations.
        QTest::newRow("single mails make no group") << QStringList{"ann:1", "bob:1"} << QStringList{};
        // Two senders on one list become one group of 2 + 2 = 4 under the list's key, and no
        // sender groups appear beside it.
        QTest::newRow("list wins over sender")
            << QStringList{"ann:2:news.shop", "bob:2:news.shop"} << QStringList{"list:news.shop=4"};
        QTest::newRow("largest first")
            << QStringList{"ann:2", "bob:5", "cat:3"}
            << QStringList{"from:bob@shop.example=5", "from:cat@shop.example=3", "from:ann@shop.example=2"};
        QTest::newRow("own mail left out") << QStringList{"me:4"} << QStringList{};
    }
    void grouping()
    {
        QFETCH(QStringList, senders);
        QFETCH(QStringList, groups);
        // Not kMe: the account must share the senders' domain, or the "own mail" row would look
        // like mail from a stranger.
        TriageRig rig({QStringLiteral("me@shop.example")});
        const QString acct = QStringLiteral("me@shop.example");
        for (const QString& spec : senders) {
            const QStringList p = spec.split(u':');
            // "ann:2:news.shop" gives sender, count and list; without a third part the list stays
            // unset, which differs from an empty list name.
            rig.add(acct, senderMail(acct, p[0], p[1].toInt(), 0,
                                     p.size() > 2 ? std::optional<QString>(p[2]) : std::nullopt));
        }
        waitTask(rig.session->scan());
        QVERIFY(rig.session->complete());
        QVERIFY(!rig.session->scanning());
        QCOMPARE(groupSummary(*rig.session), groups);
    }

    void noAccountsCompletesAtOnce()
    {
        // The explicit empty list is needed because a plain TriageRig comes with an account.
        TriageRig rig(QStringList{});
        waitTask(rig.session->scan());
        QVERIFY(rig.session->complete());
        QVERIFY(rig.session->groups().isEmpty());
        // Complete without a single inbox call, so nothing is left waiting for an answer.
        QVERIFY(rig.inbox.calls.isEmpty());
    }

    void scansEveryAccountAndEveryPage()
    {
        TriageRig rig({kMe, QStringLiteral("work@example.com")});
        // Six conversations at four a page take two pages; the second is asked for with token 4.
        rig.inbox.pageSize = 4;
        rig.add(kMe, senderMail(kMe, "ann", 6));
        QList<TriageItem> work;
        // Indexes from 100 keep these thread ids apart from the first account's.
        for (int i = 0; i < 3; ++i)
            work.append(makeItem("work@example.com", "ann", 100 + i, 10 + i));
        rig.add("work@example.com", work);
        waitTask(rig.session->scan());
        QCOMPARE(rig.session->total(), 9);
        // Mail from one sender is grouped across accounts: 6 + 3 = 9.
        QCOMPARE(groupSummary(*rig.session), QStringList{"from:ann@shop.example=9"});
        QVERIFY(rig.inbox.calls.contains("page me@example.com 4"));
        // Stored complete, with every item.
        const TriageState stored = waitTask(rig.store->loadState(kMe));
        QVERIFY(stored.complete);
        // State is stored per account, so this file holds 6 items and not the 9 of the group.
        QCOMPARE(stored.items.size(), 6);
    }

    void archiveAll()
    {
        TriageRig rig;
        rig.add(kMe, senderMail(kMe, "ann", 3) + senderMail(kMe, "bob", 2, 5));
        waitTask(rig.session->scan());
        // A copy, since archiving takes the group out of the session's list.
        const TriageGroup ann = rig.session->groups().first();
        QCOMPARE(rig.session->archive(ann), 3);
        // The group is gone before any events are drained; the three outbox entries come after.
        QCOMPARE(groupSummary(*rig.session), QStringList{"from:bob@shop.example=2"});
        drainEvents();
        QCOMPARE(rig.outbox.started.filter("archive").size(), 3);
        QVERIFY(rig.outbox.started.contains("archive me@example.com t-ann-0"));
        QVERIFY(rig.session->lastAction());
    }

    void archiveAllButNewest()
    {
        TriageRig rig;
        rig.add(kMe, senderMail(kMe, "ann", 2));
        waitTask(rig.session->scan());
        // The flag keeps the newest conversation, so 1 of 2 is archived, yet the whole group
        // counts as dealt with and leaves the list.
        QCOMPARE(rig.session->archive(rig.session->groups().first(), true), 1);
        QVERIFY(rig.session->groups().isEmpty());
        drainEvents();
        // Index 1 is a day older than index 0, so t-ann-1 goes and t-ann-0 stays.
        QCOMPARE(rig.outbox.started, QStringList{"archive me@example.com t-ann-1"});
        // A rescan does not group the kept newest conversation again.
        waitTask(rig.session->scan(false, true));
        QVERIFY(rig.session->groups().isEmpty());
    }

    void leaveAndUndo()
    {
        TriageRig rig;
        rig.add(kMe, senderMail(kMe, "ann", 2));
        waitTask(rig.session->scan());
        rig.session->leave(rig.session->groups().first());
        QVERIFY(rig.session->groups().isEmpty());
        rig.session->undo();
        QCOMPARE(groupSummary(*rig.session), QStringList{"from:ann@shop.example=2"});
        drainEvents();
        // Leaving a group is a change in the session alone: neither it nor its undo sends anything
        // to the outbox.
        QVERIFY(rig.outbox.started.isEmpty());
    }

    void undoOnlyOnce()
    {
        TriageRig rig;
        rig.add(kMe, senderMail(kMe, "ann", 3) + senderMail(kMe, "bob", 2, 5));
        waitTask(rig.session->scan());
        // Position 0 is ann first; once she is gone the next call finds bob there.
        rig.session->archive(rig.session->groups().at(0));
        rig.session->archive(rig.session->groups().at(0));
        QVERIFY(rig.session->groups().isEmpty());
        rig.session->undo();
        QCOMPARE(groupSummary(*rig.session), QStringList{"from:bob@shop.example=2"});
        // Undo clears the remembered action, which is what makes the second undo below do nothing.
        QVERIFY(!rig.session->lastAction());
        rig.session->undo();
        QCOMPARE(groupSummary(*rig.session), QStringList{"from:bob@shop.example=2"});
        drainEvents();
        // Bob's two conversations are restored; ann's three, archived earlier, are not.
        QCOMPARE(rig.outbox.started.filter("restoreToInbox").size(), 2);
    }

    void unsubscribeAndArchive_data()
    {
        QTest::addColumn<bool>("oneClick");
        QTest::addColumn<bool>("mailto");
        QTest::addColumn<bool>("web");
        // "failing" lists methods the rig refuses; "tried" is the exact order of attempts
        // expected.
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<QList<int>>("tried");
        QTest::addColumn<int>("method");  // -1: none
        QTest::addColumn<QString>("problem");
        const int one = int(MailUnsubscribeMethod::oneClick), mail = int(MailUnsubscribeMethod::email),
                  web = int(MailUnsubscribeMethod::webPage);
        // All three methods are on offer, but the first success ends the attempts, so e-mail and
        // the web page stay untouched.
        QTest::newRow("one-click works") << true << true << true << QList<int>{} << QList<int>{one} << one << "";
        QTest::newRow("falls to e-mail")
            << true << true << true << QList<int>{one} << QList<int>{one, mail} << mail << "";
        QTest::newRow("web only tries only web") << false << false << true << QList<int>{} << QList<int>{web} << web << "";
        // The order is one-click, e-mail, web page. The reported problem is the one-click refusal,
        // not the last one.
        QTest::newRow("all fail keeps the first failure")
            << true << true << true << QList<int>{one, mail, web} << QList<int>{one, mail, web} << -1
            << QString("refused %1").arg(one);
    }
    void unsubscribeAndArchive()
    {
        QFETCH(bool, oneClick);
        QFETCH(bool, mailto);
        QFETCH(bool, web);
        QFETCH(QList<int>, failing);
        QFETCH(QList<int>, tried);
        QFETCH(int, method);
        QFETCH(QString, problem);
        TriageRig rig;
        QList<TriageItem> items = senderMail(kMe, "news", 3, 0, QStringLiteral("news.shop"));
        MailUnsubscribeInfo info;
        if (oneClick) {
            // One-click unsubscribing as in RFC 8058 needs the POST body and a valid DKIM
            // signature besides the URL, so the three are set together.
            info.oneClickUrl = QStringLiteral("https://shop.example/u");
            info.oneClickPost = QStringLiteral("List-Unsubscribe=One-Click");
            info.dkimVerified = true;
        }
        if (mailto)
            info.mailtoUrl = QStringLiteral("mailto:leave@shop.example");
        if (web)
            info.webUrl = QStringLiteral("https://shop.example/leave");
        for (TriageItem& i : items)
            i.unsubscribe = info;
        rig.add(kMe, items);
        for (int f : failing)
            rig.failingMethods.insert(MailUnsubscribeMethod(f));
        waitTask(rig.session->scan());
        const TriageGroup group = rig.session->groups().first();
        QVERIFY(group.unsubscribe());
        const auto outcome = waitTask(rig.session->unsubscribeAndArchive(group));
        QList<int> triedMethods;
        for (const auto& [thread, m] : rig.unsubscribed) {
            // Attempts use the newest conversation's thread, also after falling back to another
            // method.
            QCOMPARE(thread, QStringLiteral("t-news-0"));
            triedMethods.append(int(m));
        }
        QCOMPARE(triedMethods, tried);
        // The group is archived whatever became of the unsubscribing, including the row where all
        // methods fail.
        QCOMPARE(outcome.archived, 3);
        QCOMPARE(outcome.method ? int(*outcome.method) : -1, method);
        QCOMPARE(outcome.problem.value_or(QString()), problem);
        QVERIFY(rig.session->groups().isEmpty());
    }

    void resumesFromFilesAfterInterruptedScan()
    {
        TriageRig rig;
        rig.inbox.pageSize = 10;
        rig.add(kMe, senderMail(kMe, "ann", 15) + senderMail(kMe, "bob", 10, 20));
        // Keys are account, a bar, then page token. With ten a page, token 10 is the second page,
        // so the first succeeds and the scan breaks off after it.
        rig.inbox.failingPages.insert(kMe + "|10");
        waitTask(rig.session->scan());
        QCOMPARE(rig.session->error(), QStringLiteral("Inbox page failed"));
        QVERIFY(!rig.session->complete());
        QCOMPARE(rig.session->total(), 10);
        const TriageState stored = waitTask(rig.store->loadState(kMe));
        QVERIFY(!stored.complete);
        // The stored token names the page that failed, so a resume asks for it again and skips
        // none.
        QCOMPARE(stored.nextPageToken, QStringLiteral("10"));
        QCOMPARE(stored.items.size(), 10);

        // A restart: a new session reads the files and goes on from page 2.
        rig.inbox.failingPages.clear();
        // Emptied so that the counts below cover the second session alone.
        rig.inbox.calls.clear();
        // The new session shares the rig's store and inbox but has nothing in memory, so what it
        // knows of page one comes from the files.
        rig.makeSession();
        waitTask(rig.session->scan());
        QVERIFY(rig.session->complete());
        QVERIFY(!rig.session->error());
        QCOMPARE(rig.session->total(), 25);
        QCOMPARE(rig.inbox.calls.first(), QStringLiteral("page me@example.com 10"));
        // 25 conversations less the 10 already stored. Ann's 15 below join 10 from the files with
        // 5 just read.
        QCOMPARE(rig.inbox.itemCalls(), 15);
        QCOMPARE(groupSummary(*rig.session),
                 (QStringList{"from:ann@shop.example=15", "from:bob@shop.example=10"}));
    }

    void failedScanRetriesThreeTimes()
    {
        TriageRig rig;
        rig.add(kMe, senderMail(kMe, "ann", 3));
        rig.inbox.failPagesAfter = 0;
        waitTask(rig.session->scan());
        // The wait grows with each failure: 5, 10, then 15 seconds, counted from the failed scan.
        for (int failure = 1; failure <= 3; ++failure) {
            const int before = int(rig.inbox.calls.size());
            // Stops one millisecond short to show that the retry does not come early; the last
            // millisecond below sets it off.
            rig.clock.advance(std::chrono::milliseconds(5000 * failure - 1));
            drainEvents();
            QCOMPARE(int(rig.inbox.calls.size()), before);
            rig.clock.advance(std::chrono::milliseconds(1));
            drainEvents();
            QTRY_VERIFY(!rig.session->scanning());
            // The retry fails on its first page, so it adds exactly one call.
            QCOMPARE(int(rig.inbox.calls.size()), before + 1);
        }
        // The fourth failure arms nothing.
        const int before = int(rig.inbox.calls.size());
        // Well past the 20 seconds that a fourth step of the same series would take.
        rig.clock.advance(std::chrono::seconds(60));
        drainEvents();
        QCOMPARE(int(rig.inbox.calls.size()), before);
        QVERIFY(rig.session->error());
    }

    void joinsRunningScan()
    {
        TriageRig rig;
        rig.add(kMe, senderMail(kMe, "ann", 3));
        // Holds back the answer so that the first scan is still running when the second call
        // comes.
        rig.inbox.answerLater = true;
        auto first = rig.session->scan(true);
        QVERIFY(rig.session->scanning());
        QVERIFY(rig.session->quiet());
        // Joining without the quiet flag makes the running scan a visible one.
        auto second = rig.session->scan();
        QVERIFY(!rig.session->quiet());
        waitTask(std::move(first));
        waitTask(std::move(second));
        // Both tasks finish on one page read, so the second call started no scan of its own.
        QCOMPARE(rig.inbox.calls.filter("page").size(), 1);
    }

    void readyBadge()
    {
        TriageRig rig;
        rig.add(kMe, senderMail(kMe, "ann", 3));
        QSignalSpy changed(rig.session.get(), &TriageSession::changed);
        waitTask(rig.session->scan(true));
        QVERIFY(rig.session->ready());
        // The badge is also written to the store, which the restart at the end depends on.
        QVERIFY(waitTask(rig.store->loadNotification()).ready);

        rig.session->setViewing(true);
        QVERIFY(!rig.session->ready());
        rig.session->setViewing(false);
        const TriageNotification seen = waitTask(rig.store->loadNotification());
        QVERIFY(!seen.ready);
        // Viewing stores the seen groups as key and size. Later scans compare against this, so the
        // badge returns when the groups differ.
        QCOMPARE(seen.viewedSignature, QStringLiteral("from:ann@shop.example:3"));

        // The same groups again: no badge. A new group: badge.
        waitTask(rig.session->scan(true, true));
        QVERIFY(!rig.session->ready());
        rig.add(kMe, senderMail(kMe, "bob", 2, 9));
        waitTask(rig.session->scan(true, true));
        QVERIFY(rig.session->ready());

        // It survives a restart.
        rig.makeSession();
        // No scan has run in this session, so the badge comes from the stored notification.
        waitTask(rig.session->prepareBackground());
        QVERIFY(rig.session->ready());
    }

    void backgroundScanWaitsForABacklog()
    {
        TriageRig rig;
        // One below the limit: 99 conversations are counted but no page is read.
        rig.add(kMe, senderMail(kMe, "ann", 99));
        waitTask(rig.session->prepareBackground());
        QCOMPARE(rig.session->inboxCount(), std::optional<int>(99));
        QVERIFY(rig.inbox.calls.filter("page").isEmpty());
        // The hundredth conversation reaches the limit, so the next session's background start
        // does scan.
        rig.add(kMe, senderMail(kMe, "bob", 1, 200));
        rig.makeSession();
        waitTask(rig.session->prepareBackground());
        // All 100 fit into one page at the rig's default page size.
        QCOMPARE(rig.inbox.calls.filter("page").size(), 1);
        QVERIFY(rig.session->complete());
    }
};

// Hands the test object to the runner without a header for the class; the caller owns it.
QObject* newTriageSessionTests()
{
    return new TstTriageSession;
}

#include "tst_triage_session.moc"
