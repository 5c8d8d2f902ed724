// Mark certificate checks against a certificate authority made in the test.
#include "content/mark_certificate.h"

#include "test_mark_ca.h"

#include <QtTest>

using namespace test_mark_ca;

namespace {

// Left uncompressed, so the logo read from a certificate can be compared with it directly; gzip
// has its own test.
const QByteArray kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                        "<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>";
// A fixed time in UTC keeps the results independent of the day and time zone in which the tests
// run.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

}  // namespace

// Builds a small certificate authority once and signs a new mark certificate for each case.
// options() gives a set of values that is accepted; a case changes one of them, bundle() signs and
// packs the result as PEM text, and readMarkCertificate() has to return the logo or nothing. The
// later tests go below that level, to the limited gunzip, the signature check and the DER reader.
class TstMarkCertificate : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the data functions too, which need these keys and certificates to build
    // their rows.
    void initTestCase()
    {
        root.key = newKey();
        root.cert = makeCert(QStringLiteral("Test Mark Root"), root.key, nullptr, true, Validity());
        intermediate.key = newKey();
        intermediate.cert = makeCert(QStringLiteral("Test Mark Intermediate"), intermediate.key, &root, true,
                                     Validity(), [](X509*, X509*) {});
        // The root alone is trusted, by its fingerprint; the intermediate has to be proven by its
        // signature.
        roots = QStringList{fingerprint(root.cert)};
    }

    void validChainGivesTheLogo_data();
    void validChainGivesTheLogo();
    void refusedBundles_data();
    void refusedBundles();
    void gzipLogo_data();
    void gzipLogo();
    void oversizedKeysAreRefused_data();
    void oversizedKeysAreRefused();
    void derReader_data();
    void derReader();
    void utcTimeCentury();

private:
    // Puts the leaf first, then its issuers up to the root. Without the intermediate the leaf is
    // signed by the root itself, so the chain stays whole but is one step shorter.
    QString bundle(const MarkOptions& o, bool withIntermediate = true, bool withRoot = true) const
    {
        const Issued& issuer = withIntermediate ? intermediate : root;
        QByteArray pem = toPem(makeMark(issuer, o));
        if (withIntermediate)
            pem += toPem(intermediate.cert);
        if (withRoot)
            pem += toPem(root.cert);
        return QString::fromLatin1(pem);
    }
    static MarkOptions options()
    {
        MarkOptions o;
        o.logoBytes = kSvg;
        return o;
    }

    Issued root;
    Issued intermediate;
    QStringList roots;
};

void TstMarkCertificate::validChainGivesTheLogo_data()
{
    QTest::addColumn<QString>("markType");
    QTest::addColumn<QString>("dnsName");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<bool>("verified");
    QTest::newRow("registered") << "Registered Mark" << "example.org" << QStringList{"example.org"} << true;
    // The spaces around the type must not matter.
    QTest::newRow("government, trimmed") << "  Government Mark " << "example.org" << QStringList{"example.org"}
                                         << true;
    // Accepted, and the logo is returned, but this type doesn't earn the verified flag.
    QTest::newRow("prior use") << "Prior Use Mark" << "example.org" << QStringList{"example.org"} << false;
    // The certificate names example.org and the sender is two levels below it, so the match has to
    // go through the organisational domain.
    QTest::newRow("organisational domain") << "Registered Mark" << "example.org"
                                           << QStringList{"news.mail.example.org"} << true;
    // The first domain doesn't fit the certificate and the second does; one match in the list is
    // enough.
    QTest::newRow("record's domain") << "Registered Mark" << "brand.example"
                                     << QStringList{"mail.example.org", "brand.example"} << true;
}

void TstMarkCertificate::validChainGivesTheLogo()
{
    QFETCH(QString, markType);
    QFETCH(QString, dnsName);
    QFETCH(QStringList, domains);
    QFETCH(bool, verified);
    MarkOptions o = options();
    o.markType = markType;
    o.dnsName = dnsName;
    const auto logo = readMarkCertificate(bundle(o), domains, kNow, roots);
    QVERIFY(logo);
    QCOMPARE(logo->svg, QString::fromUtf8(kSvg));
    QCOMPARE(logo->verified, verified);
    // Straight from the root, too.
    QVERIFY(readMarkCertificate(bundle(o, false), domains, kNow, roots));
}

// The rows start from a bundle that is accepted and spoil one thing, so that a refusal can be
// traced to that one rule.
void TstMarkCertificate::refusedBundles_data()
{
    QTest::addColumn<QString>("pem");
    QTest::addColumn<QStringList>("trusted");
    QTest::addColumn<QDateTime>("now");
    const QStringList trusted{fingerprint(root.cert)};
    MarkOptions o = options();
    QTest::newRow("expired") << bundle(o) << trusted << QDateTime(QDate(2028, 6, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("not yet valid") << bundle(o) << trusted << QDateTime(QDate(2025, 6, 1), QTime(0, 0), Qt::UTC);
    // Has the length of a real fingerprint but matches no certificate in the bundle.
    QTest::newRow("wrong root") << bundle(o) << QStringList{QString(64, u'a')} << kNow;
    // The chain is otherwise good, but the trusted certificate must itself be in the bundle.
    QTest::newRow("root left out") << bundle(o, true, false) << trusted << kNow;
    {
        // A leaf whose own fingerprint is trusted does not count: the chain needs a step.
        const Cert leaf = makeMark(root, o);
        QTest::newRow("leaf is a root") << QString::fromLatin1(toPem(leaf) + toPem(root.cert))
                                         << QStringList{fingerprint(leaf)} << kNow;
    }
    {
        // The logo changed after signing: the signed digest no longer matches.
        QString pem = bundle(o);
        // Takes the text between the first pair of PEM markers, which is the leaf, and strips line
        // breaks before decoding it.
        const QByteArray leafDer = QByteArray::fromBase64(
            pem.section(QStringLiteral("-----BEGIN CERTIFICATE-----"), 1, 1)
                .section(QStringLiteral("-----END CERTIFICATE-----"), 0, 0)
                .remove(QRegularExpression(QStringLiteral("\\s")))
                .toLatin1());
        QByteArray tampered = leafDer;
        // The prefix is 26 characters long, so this is the position of the first base64 character
        // of the logo.
        const qsizetype at = tampered.indexOf(QByteArray("data:image/svg+xml;base64,")) + 26;
        // The logo starts with "<", which gives P in base64, so P becomes Q here. One character
        // replaces another, so the DER lengths still hold and the certificate can be parsed.
        tampered[at] = tampered[at] == 'P' ? 'Q' : 'P';
        QString forged = QStringLiteral("-----BEGIN CERTIFICATE-----\n") + QString::fromLatin1(tampered.toBase64())
                         + QStringLiteral("\n-----END CERTIFICATE-----\n");
        // The issuers are left as they were, so the leaf is the one part that differs.
        forged += QString::fromLatin1(toPem(intermediate.cert) + toPem(root.cert));
        QTest::newRow("logo changed after signing") << forged << trusted << kNow;
    }
    MarkOptions wrongName = options();
    wrongName.dnsName = QStringLiteral("other.example");
    QTest::newRow("names another domain") << bundle(wrongName) << trusted << kNow;
    MarkOptions noPurpose = options();
    noPurpose.brandPurpose = false;
    QTest::newRow("no brand purpose") << bundle(noPurpose) << trusted << kNow;
    MarkOptions noType = options();
    noType.markType.clear();
    QTest::newRow("no mark type") << bundle(noType) << trusted << kNow;
    MarkOptions noLogo = options();
    noLogo.logoBytes = QByteArray();
    QTest::newRow("no logo") << bundle(noLogo) << trusted << kNow;
    QString seven;
    // The extra copies come after three certificates that form a valid chain by themselves, so it
    // is their number that gets the bundle refused.
    for (int i = 0; i < 5; ++i)
        seven += QString::fromLatin1(toPem(intermediate.cert));
    QTest::newRow("seven certificates") << bundle(o) + seven << trusted << kNow;
    QTest::newRow("no certificate") << QString() << trusted << kNow;
    QTest::newRow("bad base64") << QStringLiteral("-----BEGIN CERTIFICATE-----\n@@@\n-----END CERTIFICATE-----")
                                << trusted << kNow;
    // A self-issued certificate that is no authority cannot stand in the chain.
    Issued notAuthority;
    // The root signs this certificate, but with the authority flag off. The signatures up to the
    // trusted root are in order, so the refusal rests on the missing right to issue.
    notAuthority.key = newKey();
    notAuthority.cert = makeCert(QStringLiteral("Not a CA"), notAuthority.key, &root, false, Validity());
    QTest::newRow("issuer without basicConstraints")
        << QString::fromLatin1(toPem(makeMark(notAuthority, o)) + toPem(notAuthority.cert) + toPem(root.cert))
        << trusted << kNow;
}

void TstMarkCertificate::refusedBundles()
{
    QFETCH(QString, pem);
    QFETCH(QStringList, trusted);
    QFETCH(QDateTime, now);
    QVERIFY(!readMarkCertificate(pem, {QStringLiteral("example.org")}, now, trusted));
}

// The sizes are those of the unpacked logo. The two rows around 65536 fix the limit to the byte.
void TstMarkCertificate::gzipLogo_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("small") << 300 << true;
    QTest::newRow("at the limit") << 65536 << true;
    QTest::newRow("one byte over") << 65537 << false;
    QTest::newRow("bomb of 64 MiB") << 64 * 1024 * 1024 << false;
}

void TstMarkCertificate::gzipLogo()
{
    QFETCH(int, size);
    QFETCH(bool, accepted);
    const QByteArray head = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\">";
    const QByteArray tail = "</svg>";
    // Pads with spaces to the exact size: 58 bytes of head and 6 of tail leave 236 spaces for the
    // row of 300. The spaces also pack very well, so even the largest logo makes a small
    // certificate.
    QByteArray svg = head + QByteArray(size - head.size() - tail.size(), ' ') + tail;
    QCOMPARE(svg.size(), qsizetype(size));
    MarkOptions o = options();
    o.logoBytes = gzip(svg);
    // Frees up to 64 MiB before the certificate is built and read.
    svg.clear();
    const auto logo = readMarkCertificate(bundle(o), {QStringLiteral("example.org")}, kNow, roots);
    QCOMPARE(logo.has_value(), accepted);
    if (accepted)
        QCOMPARE(logo->svg.size(), qsizetype(size));
    // The stream stops one byte past the limit, whatever the declared size.
    QCOMPARE(gunzipLimited(o.logoBytes, kMarkLogoLimit).has_value(), accepted);
    // Has the two gzip marker bytes but no valid stream after them. The length is given because
    // the text is raw bytes: 2 and 9 make 11.
    QVERIFY(!gunzipLimited(QByteArray("\x1f\x8b not gzip", 11), kMarkLogoLimit));
}

// Sizes are in bytes, so 1025 means 8200 bits. The first two rows have a large modulus with a
// short exponent and the third the reverse, so both limits are tested separately.
void TstMarkCertificate::oversizedKeysAreRefused_data()
{
    QTest::addColumn<int>("modulusBytes");
    QTest::addColumn<int>("exponentBytes");
    QTest::newRow("8200-bit modulus") << 1025 << 3;
    QTest::newRow("16384-bit modulus") << 2048 << 3;
    QTest::newRow("65-bit exponent") << 256 << 9;
    QTest::newRow("huge exponent") << 1024 << 1024;
}

void TstMarkCertificate::oversizedKeysAreRefused()
{
    QFETCH(int, modulusBytes);
    QFETCH(int, exponentBytes);
    // Without the size rule this would be a long modular exponentiation.
    MarkCertificate issuer;
    issuer.rsaKey = MarkCertificate::RsaKey{QByteArray(modulusBytes, '\xff'), QByteArray(exponentBytes, '\x7f')};
    MarkCertificate leaf;
    leaf.signatureAlgorithm = QStringLiteral("1.2.840.113549.1.1.11");
    leaf.signedPart = "tbs";
    // As long as the modulus, as RSA requires, so the length of the signature is no reason for the
    // refusal.
    leaf.signature = QByteArray(modulusBytes, '\x11');
    QVERIFY(!markSignedBy(leaf, issuer));
    // The same shapes within the limits are checked, and a real key verifies.
    const Issued issued{makeCert(QStringLiteral("Leaf"), newKey(), &root, false, Validity()), {}};
    const MarkCertificate parsedLeaf = MarkCertificate::parse(toDer(issued.cert));
    const MarkCertificate parsedRoot = MarkCertificate::parse(toDer(root.cert));
    // The signed certificate comes first and the signer second; with the two swapped the check
    // must fail, as the leaf's key never signed the root.
    QVERIFY(markSignedBy(parsedLeaf, parsedRoot));
    QVERIFY(!markSignedBy(parsedRoot, parsedLeaf));
}

// The bytes are a tag, a length and the content "abc". In the long form 81 says that one length
// byte follows. The 85 row also encodes a length of 3, but spread over five bytes, which is
// refused whatever the value.
void TstMarkCertificate::derReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::newRow("short") << QByteArray::fromHex("0403616263") << true;
    QTest::newRow("long form") << QByteArray::fromHex("048103616263") << true;
    QTest::newRow("five length bytes") << QByteArray::fromHex("04850000000003616263") << false;
    QTest::newRow("indefinite") << QByteArray::fromHex("0480616263") << false;
    // Claims five bytes of content where one is left.
    QTest::newRow("past the end") << QByteArray::fromHex("040561") << false;
    QTest::newRow("one byte") << QByteArray::fromHex("04") << false;
}

void TstMarkCertificate::derReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    bool ok = true;
    try {
        const Der d = Der::at(bytes, 0);
        QCOMPARE(d.content(), QByteArray("abc"));
    } catch (const DerFormatError& e) {
        // A format error is the one expected way to fail; another exception would escape and fail
        // the test.
        ok = false;
        QCOMPARE(QByteArray(e.what()), QByteArray("DER"));
    }
    QCOMPARE(ok, valid);
    QCOMPARE(derOid(QByteArray::fromHex("2b0601050507031f")), QStringLiteral("1.3.6.1.5.5.7.3.31"));
    // 2a is 42, or 1 * 40 + 2, which gives 1.2. Bytes with the high bit set continue a number in
    // base 128: 86 48 is 6 * 128 + 72 = 840, and 86 f7 0d gives 113549.
    QCOMPARE(derOid(QByteArray::fromHex("2a864886f70d01010b")), QStringLiteral("1.2.840.113549.1.1.11"));
}

// UTCTime stores two digits of the year, where 50 means 1950 and 49 means 2049. The two dates are
// the ends of that range, so a wrong pivot would shift one of them by a century.
void TstMarkCertificate::utcTimeCentury()
{
    Validity v;
    v.notBefore = QDateTime(QDate(1950, 1, 1), QTime(0, 0), Qt::UTC);
    v.notAfter = QDateTime(QDate(2049, 12, 31), QTime(23, 59, 59), Qt::UTC);
    const Cert cert = makeCert(QStringLiteral("Century"), newKey(), &root, false, v);
    const MarkCertificate parsed = MarkCertificate::parse(toDer(cert));
    QCOMPARE(parsed.notBefore, v.notBefore);
    QCOMPARE(parsed.notAfter, v.notAfter);
}

// The caller owns the returned object, which has no parent.
QObject* newMarkCertificateTests()
{
    return new TstMarkCertificate;
}

#include "tst_mark_certificate.moc"
