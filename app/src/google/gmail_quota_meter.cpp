/*
 * Turns a request's method and path into an operation name, then prices that name. kindOf() strips
 * the fixed prefix and decides by how many path pieces remain; unitsFor() looks the result up. The
 * names are the only link between the two, so a spelling changed in one must change in the other,
 * or the price falls back to 5.
 */
#include "gmail_quota_meter.h"

#include <QHash>
#include <QStringList>

QString GmailQuotaMeter::kindOf(const QByteArray& method, const QString& path, bool metadataOnly)
{
    QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    // An upload URI costs what its method costs on the metadata URI.
    if (!pieces.isEmpty() && pieces.first() == u"upload")
        pieces.removeFirst();
    // Drop the "gmail", "v1", "users", "me" prefix.
    if (pieces.size() > 4)
        pieces = pieces.mid(4);
    const QString verb = QString::fromLatin1(method);
    if (pieces.isEmpty())
        return verb + u' ' + path;
    // Checked before the piece count: messages/ID/attachments/ID has four pieces and would
    // otherwise be named after its last id.
    if (pieces.contains(QStringLiteral("attachments")))
        return QStringLiteral("attachments.get");
    const QString& first = pieces.first();
    // One piece is treated as a collection: POST watch becomes "watch.create", which is why the
    // price table uses that name.
    if (pieces.size() == 1) {
        if (method == "GET")
            return first + QStringLiteral(".list");
        if (method == "POST")
            return first + QStringLiteral(".create");
        return first + u'.' + verb;
    }
    if (pieces.size() == 2) {
        const QString& second = pieces.at(1);
        // These fixed second pieces must be matched before the method rules: POST messages/send
        // would otherwise become "messages.POST" and cost 5, not 100.
        if (first == u"messages" && second == u"send")
            return QStringLiteral("messages.send");
        if (first == u"messages" && second == u"batchModify")
            return QStringLiteral("messages.batchModify");
        // Tells a 20-unit read from the 100-unit full one.
        if (first == u"threads" && method == "GET" && metadataOnly)
            return QStringLiteral("threads.get(metadata)");
        if (first == u"drafts" && second == u"send")
            return QStringLiteral("drafts.send");
        if (method == "GET")
            return first + QStringLiteral(".get");
        if (method == "DELETE")
            return first + QStringLiteral(".delete");
        if (method == "PUT")
            return first + QStringLiteral(".update");
        return first + u'.' + verb;
    }
    // Longer paths end in the action: POST threads/ID/modify gives "threads.modify", 10 units.
    return first + u'.' + pieces.last();
}

int GmailQuotaMeter::unitsFor(const QString& kind)
{
    static const QHash<QString, int> units = {
        {QStringLiteral("profile.list"), 1},
        {QStringLiteral("labels.list"), 1},
        {QStringLiteral("labels.get"), 1},
        {QStringLiteral("history.list"), 2},
        {QStringLiteral("drafts.list"), 5},
        {QStringLiteral("drafts.get"), 5},
        {QStringLiteral("messages.get"), 5},
        {QStringLiteral("messages.modify"), 5},
        {QStringLiteral("messages.list"), 5},
        {QStringLiteral("attachments.get"), 10},
        {QStringLiteral("threads.list"), 10},
        {QStringLiteral("threads.modify"), 10},
        {QStringLiteral("drafts.create"), 10},
        {QStringLiteral("drafts.update"), 10},
        {QStringLiteral("drafts.delete"), 10},
        {QStringLiteral("threads.get(metadata)"), 20},
        {QStringLiteral("messages.batchModify"), 50},
        {QStringLiteral("threads.get"), 100},
        {QStringLiteral("drafts.send"), 100},
        {QStringLiteral("messages.send"), 100},
        {QStringLiteral("watch.create"), 100},
    };
    return units.value(kind, 5);
}
