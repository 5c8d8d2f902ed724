#pragma once

#include <QByteArray>
#include <QString>

// Prices a Gmail API request in Gmail's per-user quota units.
class GmailQuotaMeter
{
public:
    // The name of the Gmail operation behind `method` on the URL path `path`;
    // `metadataOnly` is true when the query asks for "format" = "metadata".
    // The upload URI ("/upload/gmail/v1/...") names the same operation.
    static QString kindOf(const QByteArray& method, const QString& path, bool metadataOnly);
    static int unitsFor(const QString& kind);
};
