/*
 * Renders the SVG picture into a transparent pixmap clipped to rounded corners; the fixed-size
 * widget paints that pixmap from a cache, so the SVG is not parsed on each repaint.
 */
#include "mirl_mark.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

MirlMark::MirlMark(double size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setFixedSize(sizeHint());
}

QSize MirlMark::sizeHint() const
{
    return {qRound(m_size), qRound(m_size)};
}

QPixmap MirlMark::pixmap(int size, qreal devicePixelRatio)
{
    // Allocated in device pixels, drawn in logical ones: size 32 at ratio 1.5 gives 48 x 48
    // pixels, while the painter still works in 0 to 32.
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), 0.24 * size, 0.24 * size);
    p.setClipPath(clip);
    QSvgRenderer renderer{QString::fromLatin1(assetPath)};
    renderer.render(&p, QRectF(0, 0, size, size));
    return pm;
}

void MirlMark::paintEvent(QPaintEvent*)
{
    const qreal dpr = devicePixelRatioF();
    const int side = qRound(m_size);
    if (m_cache.isNull() || m_cache.devicePixelRatio() != dpr || m_cache.width() != qRound(side * dpr))
        m_cache = pixmap(side, dpr);
    QPainter p(this);
    p.drawPixmap(0, 0, m_cache);
}
