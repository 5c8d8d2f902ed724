/*
 * Serves two contact lists, connections and other contacts, one page at a time. Each handler
 * authenticates the caller against its own scopes and passes that account's list to page, which
 * checks the field mask, page size and page token and builds the JSON. No paging state is kept
 * between requests: the token itself carries the offset, so a list changed between two calls can
 * repeat or skip people.
 */
#include "fake_people.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

QString str(const char* text) { return QString::fromUtf8(text); }

const QString kScopePrefix = QStringLiteral("https://www.googleapis.com/auth/");

FakeResponse badRequest(const QString& message)
{
    return FakeResponse::googleError(400, message, str("INVALID_ARGUMENT"));
}

// Page tokens are the offset wrapped so that callers cannot mistake them for numbers.
QString tokenFor(qsizetype offset)
{
    // Encodes the decimal digits of the offset: 100 becomes "MTAw" and the token "CAESMTAw".
    return str("CAES") + QString::fromLatin1(QByteArray::number(offset).toBase64(QByteArray::Base64UrlEncoding
                                                                                  | QByteArray::OmitTrailingEquals));
}

// Reverses tokenFor. A wrong prefix, bad base64, text that is no number and a negative number give
// no value, and so does the bare prefix.
std::optional<qsizetype> offsetOf(const QString& token)
{
    if (!token.startsWith(str("CAES")))
        return std::nullopt;
    // Without the abort flag, Qt would skip invalid characters and a damaged token could still
    // decode to some offset.
    const auto decoded = QByteArray::fromBase64Encoding(token.mid(4).toLatin1(), QByteArray::Base64UrlEncoding
                                                                                     | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    bool ok = false;
    const qsizetype offset = decoded.decoded.toLongLong(&ok);
    return ok && offset >= 0 ? std::optional(offset) : std::nullopt;
}

}  // namespace

// The handlers capture this, so the object must outlive their use by the server. The group in the
// first path is what listConnections reads as arg(1).
FakePeople::FakePeople(FakeGoogleServer& server) : m_server(server)
{
    server.addRoute(str("people.connections.list"), "GET", str("/v1/people/([^/]+)/connections"),
                    [this](FakeRequest& r) { return listConnections(r); });
    server.addRoute(str("people.otherContacts.list"), "GET", str("/v1/otherContacts"),
                    [this](FakeRequest& r) { return listOtherContacts(r); });
}

QStringList FakePeople::contactScopes()
{
    return {kScopePrefix + str("contacts"), kScopePrefix + str("contacts.readonly")};
}

QStringList FakePeople::otherContactScopes()
{
    return {kScopePrefix + str("contacts.other.readonly")};
}

FakeResponse FakePeople::listConnections(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.authenticate(request, contactScopes());
    if (!c)
        return c.error;
    // Tested after authentication, so a caller without a valid token gets that error first,
    // whichever person is named.
    if (request.arg(1) != QLatin1String("me"))
        return FakeResponse::googleError(403, str("The caller does not have permission to request \"people/")
                                                  + request.arg(1) + str("\"."),
                                         str("PERMISSION_DENIED"));
    // "phoneNumbers" and "metadata" are accepted in the mask, but page adds nothing for them.
    return page(request, connections(c.account->email), str("connections"), str("personFields"), str("people/c"),
                {str("names"), str("emailAddresses"), str("photos"), str("phoneNumbers"), str("metadata")});
}

FakeResponse FakePeople::listOtherContacts(FakeRequest& request)
{
    const FakeGoogleServer::Caller c = m_server.authenticate(request, otherContactScopes());
    if (!c)
        return c.error;
    return page(request, otherContacts(c.account->email), str("otherContacts"), str("readMask"),
                str("otherContacts/c"),
                {str("names"), str("emailAddresses"), str("photos"), str("phoneNumbers"), str("metadata")});
}

// The mask is required even when the list is empty. The first failed check ends the request with a
// 400, so no partial page is sent.
FakeResponse FakePeople::page(const FakeRequest& request, const std::vector<Person>& people, const QString& listKey,
                              const QString& maskKey, const QString& resourcePrefix, const QStringList& allowedFields)
{
    const QString mask = request.queryValue(maskKey);
    if (mask.isEmpty())
        return badRequest(maskKey + str(" mask is required. Please specify one or more valid paths."));
    QStringList fields;
    // Spaces around a name are allowed, but empty parts are kept by the split, so "names,,photos"
    // is refused.
    for (const QString& field : mask.split(u',')) {
        const QString f = field.trimmed();
        if (!allowedFields.contains(f))
            return badRequest(str("Invalid ") + maskKey + str(" path: \"") + f + str("\"."));
        fields.append(f);
    }

    bool ok = true;
    qsizetype size = request.hasQueryItem(str("pageSize")) ? request.queryValue(str("pageSize")).toLongLong(&ok) : 100;
    if (!ok || size < 0 || size > 1000)
        return badRequest(str("Page size must be between 0 and 1000."));
    // Zero means the default size. Taken literally, it would give an empty page whose next token
    // repeats the same offset.
    if (size == 0)
        size = 100;
    qsizetype offset = 0;
    if (request.hasQueryItem(str("pageToken"))) {
        const std::optional<qsizetype> parsed = offsetOf(request.queryValue(str("pageToken")));
        // An offset equal to the list's size is accepted and gives an empty page; only a larger
        // one is refused.
        if (!parsed || *parsed > qsizetype(people.size()))
            return badRequest(str("Page token is not valid."));
        offset = *parsed;
    }

    QJsonArray list;
    // With 250 people and a size of 100, the offsets are 0, 100 and 200; the last page holds 50
    // and has no next token. The checks above keep the sum far from overflow.
    for (qsizetype i = offset; i < qsizetype(people.size()) && i < offset + size; ++i) {
        const Person& p = people[size_t(i)];
        // Both values come from the position in the whole list, so they do not depend on the page
        // size. Removing a person shifts those after it, and editing one leaves its etag as it
        // was.
        QJsonObject person{{str("resourceName"), resourcePrefix + QString::number(1000 + i)},
                           {str("etag"), str("%EgMBAgM=") + QString::number(i)}};
        if (fields.contains(str("names")) && !p.displayName.isEmpty())
            person.insert(str("names"), QJsonArray{QJsonObject{{str("displayName"), p.displayName}}});
        if (fields.contains(str("emailAddresses")) && !p.emails.isEmpty()) {
            QJsonArray emails;
            for (const QString& e : p.emails)
                emails.append(QJsonObject{{str("value"), e}});
            person.insert(str("emailAddresses"), emails);
        }
        if (fields.contains(str("photos")) && !p.photos.empty()) {
            QJsonArray photos;
            for (const Photo& ph : p.photos) {
                QJsonObject photo{{str("url"), ph.url}};
                // Written only when true, so readers must take a missing "default" as false.
                if (ph.isDefault)
                    photo.insert(str("default"), true);
                photos.append(photo);
            }
            person.insert(str("photos"), photos);
        }
        list.append(person);
    }
    QJsonObject json;
    // An empty page has no list key at all, not an empty array.
    if (!list.isEmpty())
        json.insert(listKey, list);
    if (offset + size < qsizetype(people.size()))
        json.insert(str("nextPageToken"), tokenFor(offset + size));
    // Counts the whole list, not this page; the key's name depends on which list is served.
    json.insert(listKey == QLatin1String("connections") ? str("totalItems") : str("totalSize"), int(people.size()));
    return FakeResponse::json(json);
}
