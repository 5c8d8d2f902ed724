/*
 * Compresses byte strings to bare deflate data and back, with one preset dictionary shared by both
 * directions. Each object keeps a zlib stream and a 64 KiB output buffer that its calls reuse, so
 * two calls on the same object must not overlap. Packing returns the whole result, while unpacking
 * passes it on buffer by buffer.
 */
#include "packed_bytes.h"

#include "platform/app_exception.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace {

// Earlier text for deflate to refer to: the keys and usual values of the
// cache's account, thread, message and attachment objects, the commonest last.
const QByteArray kDictionary = QByteArrayLiteral(
    "{\"id\":\"\",\"name\":\"\",\"email\":\"\",\"initials\":\"\",\"accent\":,\"subtitle\":null,\"pictureUrl\":null,"
    "\"folders\":[{\"id\":\"\",\"name\":\"\",\"system\":true},{\"id\":\"\",\"name\":\"\",\"system\":false}],"
    "\"selectedFolderId\":\"INBOX\",\"nextPageToken\":null,\"threads\":["
    "{\"id\":\"\",\"messageId\":\"\",\"filename\":\"\",\"mimeType\":\"\",\"size\":,\"contentId\":null,"
    "\"contentLocation\":null,\"embeddedData\":null}"
    "{\"id\":\"\",\"sender\":\"\",\"senderEmail\":\"\",\"subject\":\"\",\"snippet\":\"\",\"summary\":\"\","
    "\"timeLabel\":\"\",\"messages\":[{\"sender\":\"\",\"senderEmail\":\"\",\"recipients\":\"\",\"timeLabel\":\"\","
    "\"body\":\"\",\"htmlBody\":null,\"attachments\":[],\"isMine\":false,\"isNew\":false,\"to\":\"\",\"cc\":\"\","
    "\"gmailId\":\"\",\"isDraft\":false,\"sentAt\":}],\"unread\":false,\"archived\":false,\"label\":null,"
    "\"labelColor\":null,\"lastMessageId\":null,\"references\":null,\"unsubscribe\":null,\"date\":\"\","
    "\"labelIds\":[\"INBOX\",\"UNREAD\"]}");

constexpr int kLevel = 1;
// The negative sign selects raw deflate, without zlib's header and checksum; 15 means a 32 KiB
// window. The unpacker uses the same constant because its window must be no smaller than the
// packer's.
constexpr int kRawWindowBits = -15;
constexpr qsizetype kPiece = 64 * 1024;
// zlib counts input in 32-bit units.
constexpr qsizetype kMaxFeed = qsizetype(1) << 30;

// Packed data can refer back into these bytes, so both directions must use the same ones. After a
// change to the dictionary, data packed with the old one no longer unpacks correctly.
const Bytef* dictionary() { return reinterpret_cast<const Bytef*>(kDictionary.constData()); }

// Hands zlib the next stretch of the input.
void feed(z_stream& stream, const char*& next, qsizetype& left)
{
    // An input of 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB. The const_cast below only fits
    // zlib's older pointer type; the input is not written to.
    const qsizetype size = std::min(left, kMaxFeed);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
    stream.avail_in = uInt(size);
    next += size;
    left -= size;
}

[[noreturn]] void fail(const char* what)
{
    throw AppException(QStringLiteral("Could not %1 cached bytes").arg(QLatin1StringView(what)));
}

}  // namespace

struct BytesPacker::State
{
    // Zeroed so that zlib finds null allocator hooks and uses its own. Its internal state points
    // back at this struct, which therefore has to stay at one address; holding State behind a
    // pointer ensures that.
    z_stream stream{};
    bool ready = false;
    std::unique_ptr<char[]> piece{new char[kPiece]};
};

BytesPacker::BytesPacker() : d(std::make_unique<State>())
{
    // A failed init does not throw here: it is remembered in ready, makes pack throw, and tells
    // the destructor that there is nothing to end.
    d->ready = deflateInit2(&d->stream, kLevel, Z_DEFLATED, kRawWindowBits, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

BytesPacker::~BytesPacker()
{
    if (d->ready)
        deflateEnd(&d->stream);
}

QByteArray BytesPacker::pack(QByteArrayView plain)
{
    State& z = *d;
    // The reset drops the previous text's history and the dictionary with it, so the dictionary
    // has to be set again for each text, before any input.
    if (!z.ready || deflateReset(&z.stream) != Z_OK ||
        deflateSetDictionary(&z.stream, dictionary(), uInt(kDictionary.size())) != Z_OK)
        fail("pack");
    // A short text fits in one piece and is copied out at its size; a long one
    // grows an array that is cut to its size at the end.
    QByteArray out;
    const char* next = plain.data();
    qsizetype left = plain.size();
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.stream.avail_in == 0 && left > 0)
            feed(z.stream, next, left);
        z.stream.next_out = reinterpret_cast<Bytef*>(z.piece.get());
        z.stream.avail_out = uInt(kPiece);
        // Z_FINISH starts once the last stretch has been handed over and is repeated until zlib
        // reports the end. Empty input goes straight there and still yields a short, valid stream.
        status = deflate(&z.stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR only means that this call could make no progress; the next round offers an
        // empty output buffer again.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            fail("pack");
        const qsizetype produced = kPiece - qsizetype(z.stream.avail_out);
        // A 1,000-byte result leaves here with a single copy. One of 150,000 bytes is appended as
        // 65,536, 65,536 and 18,928.
        if (status == Z_STREAM_END && out.isNull())
            return QByteArray(z.piece.get(), produced);
        out.append(z.piece.get(), produced);
    }
    // Appending can reserve spare room, which would otherwise stay allocated for as long as the
    // caller keeps the result.
    out.squeeze();
    return out;
}

struct BytesUnpacker::State
{
    z_stream stream{};
    bool ready = false;
    std::unique_ptr<char[]> piece{new char[kPiece]};
};

BytesUnpacker::BytesUnpacker() : d(std::make_unique<State>())
{
    d->ready = inflateInit2(&d->stream, kRawWindowBits) == Z_OK;
}

BytesUnpacker::~BytesUnpacker()
{
    if (d->ready)
        inflateEnd(&d->stream);
}

// The sink may already have received some pieces when a later one fails, so a caller has to
// discard them if this throws.
void BytesUnpacker::unpack(QByteArrayView packed, const std::function<void(QByteArrayView)>& sink)
{
    State& z = *d;
    if (!z.ready || inflateReset(&z.stream) != Z_OK ||
        inflateSetDictionary(&z.stream, dictionary(), uInt(kDictionary.size())) != Z_OK)
        fail("unpack");
    const char* next = packed.data();
    qsizetype left = packed.size();
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (z.stream.avail_in == 0) {
            if (left == 0)
                fail("unpack");  // cut short
            feed(z.stream, next, left);
        }
        z.stream.next_out = reinterpret_cast<Bytef*>(z.piece.get());
        z.stream.avail_out = uInt(kPiece);
        status = inflate(&z.stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            fail("unpack");
        const qsizetype produced = kPiece - qsizetype(z.stream.avail_out);
        // The view points into the buffer that the next round overwrites, so the sink must copy
        // whatever it wants to keep.
        if (produced > 0)
            sink(QByteArrayView(z.piece.get(), produced));
    }
}
