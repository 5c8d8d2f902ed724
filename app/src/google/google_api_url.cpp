/*
 * Builds the pieces of a Google request and reads one kind of reply. googleApiUrl escapes the path
 * segments itself and sends keys and values through formEncode, then hands both to QUrl in already
 * encoded form. multipartUpload frames metadata and media under a boundary that occurs in neither,
 * and googleErrorMessage falls back to an empty string when the body does not have the expected
 * shape.
 */
#include "google_api_url.h"

#include <QJsonDocument>
#include <QJsonObject>

QByteArray formEncode(const QString& text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        // Plain char may be signed, so a byte such as 0xC3 could be negative and c >> 4 would
        // index before the table. Unsigned, it gives hex[12] and hex[3], so "é" (C3 A9) becomes
        // "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out.append(char(c));
        } else if (c == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xF]);
        }
    }
    return out;
}

QUrl googleApiUrl(QUrl base, const QStringList& segments, const GoogleQuery& query)
{
    // The root's path is taken in encoded form, so escapes it already holds are not decoded and
    // then joined with the new segments.
    QByteArray path = base.path(QUrl::FullyEncoded).toUtf8();
    if (!path.endsWith('/'))
        path.append('/');
    for (qsizetype i = 0; i < segments.size(); ++i) {
        if (i > 0)
            path.append('/');
        // A "/" inside a segment becomes "%2F" here, so an id "a/b" is sent as "a%2Fb".
        path.append(QUrl::toPercentEncoding(segments.at(i)));
    }
    base.setPath(QString::fromUtf8(path), QUrl::StrictMode);
    QByteArray encoded;
    // A key with an empty value list adds nothing, while an empty value still adds "key=". A pair
    // holds at least the "=", so a non-empty buffer means a "&" is due.
    for (const auto& [key, values] : query) {
        for (const QString& value : values) {
            if (!encoded.isEmpty())
                encoded.append('&');
            encoded.append(formEncode(key));
            encoded.append('=');
            encoded.append(formEncode(value));
        }
    }
    // A null query removes the "?" too, along with any query the root had.
    if (encoded.isEmpty())
        base.setQuery(QString());
    else
        base.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return base;
}

QString googleErrorMessage(const QByteArray& body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return {};
    const QJsonValue error = doc.object().value(QStringLiteral("error"));
    if (!error.isObject())
        return {};
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    return message.isString() ? message.toString() : QString();
}

MultipartUpload multipartUpload(const QByteArray& metadata, const QByteArray& mediaType, const QByteArray& media,
                                const QByteArray& boundary)
{
    QByteArray chosen = boundary;
    // Each try starts from the given boundary, so "b" is followed by "b-1" and "b-2", not "b-1-2".
    for (int n = 1; metadata.contains("--" + chosen) || media.contains("--" + chosen); ++n)
        chosen = boundary + '-' + QByteArray::number(n);
    const QByteArray crlf = QByteArrayLiteral("\r\n");
    const QByteArray delimiter = "--" + chosen + crlf;
    QByteArray body;
    // The boundary appears three times and the fixed text comes to 85 bytes, so 96 leaves room and
    // the appends need no reallocation.
    body.reserve(metadata.size() + media.size() + mediaType.size() + 3 * chosen.size() + 96);
    body += delimiter;
    body += "Content-Type: application/json; charset=UTF-8" + crlf + crlf;
    body += metadata + crlf;
    body += delimiter;
    body += "Content-Type: " + mediaType + crlf + crlf;
    body += media + crlf;
    body += "--" + chosen + "--" + crlf;
    return {"multipart/related; boundary=" + chosen, body};
}
