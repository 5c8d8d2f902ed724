#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// The chosen palette id in "theme.txt". Saves write at once, unqueued.
class ThemeStore
{
public:
    explicit ThemeStore(QString applicationSupport) : m_base(std::move(applicationSupport)) {}

    // The stored id with surrounding white space removed; none when missing,
    // blank or unreadable. Never fails.
    QCoro::Task<std::optional<QString>> load() const;
    // Writes `id` as the whole file; errors are dropped.
    QCoro::Task<> save(QString id) const;

private:
    QString m_base;
};
