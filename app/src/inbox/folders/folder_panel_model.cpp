/*
 * Holds the flat list of rows that FolderPanel::rebuild() composes and serves their fields to the
 * view and the tile delegate through roles.
 */
#include "inbox/folders/folder_panel_model.h"

FolderPanelModel::FolderPanelModel(QObject* parent) : QAbstractListModel(parent) {}

void FolderPanelModel::setRows(QList<Row> rows)
{
    // The whole list is replaced, so earlier indexes and references from rowAt() are void;
    // rowOfKey() finds a row again by its key, taking the first match.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int FolderPanelModel::rowOfKey(const QString& key) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).key == key)
            return int(i);
    return -1;
}

int FolderPanelModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FolderPanelModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.text;
    case KindRole:
        return int(row.kind);
    case KeyRole:
        return row.key;
    case FolderIdRole:
        // Rows without a folder, such as dividers, give an empty id.
        return row.entry ? row.entry->folder.id : QString();
    case AccountIdRole:
        return row.entry ? row.entry->account.id : QString();
    case AccentRole:
        return row.accent;
    case OpenRole:
        return row.open;
    case HighlightedRole:
        return row.highlighted;
    case ExpandedRole:
        return row.expanded;
    case CountRole:
        return row.count;
    default:
        return {};
    }
}
