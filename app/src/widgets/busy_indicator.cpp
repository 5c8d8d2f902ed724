/*
 * Paints a three-quarter arc whose start angle moves on with each FrameTicker step; while the
 * ticker pauses, the angle stays and later continues from there.
 */
#include "widgets/busy_indicator.h"

#include "widgets/frame_ticker.h"

#include <QPainter>

#include <cmath>

BusyIndicator::BusyIndicator(int size, QWidget* parent) : QWidget(parent)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    m_ticker = new FrameTicker(this, [this] {
        // One 50 ms step adds 360 × 50 / 1200 = 15 degrees, so 24 steps make a turn.
        m_angle = std::fmod(m_angle + 360.0 * FrameTicker::kInterval.count() / kTurnMs, 360.0);
        update();
    });
}

void BusyIndicator::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = 3.0;
    QPen pen(m_color, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The pen is centred on the arc, so half its width would be cut off at the widget's edge
    // without this inset.
    const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // Qt angles are counter-clockwise in 1/16 degree; turn clockwise.
    p.drawArc(r, int(-m_angle * 16), int(270 * 16));
}
