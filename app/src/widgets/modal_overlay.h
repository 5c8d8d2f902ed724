#pragma once

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <optional>

// An in-window modal: a barrier over the whole navigator with one card on it.
// A click on the barrier or Escape dismisses it (its route completes with
// nothing); Tab stays inside the card. Pushed with Navigator::pushOverlay.
class ModalOverlay : public QWidget
{
    Q_OBJECT

public:
    // Flutter-like dialog defaults: 40 px from the sides, 24 from top and bottom, at least 280 wide.
    static constexpr QMargins defaultInsets{40, 24, 40, 24};
    static constexpr int minCardWidth = 280;

    // The toolkit's default barrier: black at 54 %.
    static QColor defaultBarrierColor() { return QColor(0, 0, 0, 0x8A); }

    // `barrierColor` absent: the default barrier.
    ModalOverlay(QWidget* card, std::optional<QColor> barrierColor = std::nullopt,
                 Qt::Alignment alignment = Qt::AlignCenter, QMargins insets = defaultInsets,
                 QWidget* parent = nullptr);

    QWidget* card() const { return m_card; }
    // Closes the overlay's route with nothing.
    virtual void dismiss();
    // The card's place for the overlay's current size.
    virtual QRect cardGeometry() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;

    void placeCard();

private:
    QPointer<QWidget> m_card;
    std::optional<QColor> m_barrierColor;
    Qt::Alignment m_alignment;
    QMargins m_insets;
};
