#pragma once

// Small files that declare or draw far more than they weigh, for the tests
// of the picture decoder and of every screen that shows pictures from outside.

#include <QByteArray>
#include <QtEndian>

namespace picture_bombs {

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline QByteArray bigEndian(quint32 value)
{
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

inline QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    return bigEndian(quint32(data.size())) + type + data + bigEndian(crc32(type + data));
}

// A PNG of a few dozen bytes whose header declares width × height pixels.
inline QByteArray pngDeclaring(quint32 width, quint32 height)
{
    const QByteArray header = bigEndian(width) + bigEndian(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header)
           + pngChunk("IDAT", QByteArray("\x78\x9C\x63\x00\x00\x00\x01\x00\x01", 9)) + pngChunk("IEND", {});
}

// A GIF of a few dozen bytes declaring the largest screen GIF can name,
// with one frame of `frame` × `frame` pixels on it.
inline QByteArray gifBomb(quint16 frame = 0xFFFF)
{
    QByteArray g("GIF89a");
    g += QByteArray("\xFF\xFF\xFF\xFF\x80\x00\x00", 7);  // screen 65535 × 65535, two colours
    g += QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6);      // the colours
    QByteArray descriptor("\x2C\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10);
    qToLittleEndian(frame, descriptor.data() + 5);
    qToLittleEndian(frame, descriptor.data() + 7);
    g += descriptor;
    g += QByteArray("\x02\x02\x4C\x01\x00\x3B", 6);
    return g;
}

// Each level draws the one below twice: the drawing doubles per level.
inline QByteArray nestedUseSvg(int levels)
{
    QByteArray s = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
                   " width='64' height='64'><defs><rect id='l0' width='1' height='1'/>";
    for (int k = 1; k <= levels; ++k)
        s += QByteArray("<g id='l%1'><use xlink:href='#l%2'/><use xlink:href='#l%2' x='1'/></g>")
                 .replace("%1", QByteArray::number(k))
                 .replace("%2", QByteArray::number(k - 1));
    s += "</defs><use xlink:href='#l" + QByteArray::number(levels) + "'/></svg>";
    return s;
}

}  // namespace picture_bombs
