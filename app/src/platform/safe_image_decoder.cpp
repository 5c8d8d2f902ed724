/*
 * Decodes picture bytes from outside into a QImage while bounding bytes, pixels, SVG elements and
 * time. decode hands the input to a worker and waits under a deadline; the work itself is
 * decodeNow, which compares the bytes' signature with the declared type and then chooses the SVG
 * or the raster path. An SVG is first counted by expandedSvgElements, so the renderer never gets a
 * drawing whose expansion passes the budget. Expected failures come back as a DecodedImage with a
 * status and a reason, and decode turns exceptions into a refusal as well.
 */
#include "safe_image_decoder.h"

#include "with_deadline.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <cmath>
#include <optional>
#include <vector>

namespace {

DecodedImage refused(QString reason)
{
    DecodedImage out;
    out.status = DecodedImage::Status::Refused;
    out.reason = std::move(reason);
    return out;
}

DecodedImage unsupported(QString reason)
{
    DecodedImage out;
    out.status = DecodedImage::Status::Unsupported;
    out.reason = std::move(reason);
    return out;
}

DecodedImage decoded(QImage image)
{
    DecodedImage out;
    out.status = DecodedImage::Status::Decoded;
    out.image = std::move(image);
    return out;
}

// mid stops at the end of the bytes, so input shorter than the text simply compares unequal. The
// text ends at its first zero byte, so a signature containing one, like that of "ico", needs a
// comparison with an explicit length.
bool startsWith(const QByteArray& bytes, qsizetype at, const char* text)
{
    return bytes.mid(at, qsizetype(qstrlen(text))) == text;
}

// Whether the bytes read as the start of an XML document whose first element is <svg>.
bool looksLikeSvg(const QByteArray& bytes)
{
    qsizetype i = startsWith(bytes, 0, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    if (i >= bytes.size() || bytes[i] != '<')
        return false;
    // Searches 4096 bytes from the first "<", so an XML declaration, a doctype or comments may
    // precede the tag as long as it lies within that window.
    return bytes.mid(i, 4096).toLower().contains("<svg");
}

// The saturating sum, kept just above `limit` once it is passed.
qint64 addCapped(qint64 a, qint64 b, qint64 limit)
{
    // Comparing with limit - b instead of adding first keeps large sums from overflowing. With
    // limit 10, 8 and 2 give 10, while 8 and 5 give 11.
    return a > limit - b ? limit + 1 : a + b;
}

bool isLocalReference(QStringView href)
{
    const QStringView trimmed = href.trimmed();
    return trimmed.startsWith(u'#') || trimmed.startsWith(u"data:", Qt::CaseInsensitive);
}

DecodedImage decodeSvg(const QByteArray& bytes, int width, const ImageBudget& budget)
{
    // The count must come before the renderer parses the bytes: a few nested uses can multiply
    // into far more drawing than the file's length suggests.
    const qint64 elements = SafeImageDecoder::expandedSvgElements(bytes, budget.maxSvgElements);
    if (elements == 0)
        return refused(QStringLiteral("The SVG image could not be read."));
    if (elements < 0)
        return refused(QStringLiteral("The drawing is too complex to show."));
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid())
        return refused(QStringLiteral("The SVG image could not be read."));
    QSizeF natural = renderer.viewBoxF().size();
    // A non-empty default size wins over the view box. When neither is usable the raster box
    // stands in, which also keeps the division by the natural width below away from zero.
    if (const QSize declared = renderer.defaultSize(); !declared.isEmpty())
        natural = QSizeF(declared);
    if (natural.isEmpty() || !qIsFinite(natural.width()) || !qIsFinite(natural.height()))
        natural = QSizeF(budget.svgRaster);
    // With a width the height follows in proportion: 400 by 200 at width 100 becomes 100 by 50.
    // Without one the drawing is fitted into the raster box, and a small drawing is enlarged to
    // it.
    QSizeF target = width > 0 ? QSizeF(width, natural.height() * width / natural.width())
                              : natural.scaled(QSizeF(budget.svgRaster), Qt::KeepAspectRatio);
    const double area = target.width() * target.height();
    // The square root makes the area, not the side, meet the budget: four times too many pixels
    // halves both sides.
    if (area > double(budget.maxPixels))
        target *= std::sqrt(double(budget.maxPixels) / area);
    // A very flat drawing can round to a height of 0, and an image without height would be null.
    const QSize pixels = target.toSize().expandedTo(QSize(1, 1));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return refused(QStringLiteral("The drawing is too large to show."));
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // The image is moved out next, so the painter must let go of it first.
    painter.end();
    return decoded(std::move(image));
}

DecodedImage decodeRaster(const QByteArray& bytes, const QByteArray& format, int width, const ImageBudget& budget)
{
    // Which formats can be read depends on the installed Qt plugins, so a well-formed picture may
    // have no reader; that counts as unsupported, not refused.
    if (!QImageReader::supportedImageFormats().contains(format))
        return unsupported(QStringLiteral("No reader for ") + QString::fromLatin1(format) + QStringLiteral(" here."));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("The picture could not be read."));
    // Only the reader of the format the bytes and the type agree on.
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(budget.allocationLimitMb);
    // The orientation stored in the picture is applied on reading, so the result may have width
    // and height swapped against the size read below.
    reader.setAutoTransform(true);
    // The size comes from the header: a small file may declare a vast picture.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refused(QStringLiteral("The picture's size could not be read."));
    if (qint64(size.width()) * qint64(size.height()) > budget.maxPixels)
        return refused(QStringLiteral("The picture is too large to show."));
    // A GIF's frames are drawn on its screen, which its header sizes apart from the frame.
    if (format == "gif" && bytes.size() >= 10) {
        // Each side is two bytes, low byte first: 0x20 then 0x03 gives 800.
        const qint64 screenWidth = quint8(bytes[6]) | (quint8(bytes[7]) << 8);
        const qint64 screenHeight = quint8(bytes[8]) | (quint8(bytes[9]) << 8);
        if (screenWidth * screenHeight > budget.maxPixels)
            return refused(QStringLiteral("The picture is too large to show."));
    }
    // Only shrinks: 4000 by 3000 at width 400 becomes 400 by 300. The 64-bit product avoids
    // overflow, and qMax keeps a very wide picture from ending with height 0.
    if (width > 0 && size.width() > width)
        reader.setScaledSize(QSize(width, qMax(1, int(qint64(size.height()) * width / size.width()))));
    QImage image = reader.read();
    if (image.isNull())
        return refused(QStringLiteral("The picture could not be read: ") + reader.errorString());
    // Counts the pixels actually delivered, which need not match what the header declared.
    if (qint64(image.width()) * image.height() > budget.maxPixels)
        return refused(QStringLiteral("The picture is too large to show."));
    return decoded(std::move(image));
}

}  // namespace

SafeImageDecoder::SafeImageDecoder(Workers& workers, Clock& clock) : m_workers(&workers), m_clock(&clock) {}

SafeImageDecoder SafeImageDecoder::standard()
{
    return SafeImageDecoder(Workers::shared(), Clock::system());
}

QCoro::Task<DecodedImage> SafeImageDecoder::decode(QByteArray bytes, QString declaredType, int width,
                                                   ImageBudget budget) const
{
    // Both outlive every decode; the decoder itself may go meanwhile.
    Workers* workers = m_workers;
    Clock* clock = m_clock;
    try {
        // The job owns the bytes and the type and calls a static function, so it depends neither
        // on this coroutine's frame nor on the decoder staying alive.
        auto job = [bytes = std::move(bytes), declaredType = std::move(declaredType), width, budget] {
            return decodeNow(bytes, declaredType, width, budget);
        };
        auto running = workers->run(std::move(job));
        std::optional<DecodedImage> done = co_await withDeadline(*clock, std::move(running), budget.time);
        if (done)
            co_return *done;
        co_return refused(QStringLiteral("The picture took too long to read."));
    } catch (...) {
        co_return refused(QStringLiteral("The picture could not be read."));
    }
}

DecodedImage SafeImageDecoder::decodeNow(const QByteArray& bytes, const QString& declaredType, int width,
                                         const ImageBudget& budget)
{
    if (bytes.isEmpty())
        return refused(QStringLiteral("No picture."));
    if (bytes.size() > budget.maxBytes)
        return refused(QStringLiteral("The picture is too large to show."));
    const QByteArray sniffed = sniffFormat(bytes);
    const QByteArray declared = formatOfType(declaredType);
    // JPEG bytes declared "image/png" stop here. Declared "application/octet-stream" they pass,
    // since that type names no format and the signature alone then decides.
    if (!declared.isEmpty() && sniffed != declared)
        return refused(QStringLiteral("The file is not the kind of picture its type says."));
    // Only reached when the declared type names no known format either, so an "image/" type here
    // is one that formatOfType does not list.
    if (sniffed.isEmpty())
        return declaredType.trimmed().toLower().startsWith(u"image/")
                   ? unsupported(QStringLiteral("Not a picture this reader knows."))
                   : refused(QStringLiteral("Not a picture."));
    // A drawing is read only when it says it is one.
    if (sniffed == "svg")
        return declared == "svg" ? decodeSvg(bytes, width, budget)
                                 : refused(QStringLiteral("A drawing without its type."));
    if (sniffed == "svgz")
        return refused(QStringLiteral("Compressed drawings are not read."));
    return decodeRaster(bytes, sniffed, width, budget);
}

QByteArray SafeImageDecoder::sniffFormat(const QByteArray& bytes)
{
    if (startsWith(bytes, 0, "\x89PNG\r\n\x1A\n"))
        return "png";
    if (startsWith(bytes, 0, "\xFF\xD8\xFF"))
        return "jpeg";
    if (startsWith(bytes, 0, "GIF87a") || startsWith(bytes, 0, "GIF89a"))
        return "gif";
    if (startsWith(bytes, 0, "BM"))
        return "bmp";
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP"))
        return "webp";
    if (bytes.size() >= 4 && bytes.startsWith(QByteArray("\x00\x00\x01\x00", 4)))
        return "ico";
    // The fourth byte tells a TIFF from other data that happens to begin with these letters;
    // anything else ends the search here as unknown.
    if (startsWith(bytes, 0, "II*") || startsWith(bytes, 0, "MM"))
        return bytes.size() >= 4 && (bytes[3] == '\0' || bytes[3] == '*') ? QByteArray("tiff") : QByteArray();
    // The brand stands right after the "ftyp" mark, at bytes 8 to 11. Only this first brand is
    // looked at, so a file of another kind in the same container, such as a video, yields empty.
    if (startsWith(bytes, 4, "ftyp")) {
        const QByteArray brand = bytes.mid(8, 4);
        if (brand == "avif" || brand == "avis")
            return "avif";
        if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1")
            return "heic";
        return {};
    }
    if (startsWith(bytes, 0, "\x1F\x8B"))
        return "svgz";
    if (looksLikeSvg(bytes))
        return "svg";
    return {};
}

QByteArray SafeImageDecoder::formatOfType(const QString& mimeType)
{
    QString type = mimeType.trimmed().toLower();
    // Drops parameters such as "; charset=utf-8". Without a semicolon indexOf gives -1, for which
    // left returns the whole string.
    type = type.left(type.indexOf(u';')).trimmed();
    static const QHash<QString, QByteArray> formats{
        {QStringLiteral("image/png"), "png"},
        {QStringLiteral("image/apng"), "png"},
        {QStringLiteral("image/x-png"), "png"},
        {QStringLiteral("image/jpeg"), "jpeg"},
        {QStringLiteral("image/jpg"), "jpeg"},
        {QStringLiteral("image/pjpeg"), "jpeg"},
        {QStringLiteral("image/gif"), "gif"},
        {QStringLiteral("image/bmp"), "bmp"},
        {QStringLiteral("image/x-bmp"), "bmp"},
        {QStringLiteral("image/x-ms-bmp"), "bmp"},
        {QStringLiteral("image/webp"), "webp"},
        {QStringLiteral("image/x-icon"), "ico"},
        {QStringLiteral("image/vnd.microsoft.icon"), "ico"},
        {QStringLiteral("image/tiff"), "tiff"},
        {QStringLiteral("image/avif"), "avif"},
        {QStringLiteral("image/heic"), "heic"},
        {QStringLiteral("image/heif"), "heic"},
        {QStringLiteral("image/svg+xml"), "svg"},
    };
    return formats.value(type);
}

// Parses the elements into a flat list, resolves the uses to indexes, then walks from the root
// with an explicit stack, so deep nesting cannot exhaust the call stack. An element's size is 1
// plus the sizes of its children and of its use target. For a root holding a group of two shapes
// and two uses of that group, the group is 3, each use 4 and the total 1 + 3 + 4 + 4 = 12.
qint64 SafeImageDecoder::expandedSvgElements(const QByteArray& svg, qint64 limit)
{
    // Links are indexes into the vector, with -1 for none, because growing the vector moves its
    // nodes. Children form a list through `next`, and `lastChild` lets one be appended without
    // walking that list.
    struct Node
    {
        int firstChild = -1;
        int lastChild = -1;
        int next = -1;
        int target = -1;
        QString reference;
    };
    std::vector<Node> nodes;
    std::vector<int> open;
    QHash<QString, int> ids;
    QXmlStreamReader reader(svg);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            if (!open.empty())
                open.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        if (qint64(nodes.size()) >= limit)
            return -1;
        const int index = int(nodes.size());
        nodes.emplace_back();
        if (!open.empty()) {
            // Taken only after emplace_back, which may move the nodes and leave an earlier
            // reference dangling.
            Node& parent = nodes[size_t(open.back())];
            if (parent.lastChild < 0)
                parent.firstChild = index;
            else
                nodes[size_t(parent.lastChild)].next = index;
            parent.lastChild = index;
        }
        open.push_back(index);
        const QStringView name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        QStringView href;
        for (const QXmlStreamAttribute& a : attributes) {
            // The first element with an id keeps it and later duplicates are ignored. name() is
            // the part without the prefix, so "xlink:href" counts as "href" too.
            if (a.name() == u"id" && !ids.contains(a.value().toString()))
                ids.insert(a.value().toString(), index);
            else if (a.name() == u"href")
                href = a.value();
        }
        const bool use = name.compare(u"use", Qt::CaseInsensitive) == 0;
        const bool picture = name.compare(u"image", Qt::CaseInsensitive) == 0
                             || name.compare(u"feImage", Qt::CaseInsensitive) == 0;
        // A picture from a file or the network is never fetched for a mail's drawing.
        if (picture && !href.isEmpty() && !isLocalReference(href))
            return -1;
        // Copied into a string of its own, since href is only a view of text that need not outlast
        // this token.
        if (use && href.trimmed().startsWith(u'#'))
            nodes.back().reference = href.trimmed().mid(1).toString();
    }
    if (reader.hasError() || nodes.empty())
        return 0;
    // Resolved only after parsing, because a use may refer to an element further down. An unknown
    // id leaves the target at -1 and adds nothing.
    for (Node& n : nodes) {
        if (!n.reference.isEmpty())
            n.target = ids.value(n.reference, -1);
    }

    // Post-order over children and use targets, each element counted once
    // and its expanded size remembered.
    enum : char { fresh, running, done };
    std::vector<char> state(nodes.size(), fresh);
    std::vector<qint64> size(nodes.size(), 0);
    struct Frame
    {
        int node;
        int child;
        bool targetTaken;
        qint64 sum;
    };
    std::vector<Frame> stack;
    // Node 0 is the root, being the first element read. Each sum starts at 1 for the element
    // itself.
    stack.push_back({0, nodes[0].firstChild, false, 1});
    state[0] = running;
    while (!stack.empty()) {
        Frame& f = stack.back();
        int dependency = -1;
        // Each round takes one dependency: the children in turn, then the use target once. When
        // none is left the element is finished and its sum goes to the frame below.
        if (f.child >= 0) {
            dependency = f.child;
            f.child = nodes[size_t(dependency)].next;
        } else if (!f.targetTaken && nodes[size_t(f.node)].target >= 0) {
            f.targetTaken = true;
            dependency = nodes[size_t(f.node)].target;
        }
        if (dependency < 0) {
            // Copied because pop_back destroys the frame that f refers to.
            const Frame finished = f;
            stack.pop_back();
            state[size_t(finished.node)] = done;
            size[size_t(finished.node)] = finished.sum;
            if (!stack.empty()) {
                stack.back().sum = addCapped(stack.back().sum, finished.sum, limit);
                if (stack.back().sum > limit)
                    return -1;
            }
            continue;
        }
        // A running element is still on the stack, so meeting it again means a cycle whose
        // expansion would never end.
        if (state[size_t(dependency)] == running)
            return -1;  // a use inside what it refers to
        // A finished element adds its remembered size without a second walk. If 15 groups each use
        // the one before twice, every group is still walked just once, while the sum roughly
        // doubles at each step until it passes the limit.
        if (state[size_t(dependency)] == done) {
            f.sum = addCapped(f.sum, size[size_t(dependency)], limit);
            if (f.sum > limit)
                return -1;
            continue;
        }
        state[size_t(dependency)] = running;
        // f must not be used after this push, which may move the frames.
        stack.push_back({dependency, nodes[size_t(dependency)].firstChild, false, 1});
    }
    return size[0];
}
