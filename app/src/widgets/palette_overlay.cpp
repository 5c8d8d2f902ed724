/*
 * Places the card of a modal overlay by its size hint, inside the inset edges. Resizes, layout
 * requests and added children lead to place(), after the base class has handled them, so this
 * placement has the last word.
 */
#include "widgets/palette_overlay.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

PaletteOverlay::PaletteOverlay(QWidget* card, std::optional<QColor> barrierColor, double verticalAlignment,
                               int inset, QWidget* parent)
    : ModalOverlay(card, barrierColor, Qt::AlignCenter, QMargins(inset, inset, inset, inset), parent),
      m_alignment(verticalAlignment), m_inset(inset)
{
    place();
}

QRect PaletteOverlay::placeFor(const QSize& overlay, const QSize& card, double verticalAlignment, int inset)
{
    const QRect avail = QRect(QPoint(0, 0), overlay).adjusted(inset, inset, -inset, -inset);
    // An overlay narrower than twice the inset leaves a negative width, which becomes 0 here.
    const int w = std::max(0, std::min(card.width(), avail.width()));
    const int h = std::max(0, std::min(card.height(), avail.height()));
    const int x = avail.left() + (avail.width() - w) / 2;
    // The alignment is mapped from -1..1 to a share 0..1 of the free height: with 400 free, -0.5
    // puts the top 100 below the inset.
    const int y = avail.top() + int(std::lround((avail.height() - h) * (1 + verticalAlignment) / 2));
    return {x, y, w, h};
}

void PaletteOverlay::place()
{
    QWidget* c = card();
    if (!c)
        return;
    QSize hint = c->sizeHint();
    hint.setWidth(std::min(hint.width(), c->maximumWidth()));
    hint.setHeight(std::min(hint.height(), c->maximumHeight()));
    // The top stays where the tallest card seen put it: a list shrinking as
    // the user types must not pull the field from under the caret.
    m_tallest = std::max(m_tallest, hint.height());
    QRect place = placeFor(size(), hint, m_alignment, m_inset);
    // moveTop keeps the current height and takes only the top from the tallest one. With 600
    // available, alignment 0 and a card shrunk from 400 to 200, the top stays 100 below the inset
    // instead of dropping to 200.
    place.moveTop(placeFor(size(), QSize(hint.width(), m_tallest), m_alignment, m_inset).top());
    c->setGeometry(place);
}

void PaletteOverlay::resizeEvent(QResizeEvent* event)
{
    ModalOverlay::resizeEvent(event);
    place();
}

bool PaletteOverlay::event(QEvent* event)
{
    const bool result = ModalOverlay::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded)
        place();
    return result;
}
