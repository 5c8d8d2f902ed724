/*
 * Keeps a per-account switch for read receipts and the times at which tracked mails were opened.
 * The switch lives in memory, in a local JSON file and as a shared record per account; load()
 * reads the file first and then lets the shared records override it, while setEnabled() changes
 * memory and starts both writes. Opens come from the receipt server: refresh() picks the ids worth
 * asking for and fetch() stores the answers. Since the object may be deleted during a wait, its
 * coroutines hold a guard or copy what they need.
 */
#include "google/read_receipts.h"

#include "platform/async.h"
#include "platform/file_ops.h"
#include "platform/json_writer.h"
#include "storage/app_data_directory.h"
#include "storage/crash_safe_file.h"
#include "google/drive_app_data_records.h"
#include "google/maker_api_base_url.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

// The range of times that JavaScript dates (and so the receipt server) use.
constexpr double kMaxMillis = 8.64e15;

QByteArray secureBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}

QByteArray enabledFile(const QStringList& enabled)
{
    JsonWriter out;
    out.beginObject().key(u"enabled").beginArray();
    for (const QString& email : enabled)
        out.value(email);
    out.endArray().endObject();
    return out.bytes();
}

// A free function with its own copy of the email, so the write can go on after setEnabled() has
// returned. Only `records` must outlive it.
QCoro::Task<> putSetting(DriveAppDataRecords* records, QString email, bool on)
{
    JsonWriter out;
    out.beginObject().field(u"enabled", on).endObject();
    const QByteArray json = out.bytes();
    co_await records->put(email, ReadReceipts::kRecordName, json);
}

}  // namespace

const QString ReadReceipts::kFileName = QStringLiteral("read_receipts.json");
const QString ReadReceipts::kRecordName = QStringLiteral("setting-read-receipts");

ReadReceipts::ReadReceipts(QUrl baseUrl, DriveAppDataRecords& records, std::shared_ptr<HttpTransport> http,
                           AppPaths paths, Clock& clock, std::function<QByteArray(int)> random)
    : m_baseUrl(std::move(baseUrl)),
      m_records(records),
      m_http(std::move(http)),
      m_paths(std::move(paths)),
      m_clock(clock),
      m_random(random ? std::move(random) : std::function<QByteArray(int)>(secureBytes))
{
    if (!m_http)
        m_http = std::make_shared<NetworkHttpTransport>();
}

ReadReceipts::~ReadReceipts() = default;

std::unique_ptr<ReadReceipts> ReadReceipts::fromEnvironment(DriveAppDataRecords& records,
                                                            const BuildSettings& settings,
                                                            std::shared_ptr<HttpTransport> http, AppPaths paths,
                                                            Clock& clock)
{
    const std::optional<QUrl> base = makerApiBaseUrl(settings.apiBaseUrl);
    if (!base)
        return nullptr;
    return std::make_unique<ReadReceipts>(*base, records, std::move(http), std::move(paths), clock);
}

bool ReadReceipts::enabledFor(const QString& email) const { return m_enabled.contains(email.toLower()); }

// None while the account's switch is off, so no receipt is made for it. Otherwise 16 random bytes
// become 32 hex digits.
std::optional<QString> ReadReceipts::newReceiptId(const QString& email)
{
    if (!enabledFor(email))
        return std::nullopt;
    return QString::fromLatin1(m_random(16).toHex());
}

QUrl ReadReceipts::pixelUrl(const QString& id) const
{
    return m_baseUrl.resolved(QUrl(QStringLiteral("r/") + id + QStringLiteral(".gif")));
}

// None means the id has had no successful fetch; an empty list means the server was asked and
// reported no opens.
std::optional<QList<Timestamp>> ReadReceipts::opensFor(const QString& id) const
{
    const auto it = m_opens.constFind(id);
    if (it == m_opens.constEnd())
        return std::nullopt;
    return *it;
}

// The distance is measured from the last time kept, not from the last one seen. With a window of
// W, opens at 0, 0.6W and 1.2W give 0 and 1.2W. Sorting first is what makes comparing with the
// last one enough.
QList<Timestamp> ReadReceipts::mergeOpens(QList<Timestamp> times)
{
    std::sort(times.begin(), times.end());
    QList<Timestamp> merged;
    for (const Timestamp& t : times) {
        // A mail program that fetches the image twice opened the mail once.
        if (merged.isEmpty() || merged.last().millisTo(t) >= kSameOpenWithinMs)
            merged.append(t);
    }
    return merged;
}

// Only silences the changed signal; loads, fetches and writes under way still finish.
void ReadReceipts::dispose() { m_disposed = true; }

void ReadReceipts::notify()
{
    if (!m_disposed)
        emit changed();
}

QCoro::Task<QString> ReadReceipts::filePath() const
{
    const QString base = m_paths.applicationSupport;
    const QString dir = co_await appDataDirectory(base);
    co_return dir + u'/' + kFileName;
}

QCoro::Task<> ReadReceipts::load(QStringList emails)
{
    QPointer<ReadReceipts> self(this);
    try {
        const QString path = co_await filePath();
        if (!self)
            co_return;
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw AppException(QStringLiteral("unreadable"));
            const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
            if (!doc.isObject())
                throw FormatException(QStringLiteral("not an object"));
            // A missing list counts as empty and clears the switch, whereas a value of another
            // type is an error and leaves it alone.
            const QJsonValue list = doc.object().value(QStringLiteral("enabled"));
            if (!list.isUndefined() && !list.isArray())
                throw FormatException(QStringLiteral("\"enabled\" is not a list"));
            QStringList enabled;
            for (const QJsonValue& value : list.toArray()) {
                const QString email = value.toString().toLower();
                if (value.isString() && !enabled.contains(email))
                    enabled.append(email);
            }
            m_enabled = enabled;
            notify();
        }
    } catch (...) {
        // A file that cannot be read leaves the switch as it was.
    }
    if (!self)
        co_return;

    // Taken after the file was applied, so the second notice and the save happen only if the
    // shared records changed something.
    const QStringList before = m_enabled;
    for (const QString& email : emails) {
        // Caught per account, so one that cannot be reached does not stop the rest.
        try {
            const QList<SharedRecord> records = co_await m_records.list(email, kRecordName);
            if (!self)
                co_return;
            // Without a shared record the local choice stands.
            if (records.isEmpty())
                continue;
            const QString lower = email.toLower();
            // Only the boolean true switches on; any other value, or none, switches off.
            if (records.first().json.value(QStringLiteral("enabled")) == QJsonValue(true)) {
                if (!m_enabled.contains(lower))
                    m_enabled.append(lower);
            } else {
                m_enabled.removeAll(lower);
            }
        } catch (...) {
            if (!self)
                co_return;
            debugCurrentFailure(QStringLiteral("Read receipts: could not read the shared setting: "));
        }
    }
    if (m_enabled != before) {
        notify();
        queueSave();
    }
}

// The change shows in memory at once, and neither the file nor the shared record is waited for.
// Setting the present value again does nothing.
void ReadReceipts::setEnabled(const QString& email, bool on)
{
    const QString lower = email.toLower();
    if (on == m_enabled.contains(lower))
        return;
    if (on)
        m_enabled.append(lower);
    else
        m_enabled.removeAll(lower);
    notify();
    queueSave();
    fireAndForget(putSetting(&m_records, email, on), QStringLiteral("Read receipts: could not share the setting"));
}

void ReadReceipts::queueSave()
{
    // The content is fixed now and each write waits for the one before, so a quick on and off
    // leaves the file at off.
    m_saveChain = SharedResult<>::start(writeAfter(m_saveChain, enabledFile(m_enabled)));
}

QCoro::Task<> ReadReceipts::saved() const
{
    // A copy, because a later change replaces the chain during the wait. Writes queued after this
    // call are not waited for.
    const SharedResult<> last = m_saveChain;
    co_await last.settled();
}

QCoro::Task<> ReadReceipts::writeAfter(SharedResult<> previous, QByteArray content)
{
    // Copied before the first wait; no member of the object is used afterwards, so a queued write
    // can outlive it.
    const QString base = m_paths.applicationSupport;
    co_await previous.settled();
    try {
        const QString dir = co_await appDataDirectory(base);
        QDir().mkpath(dir);
        CrashSafeFile::replaceFile(FileOps::system(), dir + u'/' + kFileName, content);
    } catch (...) {
        // The switch is still in memory and on Drive; the next change writes again.
    }
}

QCoro::Task<> ReadReceipts::refresh(QStringList ids)
{
    // Taken before the request, so the refetch interval runs from when the server was asked.
    const Timestamp now = m_clock.now();
    QStringList batch;
    for (const QString& id : ids) {
        // Ids beyond the limit are dropped for this call, not queued; a later call has to name
        // them again.
        if (batch.size() >= kBatchLimit)
            break;
        if (m_inFlight.contains(id) || batch.contains(id))
            continue;
        const auto last = m_refreshedAt.constFind(id);
        if (last != m_refreshedAt.constEnd() && last->millisTo(now) <= kRefetchAfterMs)
            continue;
        batch.append(id);
    }
    if (batch.isEmpty())
        co_return;
    // Marked before the wait, so an overlapping refresh() does not ask for the same ids.
    for (const QString& id : batch)
        m_inFlight.insert(id);
    co_await fetch(batch, now);
}

QCoro::Task<> ReadReceipts::fetch(QStringList batch, Timestamp now)
{
    QPointer<ReadReceipts> self(this);
    try {
        JsonWriter body;
        body.beginObject().key(u"ids").beginArray();
        for (const QString& id : batch)
            body.value(id);
        body.endArray().endObject();

        HttpRequest request;
        request.method = "POST";
        request.url = m_baseUrl.resolved(QUrl(QStringLiteral("v1/receipts")));
        request.setHeader("Content-Type", "application/json");
        request.body = body.bytes();
        // Keeps the transport alive until the answer comes, even if this object is deleted
        // meanwhile.
        const std::shared_ptr<HttpTransport> http = m_http;
        const HttpResponse response = co_await http->send(std::move(request));
        if (!self)
            co_return;
        // Any other status stores nothing, so the ids stay due for the next refresh().
        if (response.status >= 200 && response.status <= 299) {
            const QJsonDocument doc = QJsonDocument::fromJson(response.body);
            if (!doc.isObject())
                throw FormatException(QStringLiteral("the answer is not a JSON object"));
            const QJsonValue opens = doc.object().value(QStringLiteral("opens"));
            if (!opens.isUndefined() && !opens.isNull() && !opens.isObject())
                throw FormatException(QStringLiteral("\"opens\" is not an object"));
            const QJsonObject byId = opens.toObject();
            // Goes by the ids asked for: one missing from the answer gets an empty list, and
            // unknown ones are ignored.
            for (const QString& id : batch) {
                QList<Timestamp> times;
                for (const QJsonValue& value : byId.value(id).toArray()) {
                    // The range is checked before the conversion, since a double too large for
                    // qint64 has no defined result.
                    if (value.isDouble() && std::abs(value.toDouble()) <= kMaxMillis)
                        times.append(Timestamp::fromMillis(qint64(value.toDouble()), true));
                }
                m_opens.insert(id, mergeOpens(times));
                m_refreshedAt.insert(id, now);
            }
            notify();
        }
    } catch (...) {
        if (self) {
            debugCurrentFailure(QStringLiteral("Read receipts: could not fetch opens: "));
        }
    }
    // Reached after success, a bad status or an exception alike. An id left marked would be
    // skipped by every later refresh().
    if (self) {
        for (const QString& id : batch)
            m_inFlight.remove(id);
    }
}
