#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>

// A picture of one colour, encoded in `format`.
inline QByteArray encodedPicture(QSize size, QColor colour, const char* format = "PNG")
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
