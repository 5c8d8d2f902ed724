/*
 * Reads a PEM bundle into certificates and gives the logo of the first one if that certificate
 * passes every check. readMarkCertificate drives it: each PEM block is decoded and split by Der
 * into a MarkCertificate, the first is tested for purpose, domain, mark type and logo, and then
 * markChainTrusted climbs from it to a known root, with markSignedBy checking each link. Parsing
 * errors travel as exceptions and end as an empty result in readMarkCertificate, so a caller that
 * uses the parsing methods directly has to catch them. Nothing here changes shared state.
 */
#include "mark_certificate.h"

#include "sender_authentication.h"

#include <QCryptographicHash>
#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <openssl/bn.h>

#include <zlib.h>

#include <memory>

namespace {

const QString kBrandIndicatorPurpose = QStringLiteral("1.3.6.1.5.5.7.3.31");
const QString kBasicConstraints = QStringLiteral("2.5.29.19");
const QString kSubjectAltName = QStringLiteral("2.5.29.17");
const QString kExtendedKeyUsage = QStringLiteral("2.5.29.37");
const QString kLogotype = QStringLiteral("1.3.6.1.5.5.7.1.12");
const QString kMarkType = QStringLiteral("1.3.6.1.4.1.53087.1.13");
const QString kRsaEncryption = QStringLiteral("1.2.840.113549.1.1.1");
constexpr int kMostCertificates = 6;
// Counts the certificates visited, the first one included, so a full bundle of six in one line
// still reaches its root at the last step.
constexpr int kChainSteps = 6;
constexpr int kLeastPadding = 8;

QByteArray stripLeadingZeros(const QByteArray& bytes)
{
    qsizetype i = 0;
    while (i < bytes.size() && bytes[i] == '\0')
        ++i;
    return bytes.mid(i);
}

// Counts bits without leading zeros, as DER puts a zero byte before a number whose top bit is set.
// For 01 00 01 the first byte has one bit, giving 2 * 8 + 1 = 17.
int bitLength(const QByteArray& unsignedBigEndian)
{
    const QByteArray v = stripLeadingZeros(unsignedBigEndian);
    if (v.isEmpty())
        return 0;
    int top = 8;
    const auto first = static_cast<unsigned char>(v[0]);
    while (top > 0 && !(first & (1u << (top - 1))))
        --top;
    return int((v.size() - 1) * 8 + top);
}

QDateTime readTime(const Der& element)
{
    QString digits = QString::fromLatin1(element.content());
    // Tag 23 is the time form with a two-digit year: 49 is read as 2049 and 50 as 1950. Once the
    // century is added, both forms start with the same fourteen digits, year to second, and share
    // the code below.
    if (element.tag() == 23) {
        bool ok = false;
        const int yy = digits.left(2).toInt(&ok);
        if (!ok)
            throw DerFormatError();
        digits.prepend(yy >= 50 ? QStringLiteral("19") : QStringLiteral("20"));
    }
    if (digits.size() < 14)
        throw DerFormatError();
    const auto field = [&](int from, int length) {
        bool ok = false;
        const int value = digits.mid(from, length).toInt(&ok);
        if (!ok)
            throw DerFormatError();
        return value;
    };
    const QDateTime t(QDate(field(0, 4), field(4, 2), field(6, 2)), QTime(field(8, 2), field(10, 2), field(12, 2)),
                      Qt::UTC);
    // Digits can parse and still name no real moment, such as month 13.
    if (!t.isValid())
        throw DerFormatError();
    return t;
}

struct DigestScheme
{
    QCryptographicHash::Algorithm algorithm;
    QByteArray prefix;
};

// Maps the certificate's signature algorithm to its hash and the bytes that precede the digest in
// the signed block. An algorithm not listed gives none, which makes markSignedBy refuse the
// signature.
std::optional<DigestScheme> digestFor(const QString& signatureAlgorithm)
{
    // DigestInfo prefixes of PKCS #1 v2.2, section 9.2, note 1.
    if (signatureAlgorithm == QStringLiteral("1.2.840.113549.1.1.11"))
        return DigestScheme{QCryptographicHash::Sha256,
                            QByteArray::fromHex("3031300d060960864801650304020105000420")};
    if (signatureAlgorithm == QStringLiteral("1.2.840.113549.1.1.12"))
        return DigestScheme{QCryptographicHash::Sha384,
                            QByteArray::fromHex("3041300d060960864801650304020205000430")};
    if (signatureAlgorithm == QStringLiteral("1.2.840.113549.1.1.13"))
        return DigestScheme{QCryptographicHash::Sha512,
                            QByteArray::fromHex("3051300d060960864801650304020305000440")};
    return std::nullopt;
}

struct BnDeleter
{
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxDeleter
{
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// The result is null when the allocation fails; markSignedBy tests for that before it calculates.
Bn toBn(const QByteArray& bytes)
{
    return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), nullptr));
}

QList<MarkCertificate> readPemCertificates(const QString& pem)
{
    // The lazy group stops at the nearest END line; a greedy one would swallow several
    // certificates as one block. Text between blocks is skipped.
    static const QRegularExpression block(
        QStringLiteral("-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QList<MarkCertificate> out;
    auto it = block.globalMatch(pem);
    while (it.hasNext()) {
        QString body = it.next().captured(1);
        // Line breaks have to go first, because the strict decoding below fails on any character
        // outside the base64 alphabet. One undecodable block fails the whole bundle.
        body.remove(space);
        const auto decoded =
            QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw DerFormatError();
        out.append(MarkCertificate::parse(*decoded));
        // Stops at the seventh certificate but keeps it in the list, so that readMarkCertificate
        // sees the bundle is too long and refuses it instead of using the first six.
        if (out.size() > kMostCertificates)
            break;
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

Der Der::at(const QByteArray& bytes, qsizetype offset, qsizetype limit)
{
    // Offsets count from the start of the whole array, also for nested elements. The limit is the
    // parent's end, which stops a child from claiming bytes beyond its parent.
    if (limit < 0 || limit > bytes.size())
        limit = bytes.size();
    if (offset < 0 || limit - offset < 2)
        throw DerFormatError();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    Der d;
    d.m_bytes = bytes;
    d.m_start = offset;
    d.m_tag = data[offset];
    const unsigned first = data[offset + 1];
    qsizetype pos = offset + 2;
    qint64 length = 0;
    // Below 0x80 the byte is the length itself. Otherwise its low seven bits count the length
    // bytes that follow: 82 01 00 has two, giving 256. A count of zero (indefinite length) is
    // refused, and so are more than four, which keeps the sum well within 64 bits.
    if (!(first & 0x80)) {
        length = first;
    } else {
        const int count = int(first & 0x7f);
        if (count < 1 || count > 4 || limit - pos < count)
            throw DerFormatError();
        for (int i = 0; i < count; ++i)
            length = (length << 8) | data[pos + i];
        pos += count;
    }
    // Compared with the space left, rather than by adding to the position, so that a huge length
    // can't overflow.
    if (length > limit - pos)
        throw DerFormatError();
    d.m_contentStart = pos;
    d.m_end = pos + qsizetype(length);
    return d;
}

// Only meaningful for elements that contain others: the content of a plain value would be read as
// elements too and give nonsense or throw. Each child takes at least its two header bytes, so the
// loop moves forward, and empty content gives an empty list.
QList<Der> Der::children() const
{
    QList<Der> out;
    qsizetype pos = m_contentStart;
    while (pos < m_end) {
        Der child = at(m_bytes, pos, m_end);
        pos = child.m_end;
        out.append(std::move(child));
    }
    return out;
}

QString Der::oid() const
{
    return derOid(content());
}

QString derOid(const QByteArray& content)
{
    QStringList arcs;
    quint64 value = 0;
    bool first = true;
    bool pending = false;
    for (const char c : content) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte adds seven bits, and a set top bit means that the number goes on. The bytes 86
        // 48 give 6 * 128 + 72 = 840.
        value = (value << 7) | (byte & 0x7f);
        pending = true;
        if (byte & 0x80)
            continue;
        // The first number packs two arcs as 40 * first + second, with the first at most 2. So 42
        // becomes "1.2" and 85 becomes "2.5"; from 80 on everything belongs to arc 2.
        if (first) {
            first = false;
            if (value < 40) {
                arcs << QStringLiteral("0") << QString::number(value);
            } else if (value < 80) {
                arcs << QStringLiteral("1") << QString::number(value - 40);
            } else {
                arcs << QStringLiteral("2") << QString::number(value - 80);
            }
        } else {
            arcs << QString::number(value);
        }
        value = 0;
        pending = false;
    }
    Q_UNUSED(pending);  // an unfinished last number is dropped
    return arcs.join(u'.');
}

// ---------------------------------------------------------------------------

MarkCertificate MarkCertificate::parse(const QByteArray& der)
{
    MarkCertificate c;
    const Der certificate = Der::at(der, 0);
    const QList<Der> top = certificate.children();
    const Der& tbs = top.at(0);
    // The signature covers this element with its tag and length, hence encoded() and not
    // content(). Re-encoding or trimming it would change the digest in markSignedBy.
    c.signedPart = tbs.encoded();
    c.signatureAlgorithm = top.at(1).children().at(0).oid();
    const QByteArray bits = top.at(2).content();
    // A bit string starts with a byte counting its unused bits, which is not part of the
    // signature. The key bits below skip it in the same way.
    c.signature = bits.isEmpty() ? QByteArray() : bits.mid(1);

    const QList<Der> fields = tbs.children();
    // The version field, tag 160, is optional and shifts everything after it by one. With it the
    // issuer is field 3, without it field 2.
    const int base = !fields.isEmpty() && fields.at(0).tag() == 160 ? 1 : 0;
    // Issuer and subject are kept as raw DER because markChainTrusted links certificates by
    // comparing these bytes exactly.
    c.issuer = fields.at(base + 2).encoded();
    const QList<Der> validity = fields.at(base + 3).children();
    c.notBefore = readTime(validity.at(0));
    c.notAfter = readTime(validity.at(1));
    const Der& subject = fields.at(base + 4);
    c.subject = subject.encoded();
    // A name is a sequence of sets of type and value pairs. If a type occurs twice, the later
    // value replaces the earlier.
    for (const Der& set : subject.children()) {
        for (const Der& attribute : set.children()) {
            const QList<Der> parts = attribute.children();
            c.subjectAttributes.insert(parts.at(0).oid(), QString::fromUtf8(parts.at(1).content()));
        }
    }
    const QList<Der> keyInfo = fields.at(base + 5).children();
    // Any other kind of key leaves rsaKey empty: the certificate still parses, but markSignedBy
    // won't accept it as an issuer.
    if (keyInfo.at(0).children().at(0).oid() == kRsaEncryption) {
        const QByteArray keyBits = keyInfo.at(1).content().mid(1);
        const QList<Der> numbers = Der::at(keyBits, 0).children();
        c.rsaKey = RsaKey{numbers.at(0).content(), numbers.at(1).content()};
    }
    for (qsizetype i = base + 6; i < fields.size(); ++i) {
        // Tag 163 wraps the extension list; other optional fields after the key are passed over.
        if (fields.at(i).tag() != 163)
            continue;
        const QList<Der> wrapped = fields.at(i).children();
        if (wrapped.size() != 1)
            throw DerFormatError();
        for (const Der& extension : wrapped.at(0).children()) {
            const QList<Der> parts = extension.children();
            if (parts.isEmpty())
                throw DerFormatError();
            // An optional critical flag may stand between identifier and value, so the value is
            // taken from the end. Its content is stored without the outer wrapper, which lets
            // isAuthority, dnsNames and keyUsages parse it as DER from offset 0.
            c.extensions.insert(parts.first().oid(), parts.last().content());
        }
    }
    // Hashes the whole input, signature included, in the lowercase hex that trustedMarkRoots uses,
    // since the two are compared as strings.
    c.fingerprint = QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
    return c;
}

// The flag is optional and false by default, so a missing extension, an empty sequence or one that
// starts with another tag all mean that the certificate may not sign others.
bool MarkCertificate::isAuthority() const
{
    const auto it = extensions.constFind(kBasicConstraints);
    if (it == extensions.constEnd())
        return false;
    const QList<Der> parts = Der::at(*it, 0).children();
    if (parts.isEmpty() || parts.first().tag() != 1)
        return false;
    const QByteArray flag = parts.first().content();
    return !flag.isEmpty() && flag[0] != '\0';
}

QSet<QString> MarkCertificate::dnsNames() const
{
    QSet<QString> names;
    const auto it = extensions.constFind(kSubjectAltName);
    if (it == extensions.constEnd())
        return names;
    // Tag 130 marks a DNS name; other kinds of alternative name are ignored. Names are lowercased
    // to match the lowercased domains in readMarkCertificate.
    for (const Der& name : Der::at(*it, 0).children()) {
        if (name.tag() == 130)
            names.insert(QString::fromLatin1(name.content()).toLower());
    }
    return names;
}

QSet<QString> MarkCertificate::keyUsages() const
{
    QSet<QString> usages;
    const auto it = extensions.constFind(kExtendedKeyUsage);
    if (it == extensions.constEnd())
        return usages;
    for (const Der& usage : Der::at(*it, 0).children()) {
        if (usage.tag() == 6)
            usages.insert(usage.oid());
    }
    return usages;
}

std::optional<QString> MarkCertificate::logo() const
{
    const auto it = extensions.constFind(kLogotype);
    if (it == extensions.constEnd())
        return std::nullopt;
    // The extension is searched for the data URI as plain bytes instead of being walked as DER.
    // The base64 run ends at the first byte outside the alphabet.
    const QByteArray& text = *it;
    static const QByteArray marker("data:image/svg+xml;base64,");
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    qsizetype end = at + marker.size();
    const auto isBase64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
               || c == '=';
    };
    while (end < text.size() && isBase64(text[end]))
        ++end;
    const QByteArray run = text.mid(at + marker.size(), end - at - marker.size());
    if (run.isEmpty())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(run, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw DerFormatError();
    QByteArray svg = *decoded;
    // 1f 8b is the gzip signature. Data without it is taken as plain SVG and meets the same size
    // limit further down.
    if (svg.size() > 2 && static_cast<unsigned char>(svg[0]) == 0x1f && static_cast<unsigned char>(svg[1]) == 0x8b) {
        const auto inflated = gunzipLimited(svg, kMarkLogoLimit);
        if (!inflated)
            return std::nullopt;
        svg = *inflated;
    }
    if (svg.size() > kMarkLogoLimit)
        return std::nullopt;
    return QString::fromUtf8(svg);
}

// ---------------------------------------------------------------------------

std::optional<QByteArray> gunzipLimited(const QByteArray& compressed, qsizetype limit)
{
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than its own
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    // One byte past the limit is enough to know the result is too long.
    QByteArray out(limit + 1, Qt::Uninitialized);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    int status = Z_OK;
    // Ends when the stream is complete, on an error, or when the buffer is full. Input that stops
    // early makes no more progress and yields an error status, so it isn't mistaken for a complete
    // stream.
    while (status == Z_OK && stream.avail_out > 0)
        status = inflate(&stream, Z_NO_FLUSH);
    const qsizetype produced = out.size() - qsizetype(stream.avail_out);
    inflateEnd(&stream);
    // With a limit of 65536 the buffer holds 65537 bytes: a result of exactly 65536 still has room
    // to reach the stream's end, and one more byte is refused here.
    if (status != Z_STREAM_END || produced > limit)
        return std::nullopt;  // malformed, cut short, or longer than the limit
    out.truncate(produced);
    return out;
}

// Entries must be lowercase hex without separators, or they won't match a certificate's
// fingerprint.
const QStringList& trustedMarkRoots()
{
    static const QStringList roots{
        // DigiCert Verified Mark Root CA
        QStringLiteral("504386c9ee8932fecc95fade427f69c3e2534b7310489e300fee448e33c46b42"),
        // Entrust Verified Mark Root Certification Authority - VMCR1
        QStringLiteral("7831d95a47d42508cd5c9e6264f9096bac19f04eb9b7c8bdd35fffc71c189617"),
        // GlobalSign Verified Mark Root R42
        QStringLiteral("cd122cb877c6928b9017b0f0b80dbd508196300bbd03cd7356c3beef524e7e0b"),
    };
    return roots;
}

// Raises the signature to the issuer's public exponent modulo its modulus and compares the outcome
// with the padded block that a correct signature must give. Checks the signature alone; dates,
// names and the right to sign are up to markChainTrusted.
bool markSignedBy(const MarkCertificate& certificate, const MarkCertificate& issuer)
{
    const auto scheme = digestFor(certificate.signatureAlgorithm);
    if (!scheme || !issuer.rsaKey)
        return false;
    const QByteArray& modulus = issuer.rsaKey->modulus;
    const QByteArray& exponent = issuer.rsaKey->exponent;
    // Oversized keys are refused before any arithmetic: a crafted key would
    // otherwise cost seconds of modular exponentiation.
    const int modulusBits = bitLength(modulus);
    if (modulusBits == 0 || modulusBits > kMarkRsaModulusBits || bitLength(exponent) > kMarkRsaExponentBits)
        return false;
    const QByteArray digest = QCryptographicHash::hash(certificate.signedPart, scheme->algorithm);
    const int k = (modulusBits + 7) / 8;
    // The 3 stands for the bytes 00, 01 and the closing 00. A 2048-bit key with SHA-256 gives k =
    // 256 and 256 - 19 - 32 - 3 = 202 bytes of ff. A key too small for eight of them is refused.
    const int padding = k - int(scheme->prefix.size()) - int(digest.size()) - 3;
    if (padding < kLeastPadding)
        return false;
    const Bn n = toBn(modulus);
    const Bn e = toBn(exponent);
    const Bn s = toBn(certificate.signature);
    const Bn m(BN_new());
    const std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
    if (!n || !e || !s || !m || !ctx)
        return false;
    // A valid signature is a number below the modulus; without this check, adding the modulus to
    // one would give a second value that passes.
    if (BN_cmp(s.get(), n.get()) >= 0)
        return false;
    if (!BN_mod_exp(m.get(), s.get(), e.get(), n.get(), ctx.get()))
        return false;
    QByteArray encoded(k, Qt::Uninitialized);
    // Pads on the left to k bytes. The block starts with a zero byte, which a plain conversion
    // would drop, so the comparison would fail.
    if (BN_bn2binpad(m.get(), reinterpret_cast<unsigned char*>(encoded.data()), k) != k)
        return false;
    QByteArray expected;
    expected.reserve(k);
    expected.append('\0').append('\x01').append(QByteArray(padding, '\xff')).append('\0');
    expected.append(scheme->prefix).append(digest);
    // The full block is rebuilt and compared instead of parsing the recovered one, so padding
    // length, prefix and digest must all match exactly.
    return encoded == expected;
}

// Climbs from the first certificate to its issuer, and so on, until a known root is met. Only the
// first position matters, as issuers are searched in the whole list; the root must be in the
// bundle itself, because it is recognised by its fingerprint.
bool markChainTrusted(const QList<MarkCertificate>& chain, const QDateTime& now, const QStringList& roots)
{
    if (chain.isEmpty())
        return false;
    qsizetype current = 0;
    for (int step = 0; step < kChainSteps; ++step) {
        const MarkCertificate& c = chain.at(current);
        // Applies to every certificate on the path, the root included, and both end points count
        // as valid.
        if (now < c.notBefore || now > c.notAfter)
            return false;
        // Step 0 is the mark certificate, which can't vouch for itself even if its fingerprint is
        // listed.
        if (step > 0 && roots.contains(c.fingerprint))
            return true;
        qsizetype next = -1;
        for (qsizetype i = 0; i < chain.size(); ++i) {
            if (i == current)
                continue;
            const MarkCertificate& candidate = chain.at(i);
            // The cheap tests come first, so the RSA calculation runs only for an authority whose
            // name fits. The name alone proves nothing; the signature does.
            if (candidate.isAuthority() && candidate.subject == c.issuer && markSignedBy(c, candidate)) {
                next = i;
                break;
            }
        }
        if (next < 0)
            return false;
        current = next;
    }
    // Reached when the steps run out, for instance when certificates sign each other in a circle.
    return false;
}

std::optional<MarkCertificateLogo> readMarkCertificate(const QString& pem, const QStringList& domains,
                                                       const QDateTime& now, const QStringList& roots)
{
    try {
        const QList<MarkCertificate> chain = readPemCertificates(pem);
        if (chain.isEmpty() || chain.size() > kMostCertificates)
            return std::nullopt;
        const MarkCertificate& leaf = chain.first();
        if (!leaf.keyUsages().contains(kBrandIndicatorPurpose))
            return std::nullopt;
        const QSet<QString> names = leaf.dnsNames();
        bool named = false;
        for (const QString& domain : domains) {
            // One match between any name derived from any domain and the certificate's names is
            // enough. An empty domain list matches nothing and gives no logo.
            for (const QString& name : bimiDomains(domain.toLower()))
                named = named || names.contains(name);
        }
        if (!named)
            return std::nullopt;
        // The mark type has to be present, but its value only decides the verified flag: other
        // types still give a logo, with verified false.
        const auto markType = leaf.subjectAttributes.constFind(kMarkType);
        if (markType == leaf.subjectAttributes.constEnd())
            return std::nullopt;
        const QString type = markType->trimmed().toLower();
        const auto svg = leaf.logo();
        if (!svg)
            return std::nullopt;
        // The fields read so far are mere claims until the chain holds, so no logo may be returned
        // before this.
        if (!markChainTrusted(chain, now, roots))
            return std::nullopt;
        return MarkCertificateLogo{*svg, type == QStringLiteral("registered mark") || type == QStringLiteral("government mark")};
    } catch (...) {
        return std::nullopt;
    }
}
