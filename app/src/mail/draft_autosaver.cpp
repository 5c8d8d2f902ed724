#include "mail/draft_autosaver.h"

#include "mail/typed_text_copies.h"
#include "models/gmail_service_exception.h"
#include "platform/clock.h"

#include <QPointer>
#include <QStringList>

struct DraftAutosaver::Data
{
    Data(Save s, Delete d, Clock& c, DraftAutosaver* o)
        : save(std::move(s))
        , deleteDraft(std::move(d))
        , clock(c)
        , owner(o)
    {
    }

    Save save;
    Delete deleteDraft;
    Clock& clock;
    QPointer<DraftAutosaver> owner;
    DraftSaveState state = DraftSaveState::unsaved;
    std::optional<QString> savedDraftId;
    std::optional<QString> savedSignature;
    std::unique_ptr<ClockTimer> pauseTimer;
    SharedResult<> runningSave;
    std::optional<ComposeDraft> waitingDraft;
    bool closed = false;
    bool disposed = false;
    // The local copy: where it goes, its timers, and the signature it holds.
    std::shared_ptr<TypedTextCopies> copies;
    QString copyKey;
    std::unique_ptr<ClockTimer> copyTimer;
    std::unique_ptr<ClockTimer> retryTimer;
    std::optional<QString> copiedSignature;
    DraftGetter lastGetter;

    bool saveRunning() const { return runningSave.isValid() && !runningSave.isFinished(); }

    void setState(DraftSaveState next)
    {
        state = next;
        if (!disposed && owner)
            emit owner->stateChanged();
    }
};

DraftAutosaver::DraftAutosaver(Save save, Delete deleteDraft, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_data(std::make_shared<Data>(std::move(save), std::move(deleteDraft), clock, this))
{
}

DraftAutosaver::~DraftAutosaver()
{
    dispose();
}

DraftSaveState DraftAutosaver::state() const
{
    return m_data->state;
}

std::optional<QString> DraftAutosaver::savedDraftId() const
{
    return m_data->savedDraftId;
}

QString DraftAutosaver::signatureOf(const ComposeDraft& draft)
{
    QStringList parts{draft.to, draft.cc, draft.bcc, draft.subject, draft.body, draft.htmlBody.value_or(QString())};
    for (const ComposeAttachment& attachment : draft.attachments)
        parts.append(attachment.filename + u':' + QString::number(attachment.bytes.size()));
    return parts.join(QChar(0x0001));
}

bool DraftAutosaver::hasContent(const ComposeDraft& draft)
{
    return !draft.body.trimmed().isEmpty() || !draft.attachments.isEmpty();
}

void DraftAutosaver::changed(DraftGetter draftGetter)
{
    if (m_data->closed)
        return;
    m_data->pauseTimer.reset();
    std::weak_ptr<Data> weak = m_data;
    if (m_data->copies) {
        m_data->lastGetter = draftGetter;
        m_data->retryTimer.reset();
        m_data->copyTimer = m_data->clock.startTimer(copyPause, [weak, getter = draftGetter] {
            auto data = weak.lock();
            if (data && !data->closed && !data->disposed)
                writeLocalCopy(*data, getter());
        });
    }
    m_data->pauseTimer = m_data->clock.startTimer(pause, [weak, getter = std::move(draftGetter)] {
        auto data = weak.lock();
        if (!data || data->closed || data->disposed)
            return;
        // The save reports its own outcome through the state; nothing to await here.
        saveIfChanged(data, getter());
    });
}

void DraftAutosaver::resume(QString draftId, const ComposeDraft& draft)
{
    m_data->savedDraftId = std::move(draftId);
    m_data->savedSignature = signatureOf(draft);
    m_data->setState(DraftSaveState::saved);
}

QCoro::Task<> DraftAutosaver::close(ComposeDraft draft)
{
    auto data = m_data;
    if (data->closed)
        co_return;
    data->pauseTimer.reset();
    if (data->copies) {
        data->copyTimer.reset();
        data->retryTimer.reset();
        writeLocalCopy(*data, draft);
    }
    // When a save is running the draft waits behind it; this result covers both.
    const SharedResult<> saving = saveIfChanged(data, std::move(draft));
    co_await saving.settled();
    co_await waitForRunningSave(data);
    data->closed = true;
}

QCoro::Task<> DraftAutosaver::discard()
{
    auto data = m_data;
    // A save still running may create the draft; it must go too.
    auto stopping = handOver();
    const std::optional<QString> draftId = co_await stopping;
    dropLocalCopy(*data);
    if (!draftId)
        co_return;
    try {
        co_await data->deleteDraft(*draftId);
    } catch (...) {
        // The Gmail draft may remain; nothing the user can act on.
    }
}

QCoro::Task<std::optional<QString>> DraftAutosaver::handOver()
{
    auto data = m_data;
    data->closed = true;
    data->pauseTimer.reset();
    data->waitingDraft.reset();
    co_await waitForRunningSave(data);
    // The queued send holds the text now.
    dropLocalCopy(*data);
    const std::optional<QString> draftId = std::exchange(data->savedDraftId, std::nullopt);
    co_return draftId;
}

void DraftAutosaver::takeBack(std::optional<QString> draftId, const ComposeDraft& draft)
{
    m_data->closed = false;
    if (draftId)
        resume(std::move(*draftId), draft);
    if (m_data->copies && signatureOf(draft) != m_data->savedSignature)
        writeLocalCopy(*m_data, draft);
}

QCoro::Task<> DraftAutosaver::startOver()
{
    auto data = m_data;
    if (data->closed)
        co_return;
    data->pauseTimer.reset();
    data->waitingDraft.reset();
    co_await waitForRunningSave(data);
    const std::optional<QString> draftId = std::exchange(data->savedDraftId, std::nullopt);
    data->savedSignature.reset();
    data->setState(DraftSaveState::unsaved);
    if (!draftId)
        co_return;
    try {
        co_await data->deleteDraft(*draftId);
    } catch (...) {
        // The old account's draft may remain; the new one starts regardless.
    }
}

void DraftAutosaver::dispose()
{
    m_data->disposed = true;
    m_data->pauseTimer.reset();
    m_data->retryTimer.reset();
    // What the copy timer would have written is written now: the composer goes.
    if (m_data->copyTimer && m_data->copyTimer->isActive() && m_data->lastGetter && !m_data->closed)
        writeLocalCopy(*m_data, m_data->lastGetter());
    m_data->copyTimer.reset();
}

void DraftAutosaver::keepLocalCopy(std::shared_ptr<TypedTextCopies> copies, QString key)
{
    m_data->copies = std::move(copies);
    m_data->copyKey = std::move(key);
}

void DraftAutosaver::recover(std::optional<QString> draftId, DraftGetter draftGetter)
{
    m_data->savedDraftId = std::move(draftId);
    m_data->savedSignature.reset();
    // The copy on disk already holds this text.
    const ComposeDraft draft = draftGetter();
    m_data->copiedSignature = signatureOf(draft);
    m_data->lastGetter = draftGetter;
    saveIfChanged(m_data, draft);
}

void DraftAutosaver::writeLocalCopy(Data& data, const ComposeDraft& draft)
{
    if (!data.copies)
        return;
    const QString signature = signatureOf(draft);
    if (!hasContent(draft) || signature == data.savedSignature) {
        // Nothing Gmail lacks: an older copy would only bring back stale text.
        dropLocalCopy(data);
        return;
    }
    if (signature == data.copiedSignature)
        return;
    data.copies->write(data.copyKey, draft, data.savedDraftId);
    data.copiedSignature = signature;
}

void DraftAutosaver::dropLocalCopy(Data& data)
{
    data.copyTimer.reset();
    data.retryTimer.reset();
    if (!data.copies || !data.copiedSignature)
        return;
    data.copies->remove(data.copyKey);
    data.copiedSignature.reset();
}

void DraftAutosaver::saveFailed(const std::shared_ptr<Data>& data)
{
    // Id and signature stay, so the next change tries again.
    data->setState(DraftSaveState::failed);
    // The text waits in its copy; it goes once Gmail takes it, typing or not.
    if (data->copies && data->lastGetter && !data->closed && !data->disposed) {
        std::weak_ptr<Data> weak = data;
        data->retryTimer = data->clock.startTimer(retryPause, [weak] {
            auto kept = weak.lock();
            if (kept && !kept->closed && !kept->disposed && kept->lastGetter)
                saveIfChanged(kept, kept->lastGetter());
        });
    }
}

SharedResult<> DraftAutosaver::saveIfChanged(std::shared_ptr<Data> data, ComposeDraft draft)
{
    QString signature = signatureOf(draft);
    if (signature == data->savedSignature || !hasContent(draft))
        return SharedResult<>::ready();
    if (data->saveRunning()) {
        data->waitingDraft = std::move(draft);
        return data->runningSave;
    }
    SharedResult<> started = SharedResult<>::start(runSave(data, std::move(draft), std::move(signature)));
    // A save that finished without waiting has already forgotten itself.
    if (!started.isFinished())
        data->runningSave = started;
    return started;
}

QCoro::Task<> DraftAutosaver::runSave(std::shared_ptr<Data> data, ComposeDraft draft, QString signature)
{
    data->setState(DraftSaveState::saving);
    for (bool again = true; again;) {
        again = false;
        try {
            QString draftId = co_await data->save(draft, data->savedDraftId);
            data->savedDraftId = std::move(draftId);
            data->savedSignature = std::move(signature);
            // Gmail holds what the copy holds, unless typing went on since.
            if (data->copiedSignature == data->savedSignature &&
                !(data->copyTimer && data->copyTimer->isActive()))
                dropLocalCopy(*data);
            data->setState(DraftSaveState::saved);
        } catch (const GmailServiceException& e) {
            // The draft was sent or discarded on another device: the text
            // goes to a new one. Any other failure keeps id and signature, so
            // the next change tries again.
            again = e.statusCode() == 404 && data->savedDraftId.has_value();
            if (again)
                data->savedDraftId.reset();
            else
                saveFailed(data);
        } catch (...) {
            saveFailed(data);
        }
    }
    data->runningSave = SharedResult<>();
    std::optional<ComposeDraft> waiting = std::exchange(data->waitingDraft, std::nullopt);
    if (waiting && !data->closed)
        co_await saveIfChanged(data, std::move(*waiting)).settled();
}

QCoro::Task<> DraftAutosaver::waitForRunningSave(std::shared_ptr<Data> data)
{
    while (data->saveRunning()) {
        const SharedResult<> running = data->runningSave;
        co_await running.settled();
    }
}
