/*
 * Decodes base64 in either alphabet and throws an AppException at the first irregularity, so a
 * caller never gets partial bytes. The padding and length are checked first, then each character
 * is turned into six bits.
 */
#include "strict_base64.h"

#include "platform/app_exception.h"

namespace {

[[noreturn]] void refuse(const QString& why)
{
    throw AppException(QStringLiteral("The attachment data is not valid base64: ") + why + u'.');
}

}  // namespace

QByteArray decodeBase64Strict(QStringView text)
{
    qsizetype end = text.size();
    int padding = 0;
    while (end > 0 && text[end - 1] == u'=') {
        --end;
        ++padding;
    }
    if (padding > 2)
        refuse(QStringLiteral("too much padding"));
    // One character left over from the groups of four holds 6 bits, too few for a byte; two or
    // three give one or two bytes.
    if (end % 4 == 1)
        refuse(QStringLiteral("its length is impossible"));
    // Padding may be left out but not be wrong: "QQ" and "QQ==" both decode to "A", while "QQ=" is
    // refused.
    if (padding > 0 && (end + padding) % 4 != 0)
        refuse(QStringLiteral("the padding does not fit its length"));

    bool standard = false;
    bool urlSafe = false;
    QByteArray out;
    out.reserve(end * 3 / 4);
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = text[i].unicode();
        int v;
        if (c >= u'A' && c <= u'Z')
            v = c - u'A';
        else if (c >= u'a' && c <= u'z')
            v = c - u'a' + 26;
        else if (c >= u'0' && c <= u'9')
            v = c - u'0' + 52;
        else if (c == u'+' || c == u'-')
            v = 62;
        else if (c == u'/' || c == u'_')
            v = 63;
        else if (c == u'=')
            refuse(QStringLiteral("\"=\" before the end"));
        else
            refuse(QStringLiteral("unexpected character at position ") + QString::number(i + 1));
        if (c == u'+' || c == u'/')
            standard = true;
        else if (c == u'-' || c == u'_')
            urlSafe = true;
        if (standard && urlSafe)
            refuse(QStringLiteral("it mixes the standard and the URL-safe alphabet"));
        // Bits already written out may shift off the top; at most 12 are waiting at any time.
        buffer = (buffer << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((buffer >> bits) & 0xff));
        }
    }
    return out;
}
