#include "mail/draft_autosaver.h"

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
    const std::optional<QString> draftId = std::exchange(data->savedDraftId, std::nullopt);
    co_return draftId;
}

void DraftAutosaver::takeBack(std::optional<QString> draftId, const ComposeDraft& draft)
{
    m_data->closed = false;
    if (draftId)
        resume(std::move(*draftId), draft);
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
            data->setState(DraftSaveState::saved);
        } catch (const GmailServiceException& e) {
            // The draft was sent or discarded on another device: the text
            // goes to a new one. Any other failure keeps id and signature, so
            // the next change tries again.
            again = e.statusCode() == 404 && data->savedDraftId.has_value();
            if (again)
                data->savedDraftId.reset();
            else
                data->setState(DraftSaveState::failed);
        } catch (...) {
            data->setState(DraftSaveState::failed);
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
