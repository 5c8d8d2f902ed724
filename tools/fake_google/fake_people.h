#pragma once

#include "fake_google_server.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// Google People API v1: the user's contacts and the "other contacts" that
// Gmail collects from mail exchanged.
//
// Routes:
//   "people.connections.list"   GET /v1/people/me/connections  (personFields required; scope contacts.readonly)
//   "people.otherContacts.list" GET /v1/otherContacts          (readMask required; scope contacts.other.readonly)
//
// Pages hold "pageSize" people (default 100, at most 1000); the page token
// is opaque to callers. Only the fields named by the mask are answered.
class FakePeople
{
public:
    struct Photo
    {
        QString url;
        bool isDefault = false;  // Google's generated initials picture
    };

    struct Person
    {
        QString displayName;  // empty: no "names" entry
        QStringList emails;
        std::vector<Photo> photos;
    };

    explicit FakePeople(FakeGoogleServer& server);

    // The account's lists in the order the API returns them (for contacts:
    // most recently changed first).
    std::vector<Person>& connections(const QString& email) { return m_connections[email]; }
    std::vector<Person>& otherContacts(const QString& email) { return m_other[email]; }

    static QStringList contactScopes();
    static QStringList otherContactScopes();

private:
    FakeResponse listConnections(FakeRequest& request);
    FakeResponse listOtherContacts(FakeRequest& request);
    FakeResponse page(const FakeRequest& request, const std::vector<Person>& people, const QString& listKey,
                      const QString& maskKey, const QString& resourcePrefix, const QStringList& allowedFields);

    FakeGoogleServer& m_server;
    std::map<QString, std::vector<Person>> m_connections;
    std::map<QString, std::vector<Person>> m_other;
};
