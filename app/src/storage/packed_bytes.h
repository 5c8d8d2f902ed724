#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>

// Byte strings a store keeps in memory for a long time, compressed: raw
// deflate at a fast level, primed with the keys of the mailbox cache's JSON so
// that one short thread packs well too.
//
// A packer or unpacker holds its compressor's state (a packer some 300 kB)
// until it is destroyed: make one for a batch of work, on the thread that does
// it, rather than one per text or one per thread for good.
class BytesPacker
{
public:
    BytesPacker();
    ~BytesPacker();
    BytesPacker(const BytesPacker&) = delete;
    BytesPacker& operator=(const BytesPacker&) = delete;

    QByteArray pack(QByteArrayView plain);

private:
    struct State;
    std::unique_ptr<State> d;
};

class BytesUnpacker
{
public:
    BytesUnpacker();
    ~BytesUnpacker();
    BytesUnpacker(const BytesUnpacker&) = delete;
    BytesUnpacker& operator=(const BytesUnpacker&) = delete;

    // Hands the plain bytes of `packed` to `sink` piece by piece, never
    // holding them whole. Throws AppException when `packed` is not what a
    // packer made.
    void unpack(QByteArrayView packed, const std::function<void(QByteArrayView)>& sink);

private:
    struct State;
    std::unique_ptr<State> d;
};
