#pragma once

#include "clock.h"
#include "workers.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>

// What one picture from outside may cost before it is given up.
struct ImageBudget
{
    // Pixels of the picture as its header declares them (width × height).
    qint64 maxPixels = 64LL * 1024 * 1024;
    // Bytes the image reader may allocate for one frame.
    int allocationLimitMb = 256;
    // SVG elements once every <use> is expanded into what it clones.
    qint64 maxSvgElements = 20000;
    qint64 maxBytes = 32LL * 1024 * 1024;
    // An SVG is drawn into at most this box when no width is asked for.
    QSize svgRaster{2048, 2048};
    // The whole decode, waited for off the UI thread.
    std::chrono::milliseconds time{8000};
};

struct DecodedImage
{
    enum class Status {
        Decoded,
        Refused,      // over a budget, or the bytes are not what their type says
        Unsupported,  // a picture of its type that no reader here knows
    };
    Status status = Status::Refused;
    QImage image;
    QString reason;  // one line for debug output

    bool ok() const { return status == Status::Decoded; }
};

// Decodes pictures that come from outside (attachments, photos, logos,
// pictures of a draft) within a budget. The reader is chosen from the bytes'
// signature and the declared type together: SVG bytes labelled "image/png"
// are refused, never handed to whichever reader claims them.
// The static functions are plain and thread-safe; `decode` runs them on the
// workers and gives up when they take longer than the budget allows.
class SafeImageDecoder
{
public:
    SafeImageDecoder(Workers& workers, Clock& clock);

    // The process-wide decoder: the shared workers and the system clock.
    static SafeImageDecoder standard();

    // Decodes on the workers. `width` > 0 scales the picture down to that
    // width (never up). Never throws.
    QCoro::Task<DecodedImage> decode(QByteArray bytes, QString declaredType, int width = 0,
                                     ImageBudget budget = {}) const;

    // The same, on the calling thread and without the time budget.
    static DecodedImage decodeNow(const QByteArray& bytes, const QString& declaredType, int width = 0,
                                  const ImageBudget& budget = {});

    // The format the bytes' signature names ("png", "jpeg", "gif", "bmp",
    // "webp", "ico", "tiff", "avif", "heic", "svg", "svgz"); empty when none.
    static QByteArray sniffFormat(const QByteArray& bytes);
    // The format a MIME type names, in the same words; empty for a type that
    // names none ("application/octet-stream", "image/*").
    static QByteArray formatOfType(const QString& mimeType);

    // The number of elements the SVG draws once every <use> is expanded
    // (counted with memos, so a chain of uses costs its length); -1 when that
    // passes `limit`, when a use refers to itself or a picture to a file or
    // address outside the drawing; 0 when the XML does not read.
    static qint64 expandedSvgElements(const QByteArray& svg, qint64 limit);

private:
    Workers* m_workers;
    Clock* m_clock;
};
