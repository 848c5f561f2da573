// Freed heap memory is overwritten before the allocator gets it back, so that
// no library's copy of a secret outlives its use. Linked into the program only.
#pragma once

#include <atomic>

namespace lockwren::core {

// On in the program; benchmarks switch it off to measure what it costs.
extern std::atomic<bool> heap_wiping;

}  // namespace lockwren::core
