/*
 * Loads and saves a short list of searches as a JSON array in one settings file. Loading drops
 * unusable entries, and every failure ends in an empty list; saving writes the whole list again.
 * withRecentSearch builds the next list in memory and touches no file, so its result has to be
 * passed to save to be kept.
 */
#include "recent_search_store.h"

#include "platform/app_exception.h"
#include "platform/json_writer.h"
#include "storage/settings_file.h"

#include <QJsonArray>

namespace {

const QString kFile = QStringLiteral("recent_searches.json");

}  // namespace

QCoro::Task<QList<RecentSearch>> RecentSearchStore::load() const
{
    // Copied into the coroutine frame, so nothing after the first suspension reads a member of the
    // store.
    const QString base = m_base;
    QList<RecentSearch> out;
    QString path;
    try {
        path = co_await settingsFilePath(base, kFile);
        const std::optional<QJsonDocument> file = readSettingsJson(path);
        if (!file)
            co_return out;
        const QJsonDocument& doc = *file;
        if (!doc.isArray())
            throw FormatException(QStringLiteral("The recent searches are not a list."));
        for (const QJsonValue& item : doc.array()) {
            if (!item.isObject())
                continue;
            RecentSearch search = RecentSearch::fromJson(item.toObject());
            if (search.query().isEmpty())
                continue;
            out.append(std::move(search));
            // Counts accepted entries only: skipped ones do not use up the limit.
            if (out.size() == maxSearches)
                break;
        }
        co_return out;
    } catch (...) {
        // The path is still empty when resolving it was what failed, and then nothing is moved.
        setAsideSettingsFile(path);
        co_return QList<RecentSearch>{};
    }
}

QCoro::Task<> RecentSearchStore::save(QList<RecentSearch> searches) const
{
    const QString base = m_base;
    FileOps* ops = m_ops;
    try {
        const QString path = co_await settingsFilePath(base, kFile);
        JsonWriter w;
        w.beginArray();
        for (qsizetype i = 0; i < searches.size() && i < maxSearches; ++i)
            searches[i].writeJson(w);
        w.endArray();
        writeSettingsFile(*ops, path, w.bytes());
    } catch (...) {
    }
}

QList<RecentSearch> withRecentSearch(const QList<RecentSearch>& searches, const RecentSearch& search)
{
    QList<RecentSearch> out{search};
    const QString query = search.query();
    for (const RecentSearch& s : searches) {
        // With 8 stored searches and a new query, the new one and the first 7 fill the list and
        // the last is dropped.
        if (out.size() == RecentSearchStore::maxSearches)
            break;
        if (s.query() != query)
            out.append(s);
    }
    return out;
}
