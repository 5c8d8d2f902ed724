#include "email_scheme.h"

#include <QWebEngineUrlScheme>

void registerEmailScheme()
{
    if (QWebEngineUrlScheme::schemeByName(emailSchemeName).name() == emailSchemeName)
        return;
    QWebEngineUrlScheme scheme(emailSchemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl emailDocumentUrl(const QString& fileName)
{
    QUrl url;
    url.setScheme(QString::fromLatin1(emailSchemeName));
    url.setHost(QString::fromLatin1(emailDocumentHost));
    url.setPath(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(fileName)), QUrl::TolerantMode);
    return url;
}
