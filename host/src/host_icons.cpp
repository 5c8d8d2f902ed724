/*
 * Draws the application mark from its SVG into one icon holding seven pixmap sizes, optionally
 * with an unread dot on top.
 */
#include "host_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <initializer_list>

namespace {

QIcon renderMark(bool withDot)
{
    // The mark is the application's own; its library registers it on load.
    QSvgRenderer renderer(QStringLiteral(":/branding/mirl-mail-app-icon.svg"));
    QIcon icon;
    // Each size is drawn afresh from the vector image, not scaled from another pixmap.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        if (withDot) {
            // At size 32 the white disc is 13.44 wide and starts at x 18.56; the red one inside is
            // about 10.2 wide, leaving a white rim.
            const qreal d = size * 0.42;
            const QRectF dot(size - d, 0, d, d);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::white);
            painter.drawEllipse(dot);
            painter.setBrush(QColor(0xE5, 0x39, 0x35));
            painter.drawEllipse(dot.adjusted(d * 0.12, d * 0.12, -d * 0.12, -d * 0.12));
        }
        // Painting must end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon markIcon() { return renderMark(false); }

QIcon unreadMarkIcon() { return renderMark(true); }
