/*
 * Collects photo URLs under normalized addresses and rewrites photo URLs to a requested size. Both
 * add methods gather additions in a copy of the map and hand it to setValue, so a batch notifies
 * once, or not at all when nothing was new. The free functions forward to one shared instance.
 */
#include "contact_photos.h"

#include "platform/ecma_regex.h"

#include <optional>

namespace {

QString keyOf(const QString& email)
{
    return email.trimmed().toLower();
}

}  // namespace

void ContactPhotos::setValue(Map value)
{
    // Stored before the signal, so directly connected slots already read the new map; an equal map
    // is announced too.
    m_value = std::move(value);
    emit changed();
}

void ContactPhotos::addContacts(const QList<MailContact>& contacts)
{
    std::optional<Map> next;
    for (const MailContact& contact : contacts) {
        if (!contact.photoUrl || contact.photoUrl->isEmpty())
            continue;
        const QString key = keyOf(contact.email);
        // Known before this call, or added by an earlier contact of it.
        if (key.isEmpty() || m_value.contains(key) || (next && next->contains(key)))
            continue;
        // The copy is made at the first real addition, so a batch without news costs no copy.
        if (!next)
            next = m_value;
        next->insert(key, *contact.photoUrl);
    }
    if (next)
        setValue(std::move(*next));
}

void ContactPhotos::addAccounts(const QList<MailAccount>& accounts)
{
    std::optional<Map> next;
    for (const MailAccount& account : accounts) {
        if (!account.pictureUrl || account.pictureUrl->isEmpty())
            continue;
        const QString key = keyOf(account.email);
        // An unchanged picture is skipped, which keeps repeated calls with the same accounts from
        // emitting changed().
        if (const auto found = m_value.constFind(key); found != m_value.constEnd() && *found == *account.pictureUrl)
            continue;
        if (!next)
            next = m_value;
        next->insert(key, *account.pictureUrl);
    }
    if (next)
        setValue(std::move(*next));
}

ContactPhotos& contactPhotos()
{
    // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
    static ContactPhotos* const photos = new ContactPhotos;
    return *photos;
}

void addContactPhotos(const QList<MailContact>& contacts)
{
    contactPhotos().addContacts(contacts);
}

void addAccountPhotos(const QList<MailAccount>& accounts)
{
    contactPhotos().addAccounts(accounts);
}

QString googlePhotoAtSize(const QString& url, int pixels)
{
    static const QRegularExpression sizeSuffix = ecma::regex(QStringLiteral("=s\\d+(-c)?$"));
    QString out = url;
    const QRegularExpressionMatch m = sizeSuffix.match(out);
    // For 48 pixels, "x=s96-c" is cut to "x" and becomes "x=s48-c"; "x" alone gives the same.
    if (m.hasMatch())
        out.remove(m.capturedStart(), m.capturedLength());
    return out + QStringLiteral("=s") + QString::number(pixels) + QStringLiteral("-c");
}
