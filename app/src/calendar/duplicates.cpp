#include "calendar/duplicates.h"

#include "platform/ecma_regex.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

constexpr qint64 kFlightWindowMicros = 24LL * 3600 * 1000000;
constexpr qint64 kTitleWindowMicros = 15LL * 60 * 1000000;

qint64 startGap(const CalendarEvent& a, const CalendarEvent& b)
{
    const qint64 gap = a.start.microsSinceEpoch() - b.start.microsSinceEpoch();
    return gap < 0 ? -gap : gap;
}

// What sameEvent reads of one event, worked out once per list.
struct Traits
{
    QString title;
    std::optional<QString> flight;
};

bool sameEventWith(const CalendarEvent& a, const Traits& ta, const CalendarEvent& b, const Traits& tb)
{
    if (a.accountEmail == b.accountEmail && a.calendarId == b.calendarId)
        return false;
    if (a.allDay != b.allDay)
        return false;
    if (!a.iCalUID.isEmpty() && a.iCalUID == b.iCalUID && a.start.isAtSameMomentAs(b.start))
        return true;
    if (ta.flight && ta.flight == tb.flight && startGap(a, b) < kFlightWindowMicros)
        return true;
    return ta.title == tb.title && startGap(a, b) <= kTitleWindowMicros;
}

}  // namespace

QString normalizedEventTitle(const QString& title)
{
    bool ascii = true;
    for (QChar c : title) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Lower-casing outside ASCII can yield a to z (the Kelvin sign gives k),
    // so only an ASCII title skips the full lower-casing.
    const QString lowered = ascii ? title : title.toLower();
    QString out;
    out.reserve(lowered.size());
    bool gap = false;
    for (QChar c : lowered) {
        char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            u = char16_t(u + ('a' - 'A'));
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            if (gap && !out.isEmpty())
                out.append(u' ');
            gap = false;
            out.append(QChar(u));
        } else {
            gap = true;
        }
    }
    return out;
}

std::optional<QString> flightNumber(const QString& title)
{
    static const QRegularExpression mention =
        ecma::regex(QStringLiteral("\\bflight\\b|\\u2708"), ecma::IgnoreCase);
    static const QRegularExpression code =
        ecma::regex(QStringLiteral("\\b([A-Z][A-Z0-9]|[0-9][A-Z])\\s?(\\d{1,4})\\b"));
    // Most titles never mention a flight: skip the patterns for them.
    if (!title.contains(u"flight", Qt::CaseInsensitive) && !title.contains(QChar(0x2708)))
        return std::nullopt;
    if (!mention.match(title).hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch m = code.match(title);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1) + QString::number(m.captured(2).toInt());
}

bool sameEvent(const CalendarEvent& a, const CalendarEvent& b)
{
    if (a.accountEmail == b.accountEmail && a.calendarId == b.calendarId)
        return false;
    if (a.allDay != b.allDay)
        return false;
    const Traits ta{normalizedEventTitle(a.title), flightNumber(a.title)};
    const Traits tb{normalizedEventTitle(b.title), flightNumber(b.title)};
    return sameEventWith(a, ta, b, tb);
}

QList<CalendarEventPtr> withoutDuplicates(const QList<CalendarEventPtr>& events,
                                          const std::function<int(const CalendarEvent&)>& rank)
{
    const int n = int(events.size());
    if (n < 2)
        return events;

    // Copies always share a UID, a flight number or a normalised title, so
    // each event is compared only with the later events of its groups: the
    // same outcome as comparing every pair, without the quadratic cost. A
    // group is a run of one hash in a sorted list; a collision only adds a
    // candidate that the full comparison turns down.
    struct Entry
    {
        size_t key;
        int index;
        bool operator<(const Entry& o) const { return key != o.key ? key < o.key : index < o.index; }
    };
    std::vector<Traits> traits(n);
    std::vector<Entry> entries;
    entries.reserve(size_t(n) * 2);
    for (int i = 0; i < n; ++i) {
        const CalendarEvent& e = *events[i];
        traits[i] = Traits{normalizedEventTitle(e.title), flightNumber(e.title)};
        if (!e.iCalUID.isEmpty())
            entries.push_back({qHash(e.iCalUID, 1), i});
        if (traits[i].flight)
            entries.push_back({qHash(*traits[i].flight, 2), i});
        entries.push_back({qHash(traits[i].title, 3), i});
    }
    std::sort(entries.begin(), entries.end());
    // Where each event's entries stand in the sorted list, and where their runs end.
    std::vector<std::vector<std::pair<size_t, size_t>>> runsOf(n);
    for (size_t p = 0; p < entries.size();) {
        size_t end = p + 1;
        while (end < entries.size() && entries[end].key == entries[p].key)
            ++end;
        if (end - p > 1) {
            for (size_t q = p; q < end; ++q)
                runsOf[entries[q].index].push_back({q + 1, end});  // later members of the run
        }
        p = end;
    }

    std::vector<char> removed(n, 0);
    std::vector<int> rankOf(n, 0);
    std::vector<char> ranked(n, 0);
    auto rankAt = [&](int i) {
        if (!ranked[i]) {
            rankOf[i] = rank(*events[i]);
            ranked[i] = 1;
        }
        return rankOf[i];
    };
    bool any = false;
    std::vector<int> candidates;
    for (int i = 0; i < n; ++i) {
        if (removed[i])
            continue;
        const CalendarEvent& a = *events[i];
        candidates.clear();
        for (const auto& [from, to] : runsOf[i]) {
            for (size_t q = from; q < to; ++q)
                candidates.push_back(entries[q].index);
        }
        if (candidates.empty())
            continue;
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (int j : candidates) {
            if (removed[j] || !sameEventWith(a, traits[i], *events[j], traits[j]))
                continue;
            any = true;
            if (rankAt(j) < rankAt(i)) {
                removed[i] = 1;
                break;
            }
            removed[j] = 1;
        }
    }
    if (!any)
        return events;
    QList<CalendarEventPtr> kept;
    kept.reserve(n);
    for (int i = 0; i < n; ++i) {
        if (!removed[i])
            kept.append(events[i]);
    }
    return kept;
}
