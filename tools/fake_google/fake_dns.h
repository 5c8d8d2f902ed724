#pragma once

#include "fake_google_server.h"

#include <QHash>
#include <QObject>
#include <QStringList>

// A DNS-over-HTTPS resolver in its JSON form, for the sender-logo lookups.
//
// Route: "dns.query" GET /dns-query?name=<name>&type=TXT
//
// Names without records answer with status 3 (no such name).
class FakeDns : public QObject
{
    Q_OBJECT

public:
    explicit FakeDns(FakeGoogleServer& server);

    // The instance that `server` owns.
    static FakeDns& of(FakeGoogleServer& server);

    // The TXT texts of `name`, each answered as one quoted character-string.
    void setTxt(const QString& name, const QStringList& texts) { m_txt.insert(name.toLower(), texts); }

private:
    FakeResponse query(FakeRequest& request) const;

    QHash<QString, QStringList> m_txt;
};
