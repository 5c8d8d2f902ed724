/*
 * Checks the local copy that protects typed text until Gmail has it. A Composer passes text to a
 * DraftAutosaver, which writes a copy file after a short pause, tries to save to the fake Drafts
 * after a longer one, and drops the file once a save succeeds. The copies go through the real
 * TypedTextCopies into a temporary directory made new for each test. Timers move only with the
 * manual clock, while file work runs apart from it, so a test waits for idle() before it looks at
 * the file.
 */
#include "mail/draft_autosaver.h"
#include "mail/typed_text_copies.h"
#include "platform/file_ops.h"
#include "platform/workers.h"
#include "storage/app_data_directory.h"

#include "manual_clock.h"
#include "test_async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

ComposeDraft typed(const QString& body)
{
    ComposeDraft d;
    d.to = QStringLiteral("ann@x.com");
    d.subject = QStringLiteral("Hi");
    d.body = body;
    return d;
}

// Gmail's draft calls, refusing saves while `refuse` is set.
struct Drafts
{
    QList<std::optional<QString>> saveIds;  // the draft id each save was given
    QStringList deletes;
    bool refuse = false;

    // The id is noted even when the save is refused, so saveIds counts attempts. New drafts are
    // always named "r1", which is enough as no test here creates two.
    QCoro::Task<QString> save(ComposeDraft, std::optional<QString> draftId)
    {
        saveIds.append(draftId);
        if (refuse)
            throw std::runtime_error("Could not save draft (503).");
        co_return draftId ? *draftId : QStringLiteral("r1");
    }

    QCoro::Task<> remove(QString draftId)
    {
        deletes.append(draftId);
        // Keeps the function a coroutine; nothing else in the body makes it one.
        co_return;
    }
};

// The autosaver of one composer with a local copy, and the text it holds.
struct Composer
{
    // Both callbacks refer to `drafts`, so it has to outlive the composer.
    Composer(Drafts& drafts, Clock& clock, std::shared_ptr<TypedTextCopies> copies)
        : saver([&drafts](ComposeDraft d, std::optional<QString> id) { return drafts.save(std::move(d), std::move(id)); },
                [&drafts](QString id) { return drafts.remove(std::move(id)); }, clock)
    {
        saver.keepLocalCopy(std::move(copies), TypedTextCopies::composerKey());
    }

    // The callback returns the member, not a copy of this moment's text, so it gives whatever
    // `text` holds when it is called. It captures `this`, so a Composer must not be moved or
    // copied after typing.
    void type(const QString& body)
    {
        text = typed(body);
        saver.changed([this] { return text; });
    }

    DraftAutosaver saver;
    ComposeDraft text;
};

}  // namespace

class TypedTextCopyTests : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, so no copy file carries over from one test to
    // the next. The path is worked out here so that the tests can look at the file itself and not
    // only ask m_copies.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_copies = std::make_shared<TypedTextCopies>(m_dir->path(), m_workers, FileOps::system());
        m_path = TypedTextCopies::pathOf(waitTask(appDataDirectory(m_dir->path())), TypedTextCopies::composerKey());
    }

    void copyIsWrittenSoonAfterTypingAndKeptWhileGmailRefuses()
    {
        ManualClock clock;
        Drafts drafts;
        drafts.refuse = true;
        Composer composer(drafts, clock, m_copies);
        composer.type(QStringLiteral("Dear Ann"));
        // One millisecond too early. The events are drained before looking, so that a copy written
        // too soon would have a chance to show up.
        clock.advance(DraftAutosaver::copyPause - 1ms);
        drainEvents();
        QVERIFY(!QFile::exists(m_path));
        clock.advance(1ms);
        waitTask(m_copies->idle());
        QVERIFY(QFile::exists(m_path));
        // The mask covers the permissions of the group and of others, so neither may have access
        // to the file or, in the next check, to its directory.
        QCOMPARE(QFile::permissions(m_path) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(QFileInfo(m_path).path()) & 0x0077, QFileDevice::Permissions());
        // The save falls due within this step and is refused. The copy has to survive that, as it
        // is the only place where the text is stored.
        clock.advance(DraftAutosaver::pause);
        waitTask(m_copies->idle());
        QCOMPARE(drafts.saveIds.size(), 1);
        QCOMPARE(composer.saver.state(), DraftSaveState::failed);
        const std::optional<TypedTextCopies::Copy> copy = waitTask(m_copies->read(TypedTextCopies::composerKey()));
        QVERIFY(copy);
        QCOMPARE(copy->draft.body, QStringLiteral("Dear Ann"));
        QCOMPARE(copy->draft.to, QStringLiteral("ann@x.com"));
        // No save has succeeded yet, so the copy has no draft id to name.
        QVERIFY(!copy->draftId);

        // Gmail takes it on the next try, without another keystroke; the copy goes.
        drafts.refuse = false;
        // The retry comes from a timer alone. Saving then succeeds, and only that makes the copy
        // unnecessary.
        clock.advance(DraftAutosaver::retryPause);
        waitTask(m_copies->idle());
        QCOMPARE(drafts.saveIds.size(), 2);
        QCOMPARE(composer.saver.state(), DraftSaveState::saved);
        QVERIFY(!QFile::exists(m_path));
    }

    void copyGoesOnceGmailHoldsTheText()
    {
        ManualClock clock;
        Drafts drafts;
        Composer composer(drafts, clock, m_copies);
        composer.type(QStringLiteral("One"));
        clock.advance(DraftAutosaver::copyPause);
        waitTask(m_copies->idle());
        QVERIFY(QFile::exists(m_path));
        // Both pauses count from the same keystroke, so only the difference is left after the copy
        // was written.
        clock.advance(DraftAutosaver::pause - DraftAutosaver::copyPause);
        waitTask(m_copies->idle());
        QCOMPARE(composer.saver.state(), DraftSaveState::saved);
        QVERIFY(!QFile::exists(m_path));
        // More typing: its copy names the Gmail draft it is to go into.
        composer.type(QStringLiteral("One two"));
        clock.advance(DraftAutosaver::copyPause);
        waitTask(m_copies->idle());
        const std::optional<TypedTextCopies::Copy> copy = waitTask(m_copies->read(TypedTextCopies::composerKey()));
        QVERIFY(copy);
        QCOMPARE(copy->draft.body, QStringLiteral("One two"));
        // The id lets recovered text update the existing draft instead of creating a second one.
        QCOMPARE(copy->draftId, std::optional<QString>(QStringLiteral("r1")));
        clock.advance(DraftAutosaver::pause);
        waitTask(m_copies->idle());
        QVERIFY(!QFile::exists(m_path));
    }

    void sendAndDiscardRemoveTheCopy_data()
    {
        QTest::addColumn<bool>("send");
        QTest::newRow("sent") << true;
        QTest::newRow("discarded") << false;
    }

    void sendAndDiscardRemoveTheCopy()
    {
        QFETCH(bool, send);
        ManualClock clock;
        Drafts drafts;
        // With saves refused, no successful save can remove the copy, so its removal must come
        // from handOver() or discard().
        drafts.refuse = true;
        Composer composer(drafts, clock, m_copies);
        composer.type(QStringLiteral("Short note"));
        clock.advance(DraftAutosaver::copyPause);
        waitTask(m_copies->idle());
        QVERIFY(QFile::exists(m_path));
        if (send) {
            waitTask(composer.saver.handOver());
            waitTask(m_copies->idle());
            QVERIFY(!QFile::exists(m_path));
            // The send was refused: the text is kept again.
            composer.saver.takeBack(std::nullopt, composer.text);
            // The copy comes back without any advance of the clock, so takeBack() does not wait
            // for the copy pause.
            waitTask(m_copies->idle());
            QVERIFY(QFile::exists(m_path));
            // Hands the text over again, so both branches reach the final check with the copy
            // removed.
            waitTask(composer.saver.handOver());
        } else {
            waitTask(composer.saver.discard());
        }
        waitTask(m_copies->idle());
        QVERIFY(!QFile::exists(m_path));
    }

    void closingWithSavesRefusedKeepsTheLastText()
    {
        ManualClock clock;
        Drafts drafts;
        drafts.refuse = true;
        {
            // The inner block destroys the composer before the copy is read, which shows that the
            // copy does not depend on it. As the clock never moves, the write must come from
            // close() itself.
            Composer composer(drafts, clock, m_copies);
            composer.type(QStringLiteral("Typed just before the end"));
            // Closed before the copy's pause ran out.
            waitTask(composer.saver.close(composer.text));
        }
        waitTask(m_copies->idle());
        const std::optional<TypedTextCopies::Copy> copy = waitTask(m_copies->read(TypedTextCopies::composerKey()));
        QVERIFY(copy);
        QCOMPARE(copy->draft.body, QStringLiteral("Typed just before the end"));
    }

    void recoveredTextGoesIntoItsGmailDraft()
    {
        ManualClock clock;
        Drafts drafts;
        // Puts a copy in place as an earlier run would have left it, together with the draft it
        // belongs to.
        m_copies->write(TypedTextCopies::composerKey(), typed(QStringLiteral("Left by a crash")), QStringLiteral("r7"));
        waitTask(m_copies->idle());
        Composer composer(drafts, clock, m_copies);
        composer.text = typed(QStringLiteral("Left by a crash"));
        // The clock is not advanced, so the recovered text must be saved at once and not after a
        // pause. It goes to "r7", and the copy is removed when that succeeds.
        composer.saver.recover(QStringLiteral("r7"), [&composer] { return composer.text; });
        waitTask(m_copies->idle());
        QCOMPARE(drafts.saveIds, (QList<std::optional<QString>>{QStringLiteral("r7")}));
        QVERIFY(!QFile::exists(m_path));
    }

    void unreadableCopyIsNone()
    {
        // Nothing has been written through m_copies yet, so the directory may not exist and
        // opening the file would fail.
        QDir().mkpath(QFileInfo(m_path).path());
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A JSON object that is never closed, like a file cut off in the middle. Reading it must
        // give no copy rather than an error.
        file.write("{\"draft\": 3");
        file.close();
        QVERIFY(!waitTask(m_copies->read(TypedTextCopies::composerKey())));
    }

private:
    // Declared first and therefore destroyed last, after m_copies, which was built with it.
    Workers m_workers{true};
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<TypedTextCopies> m_copies;
    QString m_path;
};

QObject* newTypedTextCopyTests()
{
    return new TypedTextCopyTests;
}

#include "tst_typed_text_copies.moc"
