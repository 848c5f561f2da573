#include "core/secure.h"

#include <string.h>

namespace lockwren::core {

namespace {

std::atomic<const std::atomic<bool>*> free_wipes{nullptr};

}  // namespace

bool freed_memory_is_wiped() noexcept {
    const std::atomic<bool>* on = free_wipes.load(std::memory_order_relaxed);
    return on && on->load(std::memory_order_relaxed);
}

void wipe_on_free_switch(const std::atomic<bool>* on) noexcept {
    free_wipes.store(on, std::memory_order_relaxed);
}

// Deep enough for key derivation's and the JSON parser's frames.
[[gnu::noinline]] void scrub_stack() {
    unsigned char area[256 * 1024];
    explicit_bzero(area, sizeof area);
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace lockwren::core
