/*
 * Drives a MailController against a fake outbox and a hand-set clock, and checks the lists,
 * signals and queued operations that come out. A test builds accounts with the helpers, calls the
 * controller and compares thread ids in order. Local changes show at once on the shared MailThread
 * objects, while the outbox hears of them only when drainEvents runs the event loop. Before each
 * test, and each row of a data-driven one, init sets up a new outbox and the same Monday morning;
 * cleanup lets queued work end before that outbox goes.
 */
#include "fake_mail_outbox.h"
#include "manual_clock.h"
#include "test_async.h"

#include "controller/mail_controller.h"
#include "models/mail_filter.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Ids that account() also uses as the email address, so one constant serves to find an account, to
// match a sender address and to spell the expected outbox lines.
const QString kA = u"ana@x.org"_s;
const QString kB = u"bo@y.org"_s;

// The time label stays empty, so the place in a merged list can come from the date alone. A new
// thread counts as unread and not archived, and many tests start from that.
MailThreadPtr mailThread(const QString& id, std::optional<Timestamp> date = std::nullopt,
                     const QString& senderEmail = u"news@shop.example"_s)
{
    auto t = std::make_shared<MailThread>(id, u"Sender"_s, senderEmail, u"Subject "_s + id, u""_s,
                                          u""_s, u""_s);
    t->date = date;
    return t;
}

// Leaves the date unset and fills in only the label, so a sort time has to be worked out from the
// text.
MailThreadPtr labelled(const QString& id, const QString& timeLabel)
{
    return std::make_shared<MailThread>(id, u"Sender"_s, u"s@x.org"_s, u""_s, u""_s, u""_s, timeLabel);
}

// Every account starts with three folders, and the label tests count from there: 3 after a refused
// label, 4 after an accepted one. Work is the one folder not marked as system, and the one that a
// typed name such as " wORK " must find.
MailAccount account(const QString& id, QList<MailThreadPtr> threads, const QString& folder = u"INBOX"_s)
{
    MailAccount a;
    a.id = id;
    a.email = id;
    a.name = u"Name of "_s + id;
    a.threads = std::move(threads);
    a.selectedFolderId = folder;
    a.folders = {MailFolder{u"INBOX"_s, u"Inbox"_s, true}, MailFolder{u"SENT"_s, u"Sent"_s, true},
                 MailFolder{u"Label_1"_s, u"Work"_s, false}};
    return a;
}

// Turns a list into its ids in order, so that one comparison checks membership, order and
// duplicates together.
QStringList ids(const QList<MailThreadPtr>& threads)
{
    QStringList out;
    for (const MailThreadPtr& t : threads)
        out.append(t->id);
    return out;
}

// Fresh objects with the given ids, as a reload from Gmail brings them.
QList<MailThreadPtr> fresh(const QStringList& threadIds)
{
    QList<MailThreadPtr> out;
    for (const QString& id : threadIds)
        out.append(mailThread(id));
    return out;
}

// Counts the three notification signals of a controller.
struct Spies
{
    // Recording starts here, so a test builds this after its setup and before the calls it wants
    // to count.
    explicit Spies(MailController& c)
        : changed(&c, &MailController::changed),
          structure(&c, &MailController::structureChanged),
          metadata(&c, &MailController::metadataChanged)
    {
    }
    QSignalSpy changed;
    QSignalSpy structure;
    QSignalSpy metadata;
};

}  // namespace

class MailControllerTests : public QObject
{
    Q_OBJECT

private:
    ManualClock clock{Timestamp::local(2026, 3, 2, 9, 0)};  // a Monday
    // Tests read started for the operations handed over, in order, and finished for those that
    // have ended, failed ones included. Between hold and release an operation can start but does
    // not end.
    std::unique_ptr<FakeMailOutbox> outbox;

    std::unique_ptr<MailController> make(QList<MailAccount> accounts)
    {
        return std::make_unique<MailController>(std::move(accounts), *outbox, clock);
    }

private slots:
    void init()
    {
        // sortDateOfTimeLabels moves the clock from row to row, so it is put back before every
        // test.
        clock.setNow(Timestamp::local(2026, 3, 2, 9, 0));
        outbox = std::make_unique<FakeMailOutbox>();
    }

    void refusedChangeIsUndone_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("archived");  // as the optimistic change left the thread
        QTest::addColumn<bool>("unread");
        QTest::addColumn<QString>("shown");  // the thread after the undo
        using T = PendingMailOperationType;
        // The archive row starts archived and must return to the inbox; its unread state was no
        // part of the change and stays.
        QTest::newRow("archive") << int(T::archive) << true << true << u"inbox unread INBOX"_s;
        QTest::newRow("restore") << int(T::restoreToInbox) << false << true << u"archived unread INBOX"_s;
        QTest::newRow("read") << int(T::markRead) << false << false << u"inbox unread INBOX"_s;
        QTest::newRow("unread") << int(T::markUnread) << false << true << u"inbox read INBOX"_s;
        QTest::newRow("labels") << int(T::modifyLabels) << false << true << u"inbox unread INBOX,Label_1"_s;
        QTest::newRow("block") << int(T::blockSenderAndReportSpam) << true << true << u"inbox unread INBOX"_s;
        // A reply changes nothing on the thread that could be taken back, so the archived flag
        // must survive the undo.
        QTest::newRow("reply") << int(T::sendReply) << true << true << u"archived unread INBOX"_s;
    }

    // What Gmail refused for good is put back as Gmail has it; nothing is queued.
    void refusedChangeIsUndone()
    {
        QFETCH(int, type);
        QFETCH(bool, archived);
        QFETCH(bool, unread);
        QFETCH(QString, shown);
        auto thread = mailThread(u"t1"_s);
        thread->archived = archived;
        thread->unread = unread;
        thread->labelIds = OrderedStringSet{u"INBOX"_s};
        auto c = make({account(kA, {thread})});
        PendingMailOperation op;
        op.id = u"op"_s;
        op.accountId = kA;
        op.type = PendingMailOperationType(type);
        op.threadId = u"t1"_s;
        // The change added Label_2 and removed Label_1, so the thread now holds INBOX and Label_2.
        // The undo drops what was added and puts back what was removed, which gives INBOX,Label_1.
        if (op.type == PendingMailOperationType::modifyLabels) {
            op.payload.insert(u"add"_s, QJsonArray{u"Label_2"_s});
            op.payload.insert(u"remove"_s, QJsonArray{u"Label_1"_s});
            thread->labelIds.insert(u"Label_2"_s);
        }
        // The payload spells the address in another case and with a trailing space; the thread has
        // to come back all the same.
        if (op.type == PendingMailOperationType::blockSenderAndReportSpam)
            op.payload.insert(u"senderEmail"_s, u"News@shop.example "_s);
        // The return value is the subject of the thread that was put back, and an empty string
        // means there was nothing to undo.
        QCOMPARE(c->undoRefusedChange(op), u"Subject t1"_s);
        // One string holds the folder, the read state and the labels, so each row also proves that
        // the parts its change did not touch were left alone.
        const QString state = (thread->archived ? u"archived "_s : u"inbox "_s)
                              + (thread->unread ? u"unread "_s : u"read "_s) + thread->labelIds.toList().join(u',');
        QCOMPARE(state, shown);
        QVERIFY(outbox->started.isEmpty());
        // A change of a thread no longer shown has nothing to undo.
        op.threadId = u"gone"_s;
        QCOMPARE(c->undoRefusedChange(op), QString());
    }

    void cleanup()
    {
        // Queued operations run from the event loop and reach the outbox even when their
        // controller is already gone. They have to run before the reset, or they would work on a
        // destroyed outbox.
        drainEvents();
        outbox.reset();
    }

    void mergedListKeepsAccountOrderForEqualInstants()
    {
        // The other dates are offsets from 8:00: a1 and b1 stand at 8:00, b2 at 7:00 and a2 at
        // 6:00. b1 is given in UTC, where its clock reads 7:00, so the order must come from the
        // instant and not from the reading. The tie between a1 and b1 goes to the account listed
        // first.
        const Timestamp ten = Timestamp::local(2026, 3, 2, 8, 0);
        auto c = make({account(kA, {mailThread(u"a1"_s, ten), mailThread(u"a2"_s, ten.addSecs(-7200))}),
                       account(kB, {mailThread(u"b1"_s, ten.toUtc()), mailThread(u"b2"_s, ten.addSecs(-3600))})});
        c->setUnified(true);
        QVERIFY(c->showsUnified());
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"a1"_s, u"b1"_s, u"b2"_s, u"a2"_s}));

        // The active account plays no part in the order: account order does.
        c->switchAccount(1);
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"a1"_s, u"b1"_s, u"b2"_s, u"a2"_s}));

        // The instants are equal again but the accounts are swapped, and b1 now leads: a tie
        // follows the position of the account, not its id.
        auto swapped = make({account(kB, {mailThread(u"b1"_s, ten)}), account(kA, {mailThread(u"a1"_s, ten)})});
        swapped->setUnified(true);
        QCOMPARE(ids(swapped->visibleThreads()), (QStringList{u"b1"_s, u"a1"_s}));
    }

    void singleListKeepsStoredOrder()
    {
        // The stored order is not newest first: old stands a day before new, and x has a label
        // that would sort as the present moment. A single account is shown as stored, without the
        // date order of the merged view, and b of the other account stays out.
        const Timestamp t = Timestamp::local(2026, 3, 1);
        auto c = make({account(kA, {mailThread(u"old"_s, t), mailThread(u"new"_s, t.addDays(1)), labelled(u"x"_s, u"Sending"_s)}),
                       account(kB, {mailThread(u"b"_s, t.addDays(2))})});
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"old"_s, u"new"_s, u"x"_s}));
    }

    void sortDateOfTimeLabels_data()
    {
        QTest::addColumn<Timestamp>("now");
        QTest::addColumn<QString>("label");
        QTest::addColumn<std::optional<Timestamp>>("expected");

        const Timestamp monday = Timestamp::local(2026, 3, 2, 9, 0);
        // Noon is the default because a label that names a day without a clock time sorts at noon
        // of that day. The rows whose date falls back to last year pass 0, 0, since those sort at
        // the start of the day.
        auto at = [](int y, int mo, int d, int h = 12, int mi = 0) {
            return std::optional<Timestamp>(Timestamp::local(y, mo, d, h, mi));
        };
        // These three labels take the clock's own time, and spaces around the word do not count.
        QTest::newRow("sending") << monday << u"Sending"_s << std::optional(monday);
        QTest::newRow("retrying, padded") << monday << u"  Retrying "_s << std::optional(monday);
        QTest::newRow("now") << monday << u"Now"_s << std::optional(monday);
        // A clock time means today even when it is still ahead: at 9:00 this row gives 15:04 of
        // the same day.
        QTest::newRow("clock pm") << monday << u"3:04 PM"_s << at(2026, 3, 2, 15, 4);
        // Hour 12 with AM is hour 0, so 12:30 AM comes half an hour after midnight and not after
        // noon.
        QTest::newRow("clock midnight am") << monday << u"12:30 AM"_s << at(2026, 3, 2, 0, 30);
        QTest::newRow("clock 24h") << monday << u"7:45"_s << at(2026, 3, 2, 7, 45);
        QTest::newRow("yesterday noon") << monday << u"Yesterday"_s << at(2026, 3, 1);
        QTest::newRow("yesterday clock") << monday << u"Yesterday 11:15 PM"_s << at(2026, 3, 1, 23, 15);
        // A weekday does not stand for today or yesterday in these rows. On Monday 2 March, Mon is
        // 23 February, seven days back, and Sun is 22 February rather than 1 March. On Tuesday 3
        // March, Mon is still 23 February. Tue read on Monday is simply the last one, six days
        // back.
        QTest::newRow("mon on monday") << monday << u"Mon"_s << at(2026, 2, 23);
        QTest::newRow("mon on tuesday") << Timestamp::local(2026, 3, 3, 9, 0) << u"Mon"_s << at(2026, 2, 23);
        QTest::newRow("sun on monday") << monday << u"Sun 9:30 AM"_s << at(2026, 2, 22, 9, 30);
        QTest::newRow("tue on monday") << monday << u"Tue"_s << at(2026, 2, 24);
        // A month and day carry no year. Feb 28 has passed by 2 March and stays in 2026, while Dec
        // 28 would lie ahead and therefore falls in 2025.
        QTest::newRow("month day") << monday << u"Feb 28"_s << at(2026, 2, 28);
        QTest::newRow("month day later this year") << monday << u"Dec 28"_s << at(2025, 12, 28, 0, 0);
        QTest::newRow("dec 28 read on jan 3") << Timestamp::local(2026, 1, 3, 10, 0) << u"Dec 28"_s
                                             << at(2025, 12, 28, 0, 0);
        // Noon of 2 March is still ahead at 9:00, so today's own date is taken as last year's.
        QTest::newRow("today's date later today") << monday << u"Mar 2"_s << at(2025, 3, 2, 0, 0);
        // The last three labels give no instant at all, which the empty optional stands for.
        QTest::newRow("numeric date") << monday << u"3/1/26"_s << std::optional<Timestamp>();
        QTest::newRow("empty") << monday << u""_s << std::optional<Timestamp>();
        QTest::newRow("not a month") << monday << u"Foo 12"_s << std::optional<Timestamp>();
    }

    // Equal instants keep list order, so a labelled thread sorts exactly at
    // an instant when it comes second behind a thread of that date in one
    // order and first in the other.
    void sortDateOfTimeLabels()
    {
        QFETCH(Timestamp, now);
        QFETCH(QString, label);
        QFETCH(std::optional<Timestamp>, expected);
        clock.setNow(now);
        const MailThreadPtr byLabel = labelled(u"label"_s, label);
        // When no instant is expected, the dated thread stands at the present time and must come
        // first in both orders, because a thread without an instant gives way to one that has it.
        const MailThreadPtr byDate = mailThread(u"date"_s, expected ? *expected : now);
        const auto labelFirst = MailController::mergeByDate({{byLabel}, {byDate}}, clock);
        const auto dateFirst = MailController::mergeByDate({{byDate}, {byLabel}}, clock);
        if (expected) {
            QCOMPARE(ids(labelFirst), (QStringList{u"label"_s, u"date"_s}));
            QCOMPARE(ids(dateFirst), (QStringList{u"date"_s, u"label"_s}));
        } else {
            QCOMPARE(ids(labelFirst), (QStringList{u"date"_s, u"label"_s}));
            QCOMPARE(ids(dateFirst), (QStringList{u"date"_s, u"label"_s}));
        }
    }

    void undatedHeadHoldsItsListBack()
    {
        const Timestamp t = Timestamp::local(2026, 3, 1);
        // The merge compares only the heads of the lists and does not sort inside a list. undated
        // has no instant, so older goes first from the second list. newest is a day later than
        // older but has to wait, since it stands behind undated in its own list.
        const auto merged = MailController::mergeByDate(
            {{labelled(u"undated"_s, u"soon"_s), mailThread(u"newest"_s, t.addDays(1))}, {mailThread(u"older"_s, t)}}, clock);
        QCOMPARE(ids(merged), (QStringList{u"older"_s, u"undated"_s, u"newest"_s}));
    }

    void reloadThatKeepsOrderIsPutInAtOnce()
    {
        auto c = make({account(kA, fresh({u"t1"_s, u"t2"_s}))});
        Spies spies(*c);
        // t3 arrives below the threads on screen and moves none of them, so the reload goes in at
        // once with a single structure signal.
        c->receiveBackgroundAccount(account(kA, fresh({u"t1"_s, u"t2"_s, u"t3"_s})));
        QVERIFY(!c->hasPendingUpdates());
        QCOMPARE(spies.structure.count(), 1);
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"t1"_s, u"t2"_s, u"t3"_s}));

        // An account not in view is replaced at once whatever its order.
        auto two = make({account(kA, fresh({u"t1"_s})), account(kB, fresh({u"b1"_s}))});
        two->receiveBackgroundAccount(account(kB, fresh({u"b0"_s, u"b1"_s})));
        QVERIFY(!two->hasPendingUpdates());
        QCOMPARE(ids(two->accounts()[1].threads), (QStringList{u"b0"_s, u"b1"_s}));
    }

    void reloadWithNewMailOnTopIsStagedAndKeepsLocalChanges()
    {
        auto c = make({account(kA, fresh({u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s}))});
        // These are the objects on screen. The local changes below are made through them, and the
        // controller has to carry the changes over to the reload's own objects with the same ids.
        const MailThreadPtr shownT2 = c->accounts()[0].threads[1];
        const MailThreadPtr shownT3 = c->accounts()[0].threads[2];
        const auto visibleBefore = c->visibleThreads();
        const int structureBefore = c->structureVersion();
        Spies spies(*c);

        // new stands above t1 and would push the shown rows down, so the reload is held back. One
        // metadata signal tells that an update is waiting, while the structure version and the
        // visible list stay as they were.
        c->receiveBackgroundAccount(account(kA, fresh({u"new"_s, u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s})));
        QVERIFY(c->hasPendingUpdates());
        QCOMPARE(spies.metadata.count(), 1);
        QCOMPARE(spies.structure.count(), 0);
        QCOMPARE(c->structureVersion(), structureBefore);
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s}));
        // Equal data pointers mean that both lists share one buffer. visibleBefore keeps that
        // buffer in use, so a list built anew would have another address.
        QVERIFY(c->visibleThreads().constData() == visibleBefore.constData());  // not rebuilt

        // While it waits: read, archive, label and reply locally.
        c->markRead(shownT2);
        c->archive(shownT3);
        c->changeLabels(shownT2, {u"Label_1"_s});
        c->appendSentReply(shownT2, u"Thanks"_s, std::nullopt);
        QVERIFY(!c->lastArchived() || c->lastArchived()->thread == shownT3);

        // A further reload, even one that keeps order, replaces the staged copy.
        auto later = account(kA, fresh({u"newer"_s, u"new"_s, u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s}));
        // Index 3 is t2, behind newer, new and t1. The pointer is kept to show that the object
        // from the last reload, not the one on screen, becomes the live one.
        const MailThreadPtr stagedT2 = later.threads[3];
        c->receiveBackgroundAccount(later);
        QVERIFY(c->hasPendingUpdates());

        spies.structure.clear();
        // Putting the held copy in raises one structure signal, leaves no archive to undo and lays
        // the four local changes over the new objects: t2 is read and has Label_1 and the reply,
        // and t3 is archived and so absent from the visible list.
        QVERIFY(c->applyPendingUpdates());
        QCOMPARE(spies.structure.count(), 1);
        QVERIFY(!c->hasPendingUpdates());
        QVERIFY(!c->lastArchived());
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"newer"_s, u"new"_s, u"t1"_s, u"t2"_s, u"t4"_s}));
        QVERIFY(c->live(stagedT2) == stagedT2);
        QVERIFY(!stagedT2->unread);
        QCOMPARE(stagedT2->labelIds.toList(), QStringList{u"Label_1"_s});
        QCOMPARE(stagedT2->messages.size(), 1);
        QCOMPARE(stagedT2->messages[0]->body(), u"Thanks"_s);
        // Archiving hides a thread but does not remove it: t3 is still in the stored list, at
        // index 4 behind newer, new, t1 and t2.
        QVERIFY(c->accountOfThreadId(u"t3"_s).threads[4]->archived);
        QVERIFY(c->accounts()[0].threads[0]->unread);  // untouched threads keep the reload's state
        QVERIFY(!c->applyPendingUpdates());
    }

    // A reload fetched before a local change lands after it, put in at once
    // or held back: the change is newer and must survive it.
    void changesMadeWhileAReloadRunsSurviveIt_data()
    {
        QTest::addColumn<QStringList>("archived");
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<bool>("held");
        // With nothing left in view the reload goes straight in.
        QTest::newRow("put in at once") << QStringList{u"t1"_s, u"t2"_s, u"t3"_s}
                                        << QStringList{u"t1"_s, u"t2"_s, u"t3"_s} << false;
        QTest::newRow("held back") << QStringList{u"t2"_s} << QStringList{u"new"_s, u"t1"_s, u"t2"_s, u"t3"_s}
                                   << true;
    }

    void changesMadeWhileAReloadRunsSurviveIt()
    {
        QFETCH(QStringList, archived);
        QFETCH(QStringList, fetched);
        QFETCH(bool, held);
        auto c = make({account(kA, fresh({u"t1"_s, u"t2"_s, u"t3"_s}))});
        // Marks the start of the fetch. Changes made from here until endBackgroundLoad are kept,
        // because the fetched copy may date from before them, so receiveBackgroundAccount has to
        // be called between the two.
        c->beginBackgroundLoad(kA);
        // The last digit of the id less one is the index, so t2 gives 2 - 1 = 1. This holds
        // through the loop because archiving does not shorten the stored list.
        for (const QString& id : archived)
            c->archive(c->accounts()[0].threads[int(id.back().digitValue()) - 1]);
        c->markRead(c->accounts()[0].threads[2]);

        c->receiveBackgroundAccount(account(kA, fresh(fetched)));
        c->endBackgroundLoad(kA);
        QCOMPARE(c->hasPendingUpdates(), held);
        // In the row that holds nothing back this call has nothing to do, and the checks below
        // look at the list that went in earlier.
        c->applyPendingUpdates();
        const QList<MailThreadPtr> threads = c->accounts()[0].threads;
        QCOMPARE(ids(threads), fetched);
        for (const QString& id : archived)
            QVERIFY(threads[fetched.indexOf(id)]->archived);
        QVERIFY(!threads[fetched.indexOf(u"t3"_s)]->unread);

        // Once no reload runs, the next one is taken as fetched.
        c->receiveBackgroundAccount(account(kA, fresh(fetched)));
        c->applyPendingUpdates();
        QVERIFY(c->accounts()[0].threads[fetched.indexOf(u"t3"_s)]->unread);
    }

    void pagesAppendedWhileAReloadRunsSurviveIt_data()
    {
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<QString>("fetchedToken");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("expectedToken");
        QTest::addColumn<bool>("held");
        // The shown page ends with token 2 and the page appended during the reload with token 4.
        // The fetched page covers only t1 and t2, so t3 and t4 are kept behind it and the token
        // stays 4 instead of going back to 2.
        QTest::newRow("same first page") << QStringList{u"t1"_s, u"t2"_s} << u"2"_s
                                         << QStringList{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s} << u"4"_s << false;
        QTest::newRow("new mail on top") << QStringList{u"new"_s, u"t1"_s} << u"2"_s
                                         << QStringList{u"new"_s, u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s} << u"4"_s
                                         << true;
        // t1 stood above the fetched threads and is missing from them, so it is gone for good. t4
        // stood below the last fetched thread, t3, and is kept. A row on screen disappears this
        // way, so the reload is held back.
        QTest::newRow("first thread gone") << QStringList{u"t2"_s, u"t3"_s} << u"2"_s
                                           << QStringList{u"t2"_s, u"t3"_s, u"t4"_s} << u"4"_s << true;
        // The fetched page already contains all of the appended one and t5 as well, so there is
        // nothing to add and its own token 5 stands.
        QTest::newRow("reload reaches past the pages")
            << QStringList{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s, u"t5"_s} << u"5"_s
            << QStringList{u"t1"_s, u"t2"_s, u"t3"_s, u"t4"_s, u"t5"_s} << u"5"_s << false;
    }

    void pagesAppendedWhileAReloadRunsSurviveIt()
    {
        QFETCH(QStringList, fetched);
        QFETCH(QString, fetchedToken);
        QFETCH(QStringList, expected);
        QFETCH(QString, expectedToken);
        QFETCH(bool, held);
        MailAccount shown = account(kA, fresh({u"t1"_s, u"t2"_s}));
        shown.nextPageToken = u"2"_s;
        auto c = make({shown});
        c->beginBackgroundLoad(kA);
        // This page arrives after the reload has begun, so the controller has to join it to
        // whatever the reload brings.
        c->appendPage(kA, MailPage{fresh({u"t3"_s, u"t4"_s}), u"4"_s});

        MailAccount reload = account(kA, fresh(fetched));
        reload.nextPageToken = fetchedToken;
        c->receiveBackgroundAccount(reload);
        c->endBackgroundLoad(kA);
        QCOMPARE(c->hasPendingUpdates(), held);
        c->applyPendingUpdates();
        QCOMPARE(ids(c->accounts()[0].threads), expected);
        QCOMPARE(c->accounts()[0].nextPageToken, std::optional<QString>(expectedToken));

        // Pages from before a reload started are replaced by its first page.
        c->appendPage(kA, MailPage{fresh({u"t9"_s}), std::nullopt});
        // The load begins after t9 was appended, and that order is the whole difference from the
        // first round. Even t3 and t4, kept before, now remain only if they are among the fetched
        // threads.
        c->beginBackgroundLoad(kA);
        reload = account(kA, fresh(fetched));
        reload.nextPageToken = fetchedToken;
        c->receiveBackgroundAccount(reload);
        c->endBackgroundLoad(kA);
        c->applyPendingUpdates();
        QCOMPARE(ids(c->accounts()[0].threads), fetched);
        QCOMPARE(c->accounts()[0].nextPageToken, std::optional<QString>(fetchedToken));
    }

    void undoWhileReloadIsHeldKeepsThreadVisible()
    {
        auto c = make({account(kA, fresh({u"t1"_s, u"t2"_s, u"t3"_s}))});
        const MailThreadPtr t2 = c->accounts()[0].threads[1];
        c->archive(t2);

        // A reload with new mail on top is held back; it was fetched (and
        // laid over the outbox) while the archive was queued.
        MailAccount reload = account(kA, fresh({u"new"_s, u"t1"_s, u"t2"_s, u"t3"_s}));
        // Index 2 is t2 in the reload, behind new and t1.
        reload.threads[2]->archived = true;
        c->receiveBackgroundAccount(reload);
        QVERIFY(c->hasPendingUpdates());

        // The undo shows t2 again in the current list and must also win over the archived flag in
        // the held copy, or t2 would vanish as soon as that copy is put in.
        QVERIFY(c->undoArchive());
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"t1"_s, u"t2"_s, u"t3"_s}));
        QVERIFY(c->applyPendingUpdates());
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"new"_s, u"t1"_s, u"t2"_s, u"t3"_s}));
        QVERIFY(!c->accountOfThreadId(u"t2"_s).threads[2]->archived);
        drainEvents();
        // An archive that is already queued is not called back; the undo sends a restore after it.
        QCOMPARE(outbox->started, (QStringList{u"archive ana@x.org t2"_s, u"restoreToInbox ana@x.org t2"_s}));
    }

    void stagedReloadIsTakenInBySwitchingOrDiscardedAfterFolderChange()
    {
        auto c = make({account(kA, fresh({u"t1"_s})), account(kB, fresh({u"b1"_s}))});
        c->receiveBackgroundAccount(account(kA, fresh({u"t0"_s, u"t1"_s})));
        QVERIFY(c->hasPendingUpdates());
        // With the first account out of view its rows can move without disturbing anything on
        // screen, so its held reload goes in as part of the switch.
        c->switchAccount(1);
        QVERIFY(!c->hasPendingUpdates());
        QCOMPARE(ids(c->accounts()[0].threads), (QStringList{u"t0"_s, u"t1"_s}));

        // A staged reload for a folder the account has since left is dropped.
        c->receiveBackgroundAccount(account(kB, fresh({u"b0"_s, u"b1"_s})));
        QVERIFY(c->hasPendingUpdates());
        // The account now shows SENT while the held copy was fetched for INBOX. Putting that copy
        // in would fill the SENT view with inbox threads.
        c->addOrReplaceAccount(account(kB, fresh({u"s1"_s}), u"SENT"_s));
        QVERIFY(!c->hasPendingUpdates());
        QVERIFY(!c->applyPendingUpdates());
        QCOMPARE(ids(c->accounts()[1].threads), QStringList{u"s1"_s});
    }

    void undoOfSingleArchiveWorksOnce()
    {
        auto c = make({account(kA, fresh({u"t1"_s, u"t2"_s, u"t3"_s}))});
        const MailThreadPtr t2 = c->accounts()[0].threads[1];
        // The index is asked for before the archive too, so the second call proves that it is
        // worked out anew: t3 moves from 2 to 1 when t2 leaves.
        QCOMPARE(c->indexOfVisible(u"t3"_s), 2);
        const int structure = c->structureVersion();
        // The archive will start but not end until release, which lets the test see the restore
        // waiting behind it.
        outbox->hold();

        c->archive(t2);
        QVERIFY(t2->archived);
        QCOMPARE(c->structureVersion(), structure + 1);
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"t1"_s, u"t3"_s}));
        QCOMPARE(c->indexOfVisible(u"t3"_s), 1);
        QCOMPARE(c->lastArchived()->accountId, kA);
        QVERIFY(c->lastArchived()->thread == t2);
        QVERIFY(outbox->started.isEmpty());  // handed on only after the current event

        QVERIFY(c->undoArchive());
        QVERIFY(!t2->archived);
        QVERIFY(!c->lastArchived());
        QCOMPARE(ids(c->visibleThreads()), (QStringList{u"t1"_s, u"t2"_s, u"t3"_s}));
        // The first undo uses up lastArchived. A second has nothing to act on and queues nothing,
        // so only one restore appears in the outbox.
        QVERIFY(!c->undoArchive());

        // One thread's changes reach the outbox one at a time, in order.
        drainEvents();
        QCOMPARE(outbox->started, QStringList{u"archive ana@x.org t2"_s});
        outbox->release();
        drainEvents();
        QCOMPARE(outbox->started, (QStringList{u"archive ana@x.org t2"_s, u"restoreToInbox ana@x.org t2"_s}));
        QVERIFY(!c->takeActionError());
    }

    void changeMadeJustBeforeTheControllerGoesStillReachesTheOutbox()
    {
        auto c = make({account(kA, fresh({u"t1"_s}))});
        // The controller is destroyed before the event loop has run, so the archive starts without
        // it. Making the archive fail sends it down the error path as well, which then has no
        // controller to report to.
        outbox->failing.insert(u"archive ana@x.org t1"_s);
        c->archive(c->accounts()[0].threads[0]);
        c.reset();
        drainEvents();
        QCOMPARE(outbox->finished, QStringList{u"archive ana@x.org t1"_s});
    }

    void archiveManyCountsOnlyNewlyArchived()
    {
        auto c = make({account(kA, fresh({u"t1"_s, u"t2"_s, u"t3"_s}))});
        const auto threads = c->accounts()[0].threads;
        // t2 is archived beforehand, so the call counts only t1 and t3, sends one structure signal
        // for both and remembers t3, the last of them, for the undo. The second call finds nothing
        // left, returns 0 and stays silent.
        threads[1]->archived = true;
        Spies spies(*c);
        QCOMPARE(c->archiveMany(threads), 2);
        QCOMPARE(spies.structure.count(), 1);
        QVERIFY(c->lastArchived()->thread == threads[2]);
        QCOMPARE(c->archiveMany(threads), 0);
        QCOMPARE(spies.changed.count(), 1);
        drainEvents();
        QCOMPARE(outbox->started, (QStringList{u"archive ana@x.org t1"_s, u"archive ana@x.org t3"_s}));
    }

    void newLabelShowsAtOnceAndGoesWithOneErrorWhenRefused()
    {
        auto c = make({account(kA, fresh({u"t1"_s, u"t2"_s}))});
        const MailThreadPtr t1 = c->accounts()[0].threads[0];
        const MailThreadPtr t2 = c->accounts()[0].threads[1];
        Spies spies(*c);
        outbox->hold();
        outbox->labelError = u"Could not create label: Invalid label name"_s;

        // The placeholder folder is in place as soon as the call returns, before the outbox has
        // answered. The name is trimmed first, so "  Travel " gives pending-label:0:Travel, and t2
        // from the list gets the label along with t1.
        auto task = c->createLabel(t1, u"  Travel "_s, {t2});
        const QString placeholder = u"pending-label:0:Travel"_s;
        QCOMPARE(spies.structure.count(), 1);
        QCOMPARE(c->accounts()[0].folders.last().id, placeholder);
        QCOMPARE(c->accounts()[0].folders.last().name, u"Travel"_s);
        QVERIFY(!c->accounts()[0].folders.last().system);
        QVERIFY(t1->labelIds.contains(placeholder));
        QVERIFY(t2->labelIds.contains(placeholder));

        outbox->release();
        waitTask(std::move(task));
        QCOMPARE(outbox->started, QStringList{u"createLabel ana@x.org Travel"_s});
        // The refusal removes the placeholder folder and takes its id off both threads, all within
        // one further structure signal. takeActionError hands the message over once and clears it.
        QCOMPARE(c->accounts()[0].folders.size(), 3);
        QVERIFY(t1->labelIds.isEmpty());
        QVERIFY(t2->labelIds.isEmpty());
        QCOMPARE(spies.structure.count(), 2);
        QCOMPARE(c->takeActionError(), std::optional(u"Could not create label: Invalid label name"_s));
        QCOMPARE(c->takeActionError(), std::optional<QString>());

        // The next placeholder is numbered on; this time Gmail agrees.
        outbox->labelError.reset();
        outbox->started.clear();
        outbox->hold();
        auto second = c->createLabel(t1, u"Travel"_s, {t2});
        QVERIFY(t1->labelIds.contains(u"pending-label:1:Travel"_s));
        outbox->release();
        waitTask(std::move(second));
        drainEvents();
        // The placeholder id is replaced by the real one in the folder list and on both threads.
        // The label changes follow createLabel in the outbox because they have to name Label_7,
        // which is not known before the answer.
        QCOMPARE(c->accounts()[0].folders.last().id, u"Label_7"_s);
        QCOMPARE(c->accounts()[0].folders.size(), 4);
        QCOMPARE(t1->labelIds.toList(), QStringList{u"Label_7"_s});
        QCOMPARE(outbox->started, (QStringList{u"createLabel ana@x.org Travel"_s,
                                               u"modifyLabels ana@x.org t1 +Label_7 -"_s,
                                               u"modifyLabels ana@x.org t2 +Label_7 -"_s}));
        QVERIFY(!c->takeActionError());
    }

    void existingLabelIsAppliedWithoutCreating()
    {
        auto c = make({account(kA, fresh({u"t1"_s}))});
        const MailThreadPtr t1 = c->accounts()[0].threads[0];
        // Trimmed and compared without regard to case, " wORK " is the existing Work folder, so
        // only a label change is queued. A name made of spaces alone does nothing, and the single
        // outbox line covers both calls.
        waitTask(c->createLabel(t1, u" wORK "_s));
        waitTask(c->createLabel(t1, u"   "_s));
        drainEvents();
        QCOMPARE(outbox->started, QStringList{u"modifyLabels ana@x.org t1 +Label_1 -"_s});
        QCOMPARE(c->accounts()[0].folders.size(), 3);

        // Adding what it has and removing what it lacks does nothing.
        Spies spies(*c);
        c->changeLabels(t1, {u"Label_1"_s}, {u"Label_9"_s});
        QCOMPARE(spies.changed.count(), 0);
    }

    void blockingASenderArchivesItsThreadsInTheAccount()
    {
        const QString spam = u"Deals@Spam.example"_s;
        // t1, t2 and t5 carry the same address, told apart only by case and spaces, and are to be
        // archived. t3 and t4 match too but are archived already, so they are neither counted nor
        // queued. The same sender in the second account is left alone.
        QList<MailThreadPtr> threads = {
            mailThread(u"t1"_s, std::nullopt, spam),
            mailThread(u"t2"_s, std::nullopt, u" deals@spam.example "_s),
            mailThread(u"t3"_s, std::nullopt, u"DEALS@SPAM.EXAMPLE"_s),
            mailThread(u"t4"_s, std::nullopt, u"deals@spam.example"_s),
            mailThread(u"other"_s, std::nullopt, u"friend@x.org"_s),
            mailThread(u"t5"_s, std::nullopt, spam),
        };
        threads[2]->archived = true;
        threads[3]->archived = true;
        auto c = make({account(kA, threads), account(kB, {mailThread(u"b1"_s, std::nullopt, spam)})});
        Spies spies(*c);

        QCOMPARE(c->blockSenderAndReportSpam(threads[0]), 3);
        QCOMPARE(spies.structure.count(), 1);
        QVERIFY(threads[0]->archived && threads[1]->archived && threads[5]->archived);
        QVERIFY(!threads[4]->archived);
        QVERIFY(!c->accounts()[1].threads[0]->archived);
        // Archiving by a block is not offered for undo, unlike a plain archive.
        QVERIFY(!c->lastArchived());
        drainEvents();
        // Each line gives the address as its own thread spells it. The double space before the
        // second address is the separator followed by the thread's own leading space.
        QCOMPARE(outbox->started, (QStringList{u"block ana@x.org t1 Deals@Spam.example"_s,
                                               u"block ana@x.org t2  deals@spam.example "_s,
                                               u"block ana@x.org t5 Deals@Spam.example"_s}));

        // Nothing left to archive: nothing happens.
        QCOMPARE(c->blockSenderAndReportSpam(threads[1]), 0);

        // An empty address archives only the thread itself.
        auto noSender = make({account(kA, {mailThread(u"n1"_s, std::nullopt, u""_s), mailThread(u"n2"_s, std::nullopt, u""_s)})});
        // Two missing addresses do not mean the same sender; if they were matched, n2 would be
        // archived along with n1.
        QCOMPARE(noSender->blockSenderAndReportSpam(noSender->accounts()[0].threads[0]), 1);
        QVERIFY(!noSender->accounts()[0].threads[1]->archived);
    }

    void signalsTellStructureFromMetadata()
    {
        auto c = make({account(kA, fresh({u"t1"_s, u"t2"_s}))});
        const MailThreadPtr t1 = c->accounts()[0].threads[0];
        const auto visible = c->visibleThreads();
        const auto data = visible.constData();
        Spies spies(*c);

        // The read state moves no row, so only the metadata signal and version change and the
        // visible list keeps its buffer.
        c->markRead(t1);
        QCOMPARE(spies.metadata.count(), 1);
        QCOMPARE(spies.structure.count(), 0);
        QCOMPARE(spies.changed.count(), 1);
        QCOMPARE(c->structureVersion(), 0);
        QCOMPARE(c->metadataVersion(), 1);
        QVERIFY(c->visibleThreads().constData() == data);

        // Nothing to change: nothing said, nothing queued.
        c->markRead(t1);
        QCOMPARE(spies.changed.count(), 1);

        c->markUnread(mailThread(u"t1"_s));  // another object with the same id reaches the live one
        QVERIFY(t1->unread);
        QCOMPARE(spies.metadata.count(), 2);

        c->archive(t1);
        QCOMPARE(spies.structure.count(), 1);
        QCOMPARE(spies.metadata.count(), 2);
        QCOMPARE(c->structureVersion(), 1);
        // An archive raises both versions but sends only the structure signal: metadataVersion
        // goes from 2 to 3 while the metadata spy stays at 2.
        QCOMPARE(c->metadataVersion(), 3);

        // Three more structural changes bring the count from 1 to 4. None of them queues anything,
        // as the outbox lines at the end show.
        c->hideFromInbox(c->accounts()[0].threads[1]);
        c->prependThread(kA, mailThread(u"t0"_s));
        // The page repeats t2, which is already held, and names t9 twice; only one t9 is added.
        c->appendPage(kA, MailPage{fresh({u"t2"_s, u"t9"_s, u"t9"_s}), u"next"_s});
        QCOMPARE(spies.structure.count(), 4);
        QCOMPARE(ids(c->accounts()[0].threads), (QStringList{u"t0"_s, u"t1"_s, u"t2"_s, u"t9"_s}));
        QCOMPARE(c->accounts()[0].nextPageToken, std::optional(u"next"_s));
        // Every change sends changed once and exactly one of the two finer signals, so the counts
        // add up.
        QCOMPARE(spies.changed.count(), spies.structure.count() + spies.metadata.count());

        drainEvents();
        QCOMPARE(outbox->started, (QStringList{u"markRead ana@x.org t1"_s, u"markUnread ana@x.org t1"_s,
                                               u"archive ana@x.org t1"_s}));
    }

    void changeThatCannotBeQueuedIsReportedOnce()
    {
        auto c = make({account(kA, fresh({u"t1"_s}))});
        const MailThreadPtr t1 = c->accounts()[0].threads[0];
        outbox->failing.insert(u"markRead ana@x.org t1"_s);
        Spies spies(*c);
        c->markRead(t1);
        drainEvents();
        // Marking a thread read sends only a metadata signal; the structure signal comes from
        // reporting the failure. Unlike a change Gmail refused, this one is not undone, and t1
        // stays read.
        QCOMPARE(spies.structure.count(), 1);
        QVERIFY(!t1->unread);
        QCOMPARE(c->takeActionError(), std::optional(u"Could not save the outbox."_s));
        QCOMPARE(c->takeActionError(), std::optional<QString>());

        // The chain goes on after a failure.
        c->markUnread(t1);
        drainEvents();
        QCOMPARE(outbox->finished.last(), u"markUnread ana@x.org t1"_s);
        QVERIFY(!c->takeActionError());
    }

    void removeAccountFixesActiveIndex_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("expected");
        // Removing an account before the active one shifts its index down, 2 to 1, and removing
        // one after it changes nothing. When the active account itself goes, the next one takes
        // its place at the same index, or the one before it if it was last. An empty list rests at
        // 0.
        QTest::newRow("before active") << 3 << 2 << 0 << 1;
        QTest::newRow("after active") << 3 << 0 << 2 << 0;
        QTest::newRow("active in the middle") << 3 << 1 << 1 << 1;
        QTest::newRow("active at the end") << 3 << 2 << 2 << 1;
        QTest::newRow("only one") << 1 << 0 << 0 << 0;
    }

    void removeAccountFixesActiveIndex()
    {
        QFETCH(int, count);
        QFETCH(int, active);
        QFETCH(int, removed);
        QFETCH(int, expected);
        QList<MailAccount> accounts;
        for (int i = 0; i < count; ++i)
            accounts.append(account(QString::number(i) + u"@x.org"_s, fresh({u"t"_s + QString::number(i)})));
        auto c = make(accounts);
        c->switchAccount(active);
        c->noteAccount(fresh({u"found"_s}), QString::number(removed) + u"@x.org"_s);
        // The result tells whether no accounts are left, not whether one was removed. That is why
        // the unknown address below also gives true once the only account is gone.
        QCOMPARE(c->removeAccount(QString::number(removed) + u"@x.org"_s), count == 1);
        QCOMPARE(c->activeIndex(), expected);
        QCOMPARE(c->removeAccount(u"nobody@x.org"_s), count == 1);
        // A thread nobody knows falls back to the active account, so this check needs an account
        // to be left.
        if (count > 1)  // its remembered threads went with it
            QCOMPARE(c->accountOfThreadId(u"found"_s).id, c->activeAccount().id);
    }

    void rememberedThreadsAreForgottenPastTheirLimit()
    {
        auto c = make({account(kA, fresh({u"t1"_s})), account(kB, fresh({u"b1"_s}))});
        QList<MailThreadPtr> many;
        for (int i = 0; i < 4001; ++i)
            many.append(mailThread(u"s"_s + QString::number(i)));
        // All 4001 threads come in one call and s0 is still found afterwards. The next call, with
        // a single thread, makes the controller forget it, and s0 then falls back to the active
        // account, kA.
        c->noteAccount(many, kB);
        QCOMPARE(c->accountOfThreadId(u"s0"_s).id, kB);
        c->noteAccount({mailThread(u"last"_s)}, kB);
        QCOMPARE(c->accountOfThreadId(u"s0"_s).id, kA);
        QCOMPARE(c->accountOfThreadId(u"last"_s).id, kB);
    }

    void filterThatArchivesLeavesThreadsOfOtherFolders()
    {
        // The account shows SENT, so a filter that archives may take the INBOX label off its
        // threads but must not set archived, which would remove them from the view.
        auto c = make({account(kA, fresh({u"s1"_s, u"s2"_s}), u"SENT"_s)});
        const auto threads = c->accounts()[0].threads;
        for (const MailThreadPtr& t : threads)
            t->labelIds = OrderedStringSet{u"INBOX"_s, u"UNREAD"_s};
        const MailThreadPtr found = mailThread(u"found"_s);
        found->labelIds = OrderedStringSet{u"INBOX"_s};
        c->noteAccount({found}, kA);

        MailFilter filter;
        filter.archive = true;
        filter.markRead = true;
        // The count covers s1, held by the account, and found, known only through noteAccount.
        // Both lose their INBOX label, s1 loses UNREAD and becomes read, and s2 is not named and
        // stays unread.
        QCOMPARE(c->applyFilterResult(kA, filter, {u"s1"_s, u"found"_s}), 2);
        QCOMPARE(threads[0]->labelIds.toList(), QStringList{});
        QVERIFY(!threads[0]->archived);
        QVERIFY(!threads[0]->unread);
        QVERIFY(threads[1]->unread);
        QVERIFY(found->labelIds.isEmpty());
        drainEvents();
        // The call only brings the local threads in line with the filter and sends no operation of
        // its own.
        QVERIFY(outbox->started.isEmpty());
    }

    void accountsOfOneKindGetDistinctColours_data()
    {
        QTest::addColumn<QString>("palette");
        // One row per palette, so a palette that joins the list is tested without a change here.
        for (const MailPalette* palette : mailPalettes())
            QTest::newRow(qPrintable(palette->id)) << palette->id;
    }

    void accountsOfOneKindGetDistinctColours()
    {
        QFETCH(QString, palette);
        // The palette is shared by the whole process, which is why the last line of the test sets
        // one again for those that follow.
        mailPalette().setValue(mailPaletteById(palette));
        // Two work accounts (both mint) and a personal one (peach).
        MailAccount a = account(kA, fresh({u"a1"_s}));
        MailAccount b = account(kB, fresh({u"b1"_s}));
        MailAccount c = account(u"cy@gmail.com"_s, fresh({u"c1"_s}));
        a.accent = b.accent = MailColors::mint().rgba();
        c.accent = MailColors::peach().rgba();
        // Both accounts ask for mint; the first keeps it and the second is given another colour.
        // The set below reaches 3 only if the account added later also gets a colour that neither
        // of them holds.
        auto controller = make({a, b});
        QCOMPARE(controller->accounts()[0].accent, MailColors::mint().rgba());
        QVERIFY(controller->accounts()[1].accent != controller->accounts()[0].accent);
        controller->addOrReplaceAccount(c, false);
        QSet<QRgb> accents;
        for (const MailAccount& held : controller->accounts())
            accents.insert(held.accent);
        QCOMPARE(accents.size(), 3);
        mailPalette().setValue(mailPaletteById(QStringLiteral("mirl-dark")));
    }

    void sentReplyIsShownOnlyOnHeldThreads()
    {
        auto c = make({account(kA, fresh({u"t1"_s}))});
        const MailThreadPtr t1 = c->accounts()[0].threads[0];
        // The controller knows this thread through noteAccount, but no account has it in its list,
        // so the reply is neither added nor announced.
        const MailThreadPtr searched = mailThread(u"elsewhere"_s);
        c->noteAccount({searched}, kA);
        Spies spies(*c);
        c->appendSentReply(searched, u"Hi"_s, std::nullopt);
        QVERIFY(searched->messages.isEmpty());
        QCOMPARE(spies.changed.count(), 0);

        // The bytes fb ff would read +/8= in standard base64. The expected -_8= shows that
        // embeddedData uses the URL-safe alphabet and keeps the padding.
        ComposeAttachment file{u"a.png"_s, u"image/png"_s, QByteArray("\xfb\xff", 2), u"img1"_s};
        c->appendSentReply(t1, u"Hi"_s, u"r1"_s, {file});
        QCOMPARE(spies.structure.count(), 1);
        QCOMPARE(t1->messages.size(), 1);
        const MailMessagePtr m = t1->messages[0];
        QCOMPARE(m->sender, u"Name of ana@x.org"_s);
        QCOMPARE(m->senderEmail, kA);
        // With no recipients passed in, the reply is addressed to the sender of the thread, by
        // name.
        QCOMPARE(m->recipients, u"Sender"_s);
        // A reply to several names them all.
        c->appendSentReply(t1, u"All"_s, std::nullopt, {}, std::nullopt, u"Bo Rose <bo@y.org>, ana@x.org"_s,
                           u"Cy Tan <cy@z.org>"_s);
        QCOMPARE(t1->messages.last()->recipients, u"Bo, me, Cy"_s);
        QCOMPARE(t1->messages.last()->cc, u"Cy Tan <cy@z.org>"_s);
        QCOMPARE(m->storedTimeLabel(), u"Just now"_s);
        QCOMPARE(m->sentAt, std::optional(clock.now()));
        QVERIFY(m->isMine && !m->isNew);
        QCOMPARE(m->receiptId, std::optional(u"r1"_s));
        QCOMPARE(m->attachments.size(), 1);
        // The id joins the time of sending in microseconds and the position in the attachment
        // list, so files of one reply stay distinct.
        QCOMPARE(m->attachments[0].id, u"sent-"_s + QString::number(clock.now().microsSinceEpoch()) + u"-0"_s);
        QCOMPARE(m->attachments[0].messageId, u"sent"_s);
        QCOMPARE(m->attachments[0].size, 2);
        QCOMPARE(m->attachments[0].contentId, std::optional<QString>());  // no HTML body
        QCOMPARE(m->attachments[0].embeddedData, std::optional(u"-_8="_s));
        // Comparing addresses proves that the result is the held account itself and not a copy.
        QCOMPARE(&c->accountOfAttachment(m->attachments[0]), &c->accounts()[0]);
    }

    void receiptIdsComeFromTheThreadsAccount()
    {
        auto c = make({account(kA, fresh({u"t1"_s})), account(kB, fresh({u"b1"_s}))});
        // There is no id until setReceipts supplies a source. The thread passed in is a new
        // object, so its account is found by the thread id, and the later id is made for kB
        // although kA is active.
        QCOMPARE(c->newReceiptIdFor(mailThread(u"b1"_s)), std::optional<QString>());
        c->setReceipts([](const QString& accountId) { return std::optional(u"id-for-"_s + accountId); });
        QCOMPARE(c->newReceiptIdFor(mailThread(u"b1"_s)), std::optional(u"id-for-bo@y.org"_s));
    }
};

// The class is visible only in this source, so main creates it through this function. The caller
// owns the object.
QObject* newMailControllerTests()
{
    return new MailControllerTests;
}

#include "tst_mail_controller.moc"
