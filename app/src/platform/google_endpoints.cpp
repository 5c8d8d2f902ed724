/*
 * Builds the set of service addresses, either on the public hosts or all on one given server, and
 * keeps one set as the process-wide choice. The setter overwrites that single stored set in place
 * without locking.
 */
#include "google_endpoints.h"

namespace {

GoogleEndpoints& currentStorage()
{
    // Built on first use, so code running during static initialisation can already ask for it.
    static GoogleEndpoints endpoints = GoogleEndpoints::production();
    return endpoints;
}

}  // namespace

GoogleEndpoints GoogleEndpoints::production()
{
    GoogleEndpoints e;
    e.oauthAuthorize = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    e.oauthToken = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
    e.tokenInfo = QUrl(QStringLiteral("https://oauth2.googleapis.com/tokeninfo"));
    e.userInfo = QUrl(QStringLiteral("https://openidconnect.googleapis.com/v1/userinfo"));
    // The trailing slash matters: QUrl::resolved replaces whatever follows the last slash, so
    // without it "v1" would be lost.
    e.gmail = QUrl(QStringLiteral("https://gmail.googleapis.com/gmail/v1/"));
    e.gmailUpload = QUrl(QStringLiteral("https://gmail.googleapis.com/upload/gmail/v1/"));
    e.people = QUrl(QStringLiteral("https://people.googleapis.com/v1/"));
    e.drive = QUrl(QStringLiteral("https://www.googleapis.com/drive/v3/"));
    e.driveUpload = QUrl(QStringLiteral("https://www.googleapis.com/upload/drive/v3/"));
    e.calendar = QUrl(QStringLiteral("https://www.googleapis.com/calendar/v3/"));
    e.dnsOverHttps = QUrl(QStringLiteral("https://cloudflare-dns.com/dns-query"));
    e.calendarWeb = QUrl(QStringLiteral("https://calendar.google.com"));
    return e;
}

GoogleEndpoints GoogleEndpoints::local(const QUrl& base)
{
    auto at = [&](const QString& path) {
        // Scheme, host and port come from the base, while its path is replaced: a base on port
        // 8080 with path /x gives /token on port 8080.
        QUrl u = base;
        u.setPath(path);
        return u;
    };
    GoogleEndpoints e;
    e.oauthAuthorize = at(QStringLiteral("/o/oauth2/v2/auth"));
    e.oauthToken = at(QStringLiteral("/token"));
    e.tokenInfo = at(QStringLiteral("/tokeninfo"));
    // On a shared host this lies under the /v1/ prefix of people, so the server must tell them
    // apart by the rest of the path.
    e.userInfo = at(QStringLiteral("/v1/userinfo"));
    e.gmail = at(QStringLiteral("/gmail/v1/"));
    e.gmailUpload = at(QStringLiteral("/upload/gmail/v1/"));
    e.people = at(QStringLiteral("/v1/"));
    e.drive = at(QStringLiteral("/drive/v3/"));
    e.driveUpload = at(QStringLiteral("/upload/drive/v3/"));
    e.calendar = at(QStringLiteral("/calendar/v3/"));
    e.dnsOverHttps = at(QStringLiteral("/dns-query"));
    e.calendarWeb = at(QString());
    return e;
}

const GoogleEndpoints& GoogleEndpoints::current() { return currentStorage(); }

// References obtained earlier from current() see the new values, as the object stays the same.
void GoogleEndpoints::setCurrent(const GoogleEndpoints& endpoints) { currentStorage() = endpoints; }
