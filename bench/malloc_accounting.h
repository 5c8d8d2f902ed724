#pragma once
// Allocation accounting for a benchmark program: every malloc of the process
// passes here. Include it in exactly one file of the program (it replaces the
// C allocator's entry points).

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <malloc.h>

// ---- allocation accounting: every malloc of the process passes here ----

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace malloc_accounting {

// Bytes the process holds now, and the most it held since the last reset of peakBytes.
inline std::atomic<long long> liveBytes{0};
inline std::atomic<long long> peakBytes{0};

inline void noteAlloc(void* p)
{
    if (!p)
        return;
    const long long now = liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) + static_cast<long long>(malloc_usable_size(p));
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

inline void noteFree(void* p)
{
    if (p)
        liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace malloc_accounting

extern "C" {
void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    malloc_accounting::noteAlloc(p);
    return p;
}
void* calloc(size_t a, size_t b)
{
    void* p = __libc_calloc(a, b);
    malloc_accounting::noteAlloc(p);
    return p;
}
void* realloc(void* old, size_t n)
{
    malloc_accounting::noteFree(old);
    void* p = __libc_realloc(old, n);
    malloc_accounting::noteAlloc(p ? p : (n == 0 ? nullptr : old));
    return p;
}
void free(void* p)
{
    malloc_accounting::noteFree(p);
    __libc_free(p);
}
void* memalign(size_t align, size_t n)
{
    void* p = __libc_memalign(align, n);
    malloc_accounting::noteAlloc(p);
    return p;
}
int posix_memalign(void** out, size_t align, size_t n)
{
    void* p = __libc_memalign(align, n);
    if (!p)
        return ENOMEM;
    malloc_accounting::noteAlloc(p);
    *out = p;
    return 0;
}
void* aligned_alloc(size_t align, size_t n)
{
    void* p = __libc_memalign(align, n);
    malloc_accounting::noteAlloc(p);
    return p;
}
}

