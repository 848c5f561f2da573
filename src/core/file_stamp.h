// What a file on disk was when it was last read or written: its identity and
// a digest of its bytes, to tell cheaply whether it has changed since.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/side_task.h"

namespace lockwren::core {

inline constexpr std::size_t DIGEST_SIZE = 32;  // SHA-256
using Digest = std::array<std::uint8_t, DIGEST_SIZE>;

struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    Digest digest{};

    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file whose metadata is `st` and whose content is `bytes`.
FileStamp stamp_of(const struct stat& st, const std::vector<std::uint8_t>& bytes);

// The same, with the digest worked out on a thread of its own meanwhile: the
// caller goes on deriving a key or waiting for the disk. `bytes` must stay
// as they are until stamp() returns.
class StampOnTheSide {
  public:
    explicit StampOnTheSide(const std::vector<std::uint8_t>& bytes);
    FileStamp stamp(const struct stat& st);

  private:
    const std::vector<std::uint8_t>& bytes_;
    Digest digest_{};
    SideTask task_;
};

Digest sha256(const std::uint8_t* data, std::size_t size);
inline Digest sha256(const std::vector<std::uint8_t>& bytes) {
    return sha256(bytes.data(), bytes.size());
}

// Whether an error number says there is nothing at the path.
bool is_missing(int err);

enum class DiskState { unchanged, changed, gone };

// Compares the file at `path` with what it was. A file of another size has
// changed without being read; otherwise its digest decides, since a
// synchronisation tool may keep the size and set the old modification time.
// Throws OsError when the file cannot be examined.
DiskState compare_with_disk(const std::string& path, const FileStamp& remembered);

}  // namespace lockwren::core
