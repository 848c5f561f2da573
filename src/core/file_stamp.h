// What a file on disk was when it was last read or written: its identity and
// its bytes, to tell whether it has changed since.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lockwren::core {

inline constexpr std::size_t DIGEST_SIZE = 32;  // SHA-256
using Digest = std::array<std::uint8_t, DIGEST_SIZE>;

using FileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    // The file's bytes as they were: the encrypted vault, nothing secret.
    // Comparing a later read with them costs less than a digest of each, and
    // copies of a stamp share them.
    FileBytes bytes;

    // SHA-256 of the bytes, for whoever needs to name a version.
    Digest digest() const;
};

// The stamp of a file whose metadata is `st` and whose content is `bytes`.
FileStamp stamp_of(const struct stat& st, FileBytes bytes);

Digest sha256(const std::uint8_t* data, std::size_t size);
inline Digest sha256(const std::vector<std::uint8_t>& bytes) {
    return sha256(bytes.data(), bytes.size());
}

// Whether an error number says there is nothing at the path.
bool is_missing(int err);

enum class DiskState { unchanged, changed, gone };

// Compares the file at `path` with what it was. A file of another size has
// changed without being read; otherwise its bytes decide, since a
// synchronisation tool may keep the size and set the old modification time.
// Throws OsError when the file cannot be examined.
DiskState compare_with_disk(const std::string& path, const FileStamp& remembered);

}  // namespace lockwren::core
