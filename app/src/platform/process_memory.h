#pragma once

// Large blocks (page bitmaps, file buffers, big texts) get their own
// mappings, handed back to the system as soon as they are freed. Left to
// itself the allocator raises that bound to the largest block freed so far,
// so the bitmaps of a few tall mail pages would stay in the heap for the
// life of the process. Call first in main.
void keepLargeBlocksSeparate();
