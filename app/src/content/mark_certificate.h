#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// Checks of the evidence a brand-logo record points to: a PEM bundle whose
// first certificate is the sender's mark certificate, chained by RSA
// signatures to one of the trusted mark roots. Pure computation; runs on a
// worker thread.

// A malformed DER element.
class DerFormatError : public std::runtime_error
{
public:
    DerFormatError() : std::runtime_error("DER") {}
};

// One DER element (single-byte tag, definite length) inside a shared byte array.
class Der
{
public:
    // The element at `offset`, which must end by `limit` (-1: the array's end).
    static Der at(const QByteArray& bytes, qsizetype offset, qsizetype limit = -1);

    int tag() const { return m_tag; }
    qsizetype start() const { return m_start; }
    qsizetype contentStart() const { return m_contentStart; }
    qsizetype end() const { return m_end; }
    QByteArray content() const { return m_bytes.mid(m_contentStart, m_end - m_contentStart); }
    QByteArray encoded() const { return m_bytes.mid(m_start, m_end - m_start); }
    QList<Der> children() const;
    // The content read as a dotted object identifier.
    QString oid() const;

private:
    QByteArray m_bytes;
    int m_tag = 0;
    qsizetype m_start = 0;
    qsizetype m_contentStart = 0;
    qsizetype m_end = 0;
};

// A dotted object identifier from its DER content.
QString derOid(const QByteArray& content);

// The fields of one X.509 certificate that the mark checks need.
struct MarkCertificate
{
    struct RsaKey
    {
        QByteArray modulus;   // unsigned big-endian
        QByteArray exponent;  // unsigned big-endian
    };

    QString fingerprint;  // SHA-256 of the DER bytes, lowercase hex
    QByteArray signedPart;
    QString signatureAlgorithm;
    QByteArray signature;
    QByteArray issuer;
    QByteArray subject;
    QHash<QString, QString> subjectAttributes;
    QDateTime notBefore;
    QDateTime notAfter;
    std::optional<RsaKey> rsaKey;
    QHash<QString, QByteArray> extensions;

    // Throws DerFormatError (or std::out_of_range for a missing field).
    static MarkCertificate parse(const QByteArray& der);

    bool isAuthority() const;
    QSet<QString> dnsNames() const;
    QSet<QString> keyUsages() const;
    // The SVG carried in the logotype extension; throws on an invalid encoding.
    std::optional<QString> logo() const;
};

// Largest logo once decompressed.
inline constexpr qsizetype kMarkLogoLimit = 65536;
// Largest RSA modulus and exponent a signature check accepts.
inline constexpr int kMarkRsaModulusBits = 8192;
inline constexpr int kMarkRsaExponentBits = 64;

// The SHA-256 fingerprints of the roots of the authorities that issue mark certificates.
const QStringList& trustedMarkRoots();

struct MarkCertificateLogo
{
    QString svg;
    bool verified = false;  // a registered or government mark
};

// The logo of the bundle `pem` when its mark certificate names one of
// `domains` (or their organisational domains) and chains to one of `roots`
// at `now`; none otherwise. Never throws.
std::optional<MarkCertificateLogo> readMarkCertificate(const QString& pem, const QStringList& domains,
                                                       const QDateTime& now,
                                                       const QStringList& roots = trustedMarkRoots());

// Exposed for tests.
bool markChainTrusted(const QList<MarkCertificate>& chain, const QDateTime& now, const QStringList& roots);
bool markSignedBy(const MarkCertificate& certificate, const MarkCertificate& issuer);
// Inflates a gzip stream, giving none when it is malformed or longer than `limit` bytes.
std::optional<QByteArray> gunzipLimited(const QByteArray& compressed, qsizetype limit);
