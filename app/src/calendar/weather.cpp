/*
 * Fetches the current weather over HTTP, turns the JSON reply into a checked value and publishes
 * it to the rest of the process. A start call or the timer runs the refresh coroutine, which sends
 * the request, decodes the body by its charset, parses it and hands the reading to the shared
 * holder, which signals its listeners. A reply that fails a step leaves the earlier reading in
 * place. Kind and display texts are derived from the stored numbers on demand.
 */
#include "calendar/weather.h"

#include "google/maker_api_base_url.h"
#include "platform/async.h"
#include "platform/ecma_regex.h"
#include "platform/http_transport.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cmath>

namespace {

// Rounded halves away from zero; none for a value no int holds.
std::optional<int> roundedInt(double value)
{
    // The range is tested on the double because converting an out-of-range one to int is
    // undefined; infinity and NaN fail the first test. 17.5 gives 18 and -2.5 gives -3.
    const double r = std::round(value);
    if (!std::isfinite(r) || r < double(std::numeric_limits<int>::min())
        || r > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(r);
}

// Takes the first charset parameter, whatever the case of its name, and strips one pair of quotes:
// application/json; Charset="UTF-8" gives UTF-8.
std::optional<QString> charsetOf(const QByteArray& contentType)
{
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray trimmed = part.trimmed();
        if (trimmed.toLower().startsWith("charset=")) {
            QByteArray value = trimmed.mid(8).trimmed();
            if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
                value = value.mid(1, value.size() - 2);
            return QString::fromLatin1(value);
        }
    }
    return std::nullopt;
}

// A declared charset wins; without one, a JSON type is read as UTF-8 and another type as Latin-1.
// An unknown charset or malformed bytes give none rather than text with replacement characters.
std::optional<QString> decodeBody(const HttpResponse& response)
{
    const QByteArray type = response.header("content-type");
    QString charset;
    if (const std::optional<QString> declared = charsetOf(type))
        charset = *declared;
    else
        charset = type.toLower().contains("json") ? QStringLiteral("utf-8") : QStringLiteral("iso-8859-1");
    QStringDecoder decoder(charset.toLatin1().constData());
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(response.body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

QString weatherKindLabel(WeatherKind kind)
{
    switch (kind) {
    case WeatherKind::clear:
        return QStringLiteral("Clear");
    case WeatherKind::partlyCloudy:
        return QStringLiteral("Partly cloudy");
    case WeatherKind::cloudy:
        return QStringLiteral("Cloudy");
    case WeatherKind::fog:
        return QStringLiteral("Fog");
    case WeatherKind::drizzle:
        return QStringLiteral("Drizzle");
    case WeatherKind::rain:
        return QStringLiteral("Rain");
    case WeatherKind::snow:
        return QStringLiteral("Snow");
    case WeatherKind::thunder:
        return QStringLiteral("Thunderstorms");
    }
    return {};
}

std::optional<Weather> Weather::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue ok = o.value(u"ok");
    const QJsonValue temperature = o.value(u"temperature");
    if (!ok.isBool() || !ok.toBool() || !temperature.isDouble())
        return std::nullopt;
    Weather w;
    const std::optional<int> t = roundedInt(temperature.toDouble());
    if (!t)
        return std::nullopt;
    w.temperature = *t;
    const QJsonValue unit = o.value(u"unit");
    // Anything but the exact string C, a missing unit included, counts as F.
    w.unit = unit.isString() && unit.toString() == u"C" ? QStringLiteral("C") : QStringLiteral("F");
    const QJsonValue code = o.value(u"code");
    // The code is cut, not rounded, so 3.9 becomes 3. A missing or null code keeps 0, which kind()
    // reads as clear, while a string such as "3" rejects the whole reading.
    if (code.isDouble()) {
        const double truncated = std::trunc(code.toDouble());
        if (truncated < double(std::numeric_limits<int>::min()) || truncated > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        w.code = int(truncated);
    } else if (!code.isUndefined() && !code.isNull()) {
        return std::nullopt;
    }
    const QJsonValue isDay = o.value(u"isDay");
    w.isDay = !(isDay.isBool() && !isDay.toBool());
    const QJsonValue city = o.value(u"city");
    if (city.isString() && !city.toString().isEmpty())
        w.city = city.toString();
    const QJsonValue low = o.value(u"low");
    const QJsonValue high = o.value(u"high");
    // A lone low or high is ignored, which keeps the pair set together as degrees() and
    // description() expect.
    if (low.isDouble() && high.isDouble()) {
        const std::optional<int> l = roundedInt(low.toDouble());
        const std::optional<int> h = roundedInt(high.toDouble());
        if (!l || !h)
            return std::nullopt;
        w.low = l;
        w.high = h;
    }
    return w;
}

// Codes that fit no range fall to the last line: 81 is rain and 85 snow, but 60 or a negative code
// is cloudy. Thunder has no upper limit.
WeatherKind Weather::kind() const
{
    const int c = code;
    if (c == 0)
        return WeatherKind::clear;
    if (c == 1 || c == 2)
        return WeatherKind::partlyCloudy;
    if (c == 3)
        return WeatherKind::cloudy;
    if (c == 45 || c == 48)
        return WeatherKind::fog;
    if (c >= 51 && c <= 57)
        return WeatherKind::drizzle;
    if ((c >= 61 && c <= 67) || (c >= 80 && c <= 82))
        return WeatherKind::rain;
    if ((c >= 71 && c <= 77) || c == 85 || c == 86)
        return WeatherKind::snow;
    if (c >= 95)
        return WeatherKind::thunder;
    return WeatherKind::cloudy;
}

QString Weather::degrees() const
{
    if (low && high)
        return QString::number(*low) + u'\u2013' + QString::number(*high) + u'\u00b0';
    return QString::number(temperature) + u'\u00b0';
}

QString Weather::description() const
{
    QString text = weatherKindLabel(kind()) + QStringLiteral(", ") + QString::number(temperature) + u'\u00b0' + unit;
    // Testing low alone is enough because fromJson sets both or neither. Without a range the text
    // has no "now": Clear, 18°C in Lyon.
    if (low)
        text += QStringLiteral(" now, ") + degrees() + QStringLiteral(" today");
    if (city)
        text += QStringLiteral(" in ") + *city;
    return text;
}

size_t qHash(const Weather& w, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, w.temperature);
    seed = combine(seed, w.unit);
    seed = combine(seed, w.code);
    seed = combine(seed, w.isDay);
    seed = combine(seed, w.city.value_or(QString()));
    seed = combine(seed, w.low.value_or(0));
    seed = combine(seed, w.high.value_or(0));
    return seed;
}

void CurrentWeather::set(const Weather& weather)
{
    // An empty holder equals no reading, so the first one gets through. The value is stored before
    // the signal so that listeners calling value() see the new one.
    if (m_value == weather)
        return;
    m_value = weather;
    emit changed();
}

CurrentWeather& currentWeather()
{
    // Allocated once and not deleted, so references to it stay valid during static destruction at
    // exit.
    static CurrentWeather* value = new CurrentWeather;
    return *value;
}

// ------------------------------------------------------------ updater

std::unique_ptr<WeatherUpdater> WeatherUpdater::fromUrl(const QString& baseUrl, std::shared_ptr<HttpTransport> http,
                                                        Clock& clock)
{
    if (!makerApiBaseUrl(baseUrl))
        return nullptr;
    // Resolved as given: a base path without a final "/" loses its last segment.
    const QUrl base(ecma::trim(baseUrl), QUrl::StrictMode);
    return std::unique_ptr<WeatherUpdater>(new WeatherUpdater(base, std::move(http), clock));
}

WeatherUpdater::WeatherUpdater(QUrl base, std::shared_ptr<HttpTransport> http, Clock& clock)
    : m_base(std::move(base)), m_http(std::move(http)), m_clock(clock)
{
}

WeatherUpdater::~WeatherUpdater()
{
    *m_alive = false;
}

QUrl WeatherUpdater::endpoint() const
{
    return m_base.resolved(QUrl(QStringLiteral("v1/weather")));
}

void WeatherUpdater::start()
{
    if (m_disposed)
        return;
    fireAndForget(refresh(false), QStringLiteral("Weather refresh failed"));
    // A repeated start makes another unforced attempt but keeps the existing timer. Its ticks are
    // forced, since one landing just short of 1800 seconds after the last attempt would otherwise
    // be skipped.
    if (!m_timer) {
        m_timer = m_clock.startTimer(
            std::chrono::seconds(refreshSeconds),
            [this] { fireAndForget(refresh(true), QStringLiteral("Weather refresh failed")); }, true);
    }
}

void WeatherUpdater::dispose()
{
    m_disposed = true;
    m_timer.reset();
}

QCoro::Task<> WeatherUpdater::refresh(bool force)
{
    if (m_disposed)
        co_return;
    const Timestamp started = m_clock.now();
    if (!force && m_lastAttempt && m_lastAttempt->microsTo(started) < refreshSeconds * 1000000)
        co_return;
    // Recorded before the request, so a failed attempt also holds back unforced ones: at 1799
    // seconds a call returns, at 1800 it goes on.
    m_lastAttempt = started;
    // The updater may be destroyed while the reply is awaited, so the code after the await uses
    // these local copies and no member. The destructor clears the shared flag, and testing it
    // first means the clock is touched only while the updater still exists.
    std::shared_ptr<bool> alive = m_alive;
    std::shared_ptr<HttpTransport> http = m_http;
    Clock* clock = &m_clock;
    try {
        HttpRequest request;
        request.url = endpoint();
        request.timeout = std::chrono::seconds(timeoutSeconds);
        auto send = http->send(request);
        const HttpResponse response = co_await send;
        // Abandoned after its time, whatever the transport did.
        if (!*alive || started.microsTo(clock->now()) > timeoutSeconds * 1000000 || response.status != 200)
            co_return;
        const std::optional<QString> text = decodeBody(response);
        if (!text)
            co_return;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            co_return;
        const QJsonValue value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        if (const std::optional<Weather> reading = Weather::fromJson(value))
            currentWeather().set(*reading);
    } catch (...) {
        // A failed refresh leaves the last reading on screen.
    }
}
