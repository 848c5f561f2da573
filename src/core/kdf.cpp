// Argon2id key derivation, tuned for speed without changing its output.
#include <argon2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "core/os_error.h"
#include "core/vault.h"

namespace lockwren::core {

namespace {

constexpr std::size_t HUGE_PAGE = 2u << 20;

// A fresh 64 MiB from malloc costs more in page faults than Argon2 spends
// hashing. A 2 MiB-aligned anonymous mapping advised for transparent huge
// pages faults 512 times less often.
int map_memory(std::uint8_t** memory, std::size_t bytes) {
    const std::size_t len = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* raw = mmap(nullptr, len + HUGE_PAGE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    if (aligned > base) munmap(raw, aligned - base);
    const std::uintptr_t tail = base + len + HUGE_PAGE - (aligned + len);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + len), tail);
    madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
    // Keep the key material out of core dumps.
    madvise(reinterpret_cast<void*>(aligned), len, MADV_DONTDUMP);
    *memory = reinterpret_cast<std::uint8_t*>(aligned);
    return ARGON2_OK;
}

// libargon2 has already wiped the blocks (its clear-internal-memory flag is
// on by default) when it hands them back.
void unmap_memory(std::uint8_t* memory, std::size_t bytes) {
    const std::size_t len = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    munmap(memory, len);
}

}  // namespace

void check_kdf_params(const KdfParams& p) {
    const bool ok = p.time_cost > 0 && p.parallelism > 0 && p.memory_kb >= 8u * p.parallelism &&
                    p.memory_kb <= MAX_MEMORY_KB &&
                    std::uint64_t{p.memory_kb} * p.time_cost <= MAX_WORK;
    if (!ok) {
        throw VaultCorruptError(
            "Unsupported key-derivation parameters: " + std::to_string(p.memory_kb) + " KiB, " +
            std::to_string(p.time_cost) + " passes, " + std::to_string(p.parallelism) + " lanes.");
    }
}

SecretBytes _derive_key(const std::string& password, const std::uint8_t* salt,
                        const KdfParams& params) {
    SecretBytes key(KEY_SIZE);
    // argon2_ctx takes a mutable pointer but never writes the password.
    std::string pwd_copy = password;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    argon2_context ctx{};
    ctx.out = key.data();
    ctx.outlen = KEY_SIZE;
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd_copy.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pwd_copy.size());
    ctx.salt = const_cast<std::uint8_t*>(salt);
    ctx.saltlen = SALT_SIZE;
    ctx.t_cost = params.time_cost;
    ctx.m_cost = params.memory_kb;
    ctx.lanes = params.parallelism;
    ctx.threads = std::min<std::uint32_t>(params.parallelism, cores);
    ctx.version = ARGON2_VERSION_13;
    ctx.allocate_cbk = map_memory;
    ctx.free_cbk = unmap_memory;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    wipe(pwd_copy);
    if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) throw OsError(ENOMEM);
    if (rc != ARGON2_OK) {
        throw std::invalid_argument(std::string("key derivation failed: ") +
                                    argon2_error_message(rc));
    }
    return key;
}

}  // namespace lockwren::core
