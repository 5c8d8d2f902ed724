/*
 * Turns the inbox's threads into a flat list of day headings and rows, and works out each item's
 * height by calculation, without creating row widgets. The calls build on each other: listItems
 * sets the items, ensureMetrics the fixed heights for a text size, and ensureExtents combines both
 * into one height per item. Each step keeps its result with the inputs it was made from and
 * repeats the work only when these differ. When a single row disappears, dropOneRow patches items
 * and heights in place instead of rebuilding them.
 */
#include "inbox/phone/phone_list_items.h"

#include "calendar/calendar_controller.h"
#include "calendar/calendar_format.h"
#include "inbox/phone/inbox_sections.h"
#include "widgets/avatar_painting.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextLayout>

#include <algorithm>

namespace {

// One line of "Hg" at a fixed line height: the height the row styles give their lines.
double lineHeight(double pixelSize, double ratio, double scale)
{
    // The ratio is line height over font size, so 15 px with 19/15 gives 19 at scale 1 and 38 at
    // scale 2.
    return pixelSize * scale * ratio;
}

QFont sized(const QFont& base, double pixelSize, int weight, double scale)
{
    QFont font = avatar::fontAt(base, pixelSize * scale, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    font.setStretch(100);
    return font;
}

}  // namespace

// Lays the text out line by line without painting. Empty text counts as one line, and a word too
// long for the width is broken inside. A positive maxLines ends the count early: text needing five
// lines gives 2 with a limit of 2. Zero or less means no limit.
int wrappedLineCount(const QString& text, const QFont& font, double width, int maxLines)
{
    if (text.isEmpty())
        return 1;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        ++lines;
        if (maxLines > 0 && lines >= maxLines)
            break;
    }
    layout.endLayout();
    return std::max(1, lines);
}

QFont PhoneListMemo::baseFont()
{
    return QGuiApplication::font();
}

bool PhoneListMemo::isInviteRow(const MailThread& thread, const CalendarController* calendar)
{
    return showsCard(thread, calendar != nullptr);
}

// Takes a plain flag instead of the controller so that dropOneRow can ask the same question when
// it has no calendar at hand.
bool PhoneListMemo::showsCard(const MailThread& thread, bool withCalendar)
{
    return withCalendar && !thread.partial && thread.hasInvites();
}

// Returns false when the stored items still hold and true when they were changed. Search results
// get no headings and never take the early return.
bool PhoneListMemo::listItems(const QList<MailThreadPtr>& rows, QDate today, int version, bool searching,
                              bool unreadOnly)
{
    const int day = today.year() * 10000 + today.month() * 100 + today.day();
    if (!searching && version == m_itemsVersion && unreadOnly == m_itemsUnreadOnly
        && int(rows.size()) == m_itemsRowCount && day == m_itemsDay && !m_itemsSearching)
        return false;
    // dropOneRow comes last because it changes the stored lists when it succeeds; the mode and the
    // day must be known to match by then.
    if (searching == m_itemsSearching && unreadOnly == m_itemsUnreadOnly && day == m_itemsDay && day == m_placedDay
        && dropOneRow(rows, version)) {
        ++m_computations;
        return true;
    }
    QList<PhoneListItem> items;
    QStringList times;
    items.reserve(rows.size() + (searching ? 0 : 32));
    times.reserve(rows.size());
    QString last;
    bool any = false;
    // Placements depend on today, so a new day discards them. The size limit clears out threads
    // that are gone: with 100 rows the cache is emptied once it holds more than 464 entries.
    if (day != m_placedDay || m_placed.size() > 4 * rows.size() + 64) {
        m_placed.clear();
        m_placedDay = day;
    }
    if (m_placed.isEmpty())
        m_placed.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const MailThread& thread = *rows.at(i);
        auto placed = m_placed.find(&thread);
        // The cache is keyed by the thread's address, so an entry is used only while the date and
        // stored label also match.
        if (placed == m_placed.end() || placed->date != thread.date || placed->label != thread.storedTimeLabel())
            placed = m_placed.insert(&thread, Placed{thread.date, thread.storedTimeLabel(),
                                                     inboxSectionAndTime(thread, today)});
        const InboxSectionAndTime& st = placed->placed;
        // Starts a heading wherever the section differs from that of the row before. The flag
        // makes sure the first row gets one even if its section name is empty.
        if (!searching && (!any || st.section != last)) {
            items.append(PhoneListItem{-1, st.section});
            last = st.section;
            any = true;
        }
        // The item holds an index into rows, while times runs parallel to rows, not to items.
        items.append(PhoneListItem{int(i), QString()});
        times.append(st.time);
    }
    m_rows = rows;
    m_items = std::move(items);
    m_times = std::move(times);
    m_itemsVersion = version;
    m_itemsSearching = searching;
    m_itemsUnreadOnly = unreadOnly;
    m_itemsRowCount = int(rows.size());
    m_itemsDay = day;
    ++m_computations;
    // Marks the heights as outdated, so the next ensureExtents measures them again.
    m_extentsItemsVersion = -1;
    return true;
}

// Gives the index of the one missing entry, or -1 for any other difference. From A, B, C to A, C
// the first loop stops at 1, and the second finds C matching one place further on, so the result
// is 1.
qsizetype indexOfTheOneRemoved(const QList<MailThreadPtr>& before, const QList<MailThreadPtr>& after)
{
    if (after.size() != before.size() - 1)
        return -1;
    qsizetype gone = 0;
    while (gone < after.size() && after.at(gone) == before.at(gone))
        ++gone;
    for (qsizetype i = gone; i < after.size(); ++i)
        if (after.at(i) != before.at(i + 1))
            return -1;
    return gone;
}

// All checks come before the first change, so after a false result the stored lists are untouched
// and listItems can rebuild them in full.
bool PhoneListMemo::dropOneRow(const QList<MailThreadPtr>& rows, int version)
{
    const qsizetype count = m_rows.size();
    if (m_times.size() != count || m_items.size() < count)
        return false;
    const qsizetype gone = indexOfTheOneRemoved(m_rows, rows);
    if (gone < 0)
        return false;
    qsizetype at = 0;
    while (at < m_items.size() && m_items.at(at).row != gone)
        ++at;
    if (at == m_items.size())
        return false;

    // The items [first, last] go: the row, its heading when the day has no
    // other row, and the next heading when it reads as the one before.
    qsizetype first = at;
    qsizetype last = at;
    const bool nextIsHeading = at + 1 == m_items.size() || m_items.at(at + 1).isSection();
    if (at > 0 && m_items.at(at - 1).isSection() && nextIsHeading) {
        first = at - 1;
        if (at + 1 < m_items.size()) {
            // Looks for the heading that will precede the gap. In Today, r0, Yesterday, r1, Today,
            // r2 the removal of r1 also takes Yesterday and the second Today, which leaves Today,
            // r0, r2 as a full rebuild would.
            for (qsizetype k = first - 1; k >= 0; --k) {
                if (m_items.at(k).isSection()) {
                    if (m_items.at(k).title == m_items.at(at + 1).title)
                        last = at + 1;
                    break;
                }
            }
        }
    }
    // Must be read before the items and their version change below, as it compares the heights
    // with the old state.
    const bool extentsCurrent = m_extentsItemsVersion == m_itemsVersion && m_extents.size() == m_items.size();

    m_items.remove(first, last - first + 1);
    // Rows behind the gap moved up by one in the new list, so their stored indexes must follow.
    for (qsizetype i = first; i < m_items.size(); ++i)
        if (!m_items.at(i).isSection())
            --m_items[i].row;
    m_times.remove(gone);
    m_rows = rows;
    m_itemsRowCount = int(rows.size());
    m_itemsVersion = version;

    if (!extentsCurrent) {
        m_extentsItemsVersion = -1;
        return true;
    }
    m_extents.remove(first, last - first + 1);
    // The item before the gap may have become the last of its day.
    const qsizetype before = first - 1;
    // Also covers the opposite case: when two equal headings merge, the row before the gap is no
    // longer the last of its day and gets its divider back. Invitation cards keep their own
    // height.
    if (before >= 0 && !m_items.at(before).isSection()
        && !showsCard(*rows.at(m_items.at(before).row), m_extentsWithCalendar)) {
        const bool lastOfDay = first == m_items.size() || m_items.at(first).isSection();
        m_extents[before] = lastOfDay ? m_rowExtent : m_dividedRowExtent;
    }
    m_extentsItemsVersion = version;
    return true;
}

void PhoneListMemo::ensureMetrics(const PhoneMetricsKey& key)
{
    if (m_measured && key == m_metricsKey)
        return;
    m_measured = true;
    m_metricsKey = key;
    // Card heights depend on the text size too. The list's heights need no clearing, because
    // ensureExtents compares the metrics key itself.
    m_inviteExtents.clear();
    const double s = key.textScale;
    const double sender = lineHeight(15, 19.0 / 15, s);
    const double time = lineHeight(12, 16.0 / 12, s);
    const double subject = lineHeight(14, 18.0 / 14, s);
    const double snippet = lineHeight(13, 18.0 / 13, s);
    m_sectionExtent = 16 + snippet;
    // Only the text lines grow with the scale, the gaps stay fixed. At scale 1 a row is 19 + 24 +
    // 1 + 18 + 1 + 18 = 81 and a heading 34; at scale 2 they are 136 and 52.
    m_rowExtent = std::max(sender, time) + 24 + 1 + subject + 1 + snippet;
    m_dividedRowExtent = m_rowExtent + kDivider;
}

// Needs the same rows that listItems last received, since the items index into them, and
// ensureMetrics called beforehand. A search is measured anew on each call.
const QList<double>& PhoneListMemo::ensureExtents(const QList<MailThreadPtr>& rows, const ExtentInputs& in)
{
    const int revision = in.calendar ? in.calendar->revision() : -1;
    if (m_extentsItemsVersion == m_itemsVersion && m_extents.size() == m_items.size() && m_extentsWidth == in.width
        && m_extentsMetrics == m_metricsKey && m_extentsCalendarRevision == revision && !in.searching)
        return m_extents;
    QList<double> extents;
    extents.reserve(m_items.size());
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const PhoneListItem& item = m_items.at(i);
        if (item.isSection()) {
            extents.append(m_sectionExtent);
            continue;
        }
        const MailThread& thread = *rows.at(item.row);
        if (isInviteRow(thread, in.calendar)) {
            const QString account = in.accountIdOf ? in.accountIdOf(thread) : QString();
            extents.append(inviteRowExtent(thread, account, in.width, in.calendar, in.now));
            continue;
        }
        // The last row of a day has no divider, so its height depends on the item after it.
        const bool last = i + 1 == m_items.size() || m_items.at(i + 1).isSection();
        extents.append(last ? m_rowExtent : m_dividedRowExtent);
    }
    m_extents = std::move(extents);
    m_extentsItemsVersion = m_itemsVersion;
    m_extentsWidth = in.width;
    m_extentsMetrics = m_metricsKey;
    m_extentsCalendarRevision = revision;
    m_extentsWithCalendar = in.calendar != nullptr;
    return m_extents;
}

// Adds up the parts of an invitation card for the thread's last invitation. Details of the
// matching calendar event take precedence over those in the mail.
double PhoneListMemo::inviteRowExtent(const MailThread& thread, const QString& accountId, double width,
                                      CalendarController* calendar, const Timestamp& now)
{
    // The cached heights hold for one width only, because wrapping depends on it.
    if (width != m_inviteExtentsWidth) {
        m_inviteExtentsWidth = width;
        m_inviteExtents.clear();
    }
    const QList<MailInvite> invites = thread.invites();
    if (invites.isEmpty())
        return m_dividedRowExtent;
    const MailInvite& invite = invites.last();
    const CalendarEventPtr event = calendar ? calendar->eventForInvite(accountId, invite) : CalendarEventPtr();
    const QString key = accountId + u'|' + thread.id + u'|' + (event ? event->id : QString()) + u'|'
        + QString::number(invites.size());
    const auto cached = m_inviteExtents.constFind(key);
    if (cached != m_inviteExtents.constEnd())
        return *cached;

    const QString title = event ? event->title : invite.title;
    QString subject = thread.subject;
    // Without a title the thread's own subject is measured. Otherwise the line reads like
    // "Invitation: Lunch", with the longer prefix for updates, since the prefix can cause another
    // wrap.
    if (!title.isEmpty()) {
        const bool updated = thread.subject.toLower().startsWith(QStringLiteral("updated invitation"));
        subject = (updated ? QStringLiteral("Updated invitation") : QStringLiteral("Invitation")) + QStringLiteral(": ")
            + title;
    }
    QString when;
    const std::optional<Timestamp> start = event ? std::optional<Timestamp>(event->start) : invite.start;
    if (start) {
        const std::optional<Timestamp> end = event ? std::optional<Timestamp>(event->end) : invite.end;
        const bool allDay = event ? event->allDay : invite.allDay;
        when = inviteWhen(*start, end, allDay, now);
    }
    QString provider;
    if (event && event->meeting)
        provider = event->meeting->provider;
    else if (invite.meetingProvider)
        provider = *invite.meetingProvider;

    const double s = m_metricsKey.textScale > 0 ? m_metricsKey.textScale : 1;
    const QFont base = baseFont();
    // A list 390 px wide leaves 270 for the text, and 250 for the subject, or 166 with two or more
    // invitations. The lower bounds keep very narrow lists measurable.
    const double w = std::clamp(width - 120, 120.0, 1000.0);
    const double senderHeight = QFontMetricsF(sized(base, 16, 700, s)).height();
    const double subjectWidth = std::clamp(w - 20 - (invites.size() >= 2 ? 84 : 0), 60.0, 1000.0);
    const QFont subjectFont = sized(base, 16, 600, s);
    const double subjectHeight = wrappedLineCount(subject, subjectFont, subjectWidth, 2) * 16 * s * 1.25;
    double content = senderHeight + 2 + subjectHeight;
    const QFont small = sized(base, 14, 400, s);
    const double smallLine = QFontMetricsF(small).height();
    if (!when.isEmpty())
        content += wrappedLineCount(when, small, w) * smallLine + 3;
    if (!provider.isEmpty())
        content += std::max(17.0, smallLine) + 3;
    content = std::max(48.0, content);
    const double extra = invites.size() == 1 ? 0 : invites.size() == 2 ? 7 : 14;
    // One invitation with the minimum content of 48 gives 48 + 40 + 12 + 42 + 0 + 2 = 144; two add
    // 7 and three or more add 14.
    const double height = content + 40 + 12 + 42 + extra + 2;
    // Empties the whole cache once it has grown past the limit, so it holds at most one entry more
    // than kInviteCacheLimit.
    if (m_inviteExtents.size() > kInviteCacheLimit)
        m_inviteExtents.clear();
    m_inviteExtents.insert(key, height);
    return height;
}
