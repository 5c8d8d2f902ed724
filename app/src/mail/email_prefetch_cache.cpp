/*
 * Turns the pictures of a thread's last HTML messages into data URIs and keeps them in a store
 * bounded by age, entry count and size. A prefetch derives a key from account, thread, body and
 * attachments, then joins the build running for that key or starts one. The build collects inline
 * parts first and remote img sources second, with downloads sharing one pool of permits. A lookup
 * derives the same key and marks its entry as recently used. The cache object and its coroutines
 * share one Core, so running work can outlive the object. No lock guards that state, so everything
 * must run on one thread.
 */
#include "email_prefetch_cache.h"

#include "platform/guarded_fetch.h"
#include "platform/html/html_document.h"
#include "platform/shared_result.h"

#include <QRegularExpression>
#include <QSet>

#include <coroutine>
#include <deque>
#include <list>

namespace {

using Images = QList<std::pair<QString, QString>>;

// Gives an empty string for a missing attribute and for a blank one alike; hasAttribute tells them
// apart.
QString trimmedAttribute(const HtmlNode& element, QStringView name)
{
    return element.attribute(name).value_or(QString()).trimmed();
}

std::optional<QUrl> normalizeRemoteSource(QString source)
{
    if (source.startsWith(QStringLiteral("//")))
        source.prepend(QStringLiteral("https:"));
    const QUrl url(source, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return std::nullopt;
    return url;
}

struct RemoteSource
{
    QString written;
    QUrl url;
};

// Lists the distinct img sources of a body in the order the walk meets them, stopping at `limit`.
// Rejected and repeated sources don't count towards the limit, and a limit of zero or less skips
// the parsing.
QList<RemoteSource> remoteSources(const QString& html, int limit)
{
    QList<RemoteSource> out;
    if (limit <= 0)
        return out;
    const HtmlDocument doc = HtmlDocument::parseFragment(html);
    QSet<QString> seen;
    for (HtmlNode* node = doc.root()->next(doc.root()); node; node = node->next(doc.root())) {
        if (!node->is(u"img"))
            continue;
        QString source = trimmedAttribute(*node, u"src");
        if (source.isEmpty() || source == QStringLiteral("about:blank")
            || source.startsWith(QStringLiteral("data:image/gif;base64,R0lGODlhAQABA"))) {
            source.clear();
            // The first of these attributes that is present decides, even when it is blank; a
            // blank one still leaves srcset as the last resort.
            for (const auto name : {u"data-src", u"data-original", u"data-lazy-src"}) {
                if (node->hasAttribute(name)) {
                    source = trimmedAttribute(*node, name);
                    break;
                }
            }
        }
        if (source.isEmpty() && node->hasAttribute(u"srcset")) {
            const QString srcset = node->attribute(u"srcset").value_or(QString());
            // Takes the address of the first candidate: "a.png 1x, b.png 2x" gives "a.png 1x" and
            // then "a.png".
            const QString first = srcset.section(u',', 0, 0).trimmed();
            source = first.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0);
        }
        const auto url = normalizeRemoteSource(source);
        if (!url || seen.contains(source))
            continue;
        seen.insert(source);
        out.append(RemoteSource{source, *url});
        if (out.size() >= limit)
            break;
    }
    return out;
}

QString dataUri(const QString& mime, const QByteArray& bytes)
{
    return QStringLiteral("data:") + mime + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

// The filename stands in when the content id is missing or empty.
QString attachmentKey(const MailAttachment& a)
{
    const QString id = a.contentId && !a.contentId->isEmpty() ? *a.contentId : a.filename;
    return a.messageId + u'/' + id + u'/' + QString::number(a.size);
}

// Body and attachments are part of the key, so a message whose content changes gets a new entry
// and the old one simply ages out. The length next to the hash separates bodies whose hashes
// collide but whose sizes differ: hash 0xab and 1200 characters give "ab-1200".
QString entryKey(const QString& accountId, const QString& threadId, const QString& html,
                 const QList<MailAttachment>& attachments)
{
    QStringList attachmentKeys;
    for (const MailAttachment& a : attachments)
        attachmentKeys.append(attachmentKey(a));
    const QString hash = QString::number(qHash(html, size_t(0)), 16) + u'-' + QString::number(html.size());
    const QChar nul(u'\0');
    return accountId + nul + threadId + nul + hash + nul + attachmentKeys.join(u',');
}

}  // namespace

// ---------------------------------------------------------------------------

EmailPrefetchData::EmailPrefetchData(QList<std::pair<QString, QString>> images) : m_images(std::move(images)) {}

// A linear, exact, case-sensitive search. Content ids are stored in lower case, so they must be
// asked for that way.
std::optional<QString> EmailPrefetchData::value(const QString& reference) const
{
    for (const auto& [key, uri] : m_images) {
        if (key == reference)
            return uri;
    }
    return std::nullopt;
}

QString EmailPrefetchData::toScriptJson() const
{
    return imageMapScriptJson(m_images);
}

// Keeps the order of the list and writes "{}" for an empty one. Keys aren't checked for duplicates
// here; Collector::add already keeps them unique within an entry.
QString imageMapScriptJson(const QList<std::pair<QString, QString>>& images)
{
    static const char hex[] = "0123456789abcdef";
    QString out;
    const auto escaped = [&](const QString& text) {
        out += u'"';
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            const char16_t u = c.unicode();
            // A surrogate is copied unchanged only next to its partner. A lone one is escaped,
            // since it couldn't be encoded as valid UTF-8 later.
            const bool pairedHigh = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
            const bool pairedLow = c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate();
            if (u == u'"' || u == u'\\') {
                out += u'\\';
                out += c;
            } else if (u < 0x20 || u == u'<' || u == u'>' || u == u'&' || u == 0x2028 || u == 0x2029
                       || (c.isSurrogate() && !pairedHigh && !pairedLow)) {
                out += QStringLiteral("\\u");
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += QLatin1Char(hex[(u >> shift) & 0xf]);
            } else {
                out += c;
            }
        }
        out += u'"';
    };
    out += u'{';
    bool first = true;
    for (const auto& [key, value] : images) {
        if (!first)
            out += u',';
        first = false;
        escaped(key);
        out += u':';
        escaped(value);
    }
    out += u'}';
    return out;
}

// ---------------------------------------------------------------------------

struct EmailPrefetchCache::Core
{
    Core(HttpTransport& h, Clock& c, AddressPolicy p, HostResolver r)
        : clock(c), fetcher(h, c, std::move(p), std::move(r))
    {
    }

    struct Entry
    {
        QString key;
        EmailPrefetchData data;
        qint64 expiryMicros = 0;
        qint64 cost = 0;
    };

    // Must outlive the Core, which running builds can keep alive after the cache object is gone.
    Clock& clock;
    GuardedFetch fetcher;
    std::list<Entry> entries;  // least recently used first
    // List iterators stay valid while other entries come and go and when an entry is spliced to
    // the end, so they can be stored here.
    QHash<QString, std::list<Entry>::iterator> index;
    QHash<QString, SharedResult<EmailPrefetchData>> inFlight;
    std::deque<std::coroutine_handle<>> waiting;
    // Permits in use, from 0 to downloadPermits; coroutines in `waiting` aren't counted.
    int active = 0;
    // The sum of `cost` over `entries`; it changes together with the list.
    qint64 total = 0;
    bool disposed = false;

    qint64 nowMicros() const { return clock.now().microsSinceEpoch(); }

    // The node goes last because its cost and key are still read before that.
    void erase(std::list<Entry>::iterator it)
    {
        total -= it->cost;
        index.remove(it->key);
        entries.erase(it);
    }

    // Scans the whole list: a lookup moves an entry to the end without renewing its expiry, so the
    // order says nothing about age. An entry is already expired at the exact microsecond of its
    // expiry.
    void removeExpired()
    {
        const qint64 now = nowMicros();
        for (auto it = entries.begin(); it != entries.end();) {
            auto next = std::next(it);
            if (it->expiryMicros <= now)
                erase(it);
            it = next;
        }
    }

    void insert(const QString& key, EmailPrefetchData data)
    {
        if (auto found = index.find(key); found != index.end())
            erase(*found);
        // Counts a data URI once per reference. A URI of 1,000 characters stored under "x" and
        // "cid:x" costs 2,000 here, although the collector charged its budget only 1,000.
        qint64 cost = 0;
        for (const auto& image : data.images())
            cost += image.second.size();
        entries.push_back(Entry{key, std::move(data), nowMicros() + qint64(timeToLive.count()) * 1000, cost});
        index.insert(key, std::prev(entries.end()));
        total += cost;
        // Evicts from the least recently used end; the entry just added sits at the other end and
        // would go last.
        while (!entries.empty() && (int(entries.size()) > entryLimit || total > totalLimit))
            erase(entries.begin());
    }

    // With a waiter present, `active` stays as it is, because the permit changes hands: at 6
    // active and one waiting it remains 6. The handle leaves the queue before resume(), since the
    // resumed coroutine runs at once and may release its own permit before this call returns.
    void releasePermit()
    {
        if (!waiting.empty()) {
            auto h = waiting.front();
            waiting.pop_front();
            h.resume();  // the permit passes on
            return;
        }
        --active;
    }
};

namespace {

using Core = EmailPrefetchCache::Core;

// Takes a free permit without suspending, or queues the coroutine until releasePermit() hands one
// over. Each co_await must be matched by exactly one releasePermit(). The raw pointer is valid
// because the awaiting coroutine holds the Core.
struct PermitAwaiter
{
    Core* core;
    bool await_ready() const noexcept
    {
        if (core->active < EmailPrefetchCache::downloadPermits) {
            ++core->active;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> h) { core->waiting.push_back(h); }
    void await_resume() const noexcept {}
};

// Pictures of one entry, added as they arrive within the entry's budget.
struct Collector
{
    Images images;
    // Characters used so far, not what is left.
    qint64 budget = 0;

    // A picture that doesn't fit is skipped, but a smaller one may still follow: with 12,000,000
    // used, 1,000,000 more is refused and 500,000 is accepted. For a reference already present the
    // later picture wins and keeps the earlier position.
    void add(const QStringList& references, const QString& uri)
    {
        if (budget + uri.size() > EmailPrefetchCache::entryBudget)
            return;
        budget += uri.size();
        for (const QString& reference : references) {
            bool replaced = false;
            for (auto& image : images) {
                if (image.first == reference) {
                    image.second = uri;
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                images.append({reference, uri});
        }
    }
};

// Gives nullopt for a failed fetch, an empty body or a type that isn't an image. The parameters
// are values, so the coroutine owns them while it is suspended.
QCoro::Task<std::optional<QString>> downloadRemoteImage(std::shared_ptr<Core> core, QUrl url)
{
    GuardedFetchOptions options;
    options.headers = {{"Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"},
                       {"User-Agent", "Mozilla/5.0 MirlMail/1.0"}};
    options.responseTimeout = EmailPrefetchCache::responseTimeout;
    options.deadline = EmailPrefetchCache::downloadDeadline;
    options.maxBytes = EmailPrefetchCache::pictureSizeLimit;
    options.redirectLimit = EmailPrefetchCache::redirectLimit;
    // Mail pictures may be plain http and written as public addresses.
    options.httpsOnly = false;
    options.refuseLiteralHosts = false;
    auto fetch = core->fetcher.fetch(url, options);
    const GuardedFetchResult result = co_await std::move(fetch);
    if (!result.ok() || result.response.body.isEmpty())
        co_return std::nullopt;
    const QByteArray contentType = result.response.header("content-type");
    // Only a null header falls back to the path of the address reached after redirects; a header
    // that is present but empty yields an empty type, which is refused below.
    QString mime = contentType.isNull() ? EmailPrefetchCache::imageMimeType(result.finalUrl)
                                        : QString::fromLatin1(contentType).section(u';', 0, 0).trimmed();
    if (!EmailPrefetchCache::isImageMediaType(mime))
        co_return std::nullopt;
    co_return dataUri(mime, result.response.body);
}

QCoro::Task<> fetchInline(std::shared_ptr<Core> core, EmailPrefetchCache::DownloadFunction download,
                          MailAttachment attachment, std::shared_ptr<Collector> collector)
{
    PermitAwaiter permit{core.get()};
    co_await permit;
    std::optional<DownloadedAttachment> downloaded;
    try {
        auto task = download(attachment);
        downloaded = co_await std::move(task);
    } catch (...) {
    }
    // Reached after success and failure alike, because the catch swallows the exception; otherwise
    // a failed download would keep its permit for good.
    core->releasePermit();
    if (!downloaded)
        co_return;
    const QString mime = downloaded->mimeType.section(u';', 0, 0).trimmed();
    if (!EmailPrefetchCache::isImageMediaType(mime) || downloaded->bytes.isEmpty())
        co_return;
    QStringList references;
    // "AB@x" is stored as "ab@x" and "cid:ab@x", so a body can refer to the part in either form.
    const QString cid = attachment.contentId.value_or(QString()).trimmed().toLower();
    if (!cid.isEmpty())
        references << cid << QStringLiteral("cid:") + cid;
    const QString location = attachment.contentLocation.value_or(QString()).trimmed();
    if (!location.isEmpty())
        references << location;
    collector->add(references, dataUri(mime, downloaded->bytes));
}

QCoro::Task<> fetchRemote(std::shared_ptr<Core> core, RemoteSource source, std::shared_ptr<Collector> collector)
{
    PermitAwaiter permit{core.get()};
    co_await permit;
    std::optional<QString> uri;
    try {
        auto task = downloadRemoteImage(core, source.url);
        uri = co_await std::move(task);
    } catch (...) {
    }
    core->releasePermit();
    if (uri)
        collector->add({source.written, source.url.toString(QUrl::FullyEncoded)}, *uri);
}

// QCoro tasks start when they are created, so each loop launches its downloads together and the
// permits limit how many run. Inline parts are all finished before the first remote download
// starts, which gives them first claim on the entry's budget.
QCoro::Task<EmailPrefetchData> buildEntry(std::shared_ptr<Core> core, EmailPrefetchCache::DownloadFunction download,
                                          MailMessagePtr message, QString html)
{
    auto collector = std::make_shared<Collector>();
    std::vector<QCoro::Task<>> inlines;
    for (const MailAttachment& attachment : message->attachments) {
        if (attachment.isInline())
            inlines.push_back(fetchInline(core, download, attachment, collector));
    }
    for (auto& task : inlines)
        co_await std::move(task);
    std::vector<QCoro::Task<>> remotes;
    for (const RemoteSource& source : remoteSources(html,
                                                    EmailPrefetchCache::picturesPerMessage))
        remotes.push_back(fetchRemote(core, source, collector));
    for (auto& task : remotes)
        co_await std::move(task);
    co_return EmailPrefetchData(collector->images);
}

// Expired entries go first, so that a key still found in the index means there is nothing to do.
QCoro::Task<> prefetchMessage(std::shared_ptr<Core> core, QString accountId, QString threadId,
                              EmailPrefetchCache::DownloadFunction download, MailMessagePtr message)
{
    core->removeExpired();
    const QString html = message->htmlBody().value_or(QString());
    const QString key = entryKey(accountId, threadId, html, message->attachments);
    if (core->index.contains(key))
        co_return;
    if (auto running = core->inFlight.find(key); running != core->inFlight.end()) {
        // Copied out of the hash, which can change while this coroutine is suspended.
        const SharedResult<EmailPrefetchData> shared = *running;
        co_await shared.settled();
        co_return;
    }
    auto build = SharedResult<EmailPrefetchData>::start(buildEntry(core, download, message, html));
    // A build that finished without suspending has nothing to join, so it is never registered.
    if (!build.isFinished())
        core->inFlight.insert(key, build);
    co_await build.settled();
    // Removes only the record of this very build, and does so even after a failure, so that a
    // later prefetch can try again.
    if (auto it = core->inFlight.find(key); it != core->inFlight.end() && it->isSameAs(build))
        core->inFlight.erase(it);
    // A build that ends after dispose() is dropped, which keeps the emptied cache empty.
    if (build.hasFailed() || core->disposed)
        co_return;
    EmailPrefetchData data = co_await build;
    core->insert(key, std::move(data));
}

}  // namespace

// ---------------------------------------------------------------------------

EmailPrefetchCache::EmailPrefetchCache(HttpTransport& http, Clock& clock, AddressPolicy addressPolicy,
                                       HostResolver resolver)
    : m_core(std::make_shared<Core>(http, clock, std::move(addressPolicy), std::move(resolver)))
{
}

EmailPrefetchCache::~EmailPrefetchCache()
{
    dispose();
}

QCoro::Task<> EmailPrefetchCache::prefetchThread(QString accountId, DownloadFunction download, MailThreadPtr thread)
{
    // A copy of its own keeps the Core alive if the cache object is destroyed during the wait.
    auto core = m_core;
    if (core->disposed || !thread)
        co_return;
    QList<MailMessagePtr> newest;
    // Walks from the back, so the list has to run from oldest to newest. Null messages and those
    // without HTML don't use up one of the four places.
    for (auto it = thread->messages.crbegin(); it != thread->messages.crend() && newest.size() < messagesPerThread; ++it) {
        if (*it && (*it)->hasHtmlBody())
            newest.append(*it);
    }
    std::vector<QCoro::Task<>> builds;
    for (const MailMessagePtr& message : newest)
        builds.push_back(prefetchMessage(core, accountId, thread->id, download, message));
    for (auto& task : builds) {
        // Caught per task, so one failing build doesn't cut short the wait for the others.
        try {
            co_await std::move(task);
        } catch (...) {
        }
    }
}

std::optional<EmailPrefetchData> EmailPrefetchCache::lookup(const QString& accountId, const QString& threadId,
                                                            const MailMessage& message)
{
    m_core->removeExpired();
    auto found = m_core->index.find(keyFor(accountId, threadId, message));
    if (found == m_core->index.end())
        return std::nullopt;
    auto it = *found;
    // Marks the entry as most recently used; its lifetime still counts from the insertion.
    m_core->entries.splice(m_core->entries.end(), m_core->entries, it);
    return it->data;
}

// Leaves `inFlight`, `waiting` and `active` alone, because downloads still running have to hand
// back their permits and end normally.
void EmailPrefetchCache::dispose()
{
    m_core->disposed = true;
    m_core->entries.clear();
    m_core->index.clear();
    m_core->total = 0;
}

int EmailPrefetchCache::entryCount() const { return int(m_core->entries.size()); }
qint64 EmailPrefetchCache::totalCharacters() const { return m_core->total; }
int EmailPrefetchCache::activeDownloads() const { return m_core->active; }

// Must treat a missing body as prefetchMessage() does, as an empty string, or lookups would miss
// what was stored.
QString EmailPrefetchCache::keyFor(const QString& accountId, const QString& threadId, const MailMessage& message)
{
    return entryKey(accountId, threadId, message.htmlBody().value_or(QString()), message.attachments);
}

// Differently written sources can lead to the same address, so the result may contain repeats.
QList<QString> EmailPrefetchCache::remoteImageSources(const QString& html, int limit)
{
    QList<QString> out;
    for (const RemoteSource& s : remoteSources(html, limit))
        out.append(s.url.toString(QUrl::FullyEncoded));
    return out;
}

// Looks at the path without the query: "/Pic.PNG?w=2" gives image/png. Unknown or missing
// extensions count as JPEG.
QString EmailPrefetchCache::imageMimeType(const QUrl& url)
{
    const QString path = url.path().toLower();
    if (path.endsWith(QStringLiteral(".png")))
        return QStringLiteral("image/png");
    if (path.endsWith(QStringLiteral(".gif")))
        return QStringLiteral("image/gif");
    if (path.endsWith(QStringLiteral(".webp")))
        return QStringLiteral("image/webp");
    if (path.endsWith(QStringLiteral(".svg")))
        return QStringLiteral("image/svg+xml");
    return QStringLiteral("image/jpeg");
}

// The whole text must match, so callers cut parameters off at ";" first: "image/png; q=1" would
// fail.
bool EmailPrefetchCache::isImageMediaType(const QString& mediaType)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("image/[a-z0-9.+-]+")));
    return pattern.match(mediaType).hasMatch();
}
