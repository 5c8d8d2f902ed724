#pragma once

#include "reader/show_next_frame.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QLabel;
class QScrollArea;

class QVBoxLayout;
class QWidget;

// One component of the message column and the key it is kept under.
struct ReaderItem
{
    QString key;
    std::function<QWidget*()> build;  // called only for a key not shown yet
};

// The keyed components of a reader's message column: an item whose key was
// shown before keeps its widget (a rendered body is costly), a new key is
// built, and a key no longer given is deleted.
class ReaderItemColumn
{
public:
    // Widgets are made children of `owner` and placed in `layout`.
    ReaderItemColumn(QWidget* owner, QVBoxLayout* layout);

    void sync(const QList<ReaderItem>& items);
    // Deletes every shown widget.
    void drop();

    // The items to show; built now only while the messages are shown.
    void setItems(QList<ReaderItem> items);
    // Hidden, the items go and a placeholder runs `showNow` once it is painted
    // (the first frame shows the rest of the screen alone).
    void setShown(bool show, std::function<void()> showNow);
    bool shown() const { return m_show; }
    ShowNextFrame* placeholder() const { return m_placeholder; }

    QWidget* item(const QString& key) const;
    QList<QWidget*> widgets() const;

private:
    QWidget* m_owner;
    QVBoxLayout* m_layout;
    QHash<QString, QPointer<QWidget>> m_built;
    QStringList m_order;
    QList<ReaderItem> m_items;
    bool m_show = true;
    std::function<void()> m_showNow;
    QPointer<ShowNextFrame> m_placeholder;
};

// The colours both readers share: the subject, the page behind the column and
// the thin scroll bar.
void applyReaderColors(QWidget* reader, QLabel* subject, QScrollArea* scroll, QWidget* column);
