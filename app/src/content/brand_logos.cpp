/*
 * Caches sender logos in memory and on disk and looks up domains for which neither holds a fresh
 * answer. start() has to come first, because prefetch() returns at once while no index load
 * exists. prefetch() reduces addresses to domains and calls bring() for each, which skips the
 * domain, joins a running task or starts fetchDomain(). The tasks share one Core by shared_ptr and
 * can finish after the BrandLogos object is gone. logoFor() only reads what they have stored, and
 * changed() tells listeners to ask again.
 */
#include "brand_logos.h"

#include "mark_certificate.h"
#include "sender_authentication.h"

#include "platform/app_paths.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/file_ops.h"
#include "platform/google_endpoints.h"
#include "platform/http_transport.h"
#include "platform/json_writer.h"
#include "platform/shared_result.h"
#include "platform/workers.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>

#include <cmath>
#include <coroutine>
#include <deque>
#include <list>

#include <unistd.h>

// The state shared by the object and its running coroutines. It has no lock, and the jobs given to
// workers capture only copies of paths and bytes, so code added to a job must not reach into it.
struct BrandLogos::Core
{
    struct Lookup
    {
        qint64 atMicros = 0;
        bool hasLogo = false;
        bool verified = false;
    };

    QPointer<BrandLogos> owner;
    BrandLogosEnvironment env;
    Clock* clock = nullptr;
    std::shared_ptr<HttpTransport> http;
    SharedResult<std::optional<QString>> folder;
    SharedResult<> indexLoaded;
    // QHash has no stable order, so the domains are also listed in order of arrival, and the index
    // file is written in that order.
    QStringList indexOrder;
    QHash<QString, Lookup> index;
    std::list<std::pair<QString, BrandLogo>> logos;  // least recently shown first
    // Points into the list for direct access. List iterators stay valid while other elements come
    // and go, but an element and its entry here must be removed together.
    QHash<QString, std::list<std::pair<QString, BrandLogo>>::iterator> logoIndex;
    QHash<QString, SharedResult<>> inFlight;
    // The time of the last failed lookup by domain. It is kept in memory only, so a restart allows
    // a new attempt at once.
    QHash<QString, qint64> failures;
    std::deque<std::coroutine_handle<>> waiters;
    int active = 0;
    std::unique_ptr<ClockTimer> saveTimer;
    bool notifyQueued = false;
    QString folderPath;

    qint64 nowMicros() const { return clock->now().microsSinceEpoch(); }

    // Found and missing logos have separate lifetimes. These are given in seconds and scaled to
    // microseconds, and an entry whose age equals the limit is already stale.
    bool isFresh(const Lookup& entry) const
    {
        const auto freshness = entry.hasLogo ? BrandLogos::foundFreshness : BrandLogos::missingFreshness;
        return nowMicros() - entry.atMicros < qint64(freshness.count()) * 1000000;
    }

    std::shared_ptr<HttpTransport> client()
    {
        // A transport from the environment comes first. Otherwise one is created on first need,
        // and again if a lookup starts after dispose() has dropped it.
        if (env.http)
            return env.http;
        if (!http)
            http = std::make_shared<NetworkHttpTransport>();
        return http;
    }

    void putEntry(const QString& domain, Lookup entry)
    {
        // A domain looked up again keeps its place, so it appears once in the order and once in
        // the file.
        if (!index.contains(domain))
            indexOrder.append(domain);
        index.insert(domain, entry);
    }

    void queueNotify()
    {
        // Several logos arriving before the event loop runs again lead to a single signal.
        if (notifyQueued || !owner)
            return;
        notifyQueued = true;
        QPointer<BrandLogos> target = owner;
        // The raw capture of this is valid because the call is delivered only while its context
        // object, the owner, exists, and the owner holds the Core.
        QMetaObject::invokeMethod(
            owner,
            [this, target] {
                // The flag is cleared before the signal, so a change made by a listener can queue
                // another one.
                notifyQueued = false;
                if (target)
                    emit target->changed();
            },
            Qt::QueuedConnection);
    }

    bool removeLogo(const QString& domain)
    {
        const auto it = logoIndex.find(domain);
        if (it == logoIndex.end())
            return false;
        // The list element goes first, since its iterator is stored in the map entry erased next.
        logos.erase(*it);
        logoIndex.erase(it);
        return true;
    }

    void show(const QString& domain, const QByteArray& bytes, bool verified)
    {
        // Bytes that do not decode leave a picture already shown for the domain in place.
        auto logo = BrandLogos::decodePicture(bytes, verified);
        if (!logo)
            return;
        // Removing and appending moves a domain that is already present to the newest end, and
        // keeps the list free of duplicates.
        removeLogo(domain);
        logos.emplace_back(domain, std::move(*logo));
        logoIndex.insert(domain, std::prev(logos.end()));
        // Eviction affects memory only. The file stays on disk, and fetchDomain() can load it
        // again while its index entry is fresh.
        while (int(logos.size()) > BrandLogos::logoLimit) {
            logoIndex.remove(logos.front().first);
            logos.pop_front();
        }
        queueNotify();
    }

    void releaseSlot()
    {
        if (!waiters.empty()) {
            // The waiter takes over the slot, so active is not reduced: with all slots taken and
            // one waiter, the count is the same before and after. It leaves the queue before it is
            // resumed because resume() runs it inside this call, where it may release its slot in
            // turn.
            auto h = waiters.front();
            waiters.pop_front();
            h.resume();  // the slot passes on
            return;
        }
        --active;
    }

    QByteArray indexJson() const
    {
        JsonWriter w;
        w.beginObject();
        for (const QString& domain : indexOrder) {
            const Lookup& entry = index.value(domain);
            // Times are stored in milliseconds, so 1500999 microseconds become 1500. The second
            // number is 0 for no logo, 1 for a logo and 2 for a verified one, and loadIndex()
            // reads it back the same way.
            const qint64 millis = qint64(std::floor(double(entry.atMicros) / 1000.0));
            w.key(domain).beginArray().value(millis).value(entry.verified ? 2 : entry.hasLogo ? 1 : 0).endArray();
        }
        w.endObject();
        return w.bytes();
    }
};

namespace {

using Core = BrandLogos::Core;

// Waits for one of the limited lookup slots. A free slot is counted and taken without suspending;
// otherwise the coroutine joins a first-come queue and later inherits a slot that is already
// counted. Each successful wait must be matched by one releaseSlot().
struct SlotAwaiter
{
    Core* core;
    bool await_ready() const noexcept
    {
        if (core->active < BrandLogos::lookupSlots) {
            ++core->active;
            return true;
        }
        return false;
    }
    void await_suspend(std::coroutine_handle<> h) { core->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

// Gives none when the directory cannot be made. The index load, the index save and the domain
// fetch all stop early on that, so without a folder no lookups run either.
QCoro::Task<std::optional<QString>> makeFolder(QString base)
{
    try {
        auto data = appDataDirectory(base);
        const QString root = co_await std::move(data);
        const QString path = root + QStringLiteral("/brand_logos");
        if (!QDir().mkpath(path))
            co_return std::nullopt;
        co_return path;
    } catch (...) {
        co_return std::nullopt;
    }
}

bool isWholeNumber(const QJsonValue& v)
{
    return v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() == std::trunc(v.toDouble());
}

QCoro::Task<> loadIndex(std::shared_ptr<Core> core)
{
    const SharedResult<std::optional<QString>> folderResult = core->folder;
    const std::optional<QString> folder = co_await folderResult;
    if (!folder)
        co_return;
    QFile file(*folder + QStringLiteral("/index-2.json"));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        co_return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        co_return;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonArray pair = it.value().toArray();
        // Entries are checked one by one, so a damaged one is dropped without losing the rest.
        if (!it.value().isArray() || pair.size() != 2 || !isWholeNumber(pair[0]) || !isWholeNumber(pair[1]))
            continue;
        const QString domain = it.key();
        // An entry already in memory is kept over the one in the file.
        if (core->index.contains(domain))
            continue;
        const qint64 millis = pair[0].toInteger();
        const qint64 state = pair[1].toInteger();
        // State 1 sets only hasLogo, state 2 sets verified as well, and 0 sets neither.
        // Milliseconds are scaled back to microseconds, the unit that isFresh() compares.
        core->putEntry(domain, Core::Lookup{millis * 1000, state > 0, state > 1});
    }
}

Workers& workersOf(const Core& core)
{
    static Workers pool;
    return core.env.workers ? *core.env.workers : pool;
}

void saveIndexFile(const QString& path, const QByteArray& json)
{
    try {
        CrashSafeFile::replaceFile(FileOps::system(), path, json);
    } catch (const FileStoreException&) {
        // The index is a cache: the next save tries again.
    }
}

// Disk writes wait on the disk (the commit syncs it), so they run on a worker.
QCoro::Task<> writeIndex(std::shared_ptr<Core> core)
{
    const SharedResult<std::optional<QString>> folderResult = core->folder;
    const std::optional<QString> folder = co_await folderResult;
    if (!folder)
        co_return;
    const QString path = *folder + QStringLiteral("/index-2.json");
    // The text is built before the job starts, so the worker writes a snapshot and never reads the
    // index.
    const QByteArray json = core->indexJson();
    auto job = [path, json] { saveIndexFile(path, json); };
    auto write = workersOf(*core).run(std::move(job));
    co_await std::move(write);
}

void queueIndexSave(const std::shared_ptr<Core>& core)
{
    // The timer is stored in the Core, so a strong pointer in its callback would make the Core
    // keep itself alive. When the callback finds the Core gone, nothing is written.
    std::weak_ptr<Core> weak = core;
    core->saveTimer = core->clock->startTimer(BrandLogos::indexSaveDelay, [weak] {
        if (auto c = weak.lock())
            fireAndForget(writeIndex(c), QStringLiteral("Could not save the sender logo index"));
    });
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void writeLogoFile(const QString& path, const QByteArray& bytes)
{
    try {
        CrashSafeFile::replaceFile(FileOps::system(), path, bytes);
    } catch (const FileStoreException&) {
        // Unlike the index save, a failed logo write is passed on to the caller of the job.
        throw BrandLogoLookupException(QStringLiteral("Could not write the logo file."));
    }
}

void deleteLogoFile(const QString& path)
{
    // A missing file is normal, since a domain without a logo may never have had one.
    if (QFile::exists(path) && !QFile::remove(path))
        throw BrandLogoLookupException(QStringLiteral("Could not delete the logo file."));
}

QCoro::Task<std::optional<BrandLogoLookupResult>> lookUpDomain(std::shared_ptr<Core> core, QString domain)
{
    // A lookup function in the environment replaces the whole network path, including the
    // transport.
    if (core->env.lookUp) {
        auto custom = core->env.lookUp(domain);
        std::optional<BrandLogoLookupResult> result = co_await std::move(custom);
        co_return result;
    }
    // The transport stays alive for this lookup even when the cache lets go of it.
    const std::shared_ptr<HttpTransport> http = core->client();
    BrandLogoLookupEnvironment env;
    env.http = http.get();
    env.clock = core->clock;
    env.workers = core->env.workers;
    env.resolver = core->env.resolver.isEmpty() ? GoogleEndpoints::current().dnsOverHttps : core->env.resolver;
    env.addressPolicy = core->env.addressPolicy;
    env.hostResolver = core->env.hostResolver;
    // The built-in roots are used only when the option is unset. A list that is set but empty
    // stays empty.
    env.trustedRoots = core->env.trustedRoots.value_or(trustedMarkRoots());
    const BrandLogoLookup lookup(env);
    auto task = lookup.lookUp(domain);
    std::optional<BrandLogoLookupResult> result = co_await std::move(task);
    co_return result;
}

QCoro::Task<> fetchDomain(std::shared_ptr<Core> core, QString domain)
{
    const SharedResult<std::optional<QString>> folderResult = core->folder;
    const std::optional<QString> folder = co_await folderResult;
    if (!folder)
        co_return;
    const QString path = *folder + u'/' + BrandLogos::fileName(domain);
    // bring() also comes here for a fresh entry whose picture is not in memory, and then the file
    // is enough. If the file cannot be read, the code goes on to a new lookup despite the fresh
    // entry.
    if (const auto entry = core->index.constFind(domain); entry != core->index.constEnd() && core->isFresh(*entry)) {
        if (!entry->hasLogo)
            co_return;
        const bool verified = entry->verified;
        if (const auto bytes = readFile(path)) {
            core->show(domain, *bytes, verified);
            co_return;
        }
    }
    // The slot is taken after the disk check, so logos that can be read from a file do not wait
    // behind network lookups.
    SlotAwaiter slot{core.get()};
    co_await slot;
    // Everything done while holding the slot is inside this block, so a failure also reaches
    // releaseSlot() below. An exception that escaped would lose the slot for good.
    try {
        auto lookup = lookUpDomain(core, domain);
        const std::optional<BrandLogoLookupResult> result = co_await std::move(lookup);
        core->putEntry(domain, Core::Lookup{core->nowMicros(), result.has_value(), result && result->verified});
        queueIndexSave(core);
        // The domain no longer has a logo, so both the picture in memory and the file go.
        // Listeners are told only if a picture was actually removed.
        if (!result) {
            if (core->removeLogo(domain))
                core->queueNotify();
            auto job = [path] { deleteLogoFile(path); };
            auto remove = workersOf(*core).run(std::move(job));
            co_await std::move(remove);
        } else {
            const QByteArray bytes = result->vector;
            auto job = [path, bytes] { writeLogoFile(path, bytes); };
            auto write = workersOf(*core).run(std::move(job));
            co_await std::move(write);
            core->show(domain, result->vector, result->verified);
        }
    } catch (...) {
        // Only the time is noted. When the lookup itself failed, the earlier index entry and any
        // picture in memory stay as they were.
        core->failures.insert(domain, core->nowMicros());
    }
    // This may run the next waiting fetch inside the call, so it comes last, after this fetch has
    // stored its results.
    core->releaseSlot();
}

QCoro::Task<> forgetWhenDone(std::shared_ptr<Core> core, QString domain, SharedResult<> running)
{
    co_await running.settled();
    // The entry is removed only if it still belongs to this task; a newer task for the same domain
    // keeps its own.
    if (auto it = core->inFlight.find(domain); it != core->inFlight.end() && it->isSameAs(running))
        core->inFlight.erase(it);
}

// Decides whether a domain needs work, with the cheapest answers first. The result is shared, so
// callers asking for the same domain during a fetch wait for the same task.
SharedResult<> bring(const std::shared_ptr<Core>& core, const QString& domain)
{
    if (const auto entry = core->index.constFind(domain); entry != core->index.constEnd() && core->isFresh(*entry)) {
        // A fresh "no logo" or a picture already in memory settles the matter. A fresh entry
        // without its picture goes on, because the file may still have it.
        if (!entry->hasLogo || core->logoIndex.contains(domain))
            return SharedResult<>::ready();
    }
    // After a failure the domain counts as done until the retry time has passed, which stops each
    // prefetch from repeating a failing request.
    if (const auto failed = core->failures.constFind(domain); failed != core->failures.constEnd()
        && core->nowMicros() - *failed < qint64(BrandLogos::retryAfterFailure.count()) * 1000000)
        return SharedResult<>::ready();
    if (const auto running = core->inFlight.constFind(domain); running != core->inFlight.constEnd())
        return *running;
    auto result = SharedResult<>::start(fetchDomain(core, domain));
    // A task that finished without suspending has nothing left to join, so it is not registered.
    if (!result.isFinished()) {
        core->inFlight.insert(domain, result);
        fireAndForget(forgetWhenDone(core, domain, result), QStringLiteral("Sender logo"));
    }
    return result;
}

// The guarded pointer turns null when the installed object is destroyed, and brandLogos() then
// returns to the fallback.
QPointer<BrandLogos>& installedLogos()
{
    static QPointer<BrandLogos> logos;
    return logos;
}

BrandLogos*& fallbackLogos()
{
    static BrandLogos* logos = nullptr;
    return logos;
}

// Tells whether brandLogos() would return this object, without creating the fallback just to
// compare.
bool isCurrent(const BrandLogos* logos)
{
    const auto& installed = installedLogos();
    return installed ? installed.data() == logos : fallbackLogos() == logos;
}

}  // namespace

// ---------------------------------------------------------------------------

BrandLogos::BrandLogos(BrandLogosEnvironment environment, QObject* parent)
    : QObject(parent), m_core(std::make_shared<Core>())
{
    m_core->owner = this;
    // The clock has to be read before the environment is moved from in the next statement.
    m_core->clock = environment.clock ? environment.clock : &Clock::system();
    m_core->env = std::move(environment);
    // Only the instance in use forwards its signal, so a replaced one that is still finishing
    // lookups does not disturb listeners of the shared notifier.
    connect(this, &BrandLogos::changed, this, [this] {
        if (isCurrent(this))
            emit brandLogosNotifier().changed();
    });
}

BrandLogos::~BrandLogos()
{
    dispose();
    // Tasks still running keep the Core alive, and the cleared owner makes queueNotify() do
    // nothing for them.
    m_core->owner = nullptr;
}

void BrandLogos::start()
{
    auto core = m_core;
    // The validity checks here and below make a second call harmless: neither the folder nor the
    // index is started twice.
    if (!core->folder.isValid()) {
        const QString base = core->env.applicationSupport.isEmpty() ? AppPaths::standard().applicationSupport
                                                                    : core->env.applicationSupport;
        const std::weak_ptr<Core> weak = core;
        // The lambda is a coroutine, so its values are passed as parameters, which live in the
        // frame. Captures would belong to the lambda object, which is gone once start() returns.
        auto made = [](QString b, std::weak_ptr<Core> w) -> QCoro::Task<std::optional<QString>> {
            auto task = makeFolder(b);
            std::optional<QString> folder = co_await std::move(task);
            if (auto c = w.lock())
                c->folderPath = folder.value_or(QString());
            co_return folder;
        };
        core->folder = SharedResult<std::optional<QString>>::start(made(base, weak));
    }
    // This has to follow the folder start, because loadIndex() copies core->folder as soon as it
    // runs.
    if (!core->indexLoaded.isValid())
        core->indexLoaded = SharedResult<>::start(loadIndex(core));
}

QCoro::Task<> BrandLogos::prefetch(QStringList addresses)
{
    // The coroutine holds its own pointer to the Core, as it may resume after this object is gone;
    // members must not be used past the first co_await.
    auto core = m_core;
    if (!core->indexLoaded.isValid())
        co_return;
    QStringList domains;
    // Many addresses can share a domain, and each domain is brought once, in the order of its
    // first address.
    QSet<QString> seen;
    for (const QString& address : addresses) {
        const auto domain = senderDomain(address);
        if (!domain || seen.contains(*domain))
            continue;
        seen.insert(*domain);
        domains.append(*domain);
    }
    if (domains.isEmpty())
        co_return;
    const SharedResult<> loaded = core->indexLoaded;
    // Without the loaded index, domains known on disk would look new and go to the network.
    co_await loaded.settled();
    // All fetches are started before the first is awaited, so they overlap up to the slot limit
    // instead of running one after another.
    QList<SharedResult<>> brought;
    for (const QString& domain : domains)
        brought.append(bring(core, domain));
    for (const SharedResult<>& one : brought)
        co_await one.settled();
}

// Reads memory only. It starts no fetch and leaves the eviction order alone, so an address that
// was not prefetched gives none.
std::optional<BrandLogo> BrandLogos::logoFor(const std::optional<QString>& address) const
{
    const auto domain = senderDomain(address);
    if (!domain)
        return std::nullopt;
    const auto it = m_core->logoIndex.constFind(*domain);
    if (it == m_core->logoIndex.constEnd())
        return std::nullopt;
    return (*it)->second;
}

void BrandLogos::dispose()
{
    m_core->saveTimer.reset();
    // Lookups in progress hold their own reference to the transport and can finish after this.
    m_core->http.reset();
}

int BrandLogos::activeLookups() const
{
    return m_core->active;
}

int BrandLogos::logoCount() const
{
    return int(m_core->logos.size());
}

QString BrandLogos::folder() const
{
    return m_core->folderPath;
}

QString BrandLogos::fileName(const QString& domain)
{
    // The hash gives 40 hexadecimal digits for any domain, so the name has a fixed length and no
    // character that is special in a path.
    return QString::fromLatin1(QCryptographicHash::hash(domain.toUtf8(), QCryptographicHash::Sha1).toHex())
           + QStringLiteral(".vec");
}

std::optional<BrandLogo> BrandLogos::decodePicture(const QByteArray& bytes, bool verified)
{
    if (bytes.isEmpty())
        return std::nullopt;
    auto picture = std::make_shared<QPicture>();
    picture->setData(bytes.constData(), uint(bytes.size()));
    const QSizeF size = picture->boundingRect().size();
    // A picture without an area is turned down, so a returned logo has a size that can be scaled.
    if (picture->isNull() || size.isEmpty())
        return std::nullopt;
    return BrandLogo{std::move(picture), size, verified};
}

// ---------------------------------------------------------------------------

BrandLogos& brandLogos()
{
    if (auto& installed = installedLogos())
        return *installed;
    // Made once and kept for the whole process.
    auto& fallback = fallbackLogos();
    if (!fallback)
        fallback = new BrandLogos();
    return *fallback;
}

// The object stays the caller's, as only a guarded pointer is kept. Null brings back the fallback,
// and the signal makes listeners read their logos again from the new source.
void setBrandLogos(BrandLogos* logos)
{
    installedLogos() = logos;
    emit brandLogosNotifier().changed();
}

// One notifier serves the whole process, so a listener connects once and keeps its connection when
// the installed object changes.
BrandLogosNotifier& brandLogosNotifier()
{
    static BrandLogosNotifier notifier;
    return notifier;
}
