#pragma once

#include "platform/file_ops.h"
#include "storage/write_chain.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The new-mail and meeting notification switches, in "notifications.json".
// `changed` fires at once on every real change; the file write is queued.
class NotificationSettings : public QObject
{
    Q_OBJECT

public:
    explicit NotificationSettings(QString applicationSupport, QObject* parent = nullptr,
                                  FileOps& fileOps = FileOps::system());

    // Reads the file into the switches and notifies; a missing or bad file
    // leaves them as they are (a bad one is set aside). Never fails.
    QCoro::Task<> load();

    bool mail() const { return m_values->mail; }
    bool meetings() const { return m_values->meetings; }
    void setMail(bool on) { update(on, std::nullopt); }
    void setMeetings(bool on) { update(std::nullopt, on); }

    // No notifications after this, also for a load still running.
    void dispose();
    // Completes when every queued write has run.
    QCoro::Task<> whenWritten() const { return m_chain.idle(); }

signals:
    void changed();

private:
    struct Values
    {
        bool mail = true;
        bool meetings = true;
    };
    void update(std::optional<bool> mail, std::optional<bool> meetings);
    static QCoro::Task<> writeValues(QString base, FileOps* ops, std::shared_ptr<const Values> values);

    QString m_base;
    FileOps* m_ops;
    std::shared_ptr<Values> m_values = std::make_shared<Values>();
    bool m_disposed = false;
    WriteChain m_chain;
};
