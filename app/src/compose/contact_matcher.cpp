/*
 * Picks and ranks the contacts offered for a typed recipient, and turns an address book failure
 * into a message for the user. One pass over the contacts drops those already entered as chips and
 * sorts the rest into prefix and substring hits, which are joined at the end. Contact text is
 * lower-cased here but the query isn't, so a capital letter in it would match nothing.
 */
#include "contact_matcher.h"

#include "compose/recipient_line.h"
#include "platform/ecma_regex.h"

#include <QSet>

namespace {

bool wordStartsWith(const QString& name, const QString& query)
{
    // For "ann lee" and "le", the first word fails, then the space is skipped and "lee" matches. A
    // query containing white space can't match here, since words are cut at it.
    qsizetype i = 0;
    while (i < name.size()) {
        while (i < name.size() && ecma::isSpace(name.at(i)))
            ++i;
        qsizetype end = i;
        while (end < name.size() && !ecma::isSpace(name.at(end)))
            ++end;
        if (end > i && QStringView(name).mid(i, end - i).startsWith(query))
            return true;
        i = end;
    }
    return false;
}

}  // namespace

QList<MailContact> matchContacts(const QList<MailContact>& contacts, const QString& query,
                                 const QList<const RecipientLine*>& lines)
{
    if (query.isEmpty())
        return {};
    QSet<QString> chipped;
    for (const RecipientLine* line : lines) {
        for (const QString& chip : line->chips())
            chipped.insert(chip.toLower());
    }
    QList<MailContact> prefix;
    QList<MailContact> substring;
    for (const MailContact& contact : contacts) {
        const QString email = contact.email.toLower();
        if (chipped.contains(contact.address().toLower()) || chipped.contains(email))
            continue;
        const QString name = contact.name.toLower();
        if (email.startsWith(query) || name.startsWith(query) || wordStartsWith(name, query))
            prefix.append(contact);
        else if (name.contains(query) || email.contains(query))
            substring.append(contact);
        // Counts prefix hits alone: eight of them fill the list, whereas a full substring list
        // must not end the search, because a later contact may still rank higher.
        if (prefix.size() >= kMaxContactSuggestions)
            break;
    }
    prefix.append(substring);
    if (prefix.size() > kMaxContactSuggestions)
        prefix.resize(kMaxContactSuggestions);
    return prefix;
}

QString contactsProblem(const QString& errorText)
{
    const QString text = errorText.toLower();
    // Tested before the 403 case, since an error text that fits both would otherwise be reported
    // as a missing permission.
    if (text.contains(QStringLiteral("has not been used")) || text.contains(QStringLiteral("service_disabled"))
        || text.contains(QStringLiteral("is disabled")))
        return QStringLiteral("Contacts are off: enable the People API in Google Cloud, then open a new message.");
    if (text.contains(QStringLiteral("403")) || text.contains(QStringLiteral("permission")))
        return QStringLiteral("Contacts need permission: reconnect this account.");
    return QStringLiteral("Couldn't load Google contacts. Showing recent senders.");
}
