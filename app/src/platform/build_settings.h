#pragma once

#include <QString>
#include <QUrl>

// The build-time settings (generated header) as values. Tests may override
// them for the process.
struct BuildSettings
{
    QString oauthClientId;
    QString oauthClientSecret;
    QString apiBaseUrl;   // the maker's API; empty switches its features off
    QString siteBaseUrl;  // the maker's web site

    static const BuildSettings& current();
    static void setCurrent(const BuildSettings& settings);
};
