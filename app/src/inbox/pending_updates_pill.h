#pragma once

#include <QAbstractButton>
#include <QFont>
#include <QMargins>

class QVariantAnimation;

// The pill over the inbox list telling how many new rows came in above:
// an upward arrow and "N new". Hidden below a count of 1; when it appears it
// fades in and slides down 10 px into place over 180 ms. The widget keeps
// room around the pill for its shadow; the pill lies `kShadowRoom` inside.
class PendingUpdatesPill : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr QMargins kShadowRoom{12, 12, 12, 16};
    static constexpr int kDurationMs = 180;
    static constexpr double kSlide = 10;

    explicit PendingUpdatesPill(QWidget* parent = nullptr);

    // Setting the same count again neither repaints nor relayouts.
    void setCount(int count);
    int count() const { return m_count; }
    // The pill inside the widget.
    QRect pillRect() const { return rect().marginsRemoved(kShadowRoom); }
    // The appearance: 0 when it starts, 1 once in place.
    double appearance() const { return m_appearance; }
    QVariantAnimation* appearAnimation() const { return m_animation; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int m_count = 0;
    double m_appearance = 1;
    QFont m_font;
    QVariantAnimation* m_animation;
};
