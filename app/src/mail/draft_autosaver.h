#pragma once

#include "models/compose_draft.h"
#include "platform/shared_result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class TypedTextCopies;

enum class DraftSaveState { unsaved, saving, saved, failed };

// Keeps the message being written saved as a Gmail draft while the user
// types: one save per pause in typing, never two at once, and a new Gmail
// draft created only once per message.
class DraftAutosaver : public QObject
{
    Q_OBJECT

public:
    // Creates or updates the Gmail draft holding `draft`; given the id saved so
    // far (none for a new draft), gives the id that now holds it.
    using Save = std::function<QCoro::Task<QString>(ComposeDraft, std::optional<QString>)>;
    using Delete = std::function<QCoro::Task<>(QString)>;
    using DraftGetter = std::function<ComposeDraft()>;

    static constexpr std::chrono::milliseconds pause{1200};
    // The local copy of the text is written this long after the last edit.
    static constexpr std::chrono::milliseconds copyPause{500};
    // With a local copy kept, a refused save is tried again after this long.
    static constexpr std::chrono::milliseconds retryPause{30000};

    DraftAutosaver(Save save, Delete deleteDraft, Clock& clock, QObject* parent = nullptr);
    ~DraftAutosaver() override;

    DraftSaveState state() const;
    std::optional<QString> savedDraftId() const;

    // An edit happened; the draft is read from `draftGetter` once typing pauses.
    void changed(DraftGetter draftGetter);
    // The composer starts from an existing Gmail draft.
    void resume(QString draftId, const ComposeDraft& draft);
    // Final save of `draft`, then autosaving stops.
    QCoro::Task<> close(ComposeDraft draft);
    // Autosaving stops and the saved Gmail draft is deleted.
    QCoro::Task<> discard();
    // Autosaving stops once a running save is done; the saved Gmail draft is
    // handed to the caller (a queued send deletes it with the send) and is
    // no longer this autosaver's to delete.
    QCoro::Task<std::optional<QString>> handOver();
    // Autosaving goes on after handOver(), with the draft handed back when
    // there was one (the send was refused).
    void takeBack(std::optional<QString> draftId, const ComposeDraft& draft);
    // The saved Gmail draft is deleted and autosaving begins anew without one
    // (the sending account changed).
    QCoro::Task<> startOver();
    // No notifications after this; a running save still completes.
    void dispose();

    // A crash-safe local copy of the text is kept under `key` from each pause
    // in typing until Gmail holds that text, the message is sent or discarded.
    void keepLocalCopy(std::shared_ptr<TypedTextCopies> copies, QString key);
    // The composer holds a copy left by an earlier run: it goes to Gmail (into
    // `draftId` when it was saved there before) as soon as Gmail takes it.
    void recover(std::optional<QString> draftId, DraftGetter draftGetter);

    // The signature compared to tell whether a draft changed since its save.
    static QString signatureOf(const ComposeDraft& draft);
    // Recipients and subject alone are not worth a draft.
    static bool hasContent(const ComposeDraft& draft);

signals:
    void stateChanged();

private:
    struct Data;
    static SharedResult<> saveIfChanged(std::shared_ptr<Data> data, ComposeDraft draft);
    static QCoro::Task<> runSave(std::shared_ptr<Data> data, ComposeDraft draft, QString signature);
    static QCoro::Task<> waitForRunningSave(std::shared_ptr<Data> data);
    static void writeLocalCopy(Data& data, const ComposeDraft& draft);
    static void dropLocalCopy(Data& data);
    // A save Gmail did not take: id and signature stay, the text waits in its copy.
    static void saveFailed(const std::shared_ptr<Data>& data);

    std::shared_ptr<Data> m_data;
};
