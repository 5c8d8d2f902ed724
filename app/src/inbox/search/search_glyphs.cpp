#include "inbox/search/search_glyphs.h"

#include "widgets/mail_glyphs.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void stroke(QPainter& p, const QRectF& box, const QColor& c, const QPainterPath& path, double width = 2)
{
    glyphs::strokeOnGrid(p, box, c, path, width);
}

QPainterPath personPath(double cx, double scale = 1)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, 8), 3.6 * scale, 3.6 * scale);
    path.moveTo(cx - 7 * scale, 20);
    path.cubicTo(cx - 7 * scale, 15, cx - 3.5 * scale, 13.5, cx, 13.5);
    path.cubicTo(cx + 3.5 * scale, 13.5, cx + 7 * scale, 15, cx + 7 * scale, 20);
    return path;
}

QPainterPath historyPath()
{
    QPainterPath path;
    path.arcMoveTo(QRectF(4, 4, 16, 16), 200);
    path.arcTo(QRectF(4, 4, 16, 16), 200, -320);
    path.moveTo(4.6, 9.2);
    path.lineTo(4.2, 13.2);
    path.lineTo(8, 12.2);
    path.moveTo(12, 8);
    path.lineTo(12, 12);
    path.lineTo(15, 14);
    return path;
}

void paintGlyph(QPainter& p, SearchGlyph glyph, const QRectF& box, const QColor& c)
{
    QPainterPath path;
    switch (glyph) {
    case SearchGlyph::none:
        return;
    case SearchGlyph::person:
        stroke(p, box, c, personPath(12));
        return;
    case SearchGlyph::twoPeople:
    case SearchGlyph::group:
        path = personPath(9, 0.85);
        path.moveTo(15.5, 5);
        path.arcTo(QRectF(13, 4.6, 6.6, 6.6), 110, -250);
        path.moveTo(17, 13.6);
        path.cubicTo(20, 14, 22, 15.5, 22, 19);
        if (glyph == SearchGlyph::group) {
            path.moveTo(2, 12.5);
            path.lineTo(5, 12.5);
        }
        stroke(p, box, c, path);
        return;
    case SearchGlyph::paperPlane:
        path.moveTo(3, 11);
        path.lineTo(21, 3.5);
        path.lineTo(14, 21);
        path.lineTo(11, 13);
        path.closeSubpath();
        path.moveTo(11, 13);
        path.lineTo(21, 3.5);
        stroke(p, box, c, path);
        return;
    case SearchGlyph::title:
        glyphs::strokeOnGrid(p, box, c, {QPointF(5, 7), QPointF(5, 5), QPointF(19, 5), QPointF(19, 7)});
        glyphs::strokeOnGrid(p, box, c, {QPointF(12, 5), QPointF(12, 19)});
        glyphs::strokeOnGrid(p, box, c, {QPointF(9, 19), QPointF(15, 19)});
        return;
    case SearchGlyph::paperclip:
        path.moveTo(16.5, 7);
        path.lineTo(9, 14.5);
        path.cubicTo(7.5, 16, 9.5, 18, 11, 16.5);
        path.lineTo(18.5, 9);
        path.cubicTo(21.5, 6, 17.5, 2, 14.5, 5);
        path.lineTo(6.5, 13);
        path.cubicTo(2, 17.5, 8, 23.5, 12.5, 19);
        path.lineTo(19, 12.5);
        stroke(p, box, c, path, 1.8);
        return;
    case SearchGlyph::document:
        path.moveTo(14, 3);
        path.lineTo(6, 3);
        path.lineTo(6, 21);
        path.lineTo(18, 21);
        path.lineTo(18, 7);
        path.closeSubpath();
        path.moveTo(14, 3);
        path.lineTo(14, 7);
        path.lineTo(18, 7);
        path.moveTo(9, 12);
        path.lineTo(15, 12);
        path.moveTo(9, 16);
        path.lineTo(15, 16);
        stroke(p, box, c, path);
        return;
    case SearchGlyph::unreadEnvelope:
        path.moveTo(14, 6);
        path.lineTo(4, 6);
        path.lineTo(4, 19);
        path.lineTo(20, 19);
        path.lineTo(20, 12);
        path.moveTo(4, 7);
        path.lineTo(12, 12.5);
        path.lineTo(15, 10.5);
        stroke(p, box, c, path);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(box.left() + box.width() * 19 / 24, box.top() + box.height() * 6 / 24),
                      box.width() * 2.6 / 24, box.width() * 2.6 / 24);
        p.restore();
        return;
    case SearchGlyph::folder:
    case SearchGlyph::label:
    case SearchGlyph::inboxTray:
    case SearchGlyph::calendar:
    case SearchGlyph::trash: {
        p.save();
        p.translate(box.topLeft());
        const double s = box.width();
        if (glyph == SearchGlyph::folder)
            glyphs::folder(p, s, c);
        else if (glyph == SearchGlyph::label)
            glyphs::label(p, s, c);
        else if (glyph == SearchGlyph::inboxTray)
            glyphs::inboxTray(p, s, c);
        else if (glyph == SearchGlyph::calendar)
            glyphs::calendar(p, s, c);
        else
            glyphs::trash(p, s, c);
        p.restore();
        return;
    }
    case SearchGlyph::clockHistory:
    case SearchGlyph::history:
        stroke(p, box, c, historyPath());
        return;
    case SearchGlyph::dashedHistory: {
        p.save();
        const double s = box.width() / 24.0;
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(box.topLeft());
        p.scale(s, s);
        QPen pen(c, 2, Qt::DashLine, Qt::RoundCap);
        pen.setDashPattern({1.5, 2});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4, 4, 16, 16), 200 * 16, -320 * 16);
        p.restore();
        path.moveTo(4.6, 9.2);
        path.lineTo(4.2, 13.2);
        path.lineTo(8, 12.2);
        path.moveTo(12, 8);
        path.lineTo(12, 12);
        path.lineTo(15, 14);
        stroke(p, box, c, path);
        return;
    }
    case SearchGlyph::ruler:
        path.addRoundedRect(QRectF(2.5, 8, 19, 8), 1.5, 1.5);
        for (double x : {6.5, 10.5, 14.5, 18.5}) {
            path.moveTo(x, 8);
            path.lineTo(x, x == 10.5 || x == 18.5 ? 12.5 : 11);
        }
        stroke(p, box, c, path, 1.7);
        return;
    case SearchGlyph::atSign:
        path.addEllipse(QPointF(12, 12), 3.5, 3.5);
        path.moveTo(15.5, 8.5);
        path.lineTo(15.5, 13.5);
        path.cubicTo(15.5, 16.5, 20, 16.5, 20, 12);
        path.cubicTo(20, 7, 16.5, 4, 12, 4);
        path.cubicTo(7.5, 4, 4, 7.5, 4, 12);
        path.cubicTo(4, 16.5, 7.5, 20, 12, 20);
        path.lineTo(15, 19.5);
        stroke(p, box, c, path);
        return;
    case SearchGlyph::star:
        path.moveTo(12, 3.5);
        path.lineTo(14.6, 9);
        path.lineTo(20.5, 9.6);
        path.lineTo(16, 13.6);
        path.lineTo(17.3, 19.5);
        path.lineTo(12, 16.5);
        path.lineTo(6.7, 19.5);
        path.lineTo(8, 13.6);
        path.lineTo(3.5, 9.6);
        path.lineTo(9.4, 9);
        path.closeSubpath();
        stroke(p, box, c, path, 1.8);
        return;
    case SearchGlyph::important:
        path.moveTo(3.5, 6);
        path.lineTo(16, 6);
        path.lineTo(20.5, 12);
        path.lineTo(16, 18);
        path.lineTo(3.5, 18);
        path.lineTo(8, 12);
        path.closeSubpath();
        stroke(p, box, c, path);
        return;
    case SearchGlyph::sliders:
        for (double y : {7.0, 12.0, 17.0}) {
            path.moveTo(4, y);
            path.lineTo(20, y);
        }
        stroke(p, box, c, path);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const double s = box.width() / 24.0;
        for (const QPointF& k : {QPointF(15, 7), QPointF(8, 12), QPointF(13, 17)})
            p.drawEllipse(box.topLeft() + k * s, 2.4 * s, 2.4 * s);
        p.restore();
        return;
    }
}

}  // namespace

void paintSearchGlyph(QPainter& painter, SearchGlyph glyph, const QRectF& box, const QColor& color)
{
    paintGlyph(painter, glyph, box, color);
}
