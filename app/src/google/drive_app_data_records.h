#pragma once

#include "platform/http_transport.h"
#include "google/gmail_rate_limited_client.h"
#include "google/google_api_url.h"
#include "google/google_session_provider.h"
#include "google/session_renewal.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// One record as a listing gives it: the Drive file id (what `claim` takes)
// and the record's JSON object.
struct SharedRecord
{
    QString id;
    QJsonObject json;
};

// The one client of each account's Drive application-data folder, where
// entries that every device of the account must see live as small JSON files
// named by record ("send-<id>", "reminder-<id>", "setting-read-receipts").
// It lists records by name prefix, stores a record under a name, and claims a
// record by deleting it: only one device's delete succeeds, so the caller
// whose claim gives true is the one that acts on the record. It knows nothing
// of what the records mean.
//
// Failures reach the caller as GmailServiceException (or the session
// service's and the transport's own); nothing is retried beyond what the
// rate-limited client does.
class DriveAppDataRecords
{
public:
    static const QByteArray kBoundary;  // "mirl-mail-record"

    // Without a client, one is made over the network transport; this client
    // serves no other service.
    explicit DriveAppDataRecords(GoogleSessionProvider& auth, std::unique_ptr<GmailRateLimitedClient> client = nullptr);
    virtual ~DriveAppDataRecords();
    DriveAppDataRecords(const DriveAppDataRecords&) = delete;
    DriveAppDataRecords& operator=(const DriveAppDataRecords&) = delete;

    // Every record whose name begins with `prefix` (case counts), in Drive's
    // order. A record already downloaded is not downloaded again while its
    // modification time is unchanged. A record deleted since the listing, or
    // whose content is not JSON, is left out; so is one whose "accountId"
    // names another account or whose "id" is not the rest of its name.
    virtual QCoro::Task<QList<SharedRecord>> list(QString accountId, QString prefix);
    // Stores `json` (the compact JSON text of one object) as the record
    // `name`: uploads the new file first, then deletes the older files of
    // that name, so a record of the name exists at every moment.
    virtual QCoro::Task<> put(QString accountId, QString name, QByteArray json);
    // Deletes one record file: true when this call deleted it, false when it
    // was already gone.
    virtual QCoro::Task<bool> claim(QString accountId, QString fileId);

    // Called when Drive refuses to store a record because the account's
    // Drive is full: once, until a record of that account is stored again.
    void setStorageFullHandler(std::function<void(QString accountId)> handler) { m_storageFull = std::move(handler); }

    // Drive query quoting: "\" becomes "\\", then "'" becomes "\'".
    static QString quoted(const QString& text);
    // The multipart/related upload of the record `name` holding `json`.
    static MultipartUpload upload(const QString& name, const QByteArray& json);

protected:
    // For test doubles of the users of this class.
    DriveAppDataRecords();

private:
    struct Cached
    {
        QJsonObject json;
        QString modified;
    };

    static void ensureAlive(const std::weak_ptr<const bool>& alive);
    QCoro::Task<HttpHeaders> headersFor(QString accountId);
    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {});

    GoogleSessionProvider* m_auth = nullptr;
    std::unique_ptr<GmailRateLimitedClient> m_client;
    std::unique_ptr<SessionRenewal> m_renewal;  // a 401 renews the session once
    QHash<QString, Cached> m_cache;
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    std::function<void(QString)> m_storageFull;
    QSet<QString> m_toldStorageFull;  // accounts
};
