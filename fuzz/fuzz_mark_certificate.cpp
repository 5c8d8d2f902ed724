// The readers of a brand-logo lookup: the TXT answer, the record, the
// certificate bundle with its DER, and the logo's SVG check.
#include "fuzz_support.h"

#include "content/bimi_record.h"
#include "content/brand_logo_lookup.h"
#include "content/mark_certificate.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QString text = fuzz::text(data, size);
    (void)parseBimiRecord(text);
    const QJsonDocument answer = QJsonDocument::fromJson(bytes);
    if (answer.isObject())
        (void)txtRecordStrings(answer.object());
    // The bytes as one DER certificate, and as the text of a PEM bundle.
    try {
        const MarkCertificate c = MarkCertificate::parse(bytes);
        (void)c.isAuthority();
        (void)c.dnsNames();
        (void)c.keyUsages();
        (void)c.logo();
        (void)markSignedBy(c, c);
    } catch (...) {
    }
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
    (void)readMarkCertificate(text, {QStringLiteral("example.org")}, now, {QStringLiteral("0")});
    (void)gunzipLimited(bytes, kMarkLogoLimit);
    (void)isSelfContainedSvg(bytes);
    return 0;
}
