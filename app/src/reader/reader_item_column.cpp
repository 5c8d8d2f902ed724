#include "reader_item_column.h"

#include "theme/mail_colors.h"
#include "widgets/thin_scroll_bar.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

ReaderItemColumn::ReaderItemColumn(QWidget* owner, QVBoxLayout* layout) : m_owner(owner), m_layout(layout) {}

QWidget* ReaderItemColumn::item(const QString& key) const
{
    return m_built.value(key);
}

QList<QWidget*> ReaderItemColumn::widgets() const
{
    QList<QWidget*> out;
    for (const QString& key : m_order) {
        if (QWidget* w = m_built.value(key))
            out.append(w);
    }
    return out;
}

void ReaderItemColumn::sync(const QList<ReaderItem>& items)
{
    QHash<QString, QPointer<QWidget>> kept;
    QStringList order;
    for (const ReaderItem& item : items) {
        if (kept.contains(item.key))
            continue;  // a repeated key shows once
        QPointer<QWidget> widget = m_built.value(item.key);
        if (!widget && item.build) {
            widget = item.build();
            if (widget)
                widget->setParent(m_owner);
        }
        if (!widget)
            continue;
        kept.insert(item.key, widget);
        order.append(item.key);
    }
    // Widgets that were dropped may be running the click that dropped them.
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        if (it.value() && !kept.contains(it.key())) {
            m_layout->removeWidget(it.value());
            it.value()->hide();
            it.value()->deleteLater();
        }
    }
    // Showing a child of a visible widget lays its parent out again at once;
    // with the column's layout off until the last show, a column of fifty
    // items is laid out once instead of fifty times.
    QLayout* top = m_owner->layout();
    const bool laidOut = top && top->isEnabled();
    if (laidOut)
        top->setEnabled(false);
    for (const QString& key : std::as_const(order))
        m_layout->removeWidget(kept.value(key));
    // A new item takes the column's width before it is shown, so nothing in
    // it (a web page above all) is first laid out at a default size.
    // (An emptied column has no geometry of its own; the owner's width less
    // the column's margins is the same.)
    int width = m_layout->geometry().width();
    if (width <= 0 && top) {
        const QMargins margins = top->contentsMargins();
        width = m_owner->width() - margins.left() - margins.right();
    }
    for (const QString& key : std::as_const(order)) {
        QWidget* w = kept.value(key);
        m_layout->addWidget(w);
        if (laidOut && width > 0 && w->isHidden())
            w->resize(width, w->height());
        w->show();
    }
    if (laidOut) {
        top->setEnabled(true);
        top->activate();
    }
    m_built = kept;
    m_order = order;
}

void ReaderItemColumn::drop()
{
    for (const QPointer<QWidget>& w : std::as_const(m_built)) {
        if (w) {
            m_layout->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
    }
    m_built.clear();
    m_order.clear();
}

void ReaderItemColumn::setItems(QList<ReaderItem> items)
{
    m_items = std::move(items);
    if (m_show)
        sync(m_items);
}

void ReaderItemColumn::setShown(bool show, std::function<void()> showNow)
{
    m_showNow = std::move(showNow);
    if (show == m_show && (show || m_placeholder))
        return;
    m_show = show;
    if (show) {
        if (m_placeholder) {
            m_placeholder->hide();
            m_placeholder->deleteLater();
        }
        sync(m_items);
        return;
    }
    drop();
    m_placeholder = new ShowNextFrame([this] {
        if (m_showNow)
            m_showNow();
    }, m_owner);
    m_layout->addWidget(m_placeholder);
}

void applyReaderColors(QWidget* reader, QLabel* subject, QScrollArea* scroll, QWidget* column)
{
    QPalette pal = subject->palette();
    pal.setColor(QPalette::WindowText, MailColors::text());
    pal.setColor(QPalette::Text, MailColors::text());
    subject->setPalette(pal);
    QPalette own = reader->palette();
    own.setColor(QPalette::Window, MailColors::background());
    reader->setPalette(own);
    reader->setAutoFillBackground(true);
    scroll->viewport()->setAutoFillBackground(false);
    column->setAutoFillBackground(false);
    styleThinScrollBar(scroll->verticalScrollBar());
    reader->update();
}
