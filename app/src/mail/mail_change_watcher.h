#pragma once

#include "google/google_auth_session.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;

// Finds accounts with new mail by polling each account's Gmail history id and
// reporting an account when its id moved since the previous poll. Cheap next
// to a history sync: one profile read per account and tick.
class MailChangeWatcher
{
public:
    using LoadSessions = std::function<QCoro::Task<QList<GoogleAuthSession>>()>;
    using HistoryIdOf = std::function<QCoro::Task<std::optional<QString>>(GoogleAuthSession)>;
    using OnChanged = std::function<QCoro::Task<>(GoogleAuthSession)>;
    // An account read again with the history id it had: nothing changed.
    using OnUnchanged = std::function<void(const GoogleAuthSession& session)>;

    static constexpr std::chrono::milliseconds visibleInterval{60'000};
    static constexpr std::chrono::milliseconds hiddenInterval{240'000};

    // Nothing runs until start() or check().
    MailChangeWatcher(LoadSessions loadSessions, HistoryIdOf historyIdOf, OnChanged onChanged,
                      Clock& clock);
    ~MailChangeWatcher();

    MailChangeWatcher(const MailChangeWatcher&) = delete;
    MailChangeWatcher& operator=(const MailChangeWatcher&) = delete;

    // (Re)starts the periodic checks at the rate for `hidden`; does not check at once.
    void start(bool hidden = false);
    bool hidden() const;
    // Restarts at the other rate when the value changes; ignored before start().
    void setHidden(bool hidden);

    // One poll of every account; returns at once while another check runs.
    // Never fails.
    QCoro::Task<> check();

    void setOnUnchanged(OnUnchanged onUnchanged);

    // Stops for good; a running check reports nothing more.
    void dispose();

private:
    struct State;
    static QCoro::Task<> runCheck(std::shared_ptr<State> state);
    static QCoro::Task<> checkAccount(std::shared_ptr<State> state, GoogleAuthSession session);

    std::shared_ptr<State> m_state;
};
