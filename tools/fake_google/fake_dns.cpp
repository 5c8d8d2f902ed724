/*
 * Answers TXT lookups over HTTP from a table that setTxt fills. The constructor registers the
 * route, and a matching request then runs query, which reads the table and builds the JSON reply.
 * The object is a child of the server, which is how of finds it again and what ends its lifetime.
 */
#include "fake_dns.h"

#include <QJsonArray>
#include <QJsonObject>

FakeDns::FakeDns(FakeGoogleServer& server) : QObject(&server)
{
    server.addRoute(QStringLiteral("dns.query"), "GET", QStringLiteral("/dns-query"),
                    [this](FakeRequest& r) { return query(r); });
}

FakeDns& FakeDns::of(FakeGoogleServer& server)
{
    // The search result is dereferenced at once, so a FakeDns must already have been built on this
    // server.
    return *server.findChild<FakeDns*>(QString(), Qt::FindDirectChildrenOnly);
}

FakeResponse FakeDns::query(FakeRequest& request) const
{
    const QString name = request.queryValue(QStringLiteral("name")).toLower();
    if (name.isEmpty() || request.queryValue(QStringLiteral("type")) != QStringLiteral("TXT"))
        return FakeResponse::json(QJsonObject{{QStringLiteral("Status"), 1}}, 400);
    // The name was lower-cased above, as setTxt does with its keys, so Example.COM finds
    // example.com.
    const auto found = m_txt.constFind(name);
    if (found == m_txt.constEnd())
        return FakeResponse::json(QJsonObject{{QStringLiteral("Status"), 3}});
    QJsonArray answers;
    for (const QString& text : *found) {
        QString quoted = text;
        // Backslashes are doubled first; in the other order the ones added before quotes would be
        // doubled too. The text a"b leaves as "a\"b".
        quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        answers.append(QJsonObject{{QStringLiteral("name"), name},
                                   {QStringLiteral("type"), 16},
                                   {QStringLiteral("TTL"), 300},
                                   {QStringLiteral("data"), u'"' + quoted + u'"'}});
    }
    return FakeResponse::json(QJsonObject{{QStringLiteral("Status"), 0}, {QStringLiteral("Answer"), answers}});
}
