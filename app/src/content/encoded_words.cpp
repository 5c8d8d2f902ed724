/*
 * Translates header text to and from encoded words. Decoding walks the value from left to right,
 * lets readWord check one word and turn it into bytes, and gathers the bytes of neighbouring words
 * before decodeCharset makes text of them. The address list decoder splits the value first and
 * decodes afterwards, so decoded punctuation cannot change where an address ends. Encoding cuts
 * the UTF-8 bytes at character borders. No state outlives a call, and a malformed word is copied
 * through instead of failing the header.
 */
#include "content/encoded_words.h"

#include "models/mail_models.h"
#include "platform/ecma_regex.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringList>

#include <optional>

namespace {

bool isCharsetChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-'
           || u == u'_' || u == u'.' || u == u':' || u == u'+' || u == u'*';
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

struct Word
{
    qsizetype end = 0;  // just past the closing "?="
    QString charset;    // without an RFC 2231 language suffix
    QByteArray bytes;
};

// The encoded word starting at `start` (which holds "=?"), if well-formed.
// The scan stops at the first "?" or blank after the encoding letter, so a
// broken word costs no more than the distance to the next "?".
std::optional<Word> readWord(QStringView s, qsizetype start)
{
    qsizetype i = start + 2;
    const qsizetype charsetStart = i;
    // The name may run to 65 characters; a longer one leaves `i` on a character that is not "?",
    // and the next test rejects the word.
    while (i < s.size() && i - charsetStart <= 64 && isCharsetChar(s[i]))
        ++i;
    if (i == charsetStart || i + 2 >= s.size() || s[i] != u'?' || s[i + 2] != u'?')
        return std::nullopt;
    QString charset = s.mid(charsetStart, i - charsetStart).toString();
    const qsizetype star = charset.indexOf(u'*');
    if (star >= 0)
        charset.truncate(star);
    const QChar encoding = s[i + 1].toUpper();
    if (charset.isEmpty() || (encoding != u'B' && encoding != u'Q'))
        return std::nullopt;
    i += 3;
    const qsizetype textStart = i;
    while (i < s.size() && s[i] != u'?' && s[i].unicode() > 0x20 && s[i].unicode() < 0x7f)
        ++i;
    if (i + 1 >= s.size() || s[i] != u'?' || s[i + 1] != u'=')
        return std::nullopt;
    const QStringView text = s.mid(textStart, i - textStart);

    Word word;
    word.end = i + 2;
    word.charset = charset;
    if (encoding == u'B') {
        QByteArray base64 = text.toLatin1();
        // Padding that was left off is put back, since the strict decoder below wants full groups:
        // "QW4" becomes "QW4=" and gives "An".
        while (base64.size() % 4 != 0)
            base64.append('=');
        auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        word.bytes = *decoded;
    } else {
        word.bytes.reserve(text.size());
        // A "_" stands for a blank and "=C3" for the single byte 12 * 16 + 3 = 195. A "=" without
        // two hex digits behind it is kept as a plain character.
        for (qsizetype k = 0; k < text.size(); ++k) {
            const QChar c = text[k];
            if (c == u'_') {
                word.bytes.append(' ');
            } else if (c == u'=' && k + 2 < text.size() && hexValue(text[k + 1]) >= 0
                       && hexValue(text[k + 2]) >= 0) {
                word.bytes.append(char(hexValue(text[k + 1]) * 16 + hexValue(text[k + 2])));
                k += 2;
            } else {
                word.bytes.append(char(c.unicode()));
            }
        }
    }
    return word;
}

// An empty result means that Qt has no decoder of this name; flush then writes the words back
// undecoded. ASCII is a subset of UTF-8, so both share one path.
std::optional<QString> decodeCharset(const QByteArray& bytes, const QString& charset)
{
    const QString name = charset.toLower();
    if (name == u"utf-8" || name == u"utf8" || name == u"us-ascii")
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(name.toLatin1().constData());
    if (!decoder.isValid())
        return std::nullopt;
    return decoder.decode(bytes);
}

QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\r' || c == u'\n' || c == u'\0')
            c = u' ';
    }
    return text;
}

bool needsQuotes(QStringView name)
{
    for (const QChar c : name) {
        switch (c.unicode()) {
        case u',': case u';': case u'<': case u'>': case u'"': case u'@': case u':': case u'(': case u')':
        case u'\\': case u'[': case u']':
            return true;
        default:
            break;
        }
    }
    return false;
}

QString quoted(const QString& name)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : name) {
        if (c == u'"' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

int utf8Length(char32_t cp)
{
    if (cp < 0x80)
        return 1;
    if (cp < 0x800)
        return 2;
    if (cp < 0x10000)
        return 3;
    return 4;
}

}  // namespace

QString decodeEncodedWords(QStringView s)
{
    if (!s.contains(u"=?"))
        return s.toString();
    QString out;
    out.reserve(s.size());
    // Bytes of the run of adjacent words in one charset, not yet decoded.
    QByteArray pending;
    QString pendingCharset;
    QString pendingRaw;  // the words as written, kept if the charset is unknown
    auto flush = [&] {
        // `pendingRaw` tells whether a run is open, not `pending`: a word with empty text adds no
        // bytes but still has a raw form.
        if (pendingRaw.isEmpty())
            return;
        const std::optional<QString> text = decodeCharset(pending, pendingCharset);
        out += text ? oneLine(*text) : pendingRaw;
        pending.clear();
        pendingRaw.clear();
    };

    qsizetype i = 0;
    while (i < s.size()) {
        if (s[i] == u'=' && i + 1 < s.size() && s[i + 1] == u'?') {
            if (std::optional<Word> word = readWord(s, i)) {
                // Bytes in different charsets cannot share a decoder, so a change of charset
                // closes the run.
                if (!pendingRaw.isEmpty() && word->charset.compare(pendingCharset, Qt::CaseInsensitive) != 0)
                    flush();
                pendingCharset = word->charset;
                pending += word->bytes;
                pendingRaw += s.mid(i, word->end - i);
                i = word->end;
                // Blanks up to the next word belong to neither.
                qsizetype j = i;
                while (j < s.size() && (s[j] == u' ' || s[j] == u'\t' || s[j] == u'\r' || s[j] == u'\n'))
                    ++j;
                // The blanks are skipped only when a valid word follows; otherwise they are
                // ordinary text. "=?UTF-8?Q?=C3?= =?UTF-8?Q?=A9?=" thus collects the bytes C3 A9
                // and decodes to one "é".
                if (j > i && j + 1 < s.size() && s[j] == u'=' && s[j + 1] == u'?' && readWord(s, j)) {
                    i = j;
                    continue;
                }
                continue;
            }
        }
        // Pending words must go out before this character to keep the order. A "=?" that starts no
        // valid word also lands here and is copied one character at a time.
        flush();
        out += s[i];
        ++i;
    }
    flush();
    return out;
}

QString decodeAddressListWords(QStringView value)
{
    if (!value.contains(u"=?"))
        return value.toString();
    QStringList pieces;
    for (const QString& piece : splitAddresses(value)) {
        if (!piece.contains(u"=?")) {
            pieces.append(piece);
            continue;
        }
        const qsizetype open = piece.endsWith(u'>') ? piece.lastIndexOf(u'<') : -1;
        if (open < 0) {
            pieces.append(decodeEncodedWords(piece));
            continue;
        }
        QString name = ecma::trim(decodeEncodedWords(QStringView(piece).left(open)));
        const bool alreadyQuoted = name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"');
        if (!alreadyQuoted && needsQuotes(name))
            name = quoted(name);
        const QString address = piece.mid(open);
        pieces.append(name.isEmpty() ? address : name + u' ' + address);
    }
    return pieces.join(QStringLiteral(", "));
}

QString encodeWords(const QString& text)
{
    // "=?UTF-8?B?" and "?=" leave 63 characters: 15 groups of 4, 45 bytes.
    constexpr int maxBytes = 45;
    QStringList words;
    QByteArray chunk;
    auto finish = [&] {
        words.append(QStringLiteral("=?UTF-8?B?") + QString::fromLatin1(chunk.toBase64()) + QStringLiteral("?="));
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        qsizetype units = 1;
        char32_t cp = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        // The whole character is measured before it is added: a chunk of 44 bytes that meets a
        // two-byte "é" is closed at 44.
        if (chunk.size() + utf8Length(cp) > maxBytes)
            finish();
        chunk += QStringView(text).mid(i, units).toUtf8();
        i += units;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        finish();
    return words.join(u' ');
}

bool isPlainAscii(QStringView text)
{
    // Line breaks fail as they lie below 0x20, DEL fails as 0x7f, and empty text passes.
    for (const QChar c : text) {
        if (c.unicode() >= 0x7f || (c.unicode() < 0x20 && c != u'\t'))
            return false;
    }
    return true;
}
