/*
 * Checks which signals the list model sends when the mail controller changes, and that its rows
 * then match the controller's visible threads. A test makes a controller and model from fixture
 * accounts, starts recording the signals, acts on the controller or the model, and compares the
 * recorded row ranges. Recording starts after the setup so that only the action under test is
 * counted. The ranges matter because a reset or a range too wide would still give correct rows
 * while costing the view its place or needless repaints.
 */
#include "inbox_fixtures.h"

#include "tst_mail_controller/fake_mail_outbox.h"
#include "manual_clock.h"
#include "test_async.h"

#include "controller/mail_controller.h"
#include "inbox/inbox_thread_list_model.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace inboxfix;
using Model = InboxThreadListModel;

namespace {

const QString kA = u"ana@x.org"_s;
const QString kB = u"bo@y.org"_s;

// What the model told its views, in order.
struct Changes
{
    // Records from this point on, so it has to be built after make(), and after any steps whose
    // signals shouldn't count.
    explicit Changes(Model& m)
        : reset(&m, &Model::modelReset),
          inserted(&m, &Model::rowsInserted),
          removed(&m, &Model::rowsRemoved),
          data(&m, &Model::dataChanged)
    {
    }
    void clear()
    {
        reset.clear();
        inserted.clear();
        removed.clear();
        data.clear();
    }
    // "first-last" of each signal of a spy.
    static QStringList ranges(const QSignalSpy& spy)
    {
        QStringList out;
        for (const QList<QVariant>& args : spy) {
            // dataChanged(topLeft, bottomRight, roles) or rowsX(parent, first, last).
            const bool indexes = args.at(1).metaType() == QMetaType::fromType<QModelIndex>();
            const int first = indexes ? args.at(0).toModelIndex().row() : args.at(1).toInt();
            const int last = indexes ? args.at(1).toModelIndex().row() : args.at(2).toInt();
            out.append(QString::number(first) + u'-' + QString::number(last));
        }
        return out;
    }
    // dataChanged ranges other than the cursor-row refresh that follows every structural change.
    QStringList contentChanges() const
    {
        QStringList out;
        for (const QList<QVariant>& args : data) {
            const QList<int> roles = args.at(2).value<QList<int>>();
            // Only a change of exactly this one role is left out. One that names further roles, or
            // an empty list, which in Qt means any role may have changed, is kept.
            if (roles == QList<int>{Model::IsCursorRole})
                continue;
            out.append(QString::number(args.at(0).toModelIndex().row()) + u'-'
                       + QString::number(args.at(1).toModelIndex().row()));
        }
        return out;
    }
    QSignalSpy reset;
    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy data;
};

}  // namespace

class InboxListModelTests : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so init() sets it back, while the members below are made
    // anew for each test.
    ManualClock clock{Timestamp::local(2026, 3, 2, 9, 0)};
    std::unique_ptr<FakeMailOutbox> outbox;
    std::unique_ptr<MailController> controller;
    std::unique_ptr<Model> model;
    std::unique_ptr<QAbstractItemModelTester> tester;

    // Call it once per test. A second call would replace the controller while the previous model
    // is still built on it.
    void make(QList<MailAccount> accounts)
    {
        controller = std::make_unique<MailController>(std::move(accounts), *outbox, clock);
        model = std::make_unique<Model>(*controller, clock);
        // Watches the model during the whole test and reports a breach of the item model rules,
        // such as a row count that disagrees with the signals, as a failure of the running test.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    }
    QVariant at(int row, int role) const { return model->data(model->index(row), role); }
    // For lists without outgoing rows, search results or a loading item, where model and
    // controller should agree row by row. A failing comparison only leaves this helper: the test
    // is marked as failed but runs on.
    void expectRowsMatchController()
    {
        QCOMPARE(ids(model->threads()), ids(controller->visibleThreads()));
        QCOMPARE(model->rowCount(), controller->visibleThreads().size());
        // Compares the pointers and not just the ids, so a row still holding an old object of the
        // same thread fails.
        for (int i = 0; i < model->rowCount(); ++i)
            QCOMPARE(at(i, Model::ThreadRole).value<MailThreadPtr>(), controller->visibleThreads()[i]);
    }

private slots:
    void init()
    {
        clock.setNow(Timestamp::local(2026, 3, 2, 9, 0));
        outbox = std::make_unique<FakeMailOutbox>();
    }

    void cleanup()
    {
        // Torn down from the outside in, since the tester watches the model and the model uses the
        // controller. The outbox goes last, after the event queue has been drained, so that work
        // still pending can reach it.
        tester.reset();
        model.reset();
        controller.reset();
        drainEvents();
        outbox.reset();
    }

    void rowsShowTheThreadsFields()
    {
        QList<MailThreadPtr> list = threads(u"t"_s, 3);
        list[0]->unread = false;
        list[1]->label = u"Newsletter"_s;
        list[1]->labelColor = qRgb(0x12, 0x34, 0x56);
        // Label_2 before Label_1, the reverse of the account's folder order, so that the check on
        // the label names can tell the two orders apart.
        list[1]->labelIds = OrderedStringSet{u"INBOX"_s, u"Label_2"_s, u"Label_1"_s};
        auto message = std::make_shared<MailMessage>(u"S"_s, u"s@x.org"_s, u""_s, u""_s, u"body"_s);
        message->attachments.append(MailAttachment{u"a1"_s, u"m1"_s, u"file.pdf"_s, u"application/pdf"_s, 10, {}, {}, {}});
        list[2]->messages = {message};
        list[2]->date.reset();
        // Without a date, the row has to show the ready-made time text given as the last argument.
        auto undated = std::make_shared<MailThread>(u"u"_s, u"U"_s, u"u@x.org"_s, u"s"_s, u""_s, u""_s, u"Mar 1"_s);
        list.append(undated);
        make({account(kA, list)});

        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(at(0, Model::ThreadIdRole).toString(), u"t0"_s);
        QCOMPARE(at(0, Model::SenderRole).toString(), u"Sender t0"_s);
        QCOMPARE(at(0, Model::SubjectRole).toString(), u"Subject of t0"_s);
        QCOMPARE(at(0, Qt::DisplayRole).toString(), u"Subject of t0"_s);
        QCOMPARE(at(0, Model::SnippetRole).toString(), u"Snippet of t0"_s);
        // The clock stands at 9:00 on the same day, so the label is a time of day and not a date.
        QCOMPARE(at(0, Model::TimeLabelRole).toString(), u"8:00 AM"_s);
        QCOMPARE(at(0, Model::UnreadRole).toBool(), false);
        QCOMPARE(at(1, Model::UnreadRole).toBool(), true);
        // No label gives an invalid value and not an empty string, so a view can tell that there
        // is nothing to draw.
        QVERIFY(!at(0, Model::LabelTextRole).isValid());
        QVERIFY(!at(0, Model::LabelColorRole).isValid());
        QCOMPARE(at(1, Model::LabelTextRole).toString(), u"Newsletter"_s);
        QCOMPARE(at(1, Model::LabelColorRole).value<QColor>(), QColor(0x12, 0x34, 0x56));
        // Folder order, not the thread's label order; system folders left out.
        QCOMPARE(at(1, Model::UserLabelNamesRole).toStringList(), (QStringList{u"Work"_s, u"Travel"_s}));
        QCOMPARE(at(0, Model::UserLabelNamesRole).toStringList(), QStringList());
        QCOMPARE(at(2, Model::HasAttachmentRole).toBool(), true);
        QCOMPARE(at(0, Model::HasAttachmentRole).toBool(), false);
        QCOMPARE(at(3, Model::TimeLabelRole).toString(), u"Mar 1"_s);
        QCOMPARE(at(0, Model::AccountIdRole).toString(), kA);
        QCOMPARE(at(0, Model::AccountEmailRole).toString(), kA);
        QCOMPARE(at(0, Model::AccountAccentRole).value<QColor>(), QColor::fromRgba(0xff4a90e2));
        QCOMPARE(at(0, Model::ShowsAccountRole).toBool(), false);
        // The cursor is on the first row from the start, without a call to setCursor.
        QCOMPARE(at(0, Model::IsCursorRole).toBool(), true);
        QCOMPARE(at(1, Model::IsCursorRole).toBool(), false);
        QCOMPARE(at(0, Model::IsLoadingMoreRole).toBool(), false);
        // Two threads never touched since they were made must still differ here, so the number
        // tells rows apart as well as states of one row.
        QVERIFY(at(0, Model::RevisionRole).toULongLong() != at(1, Model::RevisionRole).toULongLong());
        QVERIFY(model->roleNames().value(Model::TimeLabelRole) == "timeLabel");
    }

    void archiveRemovesExactlyOneRow()
    {
        make({account(kA, threads(u"t"_s, 6))});
        Changes changes(*model);
        controller->archive(model->threadAt(2));

        QCOMPARE(Changes::ranges(changes.removed), QStringList{u"2-2"_s});
        QCOMPARE(changes.reset.size(), 0);
        QCOMPARE(changes.inserted.size(), 0);
        // Rows 3 to 5 move up by one, but their content is unchanged, so they must not be reported
        // as changed.
        QCOMPARE(changes.contentChanges(), QStringList());
        expectRowsMatchController();
    }

    void undoArchiveInsertsTheRowWhereItWas()
    {
        make({account(kA, threads(u"t"_s, 6))});
        // Archived before recording starts, so the counts below belong to the undo alone.
        controller->archive(model->threadAt(4));
        Changes changes(*model);
        QVERIFY(controller->undoArchive());

        // The thread returns to row 4 and isn't put at the end or the top.
        QCOMPARE(Changes::ranges(changes.inserted), QStringList{u"4-4"_s});
        QCOMPARE(changes.reset.size(), 0);
        QCOMPARE(changes.removed.size(), 0);
        expectRowsMatchController();
    }

    void scatteredChangesBecomeRuns()
    {
        make({account(kA, threads(u"t"_s, 10))});
        // The threads are picked before the first removal, because row numbers shift afterwards.
        // Rows 1 and 2 are neighbours and should form one run; 5 and 9 stand alone.
        const QList<MailThreadPtr> picked{model->threadAt(1), model->threadAt(2), model->threadAt(5),
                                          model->threadAt(9)};
        Changes changes(*model);
        QCOMPARE(controller->archiveMany(picked), 4);
        // Removed from the end first, so each range is valid when it is told.
        QCOMPARE(Changes::ranges(changes.removed), (QStringList{u"9-9"_s, u"5-5"_s, u"1-2"_s}));
        QCOMPARE(changes.reset.size(), 0);
        expectRowsMatchController();

        changes.clear();
        controller->unarchive(picked);
        // Insertion runs the other way, from the front, so each range is already in final row
        // numbers. Six rows are left; 1-2 makes eight, 5-5 makes nine, and 9-9 is then the end of
        // the list.
        QCOMPARE(Changes::ranges(changes.inserted), (QStringList{u"1-2"_s, u"5-5"_s, u"9-9"_s}));
        QCOMPARE(changes.reset.size(), 0);
        QCOMPARE(changes.removed.size(), 0);
        expectRowsMatchController();
    }

    void nextPageAppendsRows()
    {
        make({account(kA, threads(u"t"_s, 3))});
        Changes changes(*model);
        QList<MailThreadPtr> more;
        // Inside a QObject class the bare name thread finds QObject::thread(), so the fixture
        // function has to be named with its namespace. The index also sets the hour, so the page
        // continues where the first three threads end.
        for (int i = 3; i < 5; ++i)
            more.append(inboxfix::thread(u"t"_s + QString::number(i), i));
        controller->appendPage(kA, MailPage{more, std::nullopt});
        // Both threads arrive in one signal, and the rows already shown are left alone.
        QCOMPARE(Changes::ranges(changes.inserted), QStringList{u"3-4"_s});
        QCOMPARE(changes.reset.size(), 0);
        expectRowsMatchController();
    }

    void otherThreadsResetTheModel()
    {
        make({account(kA, threads(u"t"_s, 4))});
        Changes changes(*model);
        // The same account comes back with another folder and no thread in common. One reset
        // replaces what would otherwise be four removals and three insertions.
        controller->addOrReplaceAccount(account(kA, threads(u"s"_s, 3), u"Label_1"_s));
        QCOMPARE(changes.reset.size(), 1);
        QCOMPARE(changes.inserted.size(), 0);
        QCOMPARE(changes.removed.size(), 0);
        expectRowsMatchController();
    }

    void reloadOfTheSameThreadsKeepsTheRows()
    {
        make({account(kA, threads(u"t"_s, 4))});
        // Holding the old object keeps its address from being used again, so the comparison of
        // pointers further down is meaningful.
        const MailThreadPtr old = model->threadAt(1);
        Changes changes(*model);
        // A reload brings new objects for the same threads; one changed its read state.
        QList<MailThreadPtr> reloaded = threads(u"t"_s, 4);
        controller->addOrReplaceAccount(account(kA, reloaded));

        QCOMPARE(changes.reset.size(), 0);
        QCOMPARE(changes.inserted.size(), 0);
        QCOMPARE(changes.removed.size(), 0);
        // The ids match, so rows stay in place, but each one now holds another object and has to
        // be read again. The four rows are told as one range.
        QCOMPARE(changes.contentChanges(), QStringList{u"0-3"_s});
        QVERIFY(model->threadAt(1) != old);
        QCOMPARE(model->threadAt(1), reloaded[1]);
        expectRowsMatchController();
    }

    void readStateRepaintsOneRow()
    {
        make({account(kA, threads(u"t"_s, 6))});
        Changes changes(*model);
        const quint64 before = at(3, Model::RevisionRole).toULongLong();
        controller->markRead(model->threadAt(3));

        // Compares the full list of changes, with cursor refreshes included: no row was added or
        // removed, so not even that signal may appear.
        QCOMPARE(Changes::ranges(changes.data), QStringList{u"3-3"_s});
        QCOMPARE(changes.reset.size() + changes.inserted.size() + changes.removed.size(), 0);
        QCOMPARE(at(3, Model::UnreadRole).toBool(), false);
        // The revision has to move with the read state, so that a reader keeping it can tell that
        // the row is out of date.
        QVERIFY(at(3, Model::RevisionRole).toULongLong() != before);

        changes.clear();
        controller->markUnread(model->threadAt(3));
        QCOMPARE(Changes::ranges(changes.data), QStringList{u"3-3"_s});
    }

    void labelChangeRepaintsOneRow()
    {
        make({account(kA, threads(u"t"_s, 4))});
        Changes changes(*model);
        // The new label shows up under the folder's name, so the row has to be matched against the
        // account's folders again.
        controller->changeLabels(model->threadAt(2), {u"Label_2"_s});
        QCOMPARE(changes.contentChanges(), QStringList{u"2-2"_s});
        QCOMPARE(changes.reset.size() + changes.inserted.size() + changes.removed.size(), 0);
        QCOMPARE(at(2, Model::UserLabelNamesRole).toStringList(), QStringList{u"Travel"_s});
    }

    void snippetAloneDoesNotRepaint()
    {
        make({account(kA, threads(u"t"_s, 3))});
        Changes changes(*model);
        // Changed behind the model's back; marking row 0 as read then makes the model look at its
        // rows again. Only row 0 is reported, so a new snippet by itself doesn't cause a repaint.
        model->threadAt(1)->snippet = u"changed in place"_s;
        controller->markRead(model->threadAt(0));
        QCOMPARE(Changes::ranges(changes.data), QStringList{u"0-0"_s});
    }

    void cursorStaysOnTheNextRowAfterArchive()
    {
        make({account(kA, threads(u"t"_s, 5))});
        QSignalSpy cursorMoves(model.get(), &Model::cursorChanged);
        model->setCursor(2);
        QCOMPARE(cursorMoves.size(), 1);
        QCOMPARE(model->selectedThread()->id, u"t2"_s);

        controller->archive(model->selectedThread());
        // The cursor is an index and keeps its number. With t2 gone from t0 to t4, row 2 is now
        // t3.
        QCOMPARE(model->cursorRow(), 2);
        QCOMPARE(model->selectedThread()->id, u"t3"_s);
        QCOMPARE(at(2, Model::IsCursorRole).toBool(), true);

        model->setCursor(3);
        // Three rows are left, so index 3 no longer exists and the cursor falls back to 2.
        controller->archive(model->selectedThread());  // the last row
        QCOMPARE(model->cursor(), 2);
        QCOMPARE(model->selectedThread()->id, u"t3"_s);
        QCOMPARE(at(2, Model::IsCursorRole).toBool(), true);
        // The fallback has to be announced, since nobody called setCursor for it.
        QCOMPARE(cursorMoves.last().at(0).toInt(), 2);
    }

    void cursorWithoutRowsKeepsItsIndex()
    {
        make({account(kA, threads(u"t"_s, 5))});
        model->setCursor(4);
        // An empty folder. The wanted index is kept, while cursorRow() says -1 because there is no
        // row to point at.
        controller->addOrReplaceAccount(account(kA, {}, u"Label_1"_s));
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!model->selectedThread());
        QCOMPARE(model->cursor(), 4);
        QCOMPARE(model->cursorRow(), -1);

        controller->addOrReplaceAccount(account(kA, threads(u"s"_s, 2)));
        // The kept index 4 is cut down to the last of two rows, which is row 1.
        QCOMPARE(model->cursor(), 1);
        QCOMPARE(model->selectedThread()->id, u"s1"_s);
    }

    void checkedRowsAndSelectingState()
    {
        make({account(kA, threads(u"t"_s, 4))});
        Changes changes(*model);
        QSignalSpy checks(model.get(), &Model::checkedChanged);
        QVERIFY(model->toggleChecked(1));
        // Every row turns its gutter into a check box.
        QCOMPARE(Changes::ranges(changes.data), QStringList{u"0-3"_s});
        QCOMPARE(at(1, Model::IsCheckedRole).toBool(), true);
        QCOMPARE(at(0, Model::IsCheckedRole).toBool(), false);
        QCOMPARE(at(0, Model::SelectingRole).toBool(), true);

        changes.clear();
        QVERIFY(model->toggleChecked(3));
        // Check boxes are already showing, so a second check concerns its own row only.
        QCOMPARE(Changes::ranges(changes.data), QStringList{u"3-3"_s});
        QCOMPARE(ids(model->checkedThreads()), (QStringList{u"t1"_s, u"t3"_s}));

        // A checked thread whose row is gone does not count, and counts again when it is back.
        const MailThreadPtr third = model->threadAt(3);
        // The check is kept by the model while the row is away and is only left out of the result.
        // That is why undoing brings it back without another toggle.
        controller->archive(third);
        QCOMPARE(ids(model->checkedThreads()), QStringList{u"t1"_s});
        QCOMPARE(at(0, Model::SelectingRole).toBool(), true);
        controller->undoArchive();
        QCOMPARE(ids(model->checkedThreads()), (QStringList{u"t1"_s, u"t3"_s}));

        changes.clear();
        model->clearChecked();
        // With no checks left, the gutters of all rows change back, so the whole list is reported
        // and not just rows 1 and 3.
        QCOMPARE(Changes::ranges(changes.data), QStringList{u"0-3"_s});
        QCOMPARE(at(0, Model::SelectingRole).toBool(), false);
        QVERIFY(model->checkedThreads().isEmpty());
        // Two toggles and one clear. Archiving and undoing didn't announce a change of checks,
        // though the result of checkedThreads() differed in between.
        QCOMPARE(checks.size(), 3);
        // Row 7 is past the four rows, and the call reports failure instead of checking anything.
        QVERIFY(!model->toggleChecked(7));
    }

    void sentFolderShowsOutgoingThreadsFirst()
    {
        QList<MailThreadPtr> sent = threads(u"t"_s, 3);
        make({account(kA, sent, u"SENT"_s), account(kB, threads(u"b"_s, 2), u"SENT"_s)});
        controller->setUnified(true);
        // The model asks for each account separately. The function builds new objects on each
        // call, and it is the ids that stay the same.
        model->setOutgoingSource([](const QString& accountId) {
            auto one = inboxfix::thread(u"outgoing:"_s + accountId + u":2"_s);
            auto two = inboxfix::thread(u"outgoing:"_s + accountId + u":1"_s);
            return QList<MailThreadPtr>{one, two};
        });
        const QStringList rows = ids(model->threads());
        QCOMPARE(rows.mid(0, 4), (QStringList{u"outgoing:"_s + kA + u":2"_s, u"outgoing:"_s + kA + u":1"_s,
                                              u"outgoing:"_s + kB + u":2"_s, u"outgoing:"_s + kB + u":1"_s}));
        // The outgoing rows of both accounts come before the first mailbox thread, so the
        // remaining rows start at index 4.
        QCOMPARE(rows.mid(4), ids(controller->visibleThreads()));
        QCOMPARE(at(0, Model::IsOutgoingRole).toBool(), true);
        QCOMPARE(at(4, Model::IsOutgoingRole).toBool(), false);
        QCOMPARE(at(0, Model::ShowsAccountRole).toBool(), true);

        // Keys that act on the cursor find nothing on an outgoing row, and it cannot be checked.
        model->setCursor(0);
        // The cursor may stand on an outgoing row, but no thread is selected then, so archiving
        // and the like have nothing to work on.
        QVERIFY(!model->selectedThread());
        QVERIFY(!model->toggleChecked(0));
        QVERIFY(!model->selection().hasChecked());

        // Outside Sent there are no outgoing rows...
        controller->addOrReplaceAccount(account(kA, sent));
        controller->setUnified(false);
        QCOMPARE(ids(model->threads()), ids(controller->visibleThreads()));
        // ...but a send being retried: a send that keeps failing is seen where the user is.
        model->setOutgoingSource([](const QString& accountId) {
            auto retrying = inboxfix::thread(u"outgoing:"_s + accountId + u":2"_s);
            retrying->label = u"retrying"_s;
            auto sending = inboxfix::thread(u"outgoing:"_s + accountId + u":1"_s);
            sending->label = u"sending"_s;
            return QList<MailThreadPtr>{retrying, sending};
        });
        QCOMPARE(ids(model->threads()), QStringList{u"outgoing:"_s + kA + u":2"_s} + ids(controller->visibleThreads()));
        QCOMPARE(at(0, Model::IsOutgoingRole).toBool(), true);
    }

    void searchResultsShowLiveThreads()
    {
        make({account(kA, threads(u"t"_s, 4)), account(kB, threads(u"b"_s, 2))});
        // A result as the search found it: another object for a thread in the mailbox.
        auto found = inboxfix::thread(u"t2"_s, 2);
        // An id that no mailbox has, so there is no live object to put in its place and the result
        // is shown as it was found.
        auto stored = inboxfix::thread(u"stored"_s, 30);
        model->setSearchResults(QList<MailThreadPtr>{found, stored});
        QVERIFY(model->showsSearchResults());
        QCOMPARE(ids(model->threads()), (QStringList{u"t2"_s, u"stored"_s}));
        // The row holds the controller's object and not the one from the search, so a change made
        // to the mailbox thread is seen in the results too.
        QCOMPARE(model->threadAt(0), controller->visibleThreads()[2]);
        // Having two accounts isn't enough to name them in the rows; the search must be said to
        // span them.
        QCOMPARE(at(0, Model::ShowsAccountRole).toBool(), false);

        model->setSearchSpansAccounts(true);
        QCOMPARE(at(0, Model::ShowsAccountRole).toBool(), true);

        // Archived since the search ran: gone at the next refresh.
        controller->archive(controller->visibleThreads()[2]);
        // The stored result stays: it was missing from the mailbox all along, which isn't the same
        // as having left it.
        QCOMPARE(ids(model->threads()), QStringList{u"stored"_s});

        // No value at all ends the search, and the rows come from the controller again.
        model->setSearchResults(std::nullopt);
        QCOMPARE(at(0, Model::ShowsAccountRole).toBool(), false);
        expectRowsMatchController();
    }

    void unifiedInboxShowsAccounts()
    {
        make({account(kA, threads(u"a"_s, 2)), account(kB, threads(u"b"_s, 2))});
        // Gives the second account a colour of its own, so that the accent check below fails if a
        // row picks the colour of the wrong account.
        controller->addOrReplaceAccount([] {
            MailAccount b = account(kB, threads(u"b"_s, 2));
            b.accent = 0xffe24a4a;
            return b;
        }());
        // Starts from the first account, whichever one the replacement left current.
        controller->switchAccount(0);
        Changes changes(*model);
        controller->setUnified(true);
        QCOMPARE(model->rowCount(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(at(i, Model::ShowsAccountRole).toBool(), true);
        // The first threads of both accounts have the same date, so the row is looked up by id
        // instead of assuming an order.
        const int b0 = model->rowOf(u"b0"_s);
        QCOMPARE(at(b0, Model::AccountIdRole).toString(), kB);
        QCOMPARE(at(b0, Model::AccountAccentRole).value<QColor>(), QColor::fromRgba(0xffe24a4a));
        expectRowsMatchController();
    }

    void loadingItemFollowsTheRows()
    {
        make({account(kA, threads(u"t"_s, 3))});
        Changes changes(*model);
        model->setLoadingMore(true);
        // The loading item counts as a row but not as a thread. Code that walks the threads has to
        // use threadCount(), because the last row has no thread to give.
        QCOMPARE(model->rowCount(), 4);
        QCOMPARE(model->threadCount(), 3);
        QCOMPARE(at(3, Model::IsLoadingMoreRole).toBool(), true);
        QVERIFY(!at(3, Model::ThreadRole).isValid());
        QCOMPARE(Changes::ranges(changes.inserted), QStringList{u"3-3"_s});

        controller->archive(model->threadAt(0));
        // Two threads are left, so the item moves from row 3 to row 2 and stays last.
        QCOMPARE(at(2, Model::IsLoadingMoreRole).toBool(), true);
        model->setLoadingMore(false);
        QCOMPARE(model->rowCount(), 2);
    }
};

QObject* newInboxListModelTests()
{
    return new InboxListModelTests;
}

#include "tst_inbox_list_model.moc"
