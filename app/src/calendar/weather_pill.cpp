/*
 * Draws the weather as a small capsule with a sky symbol and a temperature, in step with the
 * shared reading and the palette. A new reading reaches the pill by signal; the pill updates its
 * tooltip, passes the reading to its child icon and resizes or repaints its text as needed. The
 * icon reduces the reading to a look and repaints when that differs. Sizes are fractions of the
 * font size or the symbol's side, so measuring, placing and painting must share the same factors.
 */
#include "calendar/weather_pill.h"

#include "calendar/calendar_painting.h"
#include "theme/mail_colors.h"
#include "theme/mail_palette.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// Draws a sky symbol in a square of side s; positions from its top-left.
class SkyPainter
{
public:
    // The pen grows with the side but stays at 1.4 or more: a side of 27 gives 2.295, one of 16
    // gives 1.4. Painter and look are held by reference, so both must outlive this object.
    SkyPainter(QPainter& painter, const SkyLook& look, double side)
        : m_p(painter), m_look(look), m_s(side), m_penWidth(std::max(1.4, 0.085 * side))
    {
    }

    void paint()
    {
        const double s = m_s;
        stroke();
        switch (m_look.kind) {
        case WeatherKind::clear:
            if (m_look.isDay)
                sun(QPointF(0.5 * s, 0.5 * s), 0.2 * s);
            else
                moon(QPointF(0.5 * s, 0.5 * s), 0.36 * s);
            break;
        case WeatherKind::partlyCloudy: {
            if (m_look.isDay)
                sun(QPointF(0.36 * s, 0.36 * s), 0.15 * s);
            else
                moon(QPointF(0.38 * s, 0.36 * s), 0.25 * s);
            // Filled first so the cloud hides the sun or moon behind it.
            const QPainterPath outline = cloud(QPointF(0.2 * s, 0.24 * s), 0.8 * s);
            m_p.fillPath(outline, m_look.fill);
            m_p.drawPath(outline);
            break;
        }
        case WeatherKind::cloudy:
            m_p.drawPath(cloud(QPointF(0.04 * s, 0.03 * s), 0.92 * s));
            break;
        case WeatherKind::fog:
        case WeatherKind::drizzle:
        case WeatherKind::rain:
        case WeatherKind::snow:
        case WeatherKind::thunder:
            // The cloud is raised by a tenth of the side so that its bottom edge lies at about 0.6
            // of the height, above the marks of below(), which begin at about 0.68 or lower.
            m_p.drawPath(cloud(QPointF(0.06 * s, -0.1 * s), 0.88 * s));
            below();
            break;
        }
    }

private:
    void stroke()
    {
        QPen pen(m_look.line, m_penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        m_p.setPen(pen);
        m_p.setBrush(Qt::NoBrush);
    }

    static QPainterPath circle(QPointF centre, double radius)
    {
        QPainterPath path;
        path.addEllipse(centre, radius, radius);
        return path;
    }

    // Eight rays, 45 degrees apart, run from 1.55 to 2.1 radii. At the clear sky's radius of 0.2
    // sides they end 0.42 from the centre, within the half side of 0.5.
    void sun(QPointF c, double r)
    {
        m_p.drawEllipse(c, r, r);
        for (int i = 0; i < 8; ++i) {
            const double angle = qDegreesToRadians(45.0 * i);
            const QPointF unit(std::cos(angle), std::sin(angle));
            m_p.drawLine(c + unit * (1.55 * r), c + unit * (2.1 * r));
        }
    }

    void moon(QPointF c, double r)
    {
        m_p.drawPath(circle(c, r).subtracted(circle(c + QPointF(0.55 * r, -0.45 * r), 0.82 * r)));
    }

    // Uniting the rounded base with two circles leaves one outline, without inner lines where they
    // overlap. For a width w it spans from 0.17w to 0.8w below the origin.
    static QPainterPath cloud(QPointF o, double w)
    {
        QPainterPath base;
        base.addRoundedRect(QRectF(o + QPointF(0.12 * w, 0.5 * w), o + QPointF(0.9 * w, 0.8 * w)), 0.15 * w,
                            0.15 * w);
        return base.united(circle(o + QPointF(0.36 * w, 0.52 * w), 0.2 * w))
            .united(circle(o + QPointF(0.6 * w, 0.42 * w), 0.25 * w));
    }

    void below()
    {
        const double s = m_s;
        const double columns[] = {0.32 * s, 0.52 * s, 0.72 * s};
        switch (m_look.kind) {
        case WeatherKind::rain:
            for (double x : columns)
                m_p.drawLine(QPointF(x, 0.72 * s), QPointF(x - 0.07 * s, 0.96 * s));
            break;
        case WeatherKind::drizzle:
            for (double x : columns)
                m_p.drawLine(QPointF(x, 0.76 * s), QPointF(x - 0.03 * s, 0.85 * s));
            break;
        case WeatherKind::snow: {
            // The flakes are filled dots without an outline, so pen and brush change here and
            // stroke() restores them afterwards.
            m_p.setPen(Qt::NoPen);
            m_p.setBrush(m_look.line);
            const double r = 0.75 * m_penWidth;
            for (int i = 0; i < 3; ++i)
                m_p.drawEllipse(QPointF(columns[i], i == 1 ? 0.92 * s : 0.78 * s), r, r);
            stroke();
            break;
        }
        case WeatherKind::fog:
            m_p.drawLine(QPointF(0.18 * s, 0.75 * s), QPointF(0.82 * s, 0.75 * s));
            m_p.drawLine(QPointF(0.3 * s, 0.94 * s), QPointF(0.7 * s, 0.94 * s));
            break;
        case WeatherKind::thunder: {
            const QPointF bolt[] = {{0.56 * s, 0.68 * s}, {0.44 * s, 0.85 * s}, {0.58 * s, 0.85 * s},
                                    {0.46 * s, 0.98 * s}};
            m_p.drawPolyline(bolt, 4);
            break;
        }
        default:
            break;
        }
    }

    QPainter& m_p;
    const SkyLook& m_look;
    double m_s;
    double m_penWidth;
};

// The fill is the same palette colour as the pill's capsule, so the cloud covering the sun or moon
// blends into it.
SkyLook lookOf(const Weather& weather)
{
    return SkyLook{weather.kind(), weather.isDay, MailColors::textMuted(), MailColors::rowSelected()};
}

}  // namespace

// ------------------------------------------------------------ icon

WeatherIcon::WeatherIcon(const Weather& weather, double size, QWidget* parent)
    : QWidget(parent), m_side(size), m_look(lookOf(weather))
{
    // Rounded up so that a fractional side is not clipped: 13.5 gets a widget of 14 while painting
    // still uses 13.5.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAccessibleName(weatherKindLabel(m_look.kind));
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, [this] {
        SkyLook look = m_look;
        look.line = MailColors::textMuted();
        look.fill = MailColors::rowSelected();
        setLook(look);
    });
}

void WeatherIcon::setWeather(const Weather& weather)
{
    setLook(lookOf(weather));
}

// A reading that differs in temperature or city alone has an equal look and causes no repaint.
void WeatherIcon::setLook(SkyLook look)
{
    if (look == m_look)
        return;
    m_look = std::move(look);
    setAccessibleName(weatherKindLabel(m_look.kind));
    update();
}

void WeatherIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SkyPainter(p, m_look, m_side).paint();
}

// ------------------------------------------------------------ pill

WeatherPill::WeatherPill(double size, QWidget* parent, CurrentWeather& source)
    : QWidget(parent), m_source(source), m_size(size), m_capsule(MailColors::rowSelected()), m_text(MailColors::text())
{
    setObjectName(QStringLiteral("weather-pill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_icon = new WeatherIcon(Weather(), 1.35 * size, this);
    m_icon->hide();
    setFixedSize(0, 0);
    connect(&m_source, &CurrentWeather::changed, this, &WeatherPill::follow);
    connect(&mailPalette(), &MailPaletteNotifier::changed, this, &WeatherPill::followPalette);
    // The source may already hold a reading, for which no further signal would come.
    follow();
}

// Left padding, icon, gap, text and right padding, before rounding. At size 20 that is 11 + 27 + 8
// + text + 14 wide and, if the font is no taller than the icon, 27 + 8 = 35 high.
QSizeF WeatherPill::exactSize() const
{
    if (!m_shown)
        return QSizeF(0, 0);
    const QFontMetricsF fm(calpaint::pixelFont(m_size, 600));
    const double icon = 1.35 * m_size;
    const double content = std::max(icon, fm.height());
    return QSizeF(0.55 * m_size + icon + 0.4 * m_size + fm.horizontalAdvance(m_shown->degrees()) + 0.7 * m_size,
                  content + 0.4 * m_size);
}

QSize WeatherPill::sizeHint() const
{
    const QSizeF exact = exactSize();
    return QSize(int(std::ceil(exact.width())), int(std::ceil(exact.height())));
}

QRectF WeatherPill::textRect() const
{
    const QSizeF exact = exactSize();
    const double left = 0.55 * m_size + 1.35 * m_size + 0.4 * m_size;
    return QRectF(left, 0.2 * m_size, std::max(0.0, exact.width() - left),
                  std::max(0.0, exact.height() - 0.4 * m_size));
}

void WeatherPill::follow()
{
    const std::optional<Weather>& reading = m_source.value();
    if (reading == m_shown)
        return;
    // Both are computed from m_shown, so they must be read before it is replaced.
    const QSize before = sizeHint();
    const QString degreesBefore = degreesText();
    m_shown = reading;
    if (!m_shown) {
        setToolTip(QString());
        m_icon->hide();
        setFixedSize(0, 0);
        return;
    }
    setToolTip(m_shown->description());
    m_icon->setWeather(*m_shown);
    const QSize after = sizeHint();
    const double content = exactSize().height() - 0.4 * m_size;
    // Centres the icon when the font is the taller: at size 20 with a font height of 30 the top is
    // 4 + 1.5, rounded to 6.
    const double iconTop = 0.2 * m_size + (content - 1.35 * m_size) / 2;
    m_icon->move(qRound(0.55 * m_size), qRound(iconTop));
    m_icon->show();
    // A new size repaints the pill by itself. With an equal size, as from 18° to 19° in digits of
    // one width, repainting the text area is enough, since the icon handles its own change.
    if (after != before)
        setFixedSize(after);
    else if (m_shown->degrees() != degreesBefore)
        update(textRect().toAlignedRect());
}

void WeatherPill::followPalette()
{
    const QColor capsule = MailColors::rowSelected();
    const QColor text = MailColors::text();
    if (capsule == m_capsule && text == m_text)
        return;
    m_capsule = capsule;
    m_text = text;
    update();
}

void WeatherPill::paintEvent(QPaintEvent*)
{
    if (!m_shown)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF exact = exactSize();
    p.setPen(Qt::NoPen);
    p.setBrush(m_capsule);
    p.drawRoundedRect(QRectF(QPointF(0, 0), exact), exact.height() / 2, exact.height() / 2);
    // Must be the font exactSize() measured, or the text could outgrow its rectangle.
    p.setFont(calpaint::pixelFont(m_size, 600));
    p.setPen(m_text);
    p.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter, m_shown->degrees());
}
