#pragma once

#include "widgets/modal_overlay.h"

// A modal overlay whose card keeps `insets` from the edges and sits at a
// vertical alignment between -1 (top) and 1 (bottom), re-placed whenever
// the card's size hint changes (palettes grow and shrink as they filter);
// the card's top stays where its tallest size placed it.
class PaletteOverlay : public ModalOverlay
{
public:
    PaletteOverlay(QWidget* card, std::optional<QColor> barrierColor, double verticalAlignment, int inset,
                   QWidget* parent = nullptr);

    // The card's place for a given overlay size.
    static QRect placeFor(const QSize& overlay, const QSize& card, double verticalAlignment, int inset);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();

    double m_alignment;
    int m_inset;
    int m_tallest = 0;
};
