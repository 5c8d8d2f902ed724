/*
 * Builds in-memory mail accounts from fixed values, so a test can save them through the store,
 * load them back and compare the two sides as JSON text. The builders make new message and thread
 * objects on each call, while copies of a returned account share its threads through their
 * pointers, so a change made through one copy shows in the others.
 */
#pragma once

#include "models/mail_models.h"
#include "platform/json_writer.h"

#include <memory>

// Two small accounts: one with a page of two threads, one with an empty page.
inline QList<MailAccount> twoAccountFixture()
{
    // The exact-bytes test compares the saved form of these accounts with a stored JSON file, so a
    // changed value here needs the same change there. selectedFolderId stays at its default, which
    // that test expects to be INBOX.
    MailAccount ada;
    ada.id = "ada@example.com";
    ada.name = "Ada";
    ada.email = "ada@example.com";
    ada.initials = "A";
    ada.accent = 0xFF61C6F0u;
    ada.subtitle = "Personal";
    ada.folders = {MailFolder{"INBOX", "Inbox", true}, MailFolder{"Label_1", "Receipts", false}};
    ada.nextPageToken = "tok-2";

    auto message = std::make_shared<MailMessage>("Bob", "bob@example.com", "to me", "8:30 AM", "See you at noon");
    message->sentAt = Timestamp::local(2026, 3, 2, 8, 30);
    message->to = "ada@example.com";
    message->gmailId = "m1";
    message->isNew = true;
    auto lunch = std::make_shared<MailThread>("t1", "Bob", "bob@example.com", "Lunch", "See you", "See you",
                                              "8:30 AM", QList<MailMessagePtr>{message});
    lunch->date = Timestamp::local(2026, 3, 2, 8, 30);
    lunch->labelIds = OrderedStringSet{"INBOX", "UNREAD"};

    // Non-ASCII letters and quotation marks exercise UTF-8 output and JSON escaping; this thread
    // also has no message list, unlike the first.
    auto promo = std::make_shared<MailThread>("t2", QStringLiteral("Ünïcode Sender"), "news@example.com",
                                              QStringLiteral("Grüße \"quoted\""), "Sale", "Sale", "Mon");
    promo->unread = false;
    promo->label = "promotions";
    promo->labelColor = 0xFFFFB58Fu;
    promo->partial = true;
    promo->labelIds = OrderedStringSet{"INBOX"};
    ada.threads = {lunch, promo};

    // No subtitle, folders, page token or threads are set, which covers the null and empty forms.
    MailAccount bea;
    bea.id = "bea@example.org";
    bea.name = "Bea";
    bea.email = "bea@example.org";
    bea.initials = "B";
    bea.accent = 0xFFAAA0FFu;
    bea.pictureUrl = "https://example.org/p.png";
    return {ada, bea};
}

// An account with `count` simple threads.
inline MailAccount accountWithThreads(const QString& id, int count, const QString& folder = "INBOX")
{
    MailAccount a;
    a.id = id;
    a.name = id.section(u'@', 0, 0);
    a.email = id;
    a.initials = a.name.left(1).toUpper();
    a.accent = 0xFF7ED6BBu;
    a.selectedFolderId = folder;
    for (int i = 0; i < count; ++i) {
        auto m = std::make_shared<MailMessage>("Sender", "s@example.com", "to me", "1:00 PM",
                                               QStringLiteral("Body %1").arg(i));
        // Ids join folder and index, as in "INBOX-0" and "INBOX-1", so pages of different folders
        // share no thread id; the damage test searches for "INBOX-250".
        auto t = std::make_shared<MailThread>(QStringLiteral("%1-%2").arg(folder).arg(i), "Sender", "s@example.com",
                                              QStringLiteral("Subject %1").arg(i), "snippet", "snippet", "1:00 PM",
                                              QList<MailMessagePtr>{m});
        t->labelIds = OrderedStringSet{folder};
        a.threads.append(t);
    }
    return a;
}

// Gives one line per account in list order, so a reordered list compares as different. Both sides
// of a comparison need the same `now`, since time labels depend on it.
inline QByteArray accountsJson(const QList<MailAccount>& accounts, const Timestamp& now)
{
    QByteArray out;
    for (const MailAccount& a : accounts) {
        JsonWriter w;
        a.writeJson(w, now);
        out += w.bytes() + '\n';
    }
    return out;
}
