/*
 * Answers a search from threads already at hand while the remote answer is on its way. update()
 * takes scope and query, then serves a cached answer, starts a request or schedules one after a
 * short pause; loadMore() appends further pages. resultsFrom() returns the remote threads once
 * they exist and otherwise filters the local ones. Each new query or clear() raises m_generation,
 * and a request that resumes under another number discards its answer.
 */
#include "mail/mail_search.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/ecma_regex.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

MailSearch::MailSearch(PageCallback pages, Clock& clock, QObject* parent)
    : QObject(parent), m_pages(std::move(pages)), m_clock(clock)
{
}

MailSearch::~MailSearch() = default;

// "ab" stays local, while "abc" and "a:" go out. A call to update() with `now` set bypasses this
// test.
bool MailSearch::asksGmail(const QString& query)
{
    return query.size() >= 3 || query.contains(u':');
}

bool MailSearch::pauseRunning() const
{
    return m_pause && m_pause->isActive();
}

QString MailSearch::key() const
{
    return m_scope + u'\n' + m_query;
}

void MailSearch::notify()
{
    if (!m_disposed)
        emit changed();
}

void MailSearch::update(const QString& scope, const QString& rawQuery, bool now)
{
    const QString query = ecma::trim(rawQuery);
    if (scope == m_scope && query == m_query) {
        // A blank query has nothing to ask Gmail.
        if (!now || query.isEmpty())
            return;
        // The request was already announced when the pause began, so only the rest of the wait is
        // skipped.
        if (pauseRunning()) {
            m_pause.reset();
            // Covers a query too short to be sent by itself that is now asked for explicitly.
            startRemote();
        } else if (!m_results && !m_searching) {
            m_searching = true;
            notify();
            startRemote();
        }
        return;
    }
    // Within one scope the previous answer stays, so resultsFrom() can filter it until the new one
    // arrives; threads of another scope must not show up.
    if (scope != m_scope)
        m_lastResults.clear();
    m_pause.reset();
    ++m_generation;
    m_scope = scope;
    m_query = query;
    m_parsed = ParsedSearch::parse(query);
    m_error.reset();
    m_nextPageToken.reset();
    // Reset here because an outdated loadMore() returns without touching the flag.
    m_loadingMore = false;
    ++m_revision;

    if (query.isEmpty()) {
        m_results.reset();
        m_searching = false;
        notify();
        return;
    }
    const QString k = key();
    const auto entry = std::find_if(m_cache.cbegin(), m_cache.cend(), [&](const CacheEntry& e) { return e.key == k; });
    if (entry != m_cache.cend()
        && m_clock.now().microsSinceEpoch() - entry->at.microsSinceEpoch()
            < std::chrono::duration_cast<std::chrono::microseconds>(kCacheLifetime).count()) {
        m_results = entry->threads;
        m_lastResults = entry->threads;
        // Lets loadMore() continue after the last page held in the cache.
        m_nextPageToken = entry->next;
        m_searching = false;
        notify();
        return;
    }
    m_results.reset();
    if (now || asksGmail(query)) {
        // Set before startRemote(), because a fetch that completes at once clears the flag before
        // that call returns.
        m_searching = true;
        if (now) {
            startRemote();
        } else {
            QPointer<MailSearch> self(this);
            m_pause = m_clock.startTimer(kPause, [self] {
                if (self)
                    self->startRemote();
            });
        }
    } else {
        m_searching = false;
    }
    notify();
}

void MailSearch::startRemote()
{
    if (m_disposed || m_query.isEmpty())
        return;
    fireAndForget(runRemote(), QStringLiteral("Search failed"));
}

QCoro::Task<> MailSearch::runRemote()
{
    QPointer<MailSearch> self(this);
    const quint64 generation = m_generation;
    const QString k = key();
    std::optional<MailPage> page;
    std::optional<QString> failure;
    try {
        auto fetch = m_pages(m_scope, m_query, std::nullopt);
        page = co_await fetch;
    } catch (...) {
        failure = currentExceptionText();
    }
    // `self` is tested first, since no member may be read once the object is gone. An outdated
    // request leaves m_searching alone, as the flag now belongs to the newer query.
    if (!self || m_disposed || generation != m_generation)
        co_return;
    if (page) {
        m_results = page->threads;
        m_lastResults = page->threads;
        m_nextPageToken = page->nextPageToken;
        remember(k, page->nextPageToken, page->threads);
    } else {
        // m_results stays empty, so resultsFrom() goes on with local matches.
        m_error = failure;
        qCDebug(mirlDebug).noquote() << QStringLiteral("Search failed: ") + failure.value_or(QString());
    }
    m_searching = false;
    ++m_revision;
    notify();
}

// Replacing means removing and appending, so the list runs by time of storing and the front is the
// oldest answer, however often it was used.
void MailSearch::remember(const QString& k, std::optional<QString> next, QList<MailThreadPtr> threads)
{
    m_cache.removeIf([&](const CacheEntry& e) { return e.key == k; });
    m_cache.append(CacheEntry{k, m_clock.now(), std::move(next), std::move(threads)});
    while (m_cache.size() > kCacheSize)
        m_cache.removeFirst();
}

// Does nothing without a further page, while another page is loading or after an error.
QCoro::Task<> MailSearch::loadMore()
{
    if (!m_nextPageToken || !m_results || m_loadingMore || m_error || m_disposed)
        co_return;
    QPointer<MailSearch> self(this);
    const quint64 generation = m_generation;
    const QString k = key();
    const QString scope = m_scope;
    const QString query = m_query;
    const std::optional<QString> token = m_nextPageToken;
    m_loadingMore = true;
    notify();
    std::optional<MailPage> page;
    std::optional<QString> failure;
    try {
        auto fetch = m_pages(scope, query, token);
        page = co_await fetch;
    } catch (...) {
        failure = currentExceptionText();
    }
    if (!self || m_disposed || generation != m_generation)
        co_return;
    if (page) {
        QList<MailThreadPtr> merged = m_results.value_or(QList<MailThreadPtr>());
        QSet<QString> seen;
        for (const MailThreadPtr& t : std::as_const(merged))
            seen.insert(t->id);
        // Pages can overlap: A, B followed by B, C gives A, B, C, with the earlier copy of B kept.
        for (const MailThreadPtr& t : std::as_const(page->threads)) {
            if (seen.contains(t->id))
                continue;
            seen.insert(t->id);
            merged.append(t);
        }
        m_results = merged;
        m_lastResults = merged;
        m_nextPageToken = page->nextPageToken;
        // Stores all pages so far under the one key, so a cache hit restores the whole list.
        remember(k, page->nextPageToken, merged);
    } else {
        m_error = failure;
    }
    m_loadingMore = false;
    notify();
}

// Keeps the scope and the cache, so typing the same query again can be answered without a request.
void MailSearch::clear()
{
    m_pause.reset();
    ++m_generation;
    m_query.clear();
    m_parsed = ParsedSearch();
    m_results.reset();
    m_lastResults.clear();
    m_narrowing.reset();
    m_nextPageToken.reset();
    m_searching = false;
    m_loadingMore = false;
    m_error.reset();
    ++m_revision;
    notify();
}

QList<MailThreadPtr> MailSearch::resultsFrom(const QList<MailThreadPtr>& localThreads) const
{
    if (m_results)
        return *m_results;
    QList<MailThreadPtr> matched;
    const auto collect = [&](const QList<MailThreadPtr>& list) {
        for (const MailThreadPtr& t : list)
            if (t && m_parsed.matches(*t))
                matched.append(t);
    };
    // When the new query narrows the previous one and both input lists are unchanged, its matches
    // must lie among the previous matches, so only those are tested.
    if (m_narrowing && m_parsed.narrows(m_narrowing->parsed) && m_narrowing->last == m_lastResults
        && m_narrowing->local == localThreads) {
        collect(m_narrowing->matched);
    } else {
        matched.reserve(localThreads.size() + m_lastResults.size());
        collect(localThreads);
        collect(m_lastResults);
    }
    m_narrowing = Narrowing{m_parsed, localThreads, m_lastResults, matched};

    QList<MailThreadPtr> out;
    QSet<QString> taken;
    taken.reserve(matched.size());
    out.reserve(matched.size());
    // Local threads were collected first, so their copy wins over an earlier remote one with the
    // same id.
    for (const MailThreadPtr& t : std::as_const(matched)) {
        if (taken.contains(t->id))
            continue;
        taken.insert(t->id);
        out.append(t);
    }
    // Without remote threads mixed in, the order of the local list is kept.
    if (m_lastResults.isEmpty())
        return out;
    // Newest first and undated threads last; equal dates keep their order.
    std::stable_sort(out.begin(), out.end(), [](const MailThreadPtr& a, const MailThreadPtr& b) {
        if (a->date && b->date)
            return a->date->microsSinceEpoch() > b->date->microsSinceEpoch();
        return a->date.has_value() && !b->date.has_value();
    });
    return out;
}

// Afterwards changed() is no longer emitted, and a request still running drops its answer.
void MailSearch::dispose()
{
    m_disposed = true;
    m_pause.reset();
}
