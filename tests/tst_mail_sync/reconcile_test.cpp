#include "mail_sync_test.h"

#include "mail_sync_rig.h"

#include <QTest>

namespace {

const QString me = QStringLiteral("me@example.com");
const QString other = QStringLiteral("other@example.com");

void settle(const MailSyncEngine& engine)
{
    QTRY_VERIFY(!engine.isFlushing());
}

}  // namespace

void MailSyncTest::settledChangeShowsForThirtySeconds_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("archived");
    QTest::newRow("10 s") << 10 << true;
    QTest::newRow("30 s") << 30 << true;
    QTest::newRow("31 s") << 31 << false;
}

void MailSyncTest::settledChangeShowsForThirtySeconds()
{
    QFETCH(int, seconds);
    QFETCH(bool, archived);
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    waitTask(rig.engine->archive(me, QStringLiteral("t1")));
    settle(*rig.engine);
    QVERIFY(rig.engine->queue().isEmpty());
    QCOMPARE(rig.gmail->names(), QStringList{"archive t1"});

    clock.advance(std::chrono::seconds(seconds));
    // Gmail's page still lists the thread in the inbox.
    const MailAccount page = makeAccount(me, {makeThread(QStringLiteral("t1")), makeThread(QStringLiteral("t2"))});
    const MailAccount shown = waitTask(rig.engine->reconcileRemoteAccount(page));
    QCOMPARE(threadIds(shown), (QStringList{"t1", "t2"}));
    QCOMPARE(shown.threads.at(0)->archived, archived);
    QVERIFY(!shown.threads.at(1)->archived);
    // Changed in place: the caller's objects are the ones shown.
    QCOMPARE(page.threads.at(0).get(), shown.threads.at(0).get());
}

void MailSyncTest::queuedChangesOverlayFetchedPage()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    rig.gmail->holdName = QStringLiteral("archive");
    waitTask(e.archive(me, QStringLiteral("t0")));
    waitTask(e.markRead(me, QStringLiteral("t1")));
    waitTask(e.markUnread(me, QStringLiteral("t1")));
    waitTask(e.archive(me, QStringLiteral("t2")));
    waitTask(e.modifyLabels(me, QStringLiteral("t3"), {QStringLiteral("Label_1")}, {QStringLiteral("INBOX")}));
    waitTask(e.modifyLabels(me, QStringLiteral("t9"), {QStringLiteral("Label_1")}, {}));
    waitTask(e.restoreToInbox(me, QStringLiteral("t8")));  // not cached: nothing to put back
    waitTask(e.archive(other, QStringLiteral("t4")));
    waitTask(e.sendMessage(me, ComposeDraft{}));

    auto t1 = makeThread(QStringLiteral("t1"), QStringLiteral("ann@example.com"), false);
    auto t3 = makeThread(QStringLiteral("t3"));
    t3->labelIds.insert(QStringLiteral("UNREAD"));
    const MailAccount page =
        makeAccount(me, {t1, makeThread(QStringLiteral("t2")), t3, makeThread(QStringLiteral("t4"))});
    const MailAccount shown = waitTask(e.reconcileRemoteAccount(page));
    QCOMPARE(threadIds(shown), (QStringList{"t1", "t2", "t3", "t4"}));
    QVERIFY(shown.threads.at(0)->unread);
    QVERIFY(!shown.threads.at(0)->archived);
    QVERIFY(shown.threads.at(1)->archived);
    QCOMPARE(shown.threads.at(2)->labelIds.toList(), (QStringList{"UNREAD", "Label_1"}));
    QVERIFY(!shown.threads.at(2)->archived);
    QVERIFY(!shown.threads.at(3)->archived);  // another account's change
    QCOMPARE(shown.threads.at(1)->labelIds.toList(), QStringList{"INBOX"});  // archive leaves label ids

    rig.gmail->gate.open();
    settle(e);
}

void MailSyncTest::restoreReinsertsFromCache_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("cached");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("inbox, cached") << "INBOX" << true << QStringList{"t9", "t1"};
    QTest::newRow("inbox, not cached") << "INBOX" << false << QStringList{"t1"};
    QTest::newRow("other folder") << "Label_1" << true << QStringList{"t1"};
}

void MailSyncTest::restoreReinsertsFromCache()
{
    QFETCH(QString, folder);
    QFETCH(bool, cached);
    QFETCH(QStringList, expected);
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    auto stored = makeThread(cached ? QStringLiteral("t9") : QStringLiteral("t7"));
    stored->archived = true;  // as the cache kept it after the archive
    waitTask(e.cacheAccounts({makeAccount(me, {stored, makeThread(QStringLiteral("t1"))}, folder)}));
    waitTask(e.restoreToInbox(me, QStringLiteral("t9")));
    settle(e);  // ran: the settled copy still counts

    clock.advance(std::chrono::seconds(5));
    const MailAccount shown =
        waitTask(e.reconcileRemoteAccount(makeAccount(me, {makeThread(QStringLiteral("t1"))}, folder)));
    QCOMPARE(threadIds(shown), expected);
    if (expected.size() == 2)
        QVERIFY(!shown.threads.first()->archived);
}

void MailSyncTest::blockedSendersStayArchived()
{
    ManualClock clock;
    auto folder = std::make_shared<SupportFolder>();
    auto rig = std::make_unique<EngineRig>(folder, clock);
    waitTask(rig->engine->blockSenderAndReportSpam(me, QStringLiteral("t1"), QStringLiteral("  Spam@Example.COM ")));
    settle(*rig->engine);
    QCOMPARE(rig->engine->blockedSenders().value(me), QSet<QString>{"spam@example.com"});
    QCOMPARE(rig->readJson(QStringLiteral("blocked_senders_v1.json")).value(u"accounts").toObject().value(me),
             QJsonValue(QJsonArray{"spam@example.com"}));
    clock.advance(std::chrono::minutes(5));  // long after the block ran

    const auto check = [&](EngineRig& r) {
        const MailAccount page = makeAccount(me, {makeThread(QStringLiteral("t1"), QStringLiteral("spam@example.com")),
                                                  makeThread(QStringLiteral("t7"), QStringLiteral(" SPAM@example.Com")),
                                                  makeThread(QStringLiteral("t8"))});
        const MailAccount shown = waitTask(r.engine->reconcileRemoteAccount(page));
        QVERIFY(shown.threads.at(0)->archived);
        QVERIFY(shown.threads.at(1)->archived);
        QVERIFY(!shown.threads.at(2)->archived);

        const QList<MailAccount> cached = r.engine->applyPendingToCached(
            {makeAccount(me, {makeThread(QStringLiteral("t10"), QStringLiteral("Spam@example.com"))}),
             makeAccount(other, {makeThread(QStringLiteral("t11"), QStringLiteral("spam@example.com"))})});
        QVERIFY(cached.at(0).threads.at(0)->archived);
        QVERIFY(!cached.at(1).threads.at(0)->archived);  // blocked for one account only
    };
    check(*rig);
    if (QTest::currentTestFailed())
        return;

    rig.reset();
    EngineRig restarted(folder, clock);
    check(restarted);
}

void MailSyncTest::cachedAccountsGetTheOverlay()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    rig.gmail->holdName = QStringLiteral("archive");
    waitTask(e.archive(me, QStringLiteral("t1")));
    waitTask(e.markRead(other, QStringLiteral("t2")));
    waitTask(e.modifyLabels(me, QStringLiteral("t3"), {QStringLiteral("STARRED")}, {}));
    waitTask(e.restoreToInbox(me, QStringLiteral("t9")));  // nowhere in the list: nothing inserted

    const QList<MailAccount> accounts{makeAccount(me, {makeThread(QStringLiteral("t1")), makeThread(QStringLiteral("t3"))}),
                                      makeAccount(other, {makeThread(QStringLiteral("t2"))})};
    const QList<MailAccount> shown = e.applyPendingToCached(accounts);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(threadIds(shown.at(0)), (QStringList{"t1", "t3"}));
    QVERIFY(accounts.at(0).threads.at(0)->archived);
    QCOMPARE(accounts.at(0).threads.at(1)->labelIds.toList(), (QStringList{"INBOX", "STARRED"}));
    QVERIFY(!accounts.at(1).threads.at(0)->unread);

    rig.gmail->gate.open();
    settle(e);
}

void MailSyncTest::labelAddedThenRemovedEndsWithout()
{
    ManualClock clock;
    EngineRig rig(std::make_shared<SupportFolder>(), clock);
    MailSyncEngine& e = *rig.engine;
    // Both changes wait behind a held one, so both are queued at the reload.
    rig.gmail->holdName = QStringLiteral("markRead");
    waitTask(e.markRead(me, QStringLiteral("t0")));
    waitTask(e.modifyLabels(me, QStringLiteral("t1"), {QStringLiteral("Label_1")}, {}));
    clock.advance(std::chrono::seconds(1));
    waitTask(e.modifyLabels(me, QStringLiteral("t1"), {}, {QStringLiteral("Label_1")}));

    // A page from before the changes and one where only the first had arrived.
    auto before = makeThread(QStringLiteral("t1"));
    auto halfway = makeThread(QStringLiteral("t1"));
    halfway->labelIds.insert(QStringLiteral("Label_1"));
    for (const MailThreadPtr& fetched : {before, halfway}) {
        const MailAccount shown = waitTask(e.reconcileRemoteAccount(makeAccount(me, {fetched})));
        QCOMPARE(shown.threads.first()->labelIds.toList(), QStringList{"INBOX"});
    }
    auto cached = makeThread(QStringLiteral("t1"));
    cached->labelIds.insert(QStringLiteral("Label_1"));
    e.applyPendingToCached({makeAccount(me, {cached})});
    QCOMPARE(cached->labelIds.toList(), QStringList{"INBOX"});

    rig.gmail->gate.open();
    settle(e);
}
