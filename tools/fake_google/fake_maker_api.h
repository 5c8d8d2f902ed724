#pragma once

#include "fake_google_server.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <optional>

// The maker's own API, served under a base path of the fake server (by
// default "/maker/", so the program's API base URL is the server's base URL
// with that path).
//
// Routes:
//   "maker.receipts"  POST {base}v1/receipts   {"ids": [...]} -> {"opens": {id: [ms since epoch, ...]}}
//                                               (ids without opens are left out)
//   "maker.pixel"     GET  {base}r/{id}.gif     records an open at the server's time, answers a 1x1 GIF
//   "maker.weather"   GET  {base}v1/weather     the current reading:
//                                               {"ok": true, "temperature", "unit", "code", "isDay", "city", "low", "high"};
//                                               {"ok": false} while there is none
//   "maker.push.config"     GET    {base}v1/push/config   {"topicName": ...}
//   "maker.push.register"   POST   {base}v1/push/devices  {"idToken", "deviceToken", "environment", "bundleId",
//                                                         "historyId"} -> {"ok": true}; keeps the device
//   "maker.push.unregister" DELETE {base}v1/push/devices  {"idToken", "deviceToken"} -> {"ok": true}; drops it
// The push routes answer a missing field with 400 and an identity token of no
// account of the server with 401, each with {"message": ...}.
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

    // One weather reading as the API sends it.
    struct WeatherReading
    {
        double temperature = 0;
        QString unit = QStringLiteral("C");  // "C" or "F"
        int code = 0;                        // WMO weather interpretation code
        bool isDay = true;
        QString city;  // empty: left out
        std::optional<double> low;
        std::optional<double> high;
    };
    // What "v1/weather" answers from now on; the sample until changed.
    void setWeather(std::optional<WeatherReading> reading) { m_weather = std::move(reading); }
    const std::optional<WeatherReading>& weather() const { return m_weather; }
    // A mild, partly cloudy day with its range and a city, for the demo.
    static WeatherReading sampleWeather();

    // One device registered with the push relay.
    struct PushDevice
    {
        QString email;  // the account, from the identity token
        QString deviceToken;
        QString environment;
        QString bundleId;
        QString historyId;
    };
    const QList<PushDevice>& pushDevices() const { return m_pushDevices; }
    // What "v1/push/config" names; empty answers without a topic.
    void setTopicName(const QString& topic) { m_topicName = topic; }
    const QString& topicName() const { return m_topicName; }

private:
    FakeResponse receipts(FakeRequest& request);
    FakeResponse pixel(FakeRequest& request);
    FakeResponse weatherReading(FakeRequest& request);
    FakeResponse pushConfig(FakeRequest& request);
    FakeResponse registerDevice(FakeRequest& request);
    FakeResponse unregisterDevice(FakeRequest& request);
    // The account the identity token was issued for, checked against the server's accounts; empty when none.
    QString identityOf(const QString& idToken) const;
    bool underBase(const FakeRequest& request) const;

    FakeGoogleServer& m_server;
    QString m_basePath = QStringLiteral("/maker/");
    std::map<QString, QList<QDateTime>> m_opens;
    std::optional<WeatherReading> m_weather = sampleWeather();
    QString m_topicName = QStringLiteral("projects/mirl-mail/topics/gmail");
    QList<PushDevice> m_pushDevices;
};
