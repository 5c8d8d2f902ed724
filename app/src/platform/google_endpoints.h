#pragma once

#include <QUrl>

// Where every Google (and maker's) service lives. Production hosts by
// default; tests and the demo point every service at tools/fake_google.
struct GoogleEndpoints
{
    QUrl oauthAuthorize;  // browser authorization page
    QUrl oauthToken;      // code and refresh grants
    QUrl tokenInfo;       // token information (scopes)
    QUrl userInfo;        // OpenID Connect user information
    QUrl gmail;           // ends with "/gmail/v1/"
    QUrl gmailUpload;     // ends with "/upload/gmail/v1/"
    QUrl people;          // ends with "/v1/"
    QUrl drive;           // ends with "/drive/v3/"
    QUrl driveUpload;     // ends with "/upload/drive/v3/"
    QUrl calendar;        // ends with "/calendar/v3/"
    QUrl dnsOverHttps;    // JSON resolver
    QUrl calendarWeb;     // public web host of Google Calendar

    static GoogleEndpoints production();
    // Every service on one local server, under the same paths as production.
    static GoogleEndpoints local(const QUrl& base);

    // The process-wide endpoints: production unless the composition root changed them.
    static const GoogleEndpoints& current();
    static void setCurrent(const GoogleEndpoints& endpoints);
};
