#pragma once

#include <QDate>
#include <QString>

class MailThread;

// The phone inbox groups its rows by day: each thread's day heading and the
// short time shown at the end of its row.
struct InboxSectionAndTime
{
    QString section;
    QString time;

    bool operator==(const InboxSectionAndTime&) const = default;
};

// `today` is the local date. Dated threads: "Today", "Yesterday", a weekday
// within the week, else the month (with the year when it is not this year).
// Undated threads are placed by their stored time label.
InboxSectionAndTime inboxSectionAndTime(const MailThread& thread, QDate today);
InboxSectionAndTime inboxSectionAndTime(const MailThread& thread, QDate today, const QString& label);

// The heading an undated thread's time label stands for.
QString sectionFromLabel(const QString& label);
// "3:45 PM" -> "3:45"; anything not ending in a capital AM or PM is kept.
QString stripAmPm(const QString& text);
