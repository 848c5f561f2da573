// The encrypted vault file: layout, key derivation, encryption, atomic save and load.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/file_stamp.h"
#include "core/json_value.h"
#include "core/secure.h"

namespace lockwren::core {

inline constexpr std::string_view MAGIC = "LKWRVLT1";
inline constexpr std::uint8_t FORMAT_VERSION = 1;
inline constexpr std::uint32_t DEFAULT_MEMORY_KB = 65536;
inline constexpr std::uint32_t DEFAULT_TIME_COST = 3;
inline constexpr std::uint8_t DEFAULT_PARALLELISM = 4;
inline constexpr std::size_t SALT_SIZE = 16;
inline constexpr std::size_t NONCE_SIZE = 12;
inline constexpr std::size_t KEY_SIZE = 32;
inline constexpr std::size_t TAG_SIZE = 16;

// The file header (the offsets below), little-endian, no gaps:
//   magic[8] version:u8 mem_kb:u32 time:u32 lanes:u8 salt[16] nonce[12]
namespace header {
inline constexpr std::size_t MAGIC_OFFSET = 0;
inline constexpr std::size_t VERSION_OFFSET = 8;
inline constexpr std::size_t MEM_OFFSET = 9;
inline constexpr std::size_t TIME_OFFSET = 13;
inline constexpr std::size_t LANES_OFFSET = 17;
inline constexpr std::size_t SALT_OFFSET = 18;
inline constexpr std::size_t NONCE_OFFSET = 34;
inline constexpr std::size_t SIZE = 46;
}  // namespace header

// Costs accepted from a file's header. Anything outside would let a damaged or
// foreign file stall the program for hours or exhaust memory before the
// password could even be checked.
inline constexpr std::uint32_t MAX_MEMORY_KB = 1048576;
inline constexpr std::uint64_t MAX_WORK = 16ull * DEFAULT_MEMORY_KB * DEFAULT_TIME_COST;

struct KdfParams {
    std::uint32_t memory_kb = DEFAULT_MEMORY_KB;
    std::uint32_t time_cost = DEFAULT_TIME_COST;
    std::uint8_t parallelism = DEFAULT_PARALLELISM;
};

// The random source or the cipher failed; the base of the vault's errors.
class VaultError : public Error {
  public:
    explicit VaultError(const std::string& detail) : Error(ErrorKind::failed, detail) {}

  protected:
    VaultError(ErrorKind kind, const std::string& detail) : Error(kind, detail) {}
};

// The bytes are not a vault this program can read.
class VaultCorruptError : public VaultError {
  public:
    explicit VaultCorruptError(const std::string& detail)
        : VaultError(ErrorKind::corrupt, detail) {}

  protected:
    VaultCorruptError(ErrorKind kind, const std::string& detail) : VaultError(kind, detail) {}
};

// The vault path names a FIFO, a device or a socket: never opened, so that
// nothing waits for a writer or reads without end.
class NotAVaultFileError : public VaultCorruptError {
  public:
    explicit NotAVaultFileError(const std::string& detail)
        : VaultCorruptError(ErrorKind::not_a_file, detail) {}
};

// The authentication tag did not verify: wrong password or altered file.
class VaultAuthError : public VaultError {
  public:
    explicit VaultAuthError(std::string cause);
    const std::string& cause() const { return cause_; }

  private:
    std::string cause_;
};

// A new vault was not written because something already exists at its path.
class VaultExistsError : public VaultError {
  public:
    explicit VaultExistsError(const std::string& path);
};

// The file bytes of a complete vault. Costs default to the program's own.
// `text`, when given, receives the JSON text that was encrypted, or that was
// decrypted: a session keeps it as the base of a later merge, at the cost of
// one buffer instead of a second document.
std::vector<std::uint8_t> encrypt_vault(const Value& vault_data, const std::string& password,
                                        const KdfParams& params = KdfParams{},
                                        SecretString* text = nullptr);
Value decrypt_vault(const std::vector<std::uint8_t>& file_bytes, const std::string& password,
                    SecretString* text = nullptr);

// Writes "<path>.tmp", forces it to disk and renames it over `path`. With
// replace = false an existing vault at `path` is never overwritten
// (VaultExistsError). `before_replace` runs once the new file is complete and
// before it takes the vault's place; if it throws, the temporary file is
// removed, the vault is left as it is and the exception goes on. Returns the
// stamp of the file written. Throws OsError.
FileStamp save_vault_file(const std::string& path, const Value& vault_data,
                          const std::string& password, const KdfParams& params = KdfParams{},
                          bool replace = true, const std::function<void()>& before_replace = {},
                          SecretString* text = nullptr);
Value load_vault_file(const std::string& path, const std::string& password);
// The two halves of a save and of a load, for callers that keep the file
// bytes (a session remembers what it last read or wrote). Throw OsError.
// write_vault_file is save_vault_file after the encryption; the stamp it
// returns keeps `bytes` without a copy.
FileStamp write_vault_file(const std::string& path, FileBytes bytes, bool replace = true,
                           const std::function<void()>& before_replace = {});
// `metadata`, when given, receives what the file read was (fstat).
std::vector<std::uint8_t> read_vault_file(const std::string& path, struct stat* metadata = nullptr);

struct StampedFile {
    FileStamp stamp;
    const std::vector<std::uint8_t>& bytes() const { return *stamp.bytes; }
};
// The whole file and the stamp of exactly the bytes read. Throws OsError.
StampedFile read_stamped(const std::string& path);

Value new_vault_plaintext();
Value make_entry(const std::string& title, const std::string& username = {},
                 const std::string& password = {}, const std::string& url = {},
                 const std::string& notes = {});
// The same with "created" and "modified" set to `stamp`.
Value make_entry_at(const std::string& stamp, const std::string& title, const std::string& username,
                    const std::string& password, const std::string& url, const std::string& notes);

// Current UTC time as 2026-01-02T03:04:05.123456+00:00 (no fraction when the
// microseconds are zero).
std::string modification_stamp();
std::string new_uuid4();

// Throws VaultCorruptError when a file's header asks for costs we refuse.
void check_kdf_params(const KdfParams& params);

// Argon2id over the UTF-8 password: the 32-byte AES key.
SecretBytes _derive_key(const std::string& password, const std::uint8_t* salt,
                        const KdfParams& params);

// Fills `out` from the system's secure random source.
void random_bytes(std::uint8_t* out, std::size_t n);

}  // namespace lockwren::core
