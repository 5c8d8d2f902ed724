/*
 * Checks three functions against tables of input and expected output: the domain list of
 * bimiDomains, the verdict of dmarcEnforcedPass on an Authentication-Results value, and the domain
 * senderDomain takes from an address. A _data slot fills the rows; Qt Test then runs the slot of
 * the same name once per row, which fetches its columns by name. The slots share no state.
 */
#include "content/sender_authentication.h"

#include <QtTest>

class TstSenderAuthentication : public QObject
{
    Q_OBJECT

private slots:
    void findsOrganisationalDomains_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QStringList>("expected");
        // The full domain comes first, then the organisational one; where both are the same, the
        // list has one entry, not two.
        QTest::newRow("under co.uk") << "mail.example.co.uk" << QStringList{"mail.example.co.uk", "example.co.uk"};
        QTest::newRow("co.uk itself") << "example.co.uk" << QStringList{"example.co.uk"};
        QTest::newRow("deep generic") << "a.b.example.de" << QStringList{"a.b.example.de", "example.de"};
        QTest::newRow("two labels") << "example.com" << QStringList{"example.com"};
        // com.au counts as one suffix, so three labels stay: x.y.com.au gives y.com.au, not
        // com.au.
        QTest::newRow("com.au") << "x.y.com.au" << QStringList{"x.y.com.au", "y.com.au"};
        // Before a last label longer than two letters, co is an ordinary name, so the result is
        // co.info.
        QTest::newRow("long last label") << "a.co.info" << QStringList{"a.co.info", "co.info"};
        QTest::newRow("one label") << "com" << QStringList{"com"};
    }

    void findsOrganisationalDomains()
    {
        QFETCH(QString, domain);
        QFETCH(QStringList, expected);
        QCOMPARE(bimiDomains(domain), expected);
    }

    void testsDmarcPass_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("pass");
        // Ends right after dmarc=pass, so a row adds just the policy comment and header.from.
        const QString gmail = "mx.google.com; dkim=pass header.i=@news.example.com header.s=s1 header.b=AbCd;"
                              " spf=pass (google.com: domain of x@news.example.com designates 192.0.2.1 as"
                              " permitted sender) smtp.mailfrom=x@news.example.com; dmarc=pass";
        // news.example.com lies below example.com, so sp counts and not p: sp=NONE gives false
        // despite p=REJECT.
        QTest::newRow("subdomain policy none applies")
            << gmail + " (p=REJECT sp=NONE dis=NONE) header.from=news.example.com" << false;
        QTest::newRow("organisational domain") << gmail + " (p=REJECT sp=NONE dis=NONE) header.from=example.com"
                                               << true;
        QTest::newRow("no header.from: p decides") << gmail + " (p=QUARANTINE sp=NONE dis=NONE)" << true;
        QTest::newRow("subdomain without sp: p decides") << gmail + " (p=reject) header.from=news.example.com"
                                                         << true;
        // The organisational domain is example.co.uk, so a.example.co.uk is a subdomain and
        // sp=quarantine outweighs p=none.
        QTest::newRow("subdomain policy enforcing")
            << gmail + " (p=none sp=quarantine) header.from=a.example.co.uk" << true;
        QTest::newRow("policy none") << gmail + " (p=NONE sp=NONE dis=NONE) header.from=example.com" << false;
        // dis=NONE is no policy; with neither p nor sp present, a pass is not enough.
        QTest::newRow("no policy in comment") << gmail + " (dis=NONE) header.from=example.com" << false;
        QTest::newRow("dmarc fail")
            << "mx.google.com; dmarc=fail (p=REJECT sp=REJECT dis=REJECT) header.from=example.com" << false;
        QTest::newRow("other host")
            << "evil.example; dmarc=pass (p=REJECT sp=REJECT) header.from=example.com" << false;
        // The host must open the value; the same name further on does not count.
        QTest::newRow("gmail id later in the text")
            << "evil.example; x=mx.google.com; dmarc=pass (p=REJECT) header.from=example.com" << false;
        QTest::newRow("case and blanks")
            << "  MX.GOOGLE.COM; DMARC=PASS (P=REJECT SP=NONE) HEADER.FROM=EXAMPLE.COM" << true;
        QTest::newRow("empty") << "" << false;
    }

    void testsDmarcPass()
    {
        QFETCH(QString, header);
        QFETCH(bool, pass);
        QCOMPARE(dmarcEnforcedPass(header), pass);
    }

    void noHeaderIsNoPass() { QVERIFY(!dmarcEnforcedPass(std::nullopt)); }

    void findsSenderDomains_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("domain");  // empty: none
        QTest::newRow("blanks and capitals") << "  Jane@Mail.Example.COM " << "mail.example.com";
        QTest::newRow("last at wins") << "x@y@Example.org" << "example.org";
        QTest::newRow("hyphen and digits") << "a@my-shop24.example" << "my-shop24.example";
        QTest::newRow("one label") << "a@localhost" << "";
        QTest::newRow("underscore") << "a@ex_ample.com" << "";
        QTest::newRow("trailing dot") << "a@example.com." << "";
        QTest::newRow("no at") << "example.com" << "";
        QTest::newRow("empty") << "" << "";
    }

    void findsSenderDomains()
    {
        QFETCH(QString, address);
        QFETCH(QString, domain);
        const std::optional<QString> found = senderDomain(address);
        QCOMPARE(found.value_or(QString()), domain);
        // The line above cannot tell nullopt from a found but empty domain, as value_or gives an
        // empty string for both.
        QCOMPARE(found.has_value(), !domain.isEmpty());
        QVERIFY(!senderDomain(std::nullopt));
    }
};

int runSenderAuthenticationTests(int argc, char** argv)
{
    TstSenderAuthentication t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_sender_authentication.moc"
