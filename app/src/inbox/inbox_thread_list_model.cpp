#include "inbox/inbox_thread_list_model.h"

#include "controller/mail_controller.h"

InboxThreadListModel::InboxThreadListModel(MailController* controller, QObject* parent)
    : QAbstractListModel(parent), m_controller(controller)
{
    if (controller) {
        connect(controller, &MailController::structureChanged, this, &InboxThreadListModel::reload);
        connect(controller, &MailController::metadataChanged, this, [this] {
            if (!m_threads.isEmpty())
                emit dataChanged(index(0), index(int(m_threads.size()) - 1));
        });
    }
    reload();
}

void InboxThreadListModel::reload()
{
    beginResetModel();
    m_threads = m_controller ? m_controller->visibleThreads() : QList<MailThreadPtr>();
    endResetModel();
}

int InboxThreadListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_threads.size());
}

QVariant InboxThreadListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_threads.size())
        return {};
    const MailThreadPtr& thread = m_threads.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return thread->sender + QStringLiteral("  ·  ") + thread->subject;
    case SenderRole:
        return thread->sender;
    case SubjectRole:
        return thread->subject;
    case UnreadRole:
        return thread->unread;
    case ThreadIdRole:
        return thread->id;
    default:
        return {};
    }
}

QHash<int, QByteArray> InboxThreadListModel::roleNames() const
{
    return {{Qt::DisplayRole, "display"},
            {SenderRole, "sender"},
            {SubjectRole, "subject"},
            {UnreadRole, "unread"},
            {ThreadIdRole, "threadId"}};
}
