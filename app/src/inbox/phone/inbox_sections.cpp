#include "inbox/phone/inbox_sections.h"

#include "models/mail_models.h"

#include <array>

namespace {

// English whatever the system's language, like every other date word of the program.
const std::array<const char*, 7> kWeekdays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};
const std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};

}  // namespace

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

QString sectionFromLabel(const QString& label)
{
    if (label == u"Yesterday")
        return label;
    for (const char* day : kWeekdays) {
        const QString name = QString::fromLatin1(day);
        if (label == name.left(3))
            return name;
    }
    if (label.contains(u':') || label == u"Now" || label == u"Sending" || label == u"Retrying")
        return QStringLiteral("Today");
    return QStringLiteral("Earlier");
}

InboxSectionAndTime inboxSectionAndTime(const MailThread& thread, QDate today)
{
    return inboxSectionAndTime(thread, today, thread.storedTimeLabel());
}

InboxSectionAndTime inboxSectionAndTime(const MailThread& thread, QDate today, const QString& label)
{
    if (!thread.date) {
        const QString section = sectionFromLabel(label);
        if (section == u"Today")
            return {section, stripAmPm(label)};
        if (section == u"Earlier")
            return {section, label};
        return {section, QString()};
    }
    const Timestamp local = thread.date->toLocal();
    const QDate date = local.date();
    const qint64 days = std::max<qint64>(0, date.daysTo(today));
    InboxSectionAndTime out;
    if (days <= 0)
        out.section = QStringLiteral("Today");
    else if (days == 1)
        out.section = QStringLiteral("Yesterday");
    else if (days <= 6)
        out.section = QString::fromLatin1(kWeekdays[size_t(date.dayOfWeek() - 1)]);
    else {
        out.section = QString::fromLatin1(kMonths[size_t(date.month() - 1)]);
        if (date.year() != today.year())
            out.section += u' ' + QString::number(date.year());
    }
    if (days >= 7) {
        out.time = QString::fromLatin1(kMonths[size_t(date.month() - 1)]).left(3) + u' ' + QString::number(date.day());
    } else {
        const int hour12 = local.hour() % 12 == 0 ? 12 : local.hour() % 12;
        out.time = QString::number(hour12) + u':' + QStringLiteral("%1").arg(local.minute(), 2, 10, QLatin1Char('0'));
    }
    return out;
}
