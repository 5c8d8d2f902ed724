/*
 * Finds the web fonts an email asks for, fetches and stores them, and rewrites the mail so that
 * its style text carries them as data URLs. Loading runs through gather, which works out the sheet
 * and font addresses, and get, which tries memory, then the folder on disk, then a download. The
 * embed step is synchronous and uses just what is already in memory, so a load or prefetch has to
 * finish first for its fonts to appear. start must come before either of those, as they return at
 * once without a folder. The shared Core has no lock; jobs handed to the workers capture copies
 * and never touch it.
 */
#include "email_fonts.h"

#include "in_flow_css.h"
#include "platform/app_paths.h"
#include "platform/clock.h"
#include "platform/ecma_regex.h"
#include "platform/file_ops.h"
#include "platform/guarded_fetch.h"
#include "platform/html/html_document.h"
#include "platform/html/html_selector.h"
#include "platform/http_transport.h"
#include "platform/shared_result.h"
#include "platform/workers.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <list>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The style-sheet hosts of Google Fonts and Adobe Fonts.
const QStringList& serviceHosts()
{
    static const QStringList hosts{QStringLiteral("fonts.googleapis.com"), QStringLiteral("use.typekit.net")};
    return hosts;
}

// Google Fonts picks the font formats in its sheet by user agent, so changing this string can
// change which faces come back.
const QByteArray kUserAgent = QByteArrayLiteral(
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Safari/605.1.15");

const QRegularExpression& linkTag()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral("<link\\b[^>]*>"), ecma::IgnoreCase);
    return re;
}

// One of three groups is filled, depending on whether the value is in double quotes, single quotes
// or bare; the caller joins all three to get it.
const QRegularExpression& hrefValue()
{
    static const QRegularExpression re =
        ecma::regex(QStringLiteral("href\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]*))"), ecma::IgnoreCase);
    return re;
}

// Group 1 is the address, with or without url() and quotes. The match runs through the closing
// semicolon, so replacing it removes the whole rule, media list included.
const QRegularExpression& importRule()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral("@import\\s*(?:url\\(\\s*)?[\"']?([^\"')\\s;]+)[\"']?\\s*\\)?[^;]*;"), ecma::IgnoreCase);
    return re;
}

// The body ends at the first closing brace, which is enough because a font-face rule holds
// declarations and no nested blocks.
const QRegularExpression& fontFace()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral("@font-face\\s*\\{[^}]*\\}"), ecma::IgnoreCase);
    return re;
}

// Stops before the semicolon or brace, so a replacement leaves the punctuation of the rule intact.
const QRegularExpression& sourceDeclaration()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral("src\\s*:[^;}]*"), ecma::IgnoreCase);
    return re;
}

// Group 2 is the address and group 3 the format hint, empty when there is none. For url("a.woff2")
// format("woff2") they are a.woff2 and woff2.
const QRegularExpression& sourceUrl()
{
    static const QRegularExpression re = ecma::regex(
        QStringLiteral("url\\(\\s*([\"']?)([^\"')]*)\\1\\s*\\)(?:\\s*format\\(\\s*[\"']?([^\"')]*))?"),
        ecma::IgnoreCase);
    return re;
}

const QRegularExpression& unicodeRange()
{
    static const QRegularExpression re = ecma::regex(QStringLiteral("unicode-range\\s*:([^;}]*)"), ecma::IgnoreCase);
    return re;
}

// Rebuilds `text` with every match of `re` replaced by what `replace` gives.
template<typename F>
QString replaceMatches(const QString& text, const QRegularExpression& re, F replace)
{
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    if (!it.hasNext())
        return text;
    out.reserve(text.size());
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the untouched text between the previous match and this one; what replace returns
        // is not scanned again.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += replace(m);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

// Such a face already carries its font, so there is nothing to fetch and embedding must leave it
// alone.
bool isBuiltIn(const QString& face)
{
    return face.contains(QLatin1String("data:"), Qt::CaseInsensitive);
}

// Picks the one address used for a face. Loading and embedding both go through here, so the key
// that was fetched is the key that is later recalled.
std::optional<QString> bestSource(const QString& face)
{
    struct Candidate
    {
        QString url;
        QString format;
    };
    std::vector<Candidate> candidates;
    auto it = sourceUrl().globalMatch(face);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (const auto url = EmailFonts::webUrl(m.captured(2)))
            candidates.push_back({*url, m.captured(3).toLower()});
    }
    // Addresses that webUrl refuses, such as relative ones, never become candidates, so a face
    // with nothing else has no source.
    if (candidates.empty())
        return std::nullopt;
    // The format decides before the order in the rule: with a.ttf, b.woff and c.woff2 listed in
    // that order, the first round already returns c.woff2. Either the format hint or the ending of
    // the path is enough.
    for (const QString& name : {QStringLiteral("woff2"), QStringLiteral("woff")}) {
        for (const Candidate& c : candidates) {
            if (c.format == name || QUrl(c.url).path().toLower().endsWith(u'.' + name))
                return c.url;
        }
    }
    return candidates.front().url;
}

// Keeps the order of first appearance, which matters because gather later cuts the list to a fixed
// length.
void appendNew(QStringList& list, const QStringList& more)
{
    for (const QString& s : more)
        if (!list.contains(s))
            list.append(s);
}

// A stored file's text: the style sheet as strict UTF-8, a font as its data
// URL. None for a missing, unreadable or damaged file. A file that reads is
// marked as used now.
std::optional<QString> readStored(const QString& path, bool styleSheet, qint64 nowMs)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    std::optional<QString> text;
    if (styleSheet) {
        // Stateless makes a multi-byte character cut off at the end count as an error too, so a
        // truncated sheet is refused instead of being read with a damaged tail.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString decoded = decoder.decode(bytes);
        if (!decoder.hasError())
            text = std::move(decoded);
    } else {
        text = EmailFonts::fontDataUrl(bytes);
    }
    // The modification time serves as the time of last use, which trimFolder sorts by. A damaged
    // file is not stamped and so ages towards deletion.
    if (text)
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(nowMs), QFileDevice::FileModificationTime);
    return text;
}

qint64 sizeOfFiles(const QString& folder)
{
    qint64 total = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& info : entries)
        total += info.size();
    return total;
}

// Deletes the least recently used files until at most the trim target is
// left; a file that will not go still counts. Gives the remaining total.
qint64 trimFolder(const QString& folder)
{
    QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // Oldest use first; files with equal times go by name, so the order does not depend on how the
    // folder was listed.
    std::sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const qint64 ta = a.lastModified().toMSecsSinceEpoch();
        const qint64 tb = b.lastModified().toMSecsSinceEpoch();
        return ta != tb ? ta < tb : a.fileName() < b.fileName();
    });
    qint64 total = 0;
    for (const QFileInfo& info : entries)
        total += info.size();
    for (const QFileInfo& info : entries) {
        if (total <= EmailFonts::diskTrimTarget)
            break;
        if (QFile::remove(info.absoluteFilePath()))
            total -= info.size();
    }
    return total;
}

// Writes one downloaded file and gives the folder's new total, or none when
// the write failed. `known` is the total before, when known; the file is
// counted once, and the size of a file it replaces is taken off.
std::optional<qint64> storeFile(const QString& folder, const QString& name, const QByteArray& bytes,
                                std::optional<qint64> known, qint64 nowMs)
{
    const QString path = folder + u'/' + name;
    const QFileInfo before(path);
    // Has to be read before the file is replaced. With a known total of 1,000, putting 300 bytes
    // in place of a 200-byte file gives 1,000 - 200 + 300 = 1,100.
    const qint64 replaced = before.exists() && before.isFile() ? before.size() : 0;
    try {
        CrashSafeFile::replaceFile(FileOps::system(), path, bytes);
    } catch (const FileStoreException&) {
        return std::nullopt;
    }
    QFile written(path);
    // Stamps the time of the given clock, the same one readStored uses, so that the ages
    // trimFolder compares come from one source.
    if (written.open(QIODevice::ReadOnly))
        written.setFileTime(QDateTime::fromMSecsSinceEpoch(nowMs), QFileDevice::FileModificationTime);
    // Not known yet: the sum of the folder already holds the new file.
    qint64 total = known ? *known - replaced + bytes.size() : sizeOfFiles(folder);
    if (total > EmailFonts::diskBudget)
        total = trimFolder(folder);
    return total;
}

// CSS as the text of an HTML style element: "</style" would end the
// element early; "<\\/" reads as "</" in CSS strings.
QString inStyleElement(QString css)
{
    static const QRegularExpression endTag = ecma::regex(QStringLiteral("</(style)"), ecma::IgnoreCase);
    // The group puts the tag name back in its original case; only the backslash is added.
    return css.replace(endTag, QStringLiteral("<\\/\\1"));
}

}  // namespace

// ---------------------------------------------------------------------------

struct EmailFonts::Core
{
    using Text = std::optional<QString>;

    Core(QString s, std::shared_ptr<HttpTransport> h, Clock& c, Workers& w, AddressPolicy p, HostResolver r)
        : support(std::move(s)), http(std::move(h)), clock(c), workers(w), policy(std::move(p)), resolver(std::move(r))
    {
    }

    QString support;
    std::shared_ptr<HttpTransport> http;
    Clock& clock;
    Workers& workers;
    AddressPolicy policy;
    HostResolver resolver;

    // Empty means start has not been called; a result holding none means the folder could not be
    // made.
    std::optional<SharedResult<Text>> folder;  // set by start
    // Unknown until the first successful save, which adds up the folder; later saves adjust this
    // number instead of listing the files again.
    std::optional<qint64> folderBytes;
    std::list<std::pair<QString, QString>> remembered;  // least recently used first
    // Points into remembered. List iterators survive splicing and the removal of other entries, so
    // only the entry being erased needs its index entry dropped.
    QHash<QString, std::list<std::pair<QString, QString>>::iterator> index;
    // The sum of the text sizes in remembered, keys not counted; every insertion and removal there
    // must adjust it.
    qint64 characters = 0;
    // Downloads still running, by key, so that a second request for the same address waits for the
    // first.
    QHash<QString, SharedResult<Text>> inFlight;
    QHash<QString, qint64> failures;  // key -> micros of the last failed download
    // Hashes of mails already prefetched; the mails themselves are not kept.
    QSet<size_t> prefetched;
    std::deque<std::coroutine_handle<>> waiters;
    // Slots taken. A slot handed straight to a waiter stays counted.
    int active = 0;
    SharedResult<> lastSave;
    // Embedding parses the mail, and a mail is embedded more than once as it
    // opens (prerendered, then shown): the latest results are kept for as
    // long as nothing new is remembered.
    struct Embedded
    {
        QString html;
        QString result;
        QStringList used;  // the keys it recalled
    };
    std::deque<Embedded> embedded;
    static constexpr size_t embeddedKept = 4;

    // Without a transport from the constructor, one is created at the first download, so an
    // instance that only reads stored files never makes one.
    HttpTransport& transport()
    {
        if (!http)
            http = std::make_shared<NetworkHttpTransport>();
        return *http;
    }

    qint64 nowMicros() const { return clock.now().microsSinceEpoch(); }

    // A hit also moves the entry to the recently used end, so even a plain lookup changes what is
    // evicted next.
    Text recall(const QString& key)
    {
        const auto found = index.constFind(key);
        if (found == index.constEnd())
            return std::nullopt;
        // Splicing relinks the node without copying the text and keeps the iterator in index
        // valid.
        remembered.splice(remembered.end(), remembered, *found);
        return (*found)->second;
    }

    void remember(const QString& key, QString text)
    {
        // A key may arrive twice, for instance when two loads read the same file at once. The old
        // entry goes first, or its size would be counted twice and its list node would lose its
        // index entry.
        if (const auto found = index.constFind(key); found != index.constEnd()) {
            characters -= (*found)->second.size();
            remembered.erase(*found);
            index.erase(found);
        }
        // Kept results may lack the font that has just arrived, so they have to be built again.
        // This also covers the evictions below.
        embedded.clear();
        characters += text.size();
        remembered.emplace_back(key, std::move(text));
        index.insert(key, std::prev(remembered.end()));
        // The newest entry stays even when it alone exceeds the budget, so a text just remembered
        // can still be recalled.
        while (characters > memoryBudget && remembered.size() > 1) {
            characters -= remembered.front().second.size();
            index.remove(remembered.front().first);
            remembered.pop_front();
        }
    }

    void releaseSlot()
    {
        if (!waiters.empty()) {
            // Taken off the queue before resuming, because the resumed download runs at once and
            // may itself reach this queue. The active count is left as it is.
            const auto next = waiters.front();
            waiters.pop_front();
            next.resume();  // the slot passes on
            return;
        }
        --active;
    }
};

namespace {

using Core = EmailFonts::Core;
using Text = Core::Text;

// Waits for one of the download slots. Whoever awaits it owns a slot afterwards, and must call
// releaseSlot exactly once.
struct SlotAwaiter
{
    Core* core;
    bool await_ready() const noexcept
    {
        if (core->active < EmailFonts::downloadSlots) {
            ++core->active;
            return true;
        }
        return false;
    }
    // The coroutine is resumed by releaseSlot, in order of arrival, and the slot is already its
    // own by then.
    void await_suspend(std::coroutine_handle<> h) const { core->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

// Every failure, thrown or returned, becomes none, so awaiting callers just go without fonts.
QCoro::Task<Text> makeFolder(QString support)
{
    try {
        auto resolving = appDataDirectory(support);
        const QString data = co_await std::move(resolving);
        const QString folder = data + QStringLiteral("/email_fonts");
        if (!QDir().mkpath(folder))
            co_return std::nullopt;
        co_return folder;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<Text> awaitFolder(std::shared_ptr<Core> core)
{
    if (!core->folder)
        co_return std::nullopt;
    // A copy of the shared result, so the wait does not depend on the optional in Core.
    const SharedResult<Text> folder = *core->folder;
    try {
        const Text path = co_await folder;
        co_return path;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> saveNow(std::shared_ptr<Core> core, SharedResult<> previous, QString folder, QString name,
                      QByteArray bytes)
{
    // Waits for the save before it to end, whether or not that one succeeded; a failed save must
    // not hold up the chain.
    if (previous.isValid())
        co_await previous.settled();
    // Read after the wait, not before, or the total would miss what the previous save added or
    // trimmed.
    const std::optional<qint64> known = core->folderBytes;
    const qint64 nowMs = core->clock.now().millisSinceEpoch();
    auto job = [folder, name, bytes, known, nowMs] { return storeFile(folder, name, bytes, known, nowMs); };
    auto storing = core->workers.run(std::move(job));
    std::optional<qint64> total;
    try {
        total = co_await std::move(storing);
    } catch (...) {
    }
    // After a failed write the last known total stays in place.
    if (total)
        core->folderBytes = total;
}

// Saves run one after another, so each one's accounting sees the last total.
QCoro::Task<> save(std::shared_ptr<Core> core, QString folder, QString name, QByteArray bytes)
{
    const SharedResult<> previous = core->lastSave;
    // Nothing is awaited between reading lastSave and replacing it, so two saves cannot line up
    // behind the same predecessor.
    const SharedResult<> mine =
        SharedResult<>::start(saveNow(core, previous, std::move(folder), std::move(name), std::move(bytes)));
    core->lastSave = mine;
    co_await mine.settled();
}

// Fetches one address, remembers the text, then writes the file. Errors in the fetch are caught
// and noted as a failure, so that control still reaches releaseSlot; an added early return would
// have to release the slot as well.
QCoro::Task<Text> download(std::shared_ptr<Core> core, QString key, QString folder, bool styleSheet)
{
    SlotAwaiter slot{core.get()};
    co_await slot;
    Text text;
    QByteArray bytes;
    try {
        GuardedFetchOptions options;
        options.headers = {{"User-Agent", kUserAgent},
                           {"Accept", styleSheet ? QByteArrayLiteral("text/css,*/*;q=0.1") : QByteArrayLiteral("*/*")}};
        options.responseTimeout = 8s;
        options.deadline = 30s;
        options.maxBytes = styleSheet ? EmailFonts::styleSheetLimit : EmailFonts::fontLimit;
        const GuardedFetch fetcher(core->transport(), core->clock, core->policy, core->resolver);
        auto fetching = fetcher.fetch(QUrl(key), options);
        const GuardedFetchResult result = co_await std::move(fetching);
        // Anything but a 200 is refused; an oversized body ends the fetch.
        if (result.ok() && result.response.status == 200) {
            const QByteArray body = result.response.body;
            if (styleSheet) {
                // The filtered sheet is what gets both remembered and stored, so a later read from
                // disk needs no filtering.
                const QString filtered = EmailFonts::latinFontFaces(QString::fromUtf8(body));
                bytes = filtered.toUtf8();
                text = filtered;
            } else {
                // Base64 encoding of a whole font is done on a worker. Bytes without a known font
                // signature give none and count as a failed download.
                auto job = [body] { return EmailFonts::fontDataUrl(body); };
                auto encoding = core->workers.run(std::move(job));
                text = co_await std::move(encoding);
                if (text)
                    bytes = body;
            }
        }
    } catch (...) {
        text.reset();
    }
    if (text) {
        // Remembered before the save, so the text is usable even if writing to disk fails.
        core->remember(key, *text);
        auto saving = save(core, folder, EmailFonts::fileNameFor(key), bytes);
        co_await std::move(saving);
    } else {
        // Noted so that get does not ask again for a while. Entries are not removed; they just
        // stop counting once they are old enough.
        core->failures.insert(key, core->nowMicros());
    }
    core->releaseSlot();
    co_return text;
}

// Wraps download so that the key leaves inFlight however it ends; otherwise later requests would
// keep getting the finished result.
QCoro::Task<Text> downloadOnce(std::shared_ptr<Core> core, QString key, QString folder, bool styleSheet)
{
    auto running = download(core, key, std::move(folder), styleSheet);
    Text text;
    try {
        text = co_await std::move(running);
    } catch (...) {
    }
    core->inFlight.remove(key);
    co_return text;
}

// Looks in memory, then on disk, then, if allowed, on the network. Without a folder it gives up
// before the network step, so nothing is fetched that could not be stored.
QCoro::Task<Text> get(std::shared_ptr<Core> core, QString key, bool styleSheet, bool allowDownload)
{
    if (Text text = core->recall(key))
        co_return text;
    auto waiting = awaitFolder(core);
    const Text folder = co_await std::move(waiting);
    if (!folder)
        co_return std::nullopt;
    const QString path = *folder + u'/' + EmailFonts::fileNameFor(key);
    const qint64 nowMs = core->clock.now().millisSinceEpoch();
    auto job = [path, styleSheet, nowMs] { return readStored(path, styleSheet, nowMs); };
    auto reading = core->workers.run(std::move(job));
    Text stored;
    try {
        stored = co_await std::move(reading);
    } catch (...) {
    }
    if (stored) {
        // Puts the text in memory, where embed can find it; embed never reads the disk.
        core->remember(key, *stored);
        co_return stored;
    }
    if (!allowDownload)
        co_return std::nullopt;
    // The clock values are in microseconds, hence the factor of 1,000,000 on the seconds. The
    // check comes after the disk read, so a recent failure never hides a stored file.
    if (const auto failed = core->failures.constFind(key); failed != core->failures.constEnd()
        && core->nowMicros() - *failed < EmailFonts::failureBlockSecs * 1000000)
        co_return std::nullopt;
    SharedResult<Text> running = core->inFlight.value(key);
    if (!running.isValid()) {
        running = SharedResult<Text>::start(downloadOnce(core, key, *folder, styleSheet));
        // The task runs at once up to its first real wait and may already be finished here. Its
        // removal from inFlight has then happened, and inserting it now would leave an entry that
        // nothing takes out.
        if (!running.isFinished())
            core->inFlight.insert(key, running);
    }
    const Text text = co_await running;
    co_return text;
}

QCoro::Task<> gather(std::shared_ptr<Core> core, QString html, bool allowDownload)
{
    if (!core->folder)
        co_return;
    try {
        QStringList sources;
        // The mail's own faces come first, so they are the last to be cut by the limit per mail.
        // Duplicates are dropped before the limit applies.
        appendNew(sources, EmailFonts::faceSources(html));
        QStringList sheets;
        appendNew(sheets, EmailFonts::serviceUrls(html));
        // The sheets have to be read before any font is requested, because they name more fonts.
        for (const QString& sheet : std::as_const(sheets)) {
            auto getting = get(core, sheet, true, allowDownload);
            const Text css = co_await std::move(getting);
            if (css)
                appendNew(sources, EmailFonts::faceSources(*css));
        }
        // All fonts at once; the slots keep at most four on the wire.
        std::vector<QCoro::Task<Text>> fonts;
        // Each task starts running when it is created, so the fonts load side by side, and the
        // loop below only waits for them.
        for (const QString& source : sources.mid(0, EmailFonts::fontsPerMail))
            fonts.push_back(get(core, source, false, allowDownload));
        for (auto& font : fonts)
            co_await std::move(font);
    } catch (...) {
    }
}

QCoro::Task<> prefetchFonts(std::shared_ptr<Core> core, QString html)
{
    if (!core->folder)
        co_return;
    // Forgetting all hashes keeps the set small; a mail seen again then simply goes through gather
    // once more.
    if (core->prefetched.size() > EmailFonts::prefetchedLimit)
        core->prefetched.clear();
    const size_t hash = qHash(html, size_t(0));
    if (core->prefetched.contains(hash))
        co_return;
    // Inserted before the first wait, so a second call for the same mail returns at once while the
    // first is still loading.
    core->prefetched.insert(hash);
    if (html.contains(QLatin1String("font")))
        co_await gather(core, std::move(html), true);
}

// The known services' imports of one style text replaced by the remembered
// sheets (or removed), then its faces given their cached fonts as data URLs
// (or removed), while the mail's budget lasts.
QString embedInStyleText(Core& core, const QString& text, qint64& budget, QStringList& used)
{
    QString out = text;
    // Imports go first, because the sheets put in their place contain the faces that the second
    // step fills in.
    if (out.contains(QLatin1String("@import"), Qt::CaseInsensitive)) {
        out = replaceMatches(out, importRule(), [&core, &used](const QRegularExpressionMatch& m) -> QString {
            const auto url = EmailFonts::serviceUrl(m.captured(1));
            if (!url)
                return m.captured();
            // Recorded even when nothing is recalled; a repeated embed recalls these keys to keep
            // them recent.
            used.append(*url);
            return core.recall(*url).value_or(QString());
        });
    }
    if (out.contains(QLatin1String("@font-face"), Qt::CaseInsensitive)) {
        out = replaceMatches(out, fontFace(), [&core, &budget, &used](const QRegularExpressionMatch& m) -> QString {
            const QString face = m.captured();
            if (isBuiltIn(face))
                return face;
            const auto source = bestSource(face);
            if (!source)
                return face;
            used.append(*source);
            const auto data = core.recall(*source);
            // A face that does not fit is dropped, but smaller ones after it still get their turn:
            // with a budget of 100 and fonts of 60, 50 and 30, the first leaves 40, the second is
            // removed, and the third fits and leaves 10.
            if (!data || data->size() > budget)
                return {};
            budget -= data->size();
            const QString declaration = QStringLiteral("src: url(\"") + *data + QStringLiteral("\")");
            // Each src declaration in the face becomes the same data URL, so no web address is
            // left in any of them.
            return replaceMatches(face, sourceDeclaration(), [&declaration](const QRegularExpressionMatch&) {
                return declaration;
            });
        });
    }
    return out;
}

// Not owned; the destructor of the installed object clears it.
EmailFonts* g_installed = nullptr;

}  // namespace

// ---------------------------------------------------------------------------

EmailFonts::EmailFonts(QString applicationSupport, std::shared_ptr<HttpTransport> http, Clock* clock, Workers* workers,
                       AddressPolicy policy, HostResolver resolver)
    : m_core(std::make_shared<Core>(std::move(applicationSupport), std::move(http), clock ? *clock : Clock::system(),
                                    workers ? *workers : Workers::shared(), std::move(policy), std::move(resolver)))
{
}

EmailFonts::~EmailFonts()
{
    if (g_installed == this)
        g_installed = nullptr;
}

// Calling it again does nothing, even when the first attempt failed to make the folder.
void EmailFonts::start()
{
    if (!m_core->folder)
        m_core->folder = SharedResult<Core::Text>::start(makeFolder(m_core->support));
}

bool EmailFonts::isStarted() const
{
    return m_core->folder.has_value();
}

QCoro::Task<std::optional<QString>> EmailFonts::folder() const
{
    return awaitFolder(m_core);
}

// Passes false for downloading, so loading a mail reads memory and disk but never fetches; only
// prefetch does.
QCoro::Task<> EmailFonts::load(QString html)
{
    return gather(m_core, std::move(html), false);
}

QCoro::Task<> EmailFonts::prefetch(QString html)
{
    return prefetchFonts(m_core, std::move(html));
}

// Works from memory alone. Font links become style elements, then every style text gets its fonts,
// and sheets or faces that are not in memory are taken out.
QString EmailFonts::embed(const QString& html)
{
    static const QRegularExpression hint = ecma::regex(QStringLiteral("<link|@import|@font-face"), ecma::IgnoreCase);
    if (!html.contains(hint))
        return html;
    Core& core = *m_core;
    for (const Core::Embedded& e : core.embedded) {
        if (e.html == html) {
            // Marks the fonts as used, just as building the result again would, so a mail still
            // being shown does not lose them first.
            for (const QString& key : e.used)
                core.recall(key);
            return e.result;
        }
    }
    // Only style text and font links may change, so the edits go to the
    // parsed tree: a pattern over the written HTML could run across markup
    // and join what the sanitiser kept apart. The sanitiser's output reads
    // back to its own text, so everything else keeps its bytes.
    std::optional<HtmlDocument> doc;
    for (const bool whole : {false, true}) {
        // The sanitiser's writing is read without the budget of tags it already kept to.
        HtmlDocument parsed = whole ? HtmlDocument::parse(html) : HtmlDocument::parseWrittenFragment(html);
        // A parse is accepted only if it writes back exactly the input; otherwise embedding would
        // alter markup unrelated to fonts.
        if (parsed.root()->innerHtml() == html) {
            doc.emplace(std::move(parsed));
            break;
        }
    }
    if (!doc)
        doc.emplace(HtmlDocument::parseFragment(html));
    HtmlNode* root = doc->root();
    bool changed = false;
    QStringList used;

    static const HtmlSelector links(u"link");
    // This pass must precede the one over the style elements, which then finds the sheets inlined
    // here and fills in their fonts.
    for (HtmlNode* link : root->querySelectorAll(links)) {
        if (link->ns() != HtmlNamespace::Html)
            continue;
        const auto url = serviceUrl(link->attribute(u"href").value_or(QString()));
        if (!url)
            continue;
        changed = true;
        used.append(*url);
        const auto css = core.recall(*url);
        if (!css) {
            link->remove();
            continue;
        }
        std::unique_ptr<HtmlNode> style = HtmlNode::createElement(QStringLiteral("style"));
        if (!css->isEmpty())
            style->appendChild(HtmlNode::createText(inStyleElement(inFlowCss(*css))));
        link->replaceWith(std::move(style));
    }

    // One budget for the whole mail, shared by its style elements, so earlier ones are served
    // first.
    qint64 budget = embedBudget;
    static const HtmlSelector styles(u"style");
    for (HtmlNode* style : root->querySelectorAll(styles)) {
        const QString sheet = styleSheetText(*style);
        const QString edited = embedInStyleText(core, sheet, budget, used);
        // An untouched element is not written again and so keeps its text as it was.
        if (edited == sheet)
            continue;
        // What the edits leave (a length whose unit followed a removed
        // import, an inlined sheet) was not there when the cleaner kept the
        // mail's boxes in the flow.
        const QString css = inFlowCss(edited);
        // Foreign style text is escaped when written; an HTML style element's is not.
        setStyleSheetText(style, style->ns() == HtmlNamespace::Html ? inStyleElement(css) : css);
        changed = true;
    }
    // Without changes the input itself is returned, not the tree written out, which could differ
    // after the fallback parse.
    Core::Embedded result{html, changed ? root->innerHtml() : html, used};
    if (core.embedded.size() >= Core::embeddedKept)
        core.embedded.pop_front();
    core.embedded.push_back(std::move(result));
    return core.embedded.back().result;
}

// Reduces a sheet to its font faces; all other rules are dropped. A face stays if it has no
// unicode-range or if its range includes basic Latin, so one for U+0400-045F goes and one for
// U+0000-00FF, U+0131 stays.
QString EmailFonts::latinFontFaces(const QString& css)
{
    QStringList kept;
    auto it = fontFace().globalMatch(css);
    while (it.hasNext()) {
        const QString face = it.next().captured();
        const QRegularExpressionMatch range = unicodeRange().match(face);
        if (!range.hasMatch() || range.captured(1).toUpper().contains(QLatin1String("U+0000-00FF")))
            kept.append(face);
    }
    return kept.join(u'\n');
}

std::optional<QString> EmailFonts::webUrl(const QString& text)
{
    QString t = text.trimmed();
    t.replace(QLatin1String("&amp;"), QLatin1String("&"));
    if (t.startsWith(QLatin1String("//")))
        t.prepend(QStringLiteral("https:"));
    const QUrl url(t);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

// The host must equal a listed one; a subdomain of it does not count.
std::optional<QString> EmailFonts::serviceUrl(const QString& text)
{
    const auto url = webUrl(text);
    if (!url || !serviceHosts().contains(QUrl(*url).host().toLower()))
        return std::nullopt;
    return url;
}

// Goes by the first four bytes, not by a header or file name. Base64 turns 3 bytes into 4
// characters, so a WOFF2 file of 30,000 bytes becomes 40,000 characters plus a prefix of 23.
std::optional<QString> EmailFonts::fontDataUrl(const QByteArray& bytes)
{
    if (bytes.size() < 4)
        return std::nullopt;
    const QByteArray start = bytes.left(4);
    QString type;
    if (start == "wOF2")
        type = QStringLiteral("font/woff2");
    else if (start == "wOFF")
        type = QStringLiteral("font/woff");
    else if (start == "OTTO")
        type = QStringLiteral("font/otf");
    else if (start == "true" || start == QByteArray("\x00\x01\x00\x00", 4))
        type = QStringLiteral("font/ttf");
    else
        return std::nullopt;
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

// A hash gives each address a name of 40 hex digits, whatever its length or characters, and the
// same one in every run, so stored files are found again.
QString EmailFonts::fileNameFor(const QString& key)
{
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Reads the raw HTML with patterns instead of a parser, so that &amp; in an href is still escaped
// here; webUrl undoes it.
QStringList EmailFonts::serviceUrls(const QString& html)
{
    QStringList urls;
    auto links = linkTag().globalMatch(html);
    while (links.hasNext()) {
        const QRegularExpressionMatch href = hrefValue().match(links.next().captured());
        const QString value = href.hasMatch() ? href.captured(1) + href.captured(2) + href.captured(3) : QString();
        if (const auto url = serviceUrl(value))
            urls.append(*url);
    }
    auto imports = importRule().globalMatch(html);
    while (imports.hasNext())
        if (const auto url = serviceUrl(imports.next().captured(1)))
            urls.append(*url);
    return urls;
}

// Takes a mail or a style sheet alike, and may list an address twice; the caller drops repeats.
QStringList EmailFonts::faceSources(const QString& text)
{
    QStringList sources;
    auto it = fontFace().globalMatch(text);
    while (it.hasNext()) {
        const QString face = it.next().captured();
        if (isBuiltIn(face))
            continue;
        if (const auto source = bestSource(face))
            sources.append(*source);
    }
    return sources;
}

bool EmailFonts::isRemembered(const QString& key) const
{
    return m_core->index.contains(key);
}

qint64 EmailFonts::rememberedCharacters() const
{
    return m_core->characters;
}

std::optional<qint64> EmailFonts::folderBytes() const
{
    return m_core->folderBytes;
}

// The fallback is made at the first call without an installed object and is never deleted. It is
// not started here, so it loads nothing until someone calls start.
EmailFonts& emailFonts()
{
    if (g_installed)
        return *g_installed;
    static EmailFonts* const fallback = new EmailFonts(AppPaths::standard().applicationSupport);
    return *fallback;
}

// The caller keeps ownership; null brings back the fallback.
void setEmailFonts(EmailFonts* fonts)
{
    g_installed = fonts;
}

EmailFonts* installedEmailFonts()
{
    return g_installed;
}
