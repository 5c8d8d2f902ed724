/*
 * Thins a list of events gathered from several calendars so that copies of one event appear once.
 * withoutDuplicates first works out a comparable title and a flight code for each event and groups
 * list positions by UID, flight and title. Each event still standing is then tested by
 * sameEventWith against later members of its groups, and the caller's rank decides which of the
 * two goes. sameEvent puts the same test to a single pair.
 */
#include "calendar/duplicates.h"

#include "platform/ecma_regex.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// Exclusive limit, 24 hours: equal flight codes starting 23 hours apart match, exactly 24 hours
// apart do not.
constexpr qint64 kFlightWindowMicros = 24LL * 3600 * 1000000;
// Inclusive limit, 15 minutes: equal titles starting at 10:00 and 10:15 still match.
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
    // Two entries of the same calendar count as separate events, however alike they look.
    if (a.accountEmail == b.accountEmail && a.calendarId == b.calendarId)
        return false;
    if (a.allDay != b.allDay)
        return false;
    // A UID alone is not enough; the starts must be the same moment too, or the pair falls through
    // to the looser tests below.
    if (!a.iCalUID.isEmpty() && a.iCalUID == b.iCalUID && a.start.isAtSameMomentAs(b.start))
        return true;
    if (ta.flight && ta.flight == tb.flight && startGap(a, b) < kFlightWindowMicros)
        return true;
    return ta.title == tb.title && startGap(a, b) <= kTitleWindowMicros;
}

}  // namespace

QString normalizedEventTitle(const QString& title)
{
    QString out;
    out.reserve(title.size());
    // A blank is written only when a kept character follows a gap, so nothing leads or trails: "
    // Lunch -- w/ Bob!" gives "lunch w bob". A title without a-z or 0-9 gives an empty string.
    bool gap = false;
    for (QChar c : title.toLower()) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
            if (gap && !out.isEmpty())
                out.append(u' ');
            gap = false;
            out.append(c);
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
    // The plain search above also accepts "flights"; this pattern wants the whole word or the
    // symbol.
    if (!mention.match(title).hasMatch())
        return std::nullopt;
    const QRegularExpressionMatch m = code.match(title);
    if (!m.hasMatch())
        return std::nullopt;
    // Going through a number drops the optional blank and leading zeros, so "BA 0117" and "BA117"
    // both give "BA117".
    return m.captured(1) + QString::number(m.captured(2).toInt());
}

bool sameEvent(const CalendarEvent& a, const CalendarEvent& b)
{
    // These two tests are repeated in sameEventWith; here they spare the title work for pairs that
    // cannot match.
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
    // each event is compared only with the later events of its buckets: the
    // same outcome as comparing every pair, without the quadratic cost.
    std::vector<Traits> traits(n);
    QHash<QString, std::vector<int>> byUid, byFlight, byTitle;
    for (int i = 0; i < n; ++i) {
        const CalendarEvent& e = *events[i];
        traits[i] = Traits{normalizedEventTitle(e.title), flightNumber(e.title)};
        if (!e.iCalUID.isEmpty())
            byUid[e.iCalUID].push_back(i);
        if (traits[i].flight)
            byFlight[*traits[i].flight].push_back(i);
        byTitle[traits[i].title].push_back(i);
    }

    std::vector<char> removed(n, 0);
    std::vector<int> rankOf(n, 0);
    std::vector<char> ranked(n, 0);
    // The rank callback runs at most once per event, and only for events found to have a copy.
    auto rankAt = [&](int i) {
        if (!ranked[i]) {
            rankOf[i] = rank(*events[i]);
            ranked[i] = 1;
        }
        return rankOf[i];
    };
    // Buckets were filled in ascending list order, which upper_bound relies on to find the
    // positions after i.
    auto later = [](const QHash<QString, std::vector<int>>& buckets, const QString& key, int i,
                    std::vector<int>& into) {
        const auto found = buckets.constFind(key);
        if (found == buckets.cend())
            return;
        const std::vector<int>& bucket = *found;
        into.insert(into.end(), std::upper_bound(bucket.begin(), bucket.end(), i), bucket.end());
    };

    bool any = false;
    std::vector<int> candidates;
    for (int i = 0; i < n; ++i) {
        if (removed[i])
            continue;
        const CalendarEvent& a = *events[i];
        candidates.clear();
        if (!a.iCalUID.isEmpty())
            later(byUid, a.iCalUID, i, candidates);
        if (traits[i].flight)
            later(byFlight, *traits[i].flight, i, candidates);
        later(byTitle, traits[i].title, i, candidates);
        if (candidates.empty())
            continue;
        // One event can come from several buckets; sorting restores list order and lets unique
        // drop the repeats.
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (int j : candidates) {
            if (removed[j] || !sameEventWith(a, traits[i], *events[j], traits[j]))
                continue;
            any = true;
            // Only a strictly lower rank displaces the earlier event. With copies ranked 2, 1, 1
            // the first falls to the second, which then removes the third on its own turn.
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
