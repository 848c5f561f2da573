// Feeds arbitrary file bytes to decrypt_vault. Whatever comes in, the only
// acceptable outcomes are a vault-shaped document or VaultCorruptError /
// VaultAuthError; anything else (another exception, a crash, a sanitizer
// report) is a finding.
//
// Inputs that start with the magic exercise the header and authentication
// path. Costs the header would be allowed are swapped for the cheapest ones so
// that one run takes microseconds, not a full Argon2 derivation. Inputs
// without the magic are taken as a decrypted payload instead: they are
// encrypted under a fixed password and read back, which reaches the JSON and
// shape checks that random ciphertext never gets past.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/vault.h"
#include "support/cheap_costs.h"

using namespace lockwren::core;
using lockwren::testing::CHEAP;

namespace {

const char PASSWORD[] = "fuzz";

std::uint32_t get_u32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

void check_document(const Value& doc) {
    if (!doc.is_object()) finding("accepted a document that is not an object");
    const Value* entries = doc.find("entries");
    if (!entries || !entries->is_array()) finding("accepted a document without an entry list");
    for (const Value& e : entries->as_array()) {
        if (!e.is_object()) finding("accepted an entry that is not an object");
    }
    // What was accepted must survive a save and a reload unchanged.
    if (!(parse_json(to_json(doc)) == doc)) finding("accepted document does not round-trip");
}

void decrypt_file(std::vector<std::uint8_t> bytes) {
    bool refused_costs = false;
    if (bytes.size() >= header::SIZE) {
        KdfParams p{get_u32(&bytes[header::MEM_OFFSET]), get_u32(&bytes[header::TIME_OFFSET]),
                    bytes[header::LANES_OFFSET]};
        try {
            check_kdf_params(p);
            put_u32(&bytes[header::MEM_OFFSET], CHEAP.memory_kb);
            put_u32(&bytes[header::TIME_OFFSET], CHEAP.time_cost);
            bytes[header::LANES_OFFSET] = CHEAP.parallelism;
        } catch (const VaultCorruptError&) {
            // Kept as they are: they must be refused before any derivation,
            // which would otherwise make this run time out or run out of memory.
            refused_costs = true;
        }
    }
    try {
        check_document(decrypt_vault(bytes, PASSWORD));
        if (refused_costs) finding("accepted a file whose costs are out of bounds");
    } catch (const VaultCorruptError&) {
    } catch (const VaultAuthError&) {
        if (refused_costs) finding("derived a key for costs out of bounds");
    }
}

void decrypt_payload(const std::uint8_t* data, std::size_t size) {
    // The writer copies a number's text verbatim: a way to encrypt any bytes.
    const Value raw(Number{std::string(reinterpret_cast<const char*>(data), size)});
    const std::vector<std::uint8_t> file = encrypt_vault(raw, PASSWORD, CHEAP);
    try {
        check_document(decrypt_vault(file, PASSWORD));
    } catch (const VaultCorruptError&) {
    } catch (const VaultAuthError&) {
        finding("a vault we just encrypted failed authentication");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size >= MAGIC.size() && std::memcmp(data, MAGIC.data(), MAGIC.size()) == 0) {
        decrypt_file(std::vector<std::uint8_t>(data, data + size));
    } else {
        decrypt_payload(data, size);
    }
    return 0;
}
