#pragma once

#include "inbox/folders/folder_groups.h"

#include <QAbstractListModel>
#include <QColor>

// The rows of the folder panel's list: folder tiles with the dividers,
// section headers, account headings and the no-match line between them.
class FolderPanelModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class Kind { tile, divider, section, accountHeading, empty };
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,          // "folder-<account id>-<folder id>" for tiles, else a fixed key
        FolderIdRole,
        AccountIdRole,
        AccentRole,       // account headings
        OpenRole,
        HighlightedRole,
        ExpandedRole,     // section headers
        CountRole,        // the open tile's thread count
    };

    struct Row
    {
        Kind kind = Kind::tile;
        QString text;
        std::optional<FolderEntry> entry;
        QColor accent;
        bool open = false;
        bool highlighted = false;
        bool expanded = false;
        int count = 0;
        QString key;
    };

    explicit FolderPanelModel(QObject* parent = nullptr);

    void setRows(QList<Row> rows);
    const QList<Row>& rows() const { return m_rows; }
    const Row& rowAt(int row) const { return m_rows.at(row); }
    // The row with that key, or -1.
    int rowOfKey(const QString& key) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Row> m_rows;
};
