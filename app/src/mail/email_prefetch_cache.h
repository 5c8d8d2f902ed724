#pragma once

#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "platform/address_policy.h"
#include "platform/clock.h"
#include "platform/http_transport.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One message's pictures: image reference (content id, "cid:" + content id,
// content location, remote source as written, parsed address) to a data URI,
// in the order they were added.
class EmailPrefetchData
{
public:
    EmailPrefetchData() = default;
    explicit EmailPrefetchData(QList<std::pair<QString, QString>> images);

    const QList<std::pair<QString, QString>>& images() const { return m_images; }
    std::optional<QString> value(const QString& reference) const;
    bool isEmpty() const { return m_images.isEmpty(); }
    int size() const { return int(m_images.size()); }

    // The map as a JSON object literal that is safe inside an HTML script
    // element: "<", ">", "&", U+2028 and U+2029 are written as \u escapes.
    QString toScriptJson() const;

private:
    QList<std::pair<QString, QString>> m_images;
};

// Writes `images` as a JSON object literal safe to embed in a script element.
QString imageMapScriptJson(const QList<std::pair<QString, QString>>& images);

// Fetches the pictures of the newest HTML bodies of a thread ahead of time
// (inline parts through the caller's download function, remote pictures over
// HTTP) and keeps them as data URIs in a bounded in-memory cache.
// Remote pictures reach only addresses the address policy accepts (by default
// none on loopback, private, link-local or multicast networks), checked for
// every redirect hop, and each one must arrive within an overall deadline.
class EmailPrefetchCache
{
public:
    using DownloadFunction = std::function<QCoro::Task<DownloadedAttachment>(MailAttachment)>;

    static constexpr std::chrono::milliseconds timeToLive{30 * 60 * 1000};
    static constexpr int entryLimit = 120;
    static constexpr qint64 totalLimit = 134217728;
    static constexpr qint64 entryBudget = 12582912;
    static constexpr int picturesPerMessage = 30;
    static constexpr qint64 pictureSizeLimit = 3145728;
    static constexpr int downloadPermits = 6;
    static constexpr int messagesPerThread = 4;
    // Start of the answer, and every gap between two pieces of it.
    static constexpr std::chrono::milliseconds responseTimeout{4000};
    // One remote picture, redirects included, from start to end.
    static constexpr std::chrono::milliseconds downloadDeadline{10000};
    static constexpr int redirectLimit = 5;

    EmailPrefetchCache(HttpTransport& http, Clock& clock, AddressPolicy addressPolicy = isPublicAddress,
                       HostResolver resolver = resolveHost);
    ~EmailPrefetchCache();
    EmailPrefetchCache(const EmailPrefetchCache&) = delete;
    EmailPrefetchCache& operator=(const EmailPrefetchCache&) = delete;

    // Completes when every build it started has ended; never fails.
    QCoro::Task<> prefetchThread(QString accountId, DownloadFunction download, MailThreadPtr thread);
    std::optional<EmailPrefetchData> lookup(const QString& accountId, const QString& threadId,
                                            const MailMessage& message);
    void dispose();

    int entryCount() const;
    qint64 totalCharacters() const;
    int activeDownloads() const;

    // The entry key of a message (exposed for tests).
    static QString keyFor(const QString& accountId, const QString& threadId, const MailMessage& message);
    // The remote picture sources of an HTML body, normalised, at most `limit`.
    static QList<QString> remoteImageSources(const QString& html, int limit = picturesPerMessage);
    // The media type from a response's content type or, without one, from the address path.
    static QString imageMimeType(const QUrl& url);
    // True for a media type that may become a picture's data URI.
    static bool isImageMediaType(const QString& mediaType);

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};
