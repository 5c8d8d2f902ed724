/*
 * Turns one typed line such as "Lunch tomorrow at 1" into a title, a start and an end.
 * parseQuickAdd() tries a fixed series of patterns and cuts each match out of the text, so later
 * patterns see only what is left, and the final remainder becomes the title. The order of the
 * patterns is therefore part of the behaviour: lengths and day ranges go first, then single days,
 * then clock times. The pieces found make either a timed event or one of whole days.
 */
#include "calendar/quick_add.h"

#include "platform/ecma_regex.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

// Moves the calendar date and keeps the local hour and minute, so 9:00 stays 9:00 across a clock
// change, where adding 24 hours would shift it. Seconds and smaller parts are dropped.
Timestamp addDays(const Timestamp& date, int n)
{
    const Timestamp local = date.toLocal();
    const QDate day = local.date().addDays(n);
    return Timestamp::local(day.year(), day.month(), day.day(), local.hour(), local.minute());
}

namespace {

// Far enough for any real plan, near enough that dates stay representable
// when someone types a run of digits.
constexpr qint64 kMaxDays = 1'000'000;
constexpr qint64 kMaxMinutes = kMaxDays * 24 * 60;

struct Word
{
    const char* text;
    int number;
};

// Order matters: it is the order of the alternatives in the patterns.
constexpr std::array<Word, 24> kMonths = {{
    {"jan", 1},  {"january", 1}, {"feb", 2},  {"february", 2}, {"mar", 3},       {"march", 3},
    {"apr", 4},  {"april", 4},   {"may", 5},  {"jun", 6},      {"june", 6},      {"jul", 7},
    {"july", 7}, {"aug", 8},     {"august", 8}, {"sep", 9},    {"sept", 9},      {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11}, {"november", 11}, {"dec", 12},    {"december", 12},
}};

// Numbered as QDate::dayOfWeek() counts, Monday 1 to Sunday 7; the weekday arithmetic in the
// parser relies on it.
constexpr std::array<Word, 17> kWeekdays = {{
    {"mon", 1},      {"monday", 1}, {"tue", 2},   {"tues", 2},  {"tuesday", 2},  {"wed", 3},
    {"wednesday", 3}, {"thu", 4},   {"thur", 4},  {"thurs", 4}, {"thursday", 4}, {"fri", 5},
    {"friday", 5},   {"sat", 6},    {"saturday", 6}, {"sun", 7}, {"sunday", 7},
}};

// Gives "jan|january|feb|…" in table order. A regex tries "jan" first and goes on to "january"
// when the rest of the pattern does not match after the short form.
template <size_t N>
QString alternatives(const std::array<Word, N>& words)
{
    QStringList out;
    for (const Word& w : words)
        out << QString::fromLatin1(w.text);
    return out.join(u'|');
}

template <size_t N>
int numberOf(const std::array<Word, N>& words, const QString& word)
{
    const QString lower = word.toLower();
    for (const Word& w : words) {
        if (lower == QLatin1String(w.text))
            return w.number;
    }
    return 0;  // the patterns only match listed words
}

int monthOf(const QString& word) { return numberOf(kMonths, word); }

// The parser reads captures by number, so adding or removing a group in a pattern means changing
// its reader too.
struct Patterns
{
    QRegularExpression allDay, duration, monthFirstRange, monthLastRange, numberRange, today, tonight,
        tomorrow, inDays, weekday, monthDay, dayMonth, numberDate, timeRange, noon, midnight, atTime,
        bareTime, danglingWord, spaces;
};

// Compiled once, on the first call, and shared by all later ones.
const Patterns& patterns()
{
    static const Patterns p = [] {
        const int ci = ecma::IgnoreCase;
        const QString months = alternatives(kMonths);
        const QString monthGroup = u'(' + months + QStringLiteral(R"()\.?)");
        const QString dayNumber = QStringLiteral(R"((\d{1,2})(?:st|nd|rd|th)?)");
        const QString joiner = QStringLiteral(R"(\s*(?:-|\u2013|to|through|thru|until|till)\s*(?:the\s+)?)");
        const QString clock = QStringLiteral(R"((\d{1,2})(?::(\d{2}))?\s*(am|pm|a|p)?)");
        Patterns r;
        r.allDay = ecma::regex(QStringLiteral(R"(\s(?:all[ -]day)\s)"), ci);
        // The closing word boundary keeps "5 meetings" from being read as 5 m.
        r.duration = ecma::regex(
            QStringLiteral(R"(\s(?:for\s+)?(\d+(?:\.\d+)?)\s*(m|min|mins|minutes?|h|hr|hrs|hours?)\b)"), ci);
        // Groups: month, day, optional second month, last day. "Aug 3-5" leaves the third empty.
        r.monthFirstRange = ecma::regex(QStringLiteral(R"(\s(?:from\s+|on\s+)?)") + monthGroup
                                            + QStringLiteral(R"(\s+)") + dayNumber + joiner + QStringLiteral("(?:")
                                            + monthGroup + QStringLiteral(R"(\s+)") + QStringLiteral(")?")
                                            + dayNumber + QStringLiteral(R"(\b)"),
                                        ci);
        // Groups: first day, optional month, last day, month. The closing month is required, so a
        // plain "3-5" is left for the time range.
        r.monthLastRange = ecma::regex(QStringLiteral(R"(\s(?:from\s+|on\s+)?)") + QStringLiteral("(?:the")
                                           + QStringLiteral(R"(\s+)") + QStringLiteral(")?") + dayNumber
                                           + QStringLiteral("(?:") + QStringLiteral(R"(\s+(?:of\s+)?)") + monthGroup
                                           + QStringLiteral(")?") + joiner + dayNumber
                                           + QStringLiteral(R"(\s+(?:of\s+)?)") + monthGroup + QStringLiteral(R"(\b)"),
                                       ci);
        r.numberRange = ecma::regex(QStringLiteral(
            R"(\s(?:from\s+|on\s+)?(\d{1,2})/(\d{1,2})\s*(?:-|\u2013|to|through|thru|until|till)\s*(?:the\s+)?(\d{1,2})/(\d{1,2})\b)"));
        r.today = ecma::regex(QStringLiteral(R"(\s(today)\s)"), ci);
        r.tonight = ecma::regex(QStringLiteral(R"(\s(tonight)\s)"), ci);
        r.tomorrow = ecma::regex(QStringLiteral(R"(\s(tomorrow|tmrw|tmr)\s)"), ci);
        r.inDays = ecma::regex(QStringLiteral(R"(\sin\s+(\d+)\s+days?\s)"), ci);
        r.weekday = ecma::regex(
            QStringLiteral(R"(\s(?:on\s+)?(next\s+)?()") + alternatives(kWeekdays) + QStringLiteral(R"()\b\.?)"), ci);
        r.monthDay = ecma::regex(QStringLiteral(R"(\s(?:on\s+)?()") + months
                                     + QStringLiteral(R"()\.?\s+(\d{1,2})(?:st|nd|rd|th)?\b)"),
                                 ci);
        r.dayMonth = ecma::regex(
            QStringLiteral(R"(\s(?:on\s+)?(\d{1,2})(?:st|nd|rd|th)?\s+()") + months + QStringLiteral(R"()\b)"), ci);
        r.numberDate = ecma::regex(QStringLiteral(R"(\s(?:on\s+)?(\d{1,2})/(\d{1,2})\b)"));
        // Groups 1 to 3 are the start's hour, minute and suffix, groups 4 to 6 the end's.
        r.timeRange = ecma::regex(QStringLiteral(R"(\s(?:from\s+|at\s+)?)") + clock
                                      + QStringLiteral(R"(\s*(?:-|\u2013|to)\s*)") + clock + QStringLiteral(R"(\b)"),
                                  ci);
        r.noon = ecma::regex(QStringLiteral(R"(\s(?:at\s+)?(noon|midday)\b)"), ci);
        r.midnight = ecma::regex(QStringLiteral(R"(\s(?:at\s+)?(midnight)\b)"), ci);
        r.atTime = ecma::regex(QStringLiteral(R"(\s(?:at\s+|@\s*))") + clock + QStringLiteral(R"(\b)"), ci);
        // A number without "at" needs minutes or am/pm to be a time, so "Buy 3 apples" keeps its
        // 3. Groups 1 to 3 belong to the first form, 4 and 5 to the second.
        r.bareTime = ecma::regex(
            QStringLiteral(R"(\s(\d{1,2})(?::(\d{2}))\s*(am|pm|a|p)?\b|\s(\d{1,2})\s*(am|pm)\b)"), ci);
        // Drops a preposition stranded at the end by a cut: "Dinner on tomorrow" first leaves
        // "Dinner on", then "Dinner".
        r.danglingWord = ecma::regex(QStringLiteral(R"(\s+(?:on|at|from|for|@)\s*$)"), ci);
        r.spaces = ecma::regex(QStringLiteral(R"(\s+)"));
        return r;
    }();
    return p;
}

// The date of year/month/day with overflowing parts carried over, as
// calendars do: the 31st of a 30-day month is the 1st of the next one.
QDate normalised(int year, int month, int day)
{
    // Month 13 likewise becomes January of the next year, and 29 February in a common year becomes
    // 1 March.
    return QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
}

// The next occurrence of month/day, today included.
QDate upcoming(const QDate& today, int month, int day)
{
    // On 10 June, "June 10" is today and "March 1" falls in the next year.
    const QDate date = normalised(today.year(), month, day);
    return date < today ? normalised(today.year() + 1, month, day) : date;
}

// Minutes after midnight of a clock time; a bare 1 to 7 is afternoon.
int minutes(const QString& hourText, const QString& minuteText, const QString& suffix)
{
    int h = hourText.toInt();
    const int m = minuteText.isEmpty() ? 0 : minuteText.toInt();
    if (!suffix.isEmpty()) {
        // The first letter is enough, as the patterns allow "p" as well as "pm".
        const QChar first = suffix.at(0).toLower();
        if (first == u'p' && h < 12)
            h += 12;
        else if (first == u'a' && h == 12)
            h = 0;
    } else if (h >= 1 && h <= 7) {
        // "3" becomes 15:00 while "8" stays 8:00 and a bare "12" stays noon.
        h += 12;
    }
    // The patterns let any two digits through, so "25:80" ends up as 23:59.
    return std::clamp(h, 0, 23) * 60 + std::clamp(m, 0, 59);
}

Timestamp at(const QDate& day, int minutes)
{
    return Timestamp::local(day.year(), day.month(), day.day(), minutes / 60, minutes % 60);
}

}  // namespace

QuickAdd parseQuickAdd(const QString& line, const Timestamp& nowArg)
{
    const Patterns& p = patterns();
    const Timestamp now = nowArg.toLocal();
    const QDate today = now.date();

    // Most patterns begin with a blank and some end with one; the padding lets them match the
    // first and last word too.
    QString text = u' ' + ecma::trim(line) + u' ';
    // Finds the pattern's first match and cuts it out of the text, leaving
    // one blank so the words around it stay apart.
    auto take = [&text](const QRegularExpression& re) {
        // The match keeps its own copy of the text it ran on, so captures stay readable after the
        // cut.
        QRegularExpressionMatch m = re.match(text);
        if (m.hasMatch())
            text.replace(m.capturedStart(), m.capturedLength(), QStringLiteral(" "));
        return m;
    };

    std::optional<QDate> day;
    std::optional<QDate> lastDay;
    bool allDay = false;
    std::optional<int> startMinutes;
    std::optional<int> endMinutes;
    std::optional<qint64> duration;  // minutes
    bool tonight = false;

    // Puts the last day in the first day's year, or in the next when that would lie before it. On
    // 20 December, "Dec 30 - Jan 2" starts this year and ends in January of the next.
    auto dayRange = [&](int month1, int day1, int month2, int day2) {
        day = upcoming(today, month1, day1);
        QDate last = normalised(day->year(), month2, day2);
        if (last < *day)
            last = normalised(day->year() + 1, month2, day2);
        lastDay = last;
    };

    if (take(p.allDay).hasMatch())
        allDay = true;

    if (const auto m = take(p.duration); m.hasMatch()) {
        bool ok = false;
        double x = m.captured(1).toDouble(&ok);
        if (!ok)  // only too many digits get here
            x = HUGE_VAL;
        // "1.5h" gives 90 and "45m" gives 45.
        const double length = m.captured(2).at(0).toLower() == u'h' ? x * 60 : x;
        // Digits beyond any sensible length stop at the far limit.
        duration = std::isfinite(length) && length < double(kMaxMinutes) ? std::llround(length) : kMaxMinutes;
    }

    if (const auto m = take(p.monthFirstRange); m.hasMatch()) {
        const int month1 = monthOf(m.captured(1));
        const int month2 = m.captured(3).isEmpty() ? month1 : monthOf(m.captured(3));
        dayRange(month1, m.captured(2).toInt(), month2, m.captured(4).toInt());
    }

    // The range forms exclude each other: once one has set the last day, the others are not tried.
    if (!lastDay) {
        if (const auto m = take(p.monthLastRange); m.hasMatch()) {
            const int day1 = m.captured(1).toInt();
            const int day2 = m.captured(3).toInt();
            const int month2 = monthOf(m.captured(4));
            // With one month named, a falling day number means the range began a month earlier:
            // "30-2 Jan" runs from 30 December to 2 January, while "3-5 Aug" stays in August.
            int month1 = month2;
            if (!m.captured(2).isEmpty())
                month1 = monthOf(m.captured(2));
            else if (day2 < day1)
                month1 = month2 == 1 ? 12 : month2 - 1;
            dayRange(month1, day1, month2, day2);
        }
    }

    if (!lastDay) {
        if (const auto m = take(p.numberRange); m.hasMatch())
            dayRange(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }

    // From here each match overwrites `day`, so the last pattern to match wins, wherever its words
    // stand in the line. A range's last day is kept.
    if (take(p.today).hasMatch())
        day = today;
    if (take(p.tonight).hasMatch()) {
        day = today;
        tonight = true;
    }
    if (take(p.tomorrow).hasMatch())
        day = today.addDays(1);
    if (const auto m = take(p.inDays); m.hasMatch()) {
        bool ok = false;
        // A number too long for 64 bits fails to convert and counts as the far limit.
        const qint64 n = m.captured(1).toLongLong(&ok);
        day = today.addDays(ok ? std::min(n, kMaxDays) : kMaxDays);
    }

    if (const auto m = take(p.weekday); m.hasMatch()) {
        const int w = numberOf(kWeekdays, m.captured(2));
        // Adding 7 before the second remainder keeps the result from 0 to 6. On a Wednesday (3),
        // "Monday" (1) gives -2 and so 5 days ahead. The day's own name means a week from today.
        // "next Friday" goes from 2 to 9 days, but "next Wednesday" stays at 7.
        int offset = ((w - today.dayOfWeek()) % 7 + 7) % 7;
        if (offset == 0)
            offset = 7;
        if (!m.captured(1).isEmpty() && offset < 7)
            offset += 7;
        day = today.addDays(offset);
    }

    if (const auto m = take(p.monthDay); m.hasMatch())
        day = upcoming(today, monthOf(m.captured(1)), m.captured(2).toInt());
    if (const auto m = take(p.dayMonth); m.hasMatch())
        day = upcoming(today, monthOf(m.captured(2)), m.captured(1).toInt());
    // Read as month/day: "3/4" is 4 March.
    if (const auto m = take(p.numberDate); m.hasMatch())
        day = upcoming(today, m.captured(1).toInt(), m.captured(2).toInt());

    if (const auto m = take(p.timeRange); m.hasMatch()) {
        const QString endSuffix = m.captured(6);
        endMinutes = minutes(m.captured(4), m.captured(5), endSuffix);
        // In "2-4pm" the start has no suffix and borrows the end's, giving 14:00 to 16:00. In
        // "9-5pm" the borrowed PM gives 21:00, which is past 17:00 and so turns into 9:00. With no
        // suffix at all, "9-5" still gives 9:00 to 17:00 through the afternoon rule.
        const bool borrowed = m.captured(3).isEmpty() && !endSuffix.isEmpty();
        int start = minutes(m.captured(1), m.captured(2), borrowed ? endSuffix : m.captured(3));
        // The end's AM or PM lent to a start that it would put after the end
        // ("9-5pm", "11-1pm") belongs to the other half of the day.
        if (borrowed && start > *endMinutes)
            start = start >= 720 ? start - 720 : start + 720;
        startMinutes = start;
    } else {
        if (take(p.noon).hasMatch())
            startMinutes = 720;
        if (take(p.midnight).hasMatch())
            startMinutes = 0;
    }

    // Tried before the bare form, so a time introduced by "at" wins over another one in the line.
    if (!startMinutes) {
        if (const auto m = take(p.atTime); m.hasMatch())
            startMinutes = minutes(m.captured(1), m.captured(2), m.captured(3));
    }
    if (!startMinutes) {
        if (const auto m = take(p.bareTime); m.hasMatch()) {
            if (!m.captured(1).isEmpty())
                startMinutes = minutes(m.captured(1), m.captured(2), m.captured(3));
            else
                startMinutes = minutes(m.captured(4), QString(), m.captured(5));
        }
    }

    // "tonight" without a clock time means 19:00, and it then counts as a given time in `hasTime`.
    if (tonight && !startMinutes)
        startMinutes = 19 * 60;

    QuickAdd result;
    // Both flags are set before defaults are filled in below, so a start taken from the next half
    // hour leaves `hasTime` false.
    result.hasDate = day.has_value();
    result.hasTime = startMinutes.has_value();

    text.replace(p.danglingWord, QStringLiteral(" "));
    text.replace(p.spaces, QStringLiteral(" "));
    result.title = ecma::trim(text);

    // "Lunch" alone is timed, "Holiday tomorrow" is a whole day, and "Call tomorrow 30 min" is
    // timed again because of its length. The words "all day" overrule any time or length.
    const bool timed = !allDay && (!day || startMinutes || duration);
    if (timed) {
        Timestamp start;
        if (!startMinutes) {
            // The next half hour: from the top of this hour, 30 or 60 minutes on.
            const Timestamp hourStart = now.addMicros(-(qint64(now.minute()) * 60 + now.second()) * 1'000'000
                                                      - qint64(now.millisecond()) * 1000 - now.microsecond());
            // 10:12 gives 10:30; 10:30 and 10:42 both give 11:00. Late in the evening the slot can
            // fall on the next date.
            const Timestamp slot = hourStart.addSecs(now.minute() < 30 ? 30 * 60 : 60 * 60).toLocal();
            start = day ? at(*day, slot.hour() * 60 + slot.minute()) : slot;
        } else {
            start = at(day.value_or(today), *startMinutes);
            // A time already past with no day named means tomorrow: "at 9" typed at 10:15. A named
            // day is kept even when its time is over.
            if (!day && start < now)
                start = addDays(start, 1);
        }

        // Half an hour unless a length was typed; an end time found in the line replaces either.
        Timestamp end = start.addSecs(duration.value_or(30) * 60);
        if (endMinutes) {
            end = at(start.date(), *endMinutes);
            // An end at or before the start lies on the next day: "10pm-1am" lasts three hours.
            if (!(end > start))
                end = addDays(end, 1);
        }
        if (lastDay) {
            // A timed range of days is one long event: "Aug 3-5 9am-5pm" runs from 9:00 on the 3rd
            // to 17:00 on the 5th.
            const Timestamp last = at(*lastDay, endMinutes.value_or(end.hour() * 60 + end.minute()));
            // A day named after the range can put its start past the range's
            // last day; the event then keeps the end it had.
            if (last > start)
                end = last;
        }
        result.start = start;
        result.end = end;
        result.allDay = false;
        return result;
    }

    const QDate first = day.value_or(today);
    qint64 days = 1;
    if (lastDay) {
        // Both ends count, so 3 to 5 August are 3 days.
        days = first.daysTo(*lastDay) + 1;
    } else if (duration) {
        const qint64 hours = *duration / 60;
        // Part days round up and the result stays from 1 to 60: 25 hours make 2 days, 48 hours
        // also 2.
        days = std::clamp<qint64>(hours / 24 + (hours % 24 != 0 ? 1 : 0), 1, 60);
    }
    // A day named after the range can lie past its last day: still one day.
    days = std::max<qint64>(days, 1);
    result.start = at(first, 0);
    // The end is the midnight after the last day: 3 to 5 August end at 0:00 on the 6th.
    result.end = addDays(result.start, int(days));
    result.allDay = true;
    // A clock time typed along with "all day" is not used, so the flag set earlier is taken back.
    result.hasTime = false;
    return result;
}
