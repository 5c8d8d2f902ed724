/*
 * Serves a small HTTP API on the fake Google server, under a base path that can change while it
 * runs. The constructor registers the routes, and each handler first checks that the request's
 * prefix is the current base path. A pixel fetch records an open under its receipt id, and the
 * receipts route reports those times back. The push routes keep a shared list of devices, keyed by
 * the account named in the identity token and the device token.
 */
#include "fake_maker_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString str(const char* text) { return QString::fromUtf8(text); }

// Used by the push handlers, whose errors sit under "message"; the receipts and weather handlers
// put theirs under "error".
FakeResponse relayError(int status, const QString& message)
{
    return FakeResponse::json(QJsonObject{{str("message"), message}}, status);
}

// The smallest transparent GIF.
const QByteArray kPixel = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

}  // namespace

// The server becomes the QObject parent, so it owns this object and of() can find it there. The
// route handlers capture `this`, so the object must live as long as requests are served.
FakeMakerApi::FakeMakerApi(FakeGoogleServer& server) : QObject(&server), m_server(server)
{
    // The prefix is captured and checked against the base path at request
    // time, so the base path can change after the routes exist.
    server.addRoute(str("maker.receipts"), "POST", str("(.*/)v1/receipts"),
                    [this](FakeRequest& r) { return receipts(r); });
    server.addRoute(str("maker.pixel"), "GET", str("(.*/)r/([0-9A-Za-z_-]+)\\.gif"),
                    [this](FakeRequest& r) { return pixel(r); });
    server.addRoute(str("maker.weather"), "GET", str("(.*/)v1/weather"),
                    [this](FakeRequest& r) { return weatherReading(r); });
    server.addRoute(str("maker.push.config"), "GET", str("(.*/)v1/push/config"),
                    [this](FakeRequest& r) { return pushConfig(r); });
    server.addRoute(str("maker.push.register"), "POST", str("(.*/)v1/push/devices"),
                    [this](FakeRequest& r) { return registerDevice(r); });
    server.addRoute(str("maker.push.unregister"), "DELETE", str("(.*/)v1/push/devices"),
                    [this](FakeRequest& r) { return unregisterDevice(r); });
}

// Needs a FakeMakerApi already constructed on this server, because the search result is
// dereferenced directly.
FakeMakerApi& FakeMakerApi::of(FakeGoogleServer& server)
{
    return *server.findChild<FakeMakerApi*>(QString(), Qt::FindDirectChildrenOnly);
}

// Forces a slash at both ends, because the routes capture the prefix with its slashes and
// underBase() compares it exactly. "maker" becomes "/maker/", and an empty path becomes "/".
void FakeMakerApi::setBasePath(const QString& path)
{
    m_basePath = path;
    if (!m_basePath.startsWith(u'/'))
        m_basePath.prepend(u'/');
    if (!m_basePath.endsWith(u'/'))
        m_basePath.append(u'/');
}

QUrl FakeMakerApi::baseUrl() const
{
    QUrl url = m_server.baseUrl();
    url.setPath(m_basePath);
    return url;
}

// Repeated opens are all kept, in the order added.
void FakeMakerApi::addOpen(const QString& receiptId, const QDateTime& when) { m_opens[receiptId].append(when.toUTC()); }

QList<QDateTime> FakeMakerApi::opens(const QString& receiptId) const
{
    const auto it = m_opens.find(receiptId);
    return it == m_opens.end() ? QList<QDateTime>{} : it->second;
}

// With base "/maker/", the path "/maker/v1/receipts" captures "/maker/" and passes, while
// "/x/maker/v1/receipts" captures "/x/maker/" and gets a 404.
bool FakeMakerApi::underBase(const FakeRequest& request) const { return request.arg(1) == m_basePath; }

FakeResponse FakeMakerApi::receipts(FakeRequest& request)
{
    if (!underBase(request))
        return FakeResponse::json(QJsonObject{{str("error"), str("not found")}}, 404);
    const QJsonValue ids = request.jsonBody().value(str("ids"));
    // A missing key or a body that is not a JSON object ends here too; an empty list passes and
    // yields empty "opens".
    if (!ids.isArray())
        return FakeResponse::json(QJsonObject{{str("error"), str("ids must be a list")}}, 400);
    QJsonObject opens;
    for (const QJsonValue& id : ids.toArray()) {
        const auto it = m_opens.find(id.toString());
        // Ids without opens are left out of the answer, not sent as empty lists.
        if (it == m_opens.end() || it->second.isEmpty())
            continue;
        QJsonArray times;
        // Milliseconds since the epoch go out as a JSON number; a double holds them exactly.
        for (const QDateTime& t : it->second)
            times.append(double(t.toMSecsSinceEpoch()));
        opens.insert(id.toString(), times);
    }
    return FakeResponse::json(QJsonObject{{str("opens"), opens}});
}

FakeResponse FakeMakerApi::pixel(FakeRequest& request)
{
    if (!underBase(request))
        return FakeResponse::empty(404);
    // Takes the server's clock, so a time set with setNow() decides what is recorded.
    addOpen(request.arg(2), m_server.now());
    return FakeResponse::text(kPixel, "image/gif").withHeader("Cache-Control", "no-store");
}

FakeMakerApi::WeatherReading FakeMakerApi::sampleWeather()
{
    WeatherReading reading;
    reading.temperature = 17.6;
    reading.unit = str("C");
    reading.code = 2;
    reading.isDay = true;
    reading.city = str("Lisbon");
    reading.low = 12.2;
    reading.high = 20.4;
    return reading;
}

FakeResponse FakeMakerApi::weatherReading(FakeRequest& request)
{
    if (!underBase(request))
        return FakeResponse::json(QJsonObject{{str("error"), str("not found")}}, 404);
    // No reading set is still a 200; only "ok" tells the client.
    if (!m_weather)
        return FakeResponse::json(QJsonObject{{str("ok"), false}});
    const WeatherReading& w = *m_weather;
    QJsonObject body{{str("ok"), true},
                     {str("temperature"), w.temperature},
                     {str("unit"), w.unit},
                     {str("code"), w.code},
                     {str("isDay"), w.isDay}};
    if (!w.city.isEmpty())
        body.insert(str("city"), w.city);
    // Tests presence, not value, so a low of 0 degrees is still sent.
    if (w.low)
        body.insert(str("low"), *w.low);
    if (w.high)
        body.insert(str("high"), *w.high);
    return FakeResponse::json(body);
}

FakeResponse FakeMakerApi::pushConfig(FakeRequest& request)
{
    if (!underBase(request))
        return relayError(404, str("Not found."));
    QJsonObject body;
    if (!m_topicName.isEmpty())
        body.insert(str("topicName"), m_topicName);
    return FakeResponse::json(body);
}

// Takes the email from the middle of three dot-separated parts. Undecodable JSON, a missing email
// or one without an account on the server all give an empty string, which callers answer with 401.
QString FakeMakerApi::identityOf(const QString& idToken) const
{
    // Only the payload is read: the stand-in signs nothing.
    const QStringList parts = idToken.split(u'.');
    if (parts.size() != 3)
        return QString();
    const QByteArray payload = QByteArray::fromBase64(parts.at(1).toLatin1(),
                                                      QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QString email = QJsonDocument::fromJson(payload).object().value(str("email")).toString();
    return !email.isEmpty() && m_server.account(email) ? email : QString();
}

FakeResponse FakeMakerApi::registerDevice(FakeRequest& request)
{
    if (!underBase(request))
        return relayError(404, str("Not found."));
    const QJsonObject body = request.jsonBody();
    // Stops at the first missing key. Values must be non-empty strings: a historyId sent as the
    // number 123 is refused with "Missing historyId."
    for (const char* key : {"idToken", "deviceToken", "environment", "bundleId", "historyId"}) {
        if (body.value(str(key)).toString().isEmpty())
            return relayError(400, str("Missing ") + str(key) + u'.');
    }
    const QString email = identityOf(body.value(str("idToken")).toString());
    if (email.isEmpty())
        return relayError(401, str("The identity token was not accepted."));
    PushDevice device{email, body.value(str("deviceToken")).toString(), body.value(str("environment")).toString(),
                      body.value(str("bundleId")).toString(), body.value(str("historyId")).toString()};
    // Removing before appending keeps one entry per account and device token, so registering again
    // replaces the old details. The same device under two accounts keeps two entries.
    m_pushDevices.removeIf(
        [&](const PushDevice& d) { return d.email == device.email && d.deviceToken == device.deviceToken; });
    m_pushDevices.append(device);
    return FakeResponse::json(QJsonObject{{str("ok"), true}});
}

FakeResponse FakeMakerApi::unregisterDevice(FakeRequest& request)
{
    if (!underBase(request))
        return relayError(404, str("Not found."));
    const QJsonObject body = request.jsonBody();
    for (const char* key : {"idToken", "deviceToken"}) {
        if (body.value(str(key)).toString().isEmpty())
            return relayError(400, str("Missing ") + str(key) + u'.');
    }
    const QString email = identityOf(body.value(str("idToken")).toString());
    if (email.isEmpty())
        return relayError(401, str("The identity token was not accepted."));
    const QString token = body.value(str("deviceToken")).toString();
    // Only the token's own account loses the device. Removing an unknown device changes nothing
    // and still answers ok, so the call can be repeated.
    m_pushDevices.removeIf([&](const PushDevice& d) { return d.email == email && d.deviceToken == token; });
    return FakeResponse::json(QJsonObject{{str("ok"), true}});
}
