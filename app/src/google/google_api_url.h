#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <utility>

// Query parameters of a Google API request in the order sent; a key with
// several values is repeated once per value.
using GoogleQuery = QList<std::pair<QString, QStringList>>;

// application/x-www-form-urlencoded: unreserved characters stay, a blank
// becomes "+", every other UTF-8 byte is percent-encoded.
QByteArray formEncode(const QString& text);

// `base` (an API root) with each segment appended as one escaped path
// segment (an id holding "/" stays one segment), and the query in order.
QUrl googleApiUrl(QUrl base, const QStringList& segments, const GoogleQuery& query = {});

// Google's own explanation of a refusal ({"error": {"message": "..."}}), or empty.
QString googleErrorMessage(const QByteArray& body);

// A request body of Google's multipart upload (uploadType=multipart): a
// multipart/related body of the UTF-8 JSON metadata, then the media as it is.
struct MultipartUpload
{
    QByteArray contentType;  // "multipart/related; boundary=..."
    QByteArray body;
};

// `boundary` gets a numbered suffix while either part holds it.
MultipartUpload multipartUpload(const QByteArray& metadata, const QByteArray& mediaType, const QByteArray& media,
                                const QByteArray& boundary);
