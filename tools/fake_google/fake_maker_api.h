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

private:
    FakeResponse receipts(FakeRequest& request);
    FakeResponse pixel(FakeRequest& request);
    FakeResponse weatherReading(FakeRequest& request);
    bool underBase(const FakeRequest& request) const;

    FakeGoogleServer& m_server;
    QString m_basePath = QStringLiteral("/maker/");
    std::map<QString, QList<QDateTime>> m_opens;
    std::optional<WeatherReading> m_weather = sampleWeather();
};
