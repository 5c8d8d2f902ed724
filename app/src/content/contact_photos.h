#pragma once

#include "models/mail_models.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

// The known photos of people: a map from an e-mail address (trimmed and
// lower-cased) to a photo URL, filled from the user's contacts and the
// signed-in accounts' pictures. The map is never changed in place: every
// change sets a new one and notifies once.
class ContactPhotos : public QObject
{
    Q_OBJECT

public:
    using Map = QHash<QString, QString>;

    using QObject::QObject;

    const Map& value() const { return m_value; }
    void setValue(Map value);

    // Adds the photos of contacts whose address is not in the map yet (the
    // first contact of an address wins; a known photo is never replaced).
    void addContacts(const QList<MailContact>& contacts);
    // Sets every account's picture under its address, replacing what was there.
    void addAccounts(const QList<MailAccount>& accounts);

signals:
    void changed();

private:
    Map m_value;
};

// The process-wide map, made on first use.
ContactPhotos& contactPhotos();
void addContactPhotos(const QList<MailContact>& contacts);
void addAccountPhotos(const QList<MailAccount>& accounts);

// The URL that asks Google's image server for a square photo of `pixels`:
// a trailing size suffix ("=s96", "=s96-c") goes, "=s<pixels>-c" is appended.
QString googlePhotoAtSize(const QString& url, int pixels);
