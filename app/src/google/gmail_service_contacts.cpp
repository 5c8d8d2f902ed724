// The address book from the People API and attachment content.

#include "google/gmail_service.h"

#include "models/compose_draft.h"
#include "models/mail_models.h"
#include "platform/ecma_regex.h"
#include "content/gmail_message_parser.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Named, like every other operand of a co_await: GCC 12 rejects a string
// literal there and can destroy a temporary there twice.
const QByteArray kGET = QByteArrayLiteral("GET");

// One field list serves both requests, as personFields for the own contacts and as readMask for
// the other contacts, so collectPeople can read people from either answer with the same code.
const QString kPeopleFields = QStringLiteral("names,emailAddresses,photos");

// The first photo that is a real one; Google marks its generated initials "default".
std::optional<QString> photoOf(const QJsonObject& person)
{
    // A missing "photos" value turns into an empty array, so a person without photos skips the
    // loop and yields no photo.
    for (const QJsonValue& entry : person.value(u"photos").toArray()) {
        const QJsonObject photo = entry.toObject();
        if (photo.value(u"default").toBool(false))
            continue;
        const QJsonValue url = photo.value(u"url");
        // The first photo that is not a default one settles the result: if its url is not text,
        // the answer is no photo and later entries are not tried.
        return url.isString() ? std::optional(url.toString()) : std::nullopt;
    }
    return std::nullopt;
}

QString nameOf(const QJsonObject& person)
{
    // Only the first entry counts when a person has several names. Without one the name is empty,
    // and collectPeople still keeps the contact under its address.
    const QJsonArray names = person.value(u"names").toArray();
    if (names.isEmpty())
        return {};
    return names.first().toObject().value(u"displayName").toString();
}

}  // namespace

// The own contacts are loaded before the other contacts, and both calls share the list and the set
// of seen addresses. An address found in both therefore keeps the name and spelling of the own
// contact.
QCoro::Task<QList<MailContact>> GmailService::loadContacts(QString accountId)
{
    const GoogleAuthSession session = co_await sessionFor(accountId);
    QList<MailContact> contacts;
    QSet<QString> seen;

    const QStringList connectionsPath{QStringLiteral("people"), QStringLiteral("me"), QStringLiteral("connections")};
    // Since the first person seen with an address wins, this sort order lets the most recently
    // modified one name it.
    const GoogleQuery connectionsQuery{{QStringLiteral("personFields"), {kPeopleFields}},
                                       {QStringLiteral("pageSize"), {QStringLiteral("1000")}},
                                       {QStringLiteral("sortOrder"), {QStringLiteral("LAST_MODIFIED_DESCENDING")}}};
    const QString connectionsKey = QStringLiteral("connections");
    co_await collectPeople(session.accessToken, &contacts, connectionsKey, connectionsPath,
                           connectionsQuery, &seen);
    // Only the second list may be refused; an error from the own contacts leaves the function.
    // collectPeople appends straight to the list, so whatever was gathered before a 403 is kept.
    try {
        const QStringList otherPath{QStringLiteral("otherContacts")};
        const GoogleQuery otherQuery{{QStringLiteral("readMask"), {kPeopleFields}},
                                     {QStringLiteral("pageSize"), {QStringLiteral("1000")}}};
        const QString otherKey = QStringLiteral("otherContacts");
        co_await collectPeople(session.accessToken, &contacts, otherKey, otherPath,
                               otherQuery, &seen);
    } catch (const GmailServiceException& e) {
        // Accounts signed in before other contacts were asked for may not
        // grant them; the own contacts still serve.
        if (e.statusCode() != 403)
            throw;
    }
    co_return contacts;
}

// The two pointers refer to locals of the awaiting loadContacts, which stay alive until this task
// ends. The other arguments are taken by value so that they survive each suspension.
QCoro::Task<> GmailService::collectPeople(QString accessToken, QList<MailContact>* contacts, QString listKey,
                                          QStringList path, GoogleQuery query, QSet<QString>* seen)
{
    // The index is rebuilt from the list on each call, which lets the second call find contacts
    // added by the first. Positions stay valid because entries are only appended or replaced in
    // place, never removed or reordered.
    QHash<QString, qsizetype> positions;
    for (qsizetype i = 0; i < contacts->size(); ++i)
        positions.insert(contacts->at(i).email.toLower(), i);

    QSet<QString> usedTokens;
    QString pageToken;
    for (;;) {
        // Each page starts from a fresh copy of the query; appending to the query itself would
        // pile up one pageToken per page.
        GoogleQuery pageQuery = query;
        if (!pageToken.isEmpty())
            pageQuery.append({QStringLiteral("pageToken"), {pageToken}});
        const QUrl url = peopleUrl(path, pageQuery);
        const HttpResponse response = co_await sendWithToken(accessToken, kGET, url);
        ensureSuccess(response, QStringLiteral("load Google contacts"));
        const QJsonObject page = QJsonDocument::fromJson(response.body).object();

        for (const QJsonValue& entry : page.value(listKey).toArray()) {
            const QJsonObject person = entry.toObject();
            const QString name = nameOf(person);
            const std::optional<QString> photo = photoOf(person);
            // A person with three addresses becomes three contacts with the same name and photo.
            for (const QJsonValue& emailEntry : person.value(u"emailAddresses").toArray()) {
                const QString address = ecma::trim(emailEntry.toObject().value(u"value").toString());
                if (address.isEmpty())
                    continue;
                // Lower case is used for comparing only; the contact keeps the address as it was
                // written.
                const QString key = address.toLower();
                if (!seen->contains(key)) {
                    seen->insert(key);
                    positions.insert(key, contacts->size());
                    contacts->append(MailContact{name, address, photo});
                    continue;
                }
                // A repeated address can only fill in a missing photo. If the first entry had none
                // and this person has one, the photo is added while the first name and spelling
                // stay.
                const auto at = positions.constFind(key);
                if (photo && at != positions.constEnd() && !contacts->at(*at).photoUrl) {
                    const MailContact& known = contacts->at(*at);
                    (*contacts)[*at] = MailContact{known.name, known.email, photo};
                }
            }
        }

        const QString next = ecma::trim(page.value(u"nextPageToken").toString());
        // A server that hands out the same token again must not keep the client asking.
        if (next.isEmpty() || usedTokens.contains(next))
            break;
        usedTokens.insert(next);
        pageToken = next;
    }
}

// Content comes either from the message itself or from a request, in both cases as base64url text,
// so the decoding at the end is shared.
QCoro::Task<DownloadedAttachment> GmailService::downloadAttachment(QString accountId, MailAttachment attachment)
{
    QString content;
    // Empty embedded data counts as absent and leads to the download; usable data needs neither a
    // session nor a request.
    if (attachment.embeddedData && !attachment.embeddedData->isEmpty()) {
        content = *attachment.embeddedData;
    } else {
        const GoogleAuthSession session = co_await sessionFor(accountId);
        const QUrl url =
            gmailUrl({QStringLiteral("messages"), attachment.messageId, QStringLiteral("attachments"), attachment.id});
        // The request is built by hand so that its size limit can be set. 25 MB of content grow by
        // a third to about 33.3 MB in base64, which fits under the 41,943,040 bytes allowed here.
        HttpRequest request;
        request.method = kGET;
        request.url = url;
        request.headers = headers(session.accessToken);
        // Gmail takes attachments of up to 25 MB, which come base64 inside JSON.
        request.maxBodyBytes = 40 * 1024 * 1024;
        // Taken before the wait, because reading m_alive afterwards would already touch an object
        // that may be gone by then.
        const std::weak_ptr<const bool> alive = m_alive;
        const HttpResponse response = co_await m_renewal.send(client(), std::move(request));
        ensureAlive(alive);
        ensureSuccess(response, QStringLiteral("download ") + attachment.filename);
        // An answer without a "data" text gives an empty string here, which is reported as an
        // error instead of being returned as an empty file.
        content = QJsonDocument::fromJson(response.body).object().value(u"data").toString();
        if (content.isEmpty())
            throw GmailServiceException(attachment.filename + QStringLiteral(" was empty."));
    }
    co_return DownloadedAttachment{attachment.filename, attachment.mimeType, GmailMessageParser::decodeBase64Url(content)};
}
