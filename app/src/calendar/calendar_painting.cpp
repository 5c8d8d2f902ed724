#include "calendar/calendar_painting.h"

#include "calendar/calendar_format.h"
#include "theme/mail_colors.h"
#include "widgets/avatar_painting.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <array>

namespace calpaint {

QFont pixelFont(double pixelSize, int weight)
{
    return avatar::fontAt(QGuiApplication::font(), pixelSize, weight);
}

QColor overSurface(const QColor& colour, double alpha)
{
    const QColor base = MailColors::surface();
    const auto mix = [alpha](double over, double under) { return over * alpha + under * (1 - alpha); };
    return QColor::fromRgbF(float(mix(colour.redF(), base.redF())), float(mix(colour.greenF(), base.greenF())),
                            float(mix(colour.blueF(), base.blueF())));
}

bool needsAnswer(const CalendarEvent& event)
{
    return event.myStatus() == RsvpStatus::needsAction;
}

bool sameDay(const Timestamp& a, const Timestamp& b)
{
    return a.toLocal().date() == b.toLocal().date();
}

Timestamp localMidnight(const Timestamp& t)
{
    const QDate d = t.toLocal().date();
    return Timestamp::local(d.year(), d.month(), d.day());
}

DayBounds DayBounds::of(const Timestamp& day)
{
    DayBounds out;
    out.date = day.toLocal().date();
    out.start = Timestamp::local(out.date.year(), out.date.month(), out.date.day());
    const QDate next = out.date.addDays(1);
    out.end = Timestamp::local(next.year(), next.month(), next.day());
    return out;
}

bool DayBounds::holds(const CalendarEvent& event) const
{
    if (event.start.isBefore(end) && event.end.isAfter(start))
        return true;
    return !event.allDay && event.start.isAtSameMomentAs(start);
}

int DayBounds::minutes(const Timestamp& t, const QDate& localDate, int minuteOfDay) const
{
    if (t.isBefore(start))
        return 0;
    const qint64 m = date.daysTo(localDate) * 1440 + minuteOfDay;
    return int(std::clamp<qint64>(m, 0, 1440));
}

LocalSpan LocalSpan::of(const CalendarEvent& event)
{
    const QDateTime start = event.start.toLocal().toQDateTime();
    const QDateTime end = event.end.toLocal().toQDateTime();
    const QTime s = start.time();
    const QTime e = end.time();
    return {start.date(), s.hour() * 60 + s.minute(), end.date(), e.hour() * 60 + e.minute()};
}

QString shortWeekday(int weekday)
{
    return QLocale::c().dayName(weekday, QLocale::ShortFormat);
}

QString shortMonth(int month)
{
    return QLocale::c().monthName(month, QLocale::ShortFormat);
}

const QString& hourLabel(int hour)
{
    static const std::array<QString, 24> labels = [] {
        std::array<QString, 24> out;
        for (int i = 0; i < 24; ++i)
            out[size_t(i)] = clockLabel(Timestamp::local(2024, 1, 1, i));
        return out;
    }();
    return labels[size_t(std::clamp(hour, 0, 23))];
}

QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines)
{
    QStringList out;
    if (text.isEmpty() || width <= 0 || maxLines <= 0)
        return out;
    const QFontMetricsF metrics(font);
    if (maxLines == 1 || metrics.horizontalAdvance(text) <= width) {
        out.append(metrics.elidedText(text, Qt::ElideRight, width));
        return out;
    }
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (out.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (out.size() == maxLines - 1) {
            out.append(metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        out.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

void drawLine(QPainter& painter, const QFontMetricsF& metrics, double x, double top, double height,
              const QString& text)
{
    const double baseline = top + (height - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
    painter.drawText(QPointF(x, baseline), text);
}

void paintVideoCamera(QPainter& painter, double size, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double u = size / 24.0;
    QPen pen(colour, 2 * u);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(2 * u, 6 * u, 13 * u, 12 * u), 2 * u, 2 * u);
    QPainterPath lens;
    lens.moveTo(15 * u, 10 * u);
    lens.lineTo(22 * u, 6.5 * u);
    lens.lineTo(22 * u, 17.5 * u);
    lens.lineTo(15 * u, 14 * u);
    painter.drawPath(lens);
    painter.restore();
}

}  // namespace calpaint
