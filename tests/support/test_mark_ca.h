/*
 * Builds keys and certificates in memory with OpenSSL and writes them out as PEM, DER or a
 * fingerprint. makeCert() does the common work: without an issuer it makes a self-signed
 * certificate, and with one it signs with the issuer's key. makeMark() builds on it, adding the
 * mark type, DNS name, key usage and logo through a callback. A certificate that is to issue
 * others must be kept with its key in an Issued, since signing the next level needs both.
 */
#pragma once

// A small certificate authority made in the test with OpenSSL: a root, an
// optional intermediate and mark certificates with a logo.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <zlib.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace test_mark_ca {

// Lets shared_ptr release OpenSSL objects through their own free functions; plain delete would be
// wrong for them.
struct KeyDeleter
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter
{
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::shared_ptr<EVP_PKEY>;
using Cert = std::shared_ptr<X509>;

inline Key newKey(int bits = 2048)
{
    EVP_PKEY* key = EVP_RSA_gen(unsigned(bits));
    if (!key)
        throw std::runtime_error("key generation failed");
    return Key(key, KeyDeleter());
}

// Compresses in one call: the buffer is sized from deflateBound(), so Z_FINISH can write
// everything at once, and is then cut to the bytes written.
inline QByteArray gzip(const QByteArray& data)
{
    z_stream s{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))) + 32, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.truncate(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

// DER of one element with a short or long length.
inline QByteArray der(unsigned char tag, const QByteArray& content)
{
    QByteArray out(1, char(tag));
    const qsizetype n = content.size();
    // Lengths below 128 take one byte. Longer ones take a count byte with the top bit set, then
    // the length, high byte first: 300 is 0x012C and gives 82 01 2C.
    if (n < 128) {
        out.append(char(n));
    } else {
        QByteArray length;
        for (qsizetype v = n; v > 0; v >>= 8)
            length.prepend(char(v & 0xff));
        out.append(char(0x80 | length.size())).append(length);
    }
    return out + content;
}

// A logotype extension value carrying `svgBytes` (already gzip-compressed or not) as a data URI.
inline QByteArray logotype(const QByteArray& svgBytes)
{
    const QByteArray uri = "data:image/svg+xml;base64," + svgBytes.toBase64();
    // Built from the inside out, as each length depends on the finished content. 0x30 is a
    // SEQUENCE, 0x16 an IA5String, and 0xa0 and 0xa2 are context-specific tags.
    const QByteArray details = der(0x30, der(0x16, "image/svg+xml") + der(0x30, der(0x16, uri)));
    return der(0x30, der(0xa2, der(0xa0, der(0x30, der(0x30, details)))));
}

inline void addExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // The context names both certificates, because some extension values are derived from the
    // subject or the issuer.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        throw std::runtime_error("extension failed");
    // X509_add_ext() stores a copy, so the local extension still has to be freed here; -1 appends
    // it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

inline void addRawExtension(X509* cert, const char* oid, const QByteArray& value)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(value.constData()), int(value.size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, data);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);
}

struct Validity
{
    QDateTime notBefore = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QDateTime notAfter = QDateTime(QDate(2028, 1, 1), QTime(0, 0), Qt::UTC);
};

struct Issued
{
    Cert cert;
    Key key;
};

// Calls `more` twice: first with a null issuer, for subject attributes, then with the issuer's
// certificate, for extensions. A callback must tell the two apart or it adds its entries twice.
inline Cert makeCert(const QString& commonName, const Key& subjectKey, const Issued* issuer, bool authority,
                     const Validity& validity, const std::function<void(X509*, X509*)>& more = {},
                     const EVP_MD* digest = EVP_sha256())
{
    X509* cert = X509_new();
    // Version numbers count from 0, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert, 2);
    // Shared by all calls, so certificates made in one test run get different serial numbers.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    ASN1_TIME_set(X509_getm_notBefore(cert), time_t(validity.notBefore.toSecsSinceEpoch()));
    ASN1_TIME_set(X509_getm_notAfter(cert), time_t(validity.notAfter.toSecsSinceEpoch()));
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Mark tests"), -1, -1, 0);
    const QByteArray cn = commonName.toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()),
                               -1, -1, 0);
    if (more)
        more(cert, nullptr);  // subject attributes go in before the issuer name is copied
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert.get()) : name);
    X509_set_pubkey(cert, subjectKey.get());
    X509* issuerCert = issuer ? issuer->cert.get() : cert;
    if (authority)
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    if (more)
        more(cert, issuerCert);
    // Signing comes last, because the signature covers the names, key and extensions set above.
    X509_sign(cert, issuer ? issuer->key.get() : subjectKey.get(), digest);
    return Cert(cert, CertDeleter());
}

inline QByteArray toPem(const Cert& cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    char* data = nullptr;
    // `data` points into the BIO's own memory, so it is copied before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &data);
    QByteArray out(data, int(n));
    BIO_free(bio);
    return out;
}

inline QByteArray toDer(const Cert& cert)
{
    // A null pointer makes i2d_X509() allocate the buffer, which must be freed with
    // OPENSSL_free().
    unsigned char* out = nullptr;
    const int n = i2d_X509(cert.get(), &out);
    QByteArray bytes(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    return bytes;
}

inline QString fingerprint(const Cert& cert)
{
    return QString::fromLatin1(QCryptographicHash::hash(toDer(cert), QCryptographicHash::Sha256).toHex());
}

struct MarkOptions
{
    QString dnsName = QStringLiteral("example.org");
    QString markType = QStringLiteral("Registered Mark");
    bool brandPurpose = true;
    QByteArray logoBytes;  // as carried (maybe gzip-compressed)
    Validity validity;
    Key key;  // a new one when empty
};

// A mark certificate issued by `issuer`.
inline Cert makeMark(const Issued& issuer, const MarkOptions& o)
{
    const Key key = o.key ? o.key : newKey();
    return makeCert(QStringLiteral("Mark of ") + o.dnsName, key, &issuer, false, o.validity,
                    [o](X509* cert, X509* issuerCert) {
                        if (!issuerCert) {
                            const QByteArray type = o.markType.toUtf8();
                            // An empty mark type leaves the attribute out of the subject.
                            if (!type.isEmpty())
                                X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "1.3.6.1.4.1.53087.1.13",
                                                           MBSTRING_UTF8,
                                                           reinterpret_cast<const unsigned char*>(type.constData()),
                                                           -1, -1, 0);
                            return;
                        }
                        const QByteArray san = "DNS:" + o.dnsName.toUtf8();
                        addExtension(cert, issuerCert, NID_subject_alt_name, san.constData());
                        if (o.brandPurpose)
                            addExtension(cert, issuerCert, NID_ext_key_usage, "1.3.6.1.5.5.7.3.31");
                        else
                            addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
                        // Null, not empty, leaves the extension out: a default QByteArray adds
                        // none, while an empty but non-null one adds a logotype with no image
                        // data.
                        if (!o.logoBytes.isNull())
                            addRawExtension(cert, "1.3.6.1.5.5.7.1.12", logotype(o.logoBytes));
                    });
}

}  // namespace test_mark_ca
