#pragma once

#include "platform/app_paths.h"
#include "platform/build_settings.h"
#include "platform/clock.h"
#include "platform/http_transport.h"
#include "platform/shared_result.h"
#include "platform/timestamp.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DriveAppDataRecords;

// Per-account read receipts: which accounts put an invisible image into the
// mail they send, the ids and image addresses for that mail, and the opens
// that the maker's server recorded for those ids. The switch is kept in
// "read_receipts.json" and shared between the user's devices through the
// account's Drive record "setting-read-receipts"; opens live in memory only.
//
// Exists only when the maker's API is configured. Nothing here reaches the
// user: file, Drive and server failures leave the old state.
class ReadReceipts : public QObject
{
    Q_OBJECT

public:
    static const QString kFileName;    // "read_receipts.json"
    static const QString kRecordName;  // "setting-read-receipts"
    static constexpr int kBatchLimit = 100;
    static constexpr qint64 kRefetchAfterMs = 30000;
    static constexpr qint64 kSameOpenWithinMs = 60000;

    // `baseUrl` is the maker's API base (see makerApiBaseUrl); `random`
    // fills the given number of bytes from a secure source.
    ReadReceipts(QUrl baseUrl, DriveAppDataRecords& records, std::shared_ptr<HttpTransport> http,
                 AppPaths paths, Clock& clock = Clock::system(),
                 std::function<QByteArray(int)> random = {});
    ~ReadReceipts() override;

    // The service, or none when the build's maker API base URL switches
    // receipts off. Without a transport the network one is used.
    static std::unique_ptr<ReadReceipts> fromEnvironment(DriveAppDataRecords& records,
                                                         const BuildSettings& settings = BuildSettings::current(),
                                                         std::shared_ptr<HttpTransport> http = nullptr,
                                                         AppPaths paths = AppPaths::standard(),
                                                         Clock& clock = Clock::system());

    const QUrl& baseUrl() const { return m_baseUrl; }

    bool enabledFor(const QString& email) const;
    // The lower-cased e-mails with receipts on, in the order they were turned on.
    QStringList enabledAccounts() const { return m_enabled; }
    // A new receipt id (32 lower-case hex digits) when receipts are on for
    // the account, else none.
    std::optional<QString> newReceiptId(const QString& email);
    // The invisible image of a receipt: the base URL with "r/<id>.gif".
    QUrl pixelUrl(const QString& id) const;

    // Reads the file, then each account's shared record; never fails.
    QCoro::Task<> load(QStringList emails);
    // Turns receipts on or off for the account; the shared record follows in
    // the background.
    void setEnabled(const QString& email, bool on);
    // Fetches the opens of up to 100 of the ids (skipping those being
    // fetched and those fetched within 30 s); never fails.
    QCoro::Task<> refresh(QStringList ids);
    // The merged opens (UTC, ascending), or none when never fetched.
    std::optional<QList<Timestamp>> opensFor(const QString& id) const;

    // Sorted, with opens less than a minute after a kept open dropped.
    static QList<Timestamp> mergeOpens(QList<Timestamp> times);

    // No listener is told anything after this.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // Awaits the writes of the file queued so far (tests, shutdown).
    QCoro::Task<> saved() const;

signals:
    void changed();

private:
    void notify();
    void queueSave();
    QCoro::Task<> writeAfter(SharedResult<> previous, QByteArray content);
    QCoro::Task<> fetch(QStringList batch, Timestamp now);
    QCoro::Task<> putShared(QString email, bool on);
    QCoro::Task<QString> filePath() const;

    QUrl m_baseUrl;
    DriveAppDataRecords& m_records;
    std::shared_ptr<HttpTransport> m_http;
    AppPaths m_paths;
    Clock& m_clock;
    std::function<QByteArray(int)> m_random;
    QStringList m_enabled;
    QHash<QString, QList<Timestamp>> m_opens;
    QHash<QString, Timestamp> m_refreshedAt;
    QSet<QString> m_inFlight;
    bool m_disposed = false;
    SharedResult<> m_saveChain = SharedResult<>::ready();
};
