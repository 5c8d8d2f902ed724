/*
 * Polls a history id per account on a timer and calls back when it differs from the one
 * remembered. A tick or a direct check() runs runCheck(), which loads the sessions and starts one
 * checkAccount() for each, side by side. All of them share one State, held by the running
 * coroutines too, so a check can finish after the watcher is destroyed and sees there that it was
 * disposed.
 */
#include "mail/mail_change_watcher.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/shared_result.h"

#include <QHash>

#include <vector>

struct MailChangeWatcher::State
{
    State(LoadSessions l, HistoryIdOf h, OnChanged o, Clock& c)
        : loadSessions(std::move(l))
        , historyIdOf(std::move(h))
        , onChanged(std::move(o))
        , clock(c)
    {
    }

    LoadSessions loadSessions;
    HistoryIdOf historyIdOf;
    OnChanged onChanged;
    // May stay empty; it is tested before each call.
    OnUnchanged onUnchanged;
    Clock& clock;
    // Kept for every account ever polled, so an account that fails to read
    // still reports a change made meanwhile once it reads again.
    QHash<QString, QString> lastHistoryIds;
    std::unique_ptr<ClockTimer> timer;
    bool hidden = false;
    bool checking = false;
    bool disposed = false;
};

MailChangeWatcher::MailChangeWatcher(LoadSessions loadSessions, HistoryIdOf historyIdOf, OnChanged onChanged,
                                     Clock& clock)
    : m_state(std::make_shared<State>(std::move(loadSessions), std::move(historyIdOf), std::move(onChanged), clock))
{
}

MailChangeWatcher::~MailChangeWatcher()
{
    dispose();
}

// Dropping the old timer makes the interval count from zero again.
void MailChangeWatcher::start(bool hidden)
{
    if (m_state->disposed)
        return;
    m_state->hidden = hidden;
    m_state->timer.reset();
    // The State owns the timer and the timer owns this callback, so a strong pointer here would
    // keep both alive forever.
    std::weak_ptr<State> weak = m_state;
    m_state->timer = m_state->clock.startTimer(
        hidden ? hiddenInterval : visibleInterval,
        [weak] {
            if (auto state = weak.lock())
                fireAndForget(runCheck(state), QStringLiteral("Mail change check"));
        },
        true);
}

bool MailChangeWatcher::hidden() const
{
    return m_state->hidden;
}

void MailChangeWatcher::setHidden(bool hidden)
{
    if (!m_state->timer || m_state->disposed || hidden == m_state->hidden)
        return;
    start(hidden);
}

QCoro::Task<> MailChangeWatcher::check()
{
    return runCheck(m_state);
}

void MailChangeWatcher::setOnUnchanged(OnUnchanged onUnchanged)
{
    m_state->onUnchanged = std::move(onUnchanged);
}

void MailChangeWatcher::dispose()
{
    m_state->disposed = true;
    m_state->timer.reset();
}

QCoro::Task<> MailChangeWatcher::runCheck(std::shared_ptr<State> state)
{
    // A tick during a long check is skipped rather than queued.
    if (state->checking || state->disposed)
        co_return;
    state->checking = true;
    try {
        const QList<GoogleAuthSession> sessions = co_await state->loadSessions();
        std::vector<SharedResult<>> running;
        running.reserve(sessions.size());
        for (const GoogleAuthSession& session : sessions)
            running.push_back(SharedResult<>::start(checkAccount(state, session)));
        // Waits for the end of each check without taking its error, so one failing account doesn't
        // stop the others. `checking` stays set until the last one is done.
        for (const SharedResult<>& one : running)
            co_await one.settled();
    } catch (...) {
        // The next tick tries again.
    }
    state->checking = false;
}

QCoro::Task<> MailChangeWatcher::checkAccount(std::shared_ptr<State> state, GoogleAuthSession session)
{
    const std::optional<QString> historyId = co_await state->historyIdOf(session);
    if (!historyId || state->disposed)
        co_return;
    // Not used after the co_await below, because another account's insert may rehash the table
    // meanwhile.
    const auto previous = state->lastHistoryIds.constFind(session.email);
    const bool changed = previous != state->lastHistoryIds.constEnd() && *previous != *historyId;
    // A change is taken as seen only once the reaction to it went through:
    // after a failed reload the next poll reports it again.
    if (changed)
        co_await state->onChanged(session);
    else if (previous != state->lastHistoryIds.constEnd() && state->onUnchanged)
        state->onUnchanged(session);
    // A first reading is only recorded. With "100" stored, "100" reports unchanged and "105"
    // reports a change. The id stored was read before the reaction, so mail arriving during it
    // shows up at the next poll.
    state->lastHistoryIds.insert(session.email, *historyId);
}
