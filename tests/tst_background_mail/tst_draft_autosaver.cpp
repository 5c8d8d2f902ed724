/*
 * Drives DraftAutosaver with a hand-moved clock and fake draft calls, and checks which saves and
 * deletes come out. A test gives text to changed(), advances the clock past the pause, then
 * compares the recorded calls, the saver's state and its draft id. Where a save must be caught
 * halfway, a Gate holds it until release() opens it. The clock and the fake are declared before
 * the saver, so they outlive it: the saver's callbacks keep a bare pointer to the fake.
 */
#include "gate.h"

#include "mail/draft_autosaver.h"
#include "models/gmail_service_exception.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <memory>
#include <stdexcept>

// Lets these types travel through the data table of draftGoneElsewhere by addColumn and QFETCH.
// The macro specialises a Qt template, so it has to stand outside the unnamed namespace below.
Q_DECLARE_METATYPE(DraftSaveState)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<std::optional<QString>>)

namespace {

using namespace std::chrono_literals;

// The recipient is fixed, so two drafts built here differ only in body and, where given, subject.
ComposeDraft draft(const QString& body, const QString& subject = QStringLiteral("Hi"))
{
    ComposeDraft d;
    d.to = QStringLiteral("ann@x.com");
    d.subject = subject;
    d.body = body;
    return d;
}

// Stands in for the Gmail draft calls the composer hands over.
struct FakeDrafts
{
    // One call as the saver made it. An empty draftId means that a new Gmail draft was asked for.
    struct SaveCall
    {
        ComposeDraft draft;
        std::optional<QString> draftId;
    };
    // Filled as a call enters, before the gate and the failure checks, so a held or refused save
    // counts as well.
    QList<SaveCall> saves;
    QStringList deletes;
    // Used up only by successful saves without an id: the first such save gives "r1", the next
    // "r2". Savers made from the same fake share the count.
    int nextId = 1;
    bool failSave = false;
    // Saves of these ids fail with this status, as Gmail answers them.
    QStringList refusedIds;
    // Matters only for ids in refusedIds; a set failSave wins over it, because it is checked
    // first.
    int refusedStatus = 404;
    bool failDelete = false;
    // While set, every save waits for it.
    std::shared_ptr<Gate> saveGate;

    // Parameters are taken by value, so the coroutine frame owns them and they stay valid while
    // the save is suspended.
    QCoro::Task<QString> save(ComposeDraft d, std::optional<QString> draftId)
    {
        saves.append({d, draftId});
        if (saveGate) {
            // release() empties the member while this coroutine is suspended, so the wait goes
            // through a reference of its own.
            auto gate = saveGate;
            co_await gate->wait();
        }
        // The failure settings are read after the wait, so what they hold when the gate opens
        // decides the outcome, not what they held when the save began.
        if (failSave)
            throw std::runtime_error("Could not save draft (500).");
        if (draftId && refusedIds.contains(*draftId))
            throw GmailServiceException(QStringLiteral("Could not save draft (%1).").arg(refusedStatus), refusedStatus);
        // An update returns the id it was given, so "d9" stays "d9"; only a new draft takes a
        // number.
        co_return draftId ? *draftId : QStringLiteral("r%1").arg(nextId++);
    }

    // The id is recorded before the failure is thrown, so a test can see that a delete was tried
    // even when it failed.
    QCoro::Task<> remove(QString draftId)
    {
        deletes.append(draftId);
        if (failDelete)
            throw std::runtime_error("Could not delete draft (500).");
        // Without this statement the body would hold no coroutine keyword, and the function would
        // not be a coroutine.
        co_return;
    }

    // The callbacks capture `this`, so the fake must stay in place and outlive the savers it makes
    // and the saves still running. Several savers may share one fake.
    std::unique_ptr<DraftAutosaver> make(Clock& clock)
    {
        return std::make_unique<DraftAutosaver>(
            [this](ComposeDraft d, std::optional<QString> id) { return save(std::move(d), std::move(id)); },
            [this](QString id) { return remove(std::move(id)); }, clock);
    }
};

// Releases the held save and lets the chain behind it run.
void release(FakeDrafts& fake)
{
    // Takes the gate out of the fake first, so a save started by the resumed chain finds no gate
    // and runs straight through. saveGate must be set when this is called, as the pointer is used
    // without a check.
    auto gate = std::exchange(fake.saveGate, nullptr);
    // The gate resumes its waiters inside this call; what they leave to the event loop follows in
    // the next step.
    gate->open();
    drainEvents();
}

}  // namespace

// Each test slot builds its own clock, fake and saver, so no slot depends on another having run.
// Qt Test takes a slot ending in _data as the row source of the slot with the same name before the
// suffix.
class DraftAutosaverTests : public QObject
{
    Q_OBJECT

private slots:
    void signatureJoinsFieldsAndAttachments()
    {
        ComposeDraft d = draft(QStringLiteral("Body"));
        d.cc = QStringLiteral("c");
        d.htmlBody = QStringLiteral("<p>Body</p>");
        d.attachments = {ComposeAttachment{QStringLiteral("a.pdf"), QStringLiteral("application/pdf"),
                                           QByteArray(3, 'x'), std::nullopt}};
        const QChar sep(0x0001);
        // The empty third entry is a field left unset: it still takes its place, so text cannot
        // move from one field to the next without changing the signature. The attachment of three
        // bytes adds "a.pdf:3", its name and size, not its content.
        QCOMPARE(DraftAutosaver::signatureOf(d),
                 QStringList({"ann@x.com", "c", "", "Hi", "Body", "<p>Body</p>", "a.pdf:3"}).join(sep));
        // Six empty fields have five separators between them. With no attachment, nothing more is
        // added.
        QCOMPARE(DraftAutosaver::signatureOf(ComposeDraft{}), QString(5, sep));
    }

    void contentNeedsBodyOrAttachment_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<bool>("content");
        QTest::newRow("text") << "Hello" << false << true;
        // Space, newline and tab only: whitespace does not count as text.
        QTest::newRow("blank") << " \n\t " << false << false;
        QTest::newRow("attachment only") << "" << true << true;
    }

    // The HTML body is the same in each row, so the result can depend only on the plain body and
    // the attachment.
    void contentNeedsBodyOrAttachment()
    {
        QFETCH(QString, body);
        QFETCH(bool, attachment);
        QFETCH(bool, content);
        ComposeDraft d = draft(body);
        d.htmlBody = QStringLiteral("<p>x</p>");  // an HTML body alone is not content
        if (attachment)
            d.attachments.append(ComposeAttachment{QStringLiteral("a"), QStringLiteral("text/plain"), "x", {}});
        QCOMPARE(DraftAutosaver::hasContent(d), content);
    }

    void recipientsAndSubjectAloneSaveNothing()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto saver = fake.make(clock);
        QSignalSpy spy(saver.get(), &DraftAutosaver::stateChanged);
        saver->changed([] { return draft(QString(), QStringLiteral("Lunch")); });
        // Two seconds are well past the pause of 1.2 seconds, so the save is missing because there
        // is no content, not because it is still to come.
        clock.advance(2s);
        QVERIFY(fake.saves.isEmpty());
        QCOMPARE(saver->state(), DraftSaveState::unsaved);
        // Skipping the save must be silent too: not even a short change to `saving` and back is
        // allowed.
        QCOMPARE(spy.count(), 0);
    }

    // Each change starts the pause again. The first comes at 0 ms and the second at 1000 ms, so
    // the save is due at 2200 ms, not at 1200 ms.
    void editsWithinThePauseSaveOnce()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto saver = fake.make(clock);
        QList<DraftSaveState> seen;
        // Reads the state while the signal is delivered, which captures the passing `saving` state
        // that a look after the save would miss.
        connect(saver.get(), &DraftAutosaver::stateChanged, this, [&] { seen.append(saver->state()); });

        saver->changed([] { return draft(QStringLiteral("H")); });
        clock.advance(1000ms);
        saver->changed([] { return draft(QStringLiteral("Hello")); });
        // One millisecond short of the pause, counted from the second change.
        clock.advance(1199ms);
        QVERIFY(fake.saves.isEmpty());
        clock.advance(1ms);
        QCOMPARE(fake.saves.size(), 1);
        QCOMPARE(fake.saves[0].draft.body, QStringLiteral("Hello"));
        // No id was known yet, so this save had to ask for a new draft.
        QCOMPARE(fake.saves[0].draftId, std::nullopt);
        QCOMPARE(saver->state(), DraftSaveState::saved);
        QCOMPARE(saver->savedDraftId(), QStringLiteral("r1"));
        QCOMPARE(seen, QList<DraftSaveState>({DraftSaveState::saving, DraftSaveState::saved}));

        // The next change updates the same Gmail draft.
        saver->changed([] { return draft(QStringLiteral("Hello there")); });
        clock.advance(pauseMs);
        QCOMPARE(fake.saves.size(), 2);
        QCOMPARE(fake.saves[1].draftId, QStringLiteral("r1"));
    }

    // The text changes and is changed back before the pause runs out. Only the text at the end of
    // the pause is compared with the last save, so "Hello!" leaves no trace and nothing is sent.
    void unchangedDraftIsNotSavedAgain()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto saver = fake.make(clock);
        saver->changed([] { return draft(QStringLiteral("Hello")); });
        clock.advance(pauseMs);
        saver->changed([] { return draft(QStringLiteral("Hello!")); });
        clock.advance(500ms);
        saver->changed([] { return draft(QStringLiteral("Hello")); });
        clock.advance(pauseMs);
        QCOMPARE(fake.saves.size(), 1);
    }

    // Name, type and text stay the same here. The repeated size 4 gives an equal signature and no
    // save; size 5 gives a different one and a second save.
    void attachmentSizeChangeCounts()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto saver = fake.make(clock);
        auto withAttachment = [](int size) {
            ComposeDraft d = draft(QStringLiteral("See file"));
            d.attachments.append(
                ComposeAttachment{QStringLiteral("a.txt"), QStringLiteral("text/plain"), QByteArray(size, 'x'), {}});
            return d;
        };
        saver->changed([=] { return withAttachment(4); });
        clock.advance(pauseMs);
        saver->changed([=] { return withAttachment(4); });
        clock.advance(pauseMs);
        QCOMPARE(fake.saves.size(), 1);
        saver->changed([=] { return withAttachment(5); });
        clock.advance(pauseMs);
        QCOMPARE(fake.saves.size(), 2);
    }

    void draftsDuringASaveCollapseIntoOne()
    {
        ManualClock clock;
        FakeDrafts fake;
        // The gate has to be in place before the first pause runs out, or the first save would
        // finish at once.
        fake.saveGate = std::make_shared<Gate>();
        auto saver = fake.make(clock);
        saver->changed([] { return draft(QStringLiteral("one")); });
        clock.advance(pauseMs);
        QCOMPARE(fake.saves.size(), 1);
        for (const char* body : {"two", "three", "four"}) {
            // The callback copies the pointer, not the text. That holds because it points to a
            // string literal, which lives as long as the program.
            saver->changed([body] { return draft(QString::fromLatin1(body)); });
            clock.advance(pauseMs);
        }
        // Three more pauses have run out by now, yet none of them started a save beside the one
        // being held.
        QCOMPARE(fake.saves.size(), 1);
        QCOMPARE(saver->state(), DraftSaveState::saving);

        release(fake);
        // "two" and "three" were replaced while waiting, so only the newest text follows the first
        // save.
        QCOMPARE(fake.saves.size(), 2);
        QCOMPARE(fake.saves[1].draft.body, QStringLiteral("four"));
        // Saved with the id the first save returned: one Gmail draft only.
        QCOMPARE(fake.saves[1].draftId, QStringLiteral("r1"));
        QCOMPARE(saver->state(), DraftSaveState::saved);
    }

    void failedSaveIsRetriedOnTheNextChange()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto saver = fake.make(clock);
        saver->changed([] { return draft(QStringLiteral("Hello")); });
        // This first save succeeds, which gives the saver the id "r1" that the failure below must
        // not lose.
        clock.advance(pauseMs);
        fake.failSave = true;
        saver->changed([] { return draft(QStringLiteral("Hello!")); });
        clock.advance(pauseMs);
        QCOMPARE(saver->state(), DraftSaveState::failed);
        QCOMPARE(saver->savedDraftId(), QStringLiteral("r1"));

        // Compared with the last successful save, so the same text goes again.
        fake.failSave = false;
        saver->changed([] { return draft(QStringLiteral("Hello!")); });
        clock.advance(pauseMs);
        // The three are "Hello", the failed "Hello!" and its repeat. Had the failed text been
        // taken as saved, the repeat would have looked unchanged and been skipped.
        QCOMPARE(fake.saves.size(), 3);
        QCOMPARE(fake.saves[2].draftId, QStringLiteral("r1"));
        QCOMPARE(saver->state(), DraftSaveState::saved);
    }

    // A draft sent or discarded on another device is gone (404): the text
    // goes to a new draft. Other refusals keep the draft for the next change.
    void draftGoneElsewhere_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<std::optional<QString>>>("savedTo");
        QTest::addColumn<DraftSaveState>("state");
        QTest::addColumn<std::optional<QString>>("draftId");
        using Ids = QList<std::optional<QString>>;
        // Two attempts within one pause: the first goes to "d9" and gets 404, the second has no id
        // and is given "r1".
        QTest::newRow("gone") << 404 << Ids{QStringLiteral("d9"), std::nullopt} << DraftSaveState::saved
                              << std::optional<QString>(QStringLiteral("r1"));
        // One attempt only: 403 does not mean that the draft is gone, so "d9" stays the target and
        // no second draft appears.
        QTest::newRow("refused") << 403 << Ids{QStringLiteral("d9")} << DraftSaveState::failed
                                 << std::optional<QString>(QStringLiteral("d9"));
    }
    void draftGoneElsewhere()
    {
        QFETCH(int, status);
        QFETCH(QList<std::optional<QString>>, savedTo);
        QFETCH(DraftSaveState, state);
        QFETCH(std::optional<QString>, draftId);
        ManualClock clock;
        FakeDrafts fake;
        // The refusal stays on to the end. In the "gone" row the last save goes to "r1" and
        // passes; in the "refused" row it goes to "d9" and is refused again, but only the id it
        // was given is compared.
        fake.refusedIds = {QStringLiteral("d9")};
        fake.refusedStatus = status;
        auto saver = fake.make(clock);
        // Hands the saver an id without a save, so the first recorded call is already the update
        // under test.
        saver->resume(QStringLiteral("d9"), draft(QStringLiteral("old")));
        saver->changed([] { return draft(QStringLiteral("new")); });
        clock.advance(pauseMs);
        // Besides collecting the ids, the loop checks that the second attempt carries the new text
        // as well.
        QList<std::optional<QString>> ids;
        for (const FakeDrafts::SaveCall& call : fake.saves) {
            ids.append(call.draftId);
            QCOMPARE(call.draft.body, QStringLiteral("new"));
        }
        QCOMPARE(ids, savedTo);
        QCOMPARE(saver->state(), state);
        QCOMPARE(saver->savedDraftId(), draftId);

        // The next save goes to the draft kept.
        saver->changed([] { return draft(QStringLiteral("newer")); });
        clock.advance(pauseMs);
        QCOMPARE(fake.saves.last().draftId, draftId);
    }

    void closeSavesTheFinalDraftAndStops()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto saver = fake.make(clock);
        saver->changed([] { return draft(QStringLiteral("typing")); });
        // Called while the pause for "typing" is still running: close() saves at once without the
        // clock moving, and "typing" itself is never sent.
        waitTask(saver->close(draft(QStringLiteral("final"))));
        QCOMPARE(fake.saves.size(), 1);
        QCOMPARE(fake.saves[0].draft.body, QStringLiteral("final"));
        // The pending pause was cancelled and later edits are ignored.
        saver->changed([] { return draft(QStringLiteral("late")); });
        clock.advance(5s);
        QCOMPARE(fake.saves.size(), 1);
        // Shows that the late change was dropped at once and did not start a timer that would find
        // nothing to do.
        QCOMPARE(clock.pendingTimers(), 0);
    }

    void closeWaitsBehindARunningSave()
    {
        ManualClock clock;
        FakeDrafts fake;
        fake.saveGate = std::make_shared<Gate>();
        auto saver = fake.make(clock);
        saver->changed([] { return draft(QStringLiteral("one")); });
        clock.advance(pauseMs);

        bool closed = false;
        // The pointers are parameters because those are copied into the coroutine frame; captures
        // would stay in the lambda object and be tied to its lifetime.
        auto run = [](DraftAutosaver* s, bool* flag) -> QCoro::Task<> {
            co_await s->close(draft(QStringLiteral("final")));
            *flag = true;
        };
        // A QCoro task starts running when it is called, so close() has already been entered when
        // the next line looks at the flag.
        auto closing = run(saver.get(), &closed);
        QVERIFY(!closed);
        release(fake);
        waitTask(std::move(closing));
        QVERIFY(closed);
        // The final text is not merged into the running save. It waits for that save's id and then
        // updates the same draft, which the id "r1" below confirms.
        QCOMPARE(fake.saves.size(), 2);
        QCOMPARE(fake.saves[1].draft.body, QStringLiteral("final"));
        QCOMPARE(fake.saves[1].draftId, QStringLiteral("r1"));
    }

    void discardDuringFirstSaveDeletesItsDraft()
    {
        ManualClock clock;
        FakeDrafts fake;
        fake.saveGate = std::make_shared<Gate>();
        auto saver = fake.make(clock);
        saver->changed([] { return draft(QStringLiteral("one")); });
        clock.advance(pauseMs);
        saver->changed([] { return draft(QStringLiteral("two")); });
        clock.advance(pauseMs);  // waits behind the running save

        auto discarding = saver->discard();
        // Gmail has not returned an id yet, so there is nothing to delete. The discard has to wait
        // for the save, or the draft would be left behind.
        QVERIFY(fake.deletes.isEmpty());
        release(fake);
        waitTask(std::move(discarding));
        QCOMPARE(fake.deletes, QStringList{"r1"});
        // The waiting draft was dropped, and the state is left as it was.
        QCOMPARE(fake.saves.size(), 1);
        QCOMPARE(saver->state(), DraftSaveState::saved);
        QCOMPARE(saver->savedDraftId(), std::nullopt);

        // Closing after a discard does nothing.
        waitTask(saver->close(draft(QStringLiteral("final"))));
        QCOMPARE(fake.saves.size(), 1);
    }

    // Two savers on one fake: the first never saved, so it has nothing to delete, and the second
    // has a draft whose delete fails. Both discards must still finish.
    void discardIgnoresDeleteFailureAndMissingDraft()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto unsaved = fake.make(clock);
        waitTask(unsaved->discard());
        QVERIFY(fake.deletes.isEmpty());

        auto saver = fake.make(clock);
        saver->resume(QStringLiteral("d9"), draft(QStringLiteral("old")));
        fake.failDelete = true;
        waitTask(saver->discard());
        QCOMPARE(fake.deletes, QStringList{"d9"});
    }

    void resumeStartsFromTheGivenDraft()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto saver = fake.make(clock);
        QSignalSpy spy(saver.get(), &DraftAutosaver::stateChanged);
        saver->resume(QStringLiteral("d9"), draft(QStringLiteral("old")));
        // One signal comes from resume() itself, as the state goes from `unsaved` to `saved` with
        // no save made.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(saver->state(), DraftSaveState::saved);
        // The resumed text counts as the last saved one, so giving it again sends nothing.
        saver->changed([] { return draft(QStringLiteral("old")); });
        clock.advance(pauseMs);
        QVERIFY(fake.saves.isEmpty());
        saver->changed([] { return draft(QStringLiteral("new")); });
        clock.advance(pauseMs);
        QCOMPARE(fake.saves.size(), 1);
        QCOMPARE(fake.saves[0].draftId, QStringLiteral("d9"));
    }

    void startOverCreatesANewDraft()
    {
        ManualClock clock;
        FakeDrafts fake;
        auto saver = fake.make(clock);
        saver->changed([] { return draft(QStringLiteral("Hello")); });
        clock.advance(pauseMs);
        // The failed delete must not keep the saver tied to the old draft.
        fake.failDelete = true;
        waitTask(saver->startOver());
        QCOMPARE(fake.deletes, QStringList{"r1"});
        QCOMPARE(saver->state(), DraftSaveState::unsaved);

        // The same text is saved again, into a new Gmail draft.
        saver->changed([] { return draft(QStringLiteral("Hello")); });
        clock.advance(pauseMs);
        QCOMPARE(fake.saves.size(), 2);
        // The equal text is sent only because startOver() forgot the last saved text along with
        // the id.
        QCOMPARE(fake.saves[1].draftId, std::nullopt);
        // "r1" was used up by the first save, so the fake's next new draft is "r2".
        QCOMPARE(saver->savedDraftId(), QStringLiteral("r2"));

        // After closing, starting over does nothing.
        waitTask(saver->close(draft(QStringLiteral("Hello"))));
        waitTask(saver->startOver());
        QCOMPARE(fake.deletes, QStringList{"r1"});
    }

    void disposeSilencesARunningSave()
    {
        ManualClock clock;
        FakeDrafts fake;
        fake.saveGate = std::make_shared<Gate>();
        auto saver = fake.make(clock);
        saver->changed([] { return draft(QStringLiteral("one")); });
        clock.advance(pauseMs);
        // Starts another pause during the held save, so dispose() has a timer to cancel as well as
        // a save to silence.
        saver->changed([] { return draft(QStringLiteral("two")); });
        // Attached after `saving` was announced, so it counts only signals that come with or after
        // dispose().
        QSignalSpy spy(saver.get(), &DraftAutosaver::stateChanged);
        saver->dispose();
        QCOMPARE(clock.pendingTimers(), 0);
        release(fake);
        QCOMPARE(spy.count(), 0);
        // The result of the running save is still recorded; only the signal is held back.
        QCOMPARE(saver->savedDraftId(), QStringLiteral("r1"));

        // The object may go while a save still runs.
        auto other = fake.make(clock);
        // A new gate is needed because release() took the first one out of the fake.
        fake.saveGate = std::make_shared<Gate>();
        other->changed([] { return draft(QStringLiteral("x")); });
        clock.advance(pauseMs);
        // Destroys the saver while the fake's save is suspended. The save then resumes with no
        // saver to return to and must still end cleanly.
        other.reset();
        release(fake);
        // The two saves are "one" and "x"; "two" was dropped with its timer.
        QCOMPARE(fake.saves.size(), 2);
    }

private:
    // Follows the saver's own constant. Only editsWithinThePauseSaveOnce spells out 1200 ms, as
    // 1199 ms and 1 ms, and must be changed by hand if the pause changes.
    static constexpr std::chrono::milliseconds pauseMs = DraftAutosaver::pause;
};

// The class is local to this source file, so the runner reaches it through this function. The
// caller owns the returned object.
QObject* newDraftAutosaverTests()
{
    return new DraftAutosaverTests;
}

#include "tst_draft_autosaver.moc"
