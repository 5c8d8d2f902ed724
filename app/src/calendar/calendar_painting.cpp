/*
 * Supplies the day arithmetic and text drawing that the calendar grids share. Days are measured by
 * local date and wall-clock minute, not by elapsed time, so positions stay in line with the hour
 * labels on daylight-saving days. An event's local dates and minutes are worked out once and then
 * passed to the bounds of each day it is placed in. Text goes through two bounded caches, one for
 * shortened strings and one for shaped lines, because the same titles are painted again and again.
 */
#include "calendar/calendar_painting.h"

#include "calendar/calendar_format.h"
#include "theme/mail_colors.h"
#include "widgets/avatar_painting.h"

#include <QCache>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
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
    // A plain weighted mean per channel: at alpha 0.25 an over value of 1.0 on a surface value of
    // 0.6 gives 0.25 + 0.45 = 0.7. The alpha stored in the colour itself is not used.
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
    // Steps by calendar date, which also rolls over months and years; adding 24 hours would miss
    // midnight when the clocks change.
    const QDate next = out.date.addDays(1);
    out.end = Timestamp::local(next.year(), next.month(), next.day());
    return out;
}

bool DayBounds::holds(const CalendarEvent& event) const
{
    // Touching a boundary is not an overlap: an event ending at this day's first midnight belongs
    // to the day before.
    if (event.start.isBefore(end) && event.end.isAfter(start))
        return true;
    // Catches a timed event of zero length at midnight, whose end is not after the day's start and
    // which the test above therefore rejects.
    return !event.allDay && event.start.isAtSameMomentAs(start);
}

int DayBounds::minutes(const Timestamp& t, const QDate& localDate, int minuteOfDay) const
{
    if (t.isBefore(start))
        return 0;
    // An end at 1:00 on the following day gives 1440 + 60 = 1500 and is cut to 1440, the bottom of
    // this day.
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
    // Built on the first call and kept, so the returned reference stays valid. Entry 0 is "12 AM",
    // and hours outside 0 .. 23 take the nearest end.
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
    if (maxLines == 1) {
        out.append(metrics.elidedText(text, Qt::ElideRight, width));
        return out;
    }
    // One layout shapes the text once; only a text longer than its lines is
    // shaped again to be cut. A busy week lays out hundreds of titles a frame.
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
        const qsizetype end = line.textStart() + line.textLength();
        // Only the first line can hold the whole text; it is then returned untouched, without the
        // trimming applied to wrapped lines.
        if (out.isEmpty() && end >= text.size()) {
            out.append(text);  // fits on one line as it is
            break;
        }
        // The last allowed line takes all the remaining text, not just the part the layout put on
        // it; otherwise it would always fit and never show an ellipsis. simplified() also turns
        // line breaks into spaces.
        if (out.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            out.append(end >= text.size() ? rest : metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        out.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

namespace {

// Lines of event text shaped once and kept: a week's grid paints the same
// titles and times again on every view switch, scroll and minute tick.
struct ShapedKey
{
    QString text;
    QFont font;
    bool operator==(const ShapedKey& o) const { return text == o.text && font == o.font; }
};

// Covers the same two fields as operator==, since equal keys must hash alike for the cache to find
// them.
size_t qHash(const ShapedKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font);
}

QCache<ShapedKey, QStaticText>& shapedLines()
{
    static QCache<ShapedKey, QStaticText> cache(4000);
    return cache;
}

}  // namespace

void drawLine(QPainter& painter, const QFontMetricsF& metrics, double x, double top, double height,
              const QString& text)
{
    // For a band of 20 from top 100 with ascent 11 and descent 3, the baseline is 100 + 3 + 11 =
    // 114. Static text is placed by its top edge, so the ascent comes off again below, giving 103.
    const double baseline = top + (height - metrics.ascent() - metrics.descent()) / 2 + metrics.ascent();
    const ShapedKey key{text, painter.font()};
    QStaticText* shaped = shapedLines().object(key);
    if (!shaped) {
        shaped = new QStaticText(text);
        shaped->setTextFormat(Qt::PlainText);
        shaped->prepare(QTransform(), painter.font());
        // The cache takes ownership. Each entry costs 1 of 4000, so this insert may evict older
        // lines but not the new one, and the pointer stays usable below.
        shapedLines().insert(key, shaped);
    }
    painter.drawStaticText(QPointF(x, baseline - metrics.ascent()), *shaped);
}

QString elideLine(const QFontMetricsF& metrics, const QFont& font, const QString& text, double width)
{
    // Keyed by the width too; times repeat across a week and across weeks.
    static QCache<ShapedKey, QString> cache(4000);
    // The separator keeps text and width apart: without it, "Room 1" at 20.00 and "Room " at
    // 120.00 would form the same key.
    const ShapedKey key{text + u'\x1f' + QString::number(width, 'f', 2), font};
    if (const QString* found = cache.object(key))
        return *found;
    QString elided = metrics.elidedText(text, Qt::ElideRight, width);
    cache.insert(key, new QString(elided));
    return elided;
}

void paintVideoCamera(QPainter& painter, double size, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shape is drawn on a grid of 24 units, so a size of 48 makes one unit 2 pixels and the
    // stroke 4.
    const double u = size / 24.0;
    QPen pen(colour, 2 * u);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(2 * u, 6 * u, 13 * u, 12 * u), 2 * u, 2 * u);
    // The path is left open on its left side, where the body's right edge at 2 + 13 = 15 units
    // closes the outline.
    QPainterPath lens;
    lens.moveTo(15 * u, 10 * u);
    lens.lineTo(22 * u, 6.5 * u);
    lens.lineTo(22 * u, 17.5 * u);
    lens.lineTo(15 * u, 14 * u);
    painter.drawPath(lens);
    painter.restore();
}

}  // namespace calpaint
