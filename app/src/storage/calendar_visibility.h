#pragma once

#include "platform/file_ops.h"
#include "platform/shared_result.h"
#include "storage/write_chain.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Which calendars are shown and the state of the today panel, in
// "calendars.json". The file is read at most once; later changes live in
// memory and are written back behind each other.
class CalendarVisibility
{
public:
    explicit CalendarVisibility(QString applicationSupport, FileOps& fileOps = FileOps::system())
        : m_base(std::move(applicationSupport)), m_ops(&fileOps)
    {
    }

    // Reads the file once; every later call shares that read. Never fails;
    // a bad file is set aside.
    QCoro::Task<> load();

    // The stored flag of the calendar `key` (account e-mail "/" calendar id), else `fallback`.
    bool shown(const QString& key, bool fallback) const;
    void set(const QString& key, bool shown);

    bool todayPanel() const { return m_state->todayPanel.value_or(true); }
    void setTodayPanel(bool on);
    bool todayEvents() const { return m_state->todayEvents.value_or(false); }
    void setTodayEvents(bool on);

    // Completes when every queued write has run.
    QCoro::Task<> whenWritten() const { return m_chain.idle(); }

private:
    struct State
    {
        QStringList order;  // keys in the order they were first stored
        QHash<QString, bool> shown;
        std::optional<bool> todayPanel;
        std::optional<bool> todayEvents;
        void store(const QString& key, bool on)
        {
            if (!shown.contains(key))
                order.append(key);
            shown.insert(key, on);
        }
    };
    static QCoro::Task<> read(QString base, std::shared_ptr<State> state);
    static QCoro::Task<> write(QString base, FileOps* ops, std::shared_ptr<const State> state);
    void queueWrite();

    QString m_base;
    FileOps* m_ops;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    SharedResult<> m_load;
    WriteChain m_chain;
};
