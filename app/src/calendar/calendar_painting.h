#pragma once

#include "models/calendar_models.h"
#include "platform/timestamp.h"

#include <QColor>
#include <QDate>
#include <QFont>
#include <QString>
#include <QStringList>

class QFontMetricsF;
class QPainter;

// Small painting helpers shared by the time grid and the month grid.
namespace calpaint {

// The application font at a fractional pixel size and a weight.
QFont pixelFont(double pixelSize, int weight);
// `colour` at `alpha` laid over the palette's surface, as an opaque colour.
QColor overSurface(const QColor& colour, double alpha);
// Whether the user still has to answer the event's invitation.
bool needsAnswer(const CalendarEvent& event);
// Same local year, month and day.
bool sameDay(const Timestamp& a, const Timestamp& b);
// The local midnight that starts the day of `t`.
Timestamp localMidnight(const Timestamp& t);

// One shown day: its date and the local midnights that begin and end it (23
// or 25 hours apart on a daylight-saving day).
struct DayBounds
{
    QDate date;
    Timestamp start;
    Timestamp end;

    static DayBounds of(const Timestamp& day);
    // Whether the event overlaps the day; a timed event starting at its
    // midnight counts.
    bool holds(const CalendarEvent& event) const;
    // Minutes of `t` on the wall clock from this day's midnight, clamped to
    // 0 .. 1440, given t's local date and minute of the day: a 9:00 start is
    // 540 also on a daylight-saving day.
    int minutes(const Timestamp& t, const QDate& localDate, int minuteOfDay) const;
};

// The local date and minute of the day of an event's start and end.
struct LocalSpan
{
    QDate startDate;
    int startMinute = 0;
    QDate endDate;
    int endMinute = 0;

    static LocalSpan of(const CalendarEvent& event);
};
// "Mon" .. "Sun" for ISO weekdays 1 .. 7, and "Jan" .. "Dec".
QString shortWeekday(int weekday);
QString shortMonth(int month);
// The hour label of hour 1 .. 23 ("1 AM" .. "11 PM").
const QString& hourLabel(int hour);
// `text` wrapped to `width` in at most `maxLines` lines, the last one cut
// with an ellipsis when the text does not fit.
QStringList wrapLines(const QString& text, const QFont& font, double width, int maxLines);
// One line of text already cut to fit, centred in a band of `height` from
// `top`, on its baseline (cheaper than laying it out in a rectangle).
void drawLine(QPainter& painter, const QFontMetricsF& metrics, double x, double top, double height,
              const QString& text);
// `text` cut with an ellipsis to `width` in `font`, remembered for the next paint.
QString elideLine(const QFontMetricsF& metrics, const QFont& font, const QString& text, double width);
// A video-camera outline in a square of `size` at the painter's origin.
void paintVideoCamera(QPainter& painter, double size, const QColor& colour);

}  // namespace calpaint
