#pragma once

// Large blocks (page bitmaps, file buffers, big texts) get their own
// mappings, handed back to the system as soon as they are freed. Left to
// itself the allocator raises that bound to the largest block freed so far,
// so the bitmaps of a few tall mail pages would stay in the heap for the
// life of the process. Call first in main.
void keepLargeBlocksSeparate();

// Hands back to the system the heap pages freed since the last call: after a
// load or a big save the allocator would otherwise keep its peak (a big
// cache's text, its parsed form, copies for the encoders) for the life of the
// process.
void releaseFreedHeap();
