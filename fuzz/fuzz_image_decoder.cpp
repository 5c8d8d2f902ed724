// The picture decoder for pictures from outside: the first byte picks the
// declared type, the rest are the bytes. Within its budget it must answer
// (decoded, refused or unsupported) and never hand back more pixels than the
// budget allows; the SVG element count must agree with the decode.
#include "fuzz_support.h"

#include "platform/safe_image_decoder.h"

#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Drawings may hold text: the font database needs a GUI application.
    setenv("TZ", "Europe/Berlin", 1);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.warning=false");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const types[] = {"image/png", "image/jpeg", "image/gif",  "image/svg+xml", "image/webp",
                                        "image/bmp", "image/x-icon", "image/tiff", "",              "image/heic"};
    const QString type = QString::fromLatin1(types[data[0] % std::size(types)]);
    const QByteArray bytes = fuzz::bytes(data + 1, size - 1);
    ImageBudget budget;
    budget.maxPixels = 1 << 20;
    budget.allocationLimitMb = 16;
    budget.maxSvgElements = 2000;
    budget.svgRaster = QSize(256, 256);
    const int width = (data[0] & 0x10) ? 64 : 0;
    const DecodedImage result = SafeImageDecoder::decodeNow(bytes, type, width, budget);
    if (result.ok()) {
        if (result.image.isNull())
            qFatal("check failed: a decoded picture without pixels");
        if (qint64(result.image.width()) * result.image.height() > budget.maxPixels)
            qFatal("check failed: %dx%d pixels past the budget", result.image.width(), result.image.height());
        const QByteArray format = SafeImageDecoder::sniffFormat(bytes);
        if (!type.isEmpty() && format != SafeImageDecoder::formatOfType(type))
            qFatal("check failed: %s bytes decoded as %s", format.constData(), qPrintable(type));
        if (format == "svg" && SafeImageDecoder::expandedSvgElements(bytes, budget.maxSvgElements) <= 0)
            qFatal("check failed: a drawing past its element budget was drawn");
    } else if (result.reason.isEmpty()) {
        qFatal("check failed: a refusal without a reason");
    }
    return 0;
}
