/*
 * Works out the day heading and the short time text for one mail row. A dated thread is converted
 * to local time once and placed by its distance in days from the given date. An undated one is
 * placed by its stored label through sectionFromLabel(). The fixed words come from one shared
 * table.
 */
#include "inbox/phone/inbox_sections.h"

#include "models/mail_models.h"

#include <QDateTime>

#include <array>

namespace {

// English whatever the system's language, like every other date word of the program.
const std::array<const char*, 7> kWeekdays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};
const std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};

// The words made once: a list of 10,000 rows builds no heading text of its own.
struct Words
{
    QString today = QStringLiteral("Today");
    QString yesterday = QStringLiteral("Yesterday");
    QString earlier = QStringLiteral("Earlier");
    std::array<QString, 7> weekdays;
    std::array<QString, 12> months;
    std::array<QString, 12> monthAbbreviations;

    Words()
    {
        for (size_t i = 0; i < 7; ++i)
            weekdays[i] = QString::fromLatin1(kWeekdays[i]);
        for (size_t i = 0; i < 12; ++i) {
            months[i] = QString::fromLatin1(kMonths[i]);
            monthAbbreviations[i] = months[i].left(3);
        }
    }
};

// Built on the first call and kept for the life of the program, so references to it stay valid.
const Words& words()
{
    static const Words w;
    return w;
}

}  // namespace

// For "3:45 PM" the cut starts at 5, before the P, moves to 4 over the space, and leaves "3:45".
QString stripAmPm(const QString& text)
{
    const qsizetype n = text.size();
    if (n <= 1)
        return text;
    const QChar last = text.at(n - 1);
    const QChar before = text.at(n - 2);
    if (last != u'M' || (before != u'A' && before != u'P'))
        return text;
    qsizetype cut = n - 2;
    if (cut > 0 && text.at(cut - 1).unicode() <= 32)
        --cut;
    return text.left(cut);
}

// The label must equal the three letters in full: "Mon" gives "Monday". Labels matching no rule,
// the empty one included, end up under "Earlier".
QString sectionFromLabel(const QString& label)
{
    const Words& w = words();
    if (label == u"Yesterday")
        return w.yesterday;
    for (const QString& name : w.weekdays)
        if (label == QStringView(name).left(3))
            return name;
    if (label.contains(u':') || label == u"Now" || label == u"Sending" || label == u"Retrying")
        return w.today;
    return w.earlier;
}

InboxSectionAndTime inboxSectionAndTime(const MailThread& thread, QDate today)
{
    return inboxSectionAndTime(thread, today, thread.storedTimeLabel());
}

InboxSectionAndTime inboxSectionAndTime(const MailThread& thread, QDate today, const QString& label)
{
    // Under "Yesterday" or a weekday the label would just repeat the heading, so the time stays
    // empty.
    if (!thread.date) {
        const QString section = sectionFromLabel(label);
        if (section == u"Today")
            return {section, stripAmPm(label)};
        if (section == u"Earlier")
            return {section, label};
        return {section, QString()};
    }
    // One conversion to local time: each is a time-zone lookup.
    const QDateTime local = thread.date->toLocal().toQDateTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    // A date in the future counts as 0 days and lands under "Today".
    const qint64 days = std::max<qint64>(0, date.daysTo(today));
    const Words& w = words();
    InboxSectionAndTime out;
    // Weekday names stop at 6 days because day 7 has today's weekday again. With today at 15 May
    // 2024, 10 May gives "Friday", 30 April gives "April" and 3 December 2023 gives "December
    // 2023".
    if (days <= 0)
        out.section = w.today;
    else if (days == 1)
        out.section = w.yesterday;
    else if (days <= 6)
        out.section = w.weekdays[size_t(date.dayOfWeek() - 1)];
    else if (date.year() == today.year())
        out.section = w.months[size_t(date.month() - 1)];
    else
        out.section = w.months[size_t(date.month() - 1)] + u' ' + QString::number(date.year());
    // Within the week the heading names the day, so the row shows the clock time; older rows need
    // the day itself, such as "Apr 30".
    if (days >= 7) {
        out.time = w.monthAbbreviations[size_t(date.month() - 1)] + u' ' + QString::number(date.day());
    } else {
        // Hour 0 and hour 12 both read 12, and 13 reads 1; minute 5 is written as "05".
        const int hour12 = clock.hour() % 12 == 0 ? 12 : clock.hour() % 12;
        const int minute = clock.minute();
        out.time = QString::number(hour12) + u':' + QChar(u'0' + minute / 10) + QChar(u'0' + minute % 10);
    }
    return out;
}
