/*
 * Covers its whole area with a barrier colour and keeps one card placed inside the insets.
 * Resizes, layout requests and added children lead to placeCard, which applies cardGeometry.
 * Barrier clicks and a plain Escape go through dismiss, which closes the route holding this
 * widget.
 */
#include "modal_overlay.h"

#include "navigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

ModalOverlay::ModalOverlay(QWidget* card, std::optional<QColor> barrierColor, Qt::Alignment alignment,
                           QMargins insets, QWidget* parent)
    : QWidget(parent), m_card(card), m_barrierColor(barrierColor), m_alignment(alignment), m_insets(insets)
{
    setFocusPolicy(Qt::StrongFocus);
    // The overlay now owns the card; should the card be deleted first, m_card turns null and the
    // methods that use it skip it.
    card->setParent(this);
    placeCard();
}

void ModalOverlay::dismiss()
{
    Navigator::closeRouteOf(this, std::nullopt);
}

QRect ModalOverlay::cardGeometry() const
{
    if (!m_card)
        return {};
    const QRect avail = rect().marginsRemoved(m_insets);
    const QSize hint = m_card->sizeHint().expandedTo(m_card->minimumSizeHint());
    const int maxW = qMin(avail.width(), m_card->maximumWidth());
    // The available width wins over the minimum: a 300 px overlay with 40 px side insets leaves
    // 220, so a hint of 200 is raised to 280, then cut to 220.
    const int w = qMax(qMin(qMax(hint.width(), minCardWidth), maxW), 0);
    // Asked only now that the width is final, since wrapped text needs more height in a narrower
    // card.
    int h = m_card->hasHeightForWidth() ? m_card->heightForWidth(w) : hint.height();
    h = qMax(0, qMin(qMin(h, avail.height()), m_card->maximumHeight()));
    return QStyle::alignedRect(Qt::LeftToRight, m_alignment, QSize(w, h), avail);
}

void ModalOverlay::placeCard()
{
    if (m_card)
        m_card->setGeometry(cardGeometry());
}

void ModalOverlay::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.fillRect(event->rect(), m_barrierColor.value_or(defaultBarrierColor()));
}

void ModalOverlay::resizeEvent(QResizeEvent*)
{
    placeCard();
}

bool ModalOverlay::event(QEvent* event)
{
    // The card's content may grow or shrink while shown.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded)
        placeCard();
    return QWidget::event(event);
}

void ModalOverlay::mousePressEvent(QMouseEvent* event)
{
    // Clicks the card does not take bubble up here: only the barrier dismisses.
    if (m_card && m_card->geometry().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    event->accept();
    if (event->button() == Qt::LeftButton)
        dismiss();
}

void ModalOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape
        && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        dismiss();
        return;
    }
    // Keys the card ignores stop here: the screen below is not in charge.
    event->accept();
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    QWidget* start = QApplication::focusWidget();
    // With the focus outside the overlay, the search starts from the overlay itself.
    if (!start || (start != this && !isAncestorOf(start)))
        start = this;
    QWidget* w = start;
    do {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w != this && isAncestorOf(w) && w->isVisible() && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (w != start && w != this);
    // True even when no other widget qualifies: the focus stays put and Tab counts as handled.
    return true;
}
