#pragma once

#include "compose/editor/rich_body_controller.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>

// Helpers for driving a RichBodyController as the field would.

// Types `text` at the caret, one character per edit.
inline void typeText(RichBodyController& c, const QString& text)
{
    for (const QChar ch : text) {
        const RichBodyValue v = c.value();
        const int at = v.hasSelection() ? v.selectionStart() : int(v.text.size());
        const int end = v.hasSelection() ? v.selectionEnd() : at;
        QString next = v.text;
        next.replace(at, end - at, QString(ch));
        c.setValue(RichBodyValue::caret(next, at + 1));
    }
}

inline void select(RichBodyController& c, int base, int extent)
{
    RichBodyValue v = c.value();
    v.selectionBase = base;
    v.selectionExtent = extent;
    c.setValue(v);
}

// One character per format: '.' plain, 'b' bold, 'i' italic, 'u' underline,
// 'l' linked, 'I' image.
inline QString styleMask(const RichBodyController& c)
{
    QString out;
    for (const CharFormat& f : c.formats()) {
        if (f.imageId)
            out += u'I';
        else if (f.link)
            out += u'l';
        else if (f.bold)
            out += u'b';
        else if (f.italic)
            out += u'i';
        else if (f.underline)
            out += u'u';
        else
            out += u'.';
    }
    return out;
}

// The first 24 bytes of a PNG of the given size: enough for its header.
inline QByteArray pngHeader(quint32 width, quint32 height)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    char be[4];
    qToBigEndian(width, be);
    bytes.append(be, 4);
    qToBigEndian(height, be);
    bytes.append(be, 4);
    bytes.append("\x08\x06\0\0\0", 5);
    return bytes;
}

// A real, decodable PNG.
inline QByteArray pngImage(int width, int height, QColor color = QColor(0x4a, 0x7b, 0xd0))
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline ComposeAttachment imageAttachment(const QString& name, const QByteArray& bytes,
                                         std::optional<QString> contentId = std::nullopt)
{
    return {name, QStringLiteral("image/png"), bytes, std::move(contentId)};
}
