#include "core/secure.h"

#include <string.h>

namespace lockwren::core {

// Deep enough for key derivation's and the JSON parser's frames.
[[gnu::noinline]] void scrub_stack() {
    unsigned char area[256 * 1024];
    explicit_bzero(area, sizeof area);
    __asm__ __volatile__("" : : "r"(area) : "memory");
}

}  // namespace lockwren::core
