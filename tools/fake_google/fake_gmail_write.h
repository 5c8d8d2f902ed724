#pragma once

#include "fake_google_server.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// The changing side of the Gmail API, over FakeGmail's mailboxes.
//
// Routes:
//   "gmail.users.threads.modify"          POST   /gmail/v1/users/{userId}/threads/{id}/modify
//   "gmail.users.messages.batchModify"    POST   /gmail/v1/users/{userId}/messages/batchModify
//   "gmail.users.messages.send"           POST   [/upload]/gmail/v1/users/{userId}/messages/send
//   "gmail.users.labels.create"           POST   /gmail/v1/users/{userId}/labels
//   "gmail.users.settings.filters.list"   GET    /gmail/v1/users/{userId}/settings/filters
//   "gmail.users.settings.filters.create" POST   /gmail/v1/users/{userId}/settings/filters
//   "gmail.users.drafts.list"             GET    /gmail/v1/users/{userId}/drafts
//   "gmail.users.drafts.create"           POST   [/upload]/gmail/v1/users/{userId}/drafts
//   "gmail.users.drafts.send"             POST   /gmail/v1/users/{userId}/drafts/send
//   "gmail.users.drafts.get"              GET    /gmail/v1/users/{userId}/drafts/{id}
//   "gmail.users.drafts.update"           PUT    [/upload]/gmail/v1/users/{userId}/drafts/{id}
//   "gmail.users.drafts.delete"           DELETE /gmail/v1/users/{userId}/drafts/{id}
//
// Send and the draft writes take the message either on the metadata URI, as
// base64url "raw" in the JSON body (a body above about 5 MB is refused with
// 413), or on the upload URI "/upload/gmail/v1/...": uploadType=multipart
// (multipart/related: the JSON metadata, then the message/* part) or
// uploadType=media (the message alone), up to 35 MB.
//
// A draft's message lives in the mailbox with the label "DRAFT"; sending
// the draft turns it into a "SENT" message and forgets the draft, so a
// second send of the same id answers 404. A sent message or draft naming a
// "threadId" joins that thread only as Gmail files replies: with In-Reply-To
// and References set and a matching Subject; otherwise it starts its own.
// Creating a filter needs the
// "gmail.settings.basic" scope (else Google's insufficient-scope 403) and a
// filter equal to an existing one answers 400 "Filter already exists".
class FakeGmailWrite
{
public:
    struct Draft
    {
        QString id;
        QString messageId;
    };

    struct Filter
    {
        QString id;
        QJsonObject criteria;
        QJsonObject action;

        QJsonObject toJson() const;
    };

    explicit FakeGmailWrite(FakeGoogleServer& server);

    // The account's drafts and filters in creation order.
    std::vector<Draft>& drafts(const QString& email) { return m_drafts[email]; }
    std::vector<Filter>& filters(const QString& email) { return m_filters[email]; }
    const Draft* draft(const QString& email, const QString& id) const;
    // A filter made outside the API (a test's starting state).
    Filter& addFilter(const QString& email, const QJsonObject& criteria, const QJsonObject& action);

    static QStringList composeScopes();
    static QStringList filterReadScopes();
    static QStringList filterWriteScopes();

private:
    FakeResponse modifyThread(FakeRequest& request);
    FakeResponse batchModify(FakeRequest& request);
    FakeResponse sendMessage(FakeRequest& request);
    FakeResponse createLabel(FakeRequest& request);
    FakeResponse listFilters(FakeRequest& request);
    FakeResponse createFilter(FakeRequest& request);
    FakeResponse listDrafts(FakeRequest& request);
    FakeResponse createDraft(FakeRequest& request);
    FakeResponse sendDraft(FakeRequest& request);
    FakeResponse getDraft(FakeRequest& request);
    FakeResponse updateDraft(FakeRequest& request);
    FakeResponse deleteDraft(FakeRequest& request);

    FakeGoogleServer& m_server;
    std::map<QString, std::vector<Draft>> m_drafts;
    std::map<QString, std::vector<Filter>> m_filters;
    int m_nextDraft = 0;
    int m_nextFilter = 0;
};
