#pragma once

#include "fake_google_server.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <map>

// The maker's own API, served under a base path of the fake server (by
// default "/maker/", so the program's API base URL is the server's base URL
// with that path).
//
// Routes:
//   "maker.receipts"  POST {base}v1/receipts   {"ids": [...]} -> {"opens": {id: [ms since epoch, ...]}}
//                                               (ids without opens are left out)
//   "maker.pixel"     GET  {base}r/{id}.gif     records an open at the server's time, answers a 1x1 GIF
class FakeMakerApi : public QObject
{
    Q_OBJECT

public:
    explicit FakeMakerApi(FakeGoogleServer& server);

    // The instance that `server` owns.
    static FakeMakerApi& of(FakeGoogleServer& server);

    // Starts and ends with "/".
    QString basePath() const { return m_basePath; }
    void setBasePath(const QString& path);
    // The server's base URL with the base path: what the program is built with.
    QUrl baseUrl() const;

    void addOpen(const QString& receiptId, const QDateTime& when);
    QList<QDateTime> opens(const QString& receiptId) const;

private:
    FakeResponse receipts(FakeRequest& request);
    FakeResponse pixel(FakeRequest& request);
    bool underBase(const FakeRequest& request) const;

    FakeGoogleServer& m_server;
    QString m_basePath = QStringLiteral("/maker/");
    std::map<QString, QList<QDateTime>> m_opens;
};
