/*
 * Builds threads whose texts all derive from their id, so a test can tell from a string which
 * thread it came from. Threads are made first and then moved into an account that brings its own
 * folder list; the id list at the end turns rows back into something easy to compare.
 */
#pragma once

#include "models/mail_models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Threads and accounts for the inbox list tests, dated one hour apart
// going back from 8:00 on 2 March 2026.
namespace inboxfix {

inline MailThreadPtr thread(const QString& id, int hoursBack = 0)
{
    auto t = std::make_shared<MailThread>(id, QStringLiteral("Sender ") + id, id + QStringLiteral("@x.org"),
                                          QStringLiteral("Subject of ") + id,
                                          QStringLiteral("Snippet of ") + id, QString(), QString());
    // Newest first by index: threads("t", 3) gives t0 at 8:00, t1 at 7:00 and t2 at 6:00.
    t->date = Timestamp::local(2026, 3, 2, 8, 0).addSecs(-3600 * hoursBack);
    return t;
}

inline QList<MailThreadPtr> threads(const QString& prefix, int count)
{
    QList<MailThreadPtr> out;
    for (int i = 0; i < count; ++i)
        out.append(thread(prefix + QString::number(i), i));
    return out;
}

inline MailAccount account(const QString& id, QList<MailThreadPtr> threads,
                           const QString& folder = QStringLiteral("INBOX"))
{
    MailAccount a;
    a.id = id;
    a.email = id;
    a.name = QStringLiteral("Name of ") + id;
    // Accounts built here share this colour until a test sets another.
    a.accent = 0xff4a90e2;
    a.threads = std::move(threads);
    a.selectedFolderId = folder;
    a.folders = {MailFolder{QStringLiteral("INBOX"), QStringLiteral("Inbox"), true},
                 MailFolder{QStringLiteral("SENT"), QStringLiteral("Sent"), true},
                 MailFolder{QStringLiteral("Label_1"), QStringLiteral("Work"), false},
                 MailFolder{QStringLiteral("Label_2"), QStringLiteral("Travel"), false}};
    return a;
}

inline QStringList ids(const QList<MailThreadPtr>& threads)
{
    QStringList out;
    for (const MailThreadPtr& t : threads)
        out.append(t->id);
    return out;
}

}  // namespace inboxfix
