#pragma once

#include "inbox/phone/inbox_sections.h"
#include "models/mail_models.h"

#include <QDate>
#include <QFont>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class CalendarController;

// One item of the phone inbox list: a day heading or a row of the displayed threads.
struct PhoneListItem
{
    int row = -1;    // index into the displayed rows; -1 for a heading
    QString title;   // the heading's text

    bool isSection() const { return row < 0; }
    bool operator==(const PhoneListItem&) const = default;
};

// The text settings the row heights were measured for.
struct PhoneMetricsKey
{
    double textScale = 1;
    QString font;  // QFont::key() of the base font

    bool operator==(const PhoneMetricsKey&) const = default;
};

// The phone list's items, time texts and item heights, kept between
// rebuilds and computed again only when one of their inputs changed.
class PhoneListMemo
{
public:
    static constexpr double kDivider = 0.8;
    static constexpr double kLoadingExtent = 70;
    static constexpr int kInviteCacheLimit = 500;

    // ---- items
    // `version`: the mailbox's metadata version while unread-only is on,
    // else its structure version. Gives whether the items were computed again.
    bool listItems(const QList<MailThreadPtr>& rows, QDate today, int version, bool searching, bool unreadOnly);
    const QList<PhoneListItem>& items() const { return m_items; }
    const QStringList& times() const { return m_times; }
    int itemsVersion() const { return m_itemsVersion; }

    // ---- heights
    void ensureMetrics(const PhoneMetricsKey& key);
    const PhoneMetricsKey& metricsKey() const { return m_metricsKey; }
    double sectionExtent() const { return m_sectionExtent; }
    double rowExtent() const { return m_rowExtent; }
    double dividedRowExtent() const { return m_dividedRowExtent; }

    struct ExtentInputs
    {
        double width = 0;
        CalendarController* calendar = nullptr;
        bool searching = false;
        std::function<QString(const MailThread&)> accountIdOf;
        Timestamp now;
    };
    const QList<double>& ensureExtents(const QList<MailThreadPtr>& rows, const ExtentInputs& in);
    const QList<double>& extents() const { return m_extents; }
    // Measured heights of invitation rows by their cache key.
    const QHash<QString, double>& inviteExtents() const { return m_inviteExtents; }
    double inviteRowExtent(const MailThread& thread, const QString& accountId, double width,
                           CalendarController* calendar, const Timestamp& now);

    // Whether the row shows an invitation card in place of its text lines.
    static bool isInviteRow(const MailThread& thread, const CalendarController* calendar);

    // The base font the heights are measured on (the application font unless a test sets one).
    static QFont baseFont();

private:
    // The rows are the last ones with one taken away: its item goes, and its
    // day heading with it when the day has no other row. False when the rows
    // differ otherwise.
    bool dropOneRow(const QList<MailThreadPtr>& rows, int version);
    static bool showsCard(const MailThread& thread, bool withCalendar);

    QList<MailThreadPtr> m_rows;  // the rows the items were computed from
    QList<PhoneListItem> m_items;
    QStringList m_times;
    int m_itemsVersion = -1;
    bool m_itemsSearching = false;
    bool m_itemsUnreadOnly = false;
    int m_itemsRowCount = -1;
    int m_itemsDay = -1;
    int m_computations = 0;  // raised on every computation of the items
    // Each thread's heading and time as last worked out, checked against its date and label.
    struct Placed
    {
        std::optional<Timestamp> date;
        QString label;
        InboxSectionAndTime placed;
    };
    QHash<const MailThread*, Placed> m_placed;
    int m_placedDay = -1;

    QList<double> m_extents;
    int m_extentsItemsVersion = -1;
    double m_extentsWidth = -1;
    std::optional<PhoneMetricsKey> m_extentsMetrics;
    int m_extentsCalendarRevision = -1;
    bool m_extentsWithCalendar = false;  // invitation rows were measured as such

    PhoneMetricsKey m_metricsKey{0, QString()};
    bool m_measured = false;
    double m_sectionExtent = 34;
    double m_rowExtent = 81;
    double m_dividedRowExtent = 81.8;
    QHash<QString, double> m_inviteExtents;
    double m_inviteExtentsWidth = -1;
};

// Where `after` is `before` with exactly one thread taken out, that thread's
// index in `before`; -1 otherwise.
qsizetype indexOfTheOneRemoved(const QList<MailThreadPtr>& before, const QList<MailThreadPtr>& after);

// Lines of `text` at `font` wrapped in `width`, at most `maxLines` (0: no limit); at least 1.
int wrappedLineCount(const QString& text, const QFont& font, double width, int maxLines = 0);
