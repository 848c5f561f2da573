#include "core/heap_wipe.h"

#include <malloc.h>
#include <string.h>

#include "core/secure.h"

// glibc's own allocator, under its exported names.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* ptr);
}

namespace lockwren::core {

std::atomic<bool> heap_wiping{true};

namespace {

// A vault's document and payload are a few megabytes, made anew at every
// unlock and save. Kept in the heap (freed blocks are wiped anyway) instead of
// mapped and unmapped each time, they cost no page faults after the first.
struct HeapTuning {
    HeapTuning() {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
        wipe_on_free_switch(&heap_wiping);
    }
} heap_tuning;

}  // namespace

}  // namespace lockwren::core

// These definitions in the executable take the place of glibc's for every
// library of the process (Qt keeps text of line edits, key events, item
// models and the accessibility bridge in its own heap blocks). Allocation
// itself stays glibc's.
extern "C" void free(void* ptr) {
    if (ptr && lockwren::core::heap_wiping.load(std::memory_order_relaxed)) {
        explicit_bzero(ptr, malloc_usable_size(ptr));
    }
    __libc_free(ptr);
}

// glibc's realloc releases a moved block without passing through free, so
// growth is done here: a new block, a copy, and the old one wiped and freed.
extern "C" void* realloc(void* ptr, size_t size) {
    if (!ptr) return __libc_malloc(size);
    if (size == 0) {
        free(ptr);
        return nullptr;
    }
    const size_t old = malloc_usable_size(ptr);
    if (size <= old) return ptr;
    void* grown = __libc_malloc(size);
    if (!grown) return nullptr;
    memcpy(grown, ptr, old);
    free(ptr);
    return grown;
}
