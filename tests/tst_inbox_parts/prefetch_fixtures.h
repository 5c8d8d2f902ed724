/*
 * Builds mail messages, threads and image markup from fixed text, plus a host resolver that
 * answers without real DNS. The resolver keeps its own copy of the table and starts a new lookup
 * coroutine per host, which finishes without suspending.
 */
#pragma once

#include "models/mail_models.h"
#include "platform/address_policy.h"

#include <QHash>
#include <QHostAddress>

// Helpers shared by the prefetch tests.
namespace prefetch_fixtures {

inline MailMessagePtr htmlMessage(const QString& html, QList<MailAttachment> attachments = {})
{
    auto m = std::make_shared<MailMessage>(QStringLiteral("Ann"), QStringLiteral("ann@x.org"), QStringLiteral("me"),
                                           QStringLiteral("9:00"), QStringLiteral("text"));
    // The id is a hash of the HTML, so two messages with equal markup share an id; vary the markup
    // where ids must differ.
    m->gmailId = QStringLiteral("m-") + QString::number(qHash(html), 16);
    // A null string leaves the HTML body unset, while an empty but non-null one is still set.
    if (!html.isNull())
        m->setHtmlBody(html);
    m->attachments = std::move(attachments);
    return m;
}

inline MailThreadPtr makeThread(const QString& id, QList<MailMessagePtr> messages)
{
    return std::make_shared<MailThread>(id, QStringLiteral("Ann"), QStringLiteral("ann@x.org"), QStringLiteral("Hi"),
                                        QString(), QString(), QStringLiteral("9:00"), std::move(messages));
}

inline QString img(const QString& src)
{
    return QStringLiteral("<p>hi</p><img src=\"") + src + QStringLiteral("\">");
}

inline QCoro::Task<QList<QHostAddress>> resolveFromTable(QHash<QString, QList<QHostAddress>> table, QString host)
{
    QString bare = host;
    // "[::1]" has 5 characters, so mid(1, 3) gives "::1". The table lookup below still uses the
    // bracketed form.
    if (bare.startsWith(u'['))
        bare = bare.mid(1, bare.size() - 2);
    const QHostAddress literal(bare);
    if (!literal.isNull())
        co_return QList<QHostAddress>{literal};
    if (table.contains(host))
        co_return table.value(host);
    co_return QList<QHostAddress>{QHostAddress(QStringLiteral("198.51.100.7"))};
}

// Names resolve from a table; literal addresses to themselves; anything else
// to one public documentation address.
inline HostResolver tableResolver(QHash<QString, QList<QHostAddress>> table = {})
{
    return [table](QString host) { return resolveFromTable(table, std::move(host)); };
}

}  // namespace prefetch_fixtures
