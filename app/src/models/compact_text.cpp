#include "models/compact_text.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

// Below this a deflated text saves too little to pay for its decoding.
constexpr qsizetype deflateFrom = 256;

// Deflates with a window and hash table sized to the text: the full-size
// tables cost more to set up than a short text takes to compress.
bool deflateInto(QByteArray& packed, QByteArrayView text)
{
    int bits = 9;
    while (bits < MAX_WBITS && (qsizetype(1) << bits) < text.size())
        ++bits;
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, bits, std::max(1, bits - 7), Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const uLong bound = deflateBound(&stream, uLong(text.size()));
    packed.resize(qsizetype(bound));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(bound);
    const int status = deflate(&stream, Z_FINISH);
    const qsizetype written = qsizetype(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return false;
    packed.truncate(written);
    return true;
}

}  // namespace

CompactText::CompactText(QStringView text)
{
    if (text.isEmpty())
        return;
    QByteArray utf8 = text.toUtf8();
    if (!holdDeflated(utf8)) {
        utf8.squeeze();  // toUtf8 reserves room for three bytes a character
        m_bytes = std::move(utf8);
    }
}

CompactText CompactText::fromUtf8(QByteArrayView utf8)
{
    CompactText out;
    if (!utf8.isEmpty() && !out.holdDeflated(utf8))
        out.m_bytes = QByteArray(utf8.data(), utf8.size());  // its own, of the exact size
    return out;
}

bool CompactText::holdDeflated(QByteArrayView utf8)
{
    if (utf8.size() <= deflateFrom || utf8.size() > std::numeric_limits<uInt>::max())
        return false;
    QByteArray packed;
    if (!deflateInto(packed, utf8) || packed.size() >= utf8.size())
        return false;
    // A copy of the exact size: the bound reserved for deflating is far bigger.
    m_bytes = QByteArray(packed.constData(), packed.size());
    m_utf8Size = quint32(utf8.size());
    m_deflated = true;
    return true;
}

std::optional<CompactText> CompactText::fromPacked(QByteArray packed, qint64 utf8Size)
{
    // Only a text that deflating made smaller is kept deflated, and deflate
    // shrinks by at most about 1032 to 1: other sizes are damage, and a big
    // claim would make a read ask for that much memory.
    constexpr qint64 maxRatio = 1032;
    if (packed.isEmpty() || utf8Size <= packed.size() || utf8Size > qint64(packed.size()) * maxRatio + 64 ||
        utf8Size > std::numeric_limits<uInt>::max())
        return std::nullopt;
    CompactText out;
    out.m_bytes = std::move(packed);
    out.m_bytes.squeeze();
    out.m_utf8Size = quint32(utf8Size);
    out.m_deflated = true;
    return out;
}

QByteArray CompactText::utf8() const
{
    if (!m_deflated)
        return m_bytes;
    QByteArray out(qsizetype(m_utf8Size), Qt::Uninitialized);
    uLongf size = m_utf8Size;
    const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                                  reinterpret_cast<const Bytef*>(m_bytes.constData()),
                                  uLong(m_bytes.size()));
    // A stored form read back from a damaged file: nothing is better than a
    // part of the text.
    if (status != Z_OK || size != m_utf8Size)
        return {};
    return out;
}

QString CompactText::text() const
{
    return QString::fromUtf8(utf8());
}
