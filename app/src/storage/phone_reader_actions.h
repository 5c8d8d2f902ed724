#pragma once

#include "platform/file_ops.h"
#include "storage/write_chain.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

// The buttons of the phone reader's action bar, in declaration order.
enum class PhoneReaderAction { archive, snooze, reply, menu, block, replyAll };

QString phoneReaderActionName(PhoneReaderAction action);
std::optional<PhoneReaderAction> phoneReaderActionByName(QStringView name);
QString phoneReaderActionLabel(PhoneReaderAction action);

// The order and choice of the phone reader's buttons, in
// "phone_reader_actions.json". `changed` fires after every change and load.
class PhoneReaderActions : public QObject
{
    Q_OBJECT

public:
    explicit PhoneReaderActions(QString applicationSupport, QObject* parent = nullptr,
                                FileOps& fileOps = FileOps::system());

    // Reads the saved bar; a bad file keeps the current bar, sets error() and
    // is set aside. Never fails.
    QCoro::Task<> load();

    const QList<PhoneReaderAction>& actions() const { return m_state->actions; }
    // The last load or save failure, as shown by the settings part.
    const std::optional<QString>& error() const { return m_state->error; }

    // Moves the button at `from` to `to` (positions after its removal) and saves.
    QCoro::Task<> move(int from, int to);
    // Adds or removes `block` or `replyAll` and saves; other actions fail with
    // std::invalid_argument.
    QCoro::Task<> setEnabled(PhoneReaderAction action, bool enabled);

    void dispose();

signals:
    void changed();

private:
    struct State
    {
        QList<PhoneReaderAction> actions{PhoneReaderAction::archive, PhoneReaderAction::snooze,
                                         PhoneReaderAction::reply, PhoneReaderAction::menu};
        std::optional<QString> error;
    };
    QCoro::Task<> save(QList<PhoneReaderAction> list);
    void notify();
    static QCoro::Task<> writeActions(QPointer<PhoneReaderActions> self, QString base, FileOps* ops,
                                      std::shared_ptr<State> state, QList<PhoneReaderAction> list);

    QString m_base;
    FileOps* m_ops;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    bool m_disposed = false;
    WriteChain m_chain;
};
