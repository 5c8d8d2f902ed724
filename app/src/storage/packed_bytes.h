#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// Byte strings a store keeps in memory for a long time, compressed: raw
// deflate at a fast level, primed with the keys of the mailbox cache's JSON so
// that one short thread packs well too. Every thread has its own streams, so
// workers pack and unpack side by side.
namespace packed_bytes {

QByteArray pack(QByteArrayView plain);

// Hands the plain bytes of `packed` to `sink` piece by piece, never holding
// them whole. Throws AppException when `packed` is not what pack made.
void unpack(QByteArrayView packed, const std::function<void(QByteArrayView)>& sink);

}  // namespace packed_bytes
