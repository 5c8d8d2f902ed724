/*
 * Keeps a second vertical bar in step with the one the scroll area owns and lays it over the right
 * edge of the area's contents. Range changes of the hidden bar arrive through follow(), values
 * travel both ways by signal, and place() renews the geometry when the area is resized or
 * restyled.
 */
#include "overlay_scroll_bar.h"

#include <QAbstractScrollArea>
#include <QEvent>

OverlayScrollBar::OverlayScrollBar(QAbstractScrollArea* area) : QScrollBar(Qt::Vertical, area), m_area(area)
{
    setObjectName(QStringLiteral("overlay-scroll-bar"));
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar* own = area->verticalScrollBar();
    connect(own, &QScrollBar::rangeChanged, this, &OverlayScrollBar::follow);
    // These two connections do not chase each other: setValue emits valueChanged only when the
    // value really changes.
    connect(own, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
    connect(this, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
    area->installEventFilter(this);
    follow();
    place();
}

void OverlayScrollBar::follow()
{
    const QScrollBar* own = m_area->verticalScrollBar();
    // The range comes before the value because setValue clamps to the range in force: with 0 to
    // 100 still set, 250 would land on 100.
    setRange(own->minimum(), own->maximum());
    setPageStep(own->pageStep());
    setSingleStep(own->singleStep());
    setValue(own->value());
    setVisible(own->maximum() > own->minimum());
    raise();
}

void OverlayScrollBar::place()
{
    const QRect area = m_area->contentsRect();
    const int width = sizeHint().width();
    // QRect::right() is left + width - 1, hence the + 1: with a right of 299 and a width of 10,
    // the bar covers 290 to 299.
    setGeometry(area.right() + 1 - width, area.top(), width, area.height());
}

bool OverlayScrollBar::event(QEvent* event)
{
    // A style sheet gives the bar its width.
    if (event->type() == QEvent::StyleChange)
        place();
    return QScrollBar::event(event);
}

bool OverlayScrollBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_area && (event->type() == QEvent::Resize || event->type() == QEvent::StyleChange))
        place();
    return QScrollBar::eventFilter(watched, event);
}
