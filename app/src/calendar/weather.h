#pragma once

#include "platform/clock.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class HttpTransport;

enum class WeatherKind {
    clear,
    partlyCloudy,
    cloudy,
    fog,
    drizzle,
    rain,
    snow,
    thunder,
};
QString weatherKindLabel(WeatherKind kind);

// One weather reading of the maker's API; compared by value.
struct Weather
{
    int temperature = 0;
    QString unit = QStringLiteral("F");  // "C" or "F"
    int code = 0;                       // WMO weather interpretation code
    bool isDay = true;
    std::optional<QString> city;
    std::optional<int> low;  // low and high are set together or not at all
    std::optional<int> high;

    // None unless an object with "ok" true and a numeric "temperature";
    // also none when a field has the wrong type.
    static std::optional<Weather> fromJson(const QJsonValue& value);

    WeatherKind kind() const;
    // "12–20°", or "18°" without a range.
    QString degrees() const;
    // "Partly cloudy, 18°C now, 12–20° today in Lyon".
    QString description() const;

    bool operator==(const Weather& other) const = default;
};
size_t qHash(const Weather& weather, size_t seed = 0);

// The last reading, process-wide; none until a refresh succeeds and never
// reset after that. Setting an equal reading tells nobody.
class CurrentWeather : public QObject
{
    Q_OBJECT
public:
    const std::optional<Weather>& value() const { return m_value; }
    void set(const Weather& weather);

signals:
    void changed();

private:
    std::optional<Weather> m_value;
};
CurrentWeather& currentWeather();

// Fetches the reading from the maker's API: at once on start (unless the last
// attempt is under 30 minutes old), then every 30 minutes.
class WeatherUpdater
{
public:
    static constexpr qint64 refreshSeconds = 1800;
    static constexpr qint64 timeoutSeconds = 10;

    // None when the base URL is empty, not absolute with a host, or neither
    // https nor on "localhost": the weather is then off.
    static std::unique_ptr<WeatherUpdater> fromUrl(const QString& baseUrl, std::shared_ptr<HttpTransport> http,
                                                   Clock& clock = Clock::system());
    ~WeatherUpdater();

    // An unforced refresh; the first call also arms the forced 30-minute refresh.
    void start();
    // Never fails. Unforced, it does nothing within 30 minutes of the last attempt.
    QCoro::Task<> refresh(bool force = false);
    void dispose();

    QUrl endpoint() const;

private:
    WeatherUpdater(QUrl base, std::shared_ptr<HttpTransport> http, Clock& clock);

    QUrl m_base;
    std::shared_ptr<HttpTransport> m_http;
    Clock& m_clock;
    std::unique_ptr<ClockTimer> m_timer;
    std::optional<Timestamp> m_lastAttempt;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_disposed = false;
};
