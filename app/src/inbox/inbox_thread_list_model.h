#pragma once

#include "models/mail_models.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

class MailController;

// The controller's visible threads as list rows: the display text is the
// sender and the subject. Rebuilt on every structural change; a read-state
// change only repaints.
class InboxThreadListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { SenderRole = Qt::UserRole + 1, SubjectRole, UnreadRole, ThreadIdRole };

    explicit InboxThreadListModel(MailController* controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void reload();

    QPointer<MailController> m_controller;
    QList<MailThreadPtr> m_threads;
};
