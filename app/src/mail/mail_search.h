#pragma once

#include "mail/parsed_search.h"
#include "models/mail_models.h"
#include "platform/timestamp.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class ClockTimer;

// Runs the inbox's search: asks Gmail through the page callback after a
// pause (or at once), keeps recent answers for a while, pages through the
// results and, until an answer is there, filters the threads at hand.
// Answers to an older query are dropped.
class MailSearch : public QObject
{
    Q_OBJECT

public:
    // (scope: an account id or "*", query, page token) → one page of threads.
    using PageCallback =
        std::function<QCoro::Task<MailPage>(QString scope, QString query, std::optional<QString> pageToken)>;

    static constexpr std::chrono::milliseconds kPause{800};
    static constexpr std::chrono::seconds kCacheLifetime{120};
    static constexpr int kCacheSize = 24;

    MailSearch(PageCallback pages, Clock& clock, QObject* parent = nullptr);
    ~MailSearch() override;

    // True for a query of 3 or more characters or one that holds ":".
    static bool asksGmail(const QString& query);

    // A new scope or query; `now` asks Gmail without the pause. An empty
    // query never reaches Gmail.
    void update(const QString& scope, const QString& query, bool now = false);
    // The next remote page, appended to the results.
    QCoro::Task<> loadMore();
    // Ends the search; the scope and the cache stay.
    void clear();
    // What to show: the remote results when there are any, else the local
    // threads and the last results that match, local copies first.
    QList<MailThreadPtr> resultsFrom(const QList<MailThreadPtr>& localThreads) const;
    // The threads changed in place (flags, texts): the next local search
    // looks through all of them again.
    void threadsChanged() { m_narrowing.reset(); }
    void dispose();

    const QString& scope() const { return m_scope; }
    const QString& query() const { return m_query; }
    const ParsedSearch& parsed() const { return m_parsed; }
    const std::optional<QList<MailThreadPtr>>& results() const { return m_results; }
    const QList<MailThreadPtr>& lastResults() const { return m_lastResults; }
    const std::optional<QString>& nextPageToken() const { return m_nextPageToken; }
    bool searching() const { return m_searching; }
    bool loadingMore() const { return m_loadingMore; }
    const std::optional<QString>& error() const { return m_error; }
    quint64 revision() const { return m_revision; }
    bool pauseRunning() const;

signals:
    void changed();

private:
    struct CacheEntry
    {
        QString key;
        Timestamp at;
        std::optional<QString> next;
        QList<MailThreadPtr> threads;
    };

    // The last local search: while the same threads are searched with a
    // query that only narrows it, only what matched then is looked through.
    struct Narrowing
    {
        ParsedSearch parsed;
        QList<MailThreadPtr> local;
        QList<MailThreadPtr> last;
        QList<MailThreadPtr> matched;  // local, then last, in order, doubles kept
    };

    QString key() const;
    void notify();
    void startRemote();
    QCoro::Task<> runRemote();
    void remember(const QString& key, std::optional<QString> next, QList<MailThreadPtr> threads);

    PageCallback m_pages;
    Clock& m_clock;
    QString m_scope;
    QString m_query;
    ParsedSearch m_parsed;
    std::optional<QList<MailThreadPtr>> m_results;
    QList<MailThreadPtr> m_lastResults;
    std::optional<QString> m_nextPageToken;
    bool m_searching = false;
    bool m_loadingMore = false;
    std::optional<QString> m_error;
    quint64 m_generation = 0;
    quint64 m_revision = 0;
    std::unique_ptr<ClockTimer> m_pause;
    bool m_disposed = false;
    QList<CacheEntry> m_cache;  // oldest first
    mutable std::optional<Narrowing> m_narrowing;
};
