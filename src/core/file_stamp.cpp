#include "core/file_stamp.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "core/files.h"
#include "core/os_error.h"
#include "core/vault.h"

namespace lockwren::core {

namespace {

using DigestCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestCtx new_sha256() {
    DigestCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw VaultError("The digest SHA-256 is not available.");
    }
    return ctx;
}

Digest finish(EVP_MD_CTX* ctx) {
    Digest out{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &n) != 1 || n != DIGEST_SIZE) {
        throw VaultError("The digest SHA-256 failed.");
    }
    return out;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

Digest sha256(const std::uint8_t* data, std::size_t size) {
    DigestCtx ctx = new_sha256();
    if (EVP_DigestUpdate(ctx.get(), data, size) != 1)
        throw VaultError("The digest SHA-256 failed.");
    return finish(ctx.get());
}

FileStamp stamp_of(const struct stat& st, FileBytes bytes) {
    FileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = bytes ? static_cast<std::int64_t>(bytes->size()) : 0;
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.bytes = std::move(bytes);
    return s;
}

Digest FileStamp::digest() const {
    static const std::vector<std::uint8_t> none;
    return sha256(bytes ? *bytes : none);
}

bool is_missing(int err) {
    return err == ENOENT || err == ENOTDIR;
}

DiskState compare_with_disk(const std::string& path, const FileStamp& remembered) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (is_missing(errno)) return DiskState::gone;
        throw OsError(errno, path);
    }
    if (!S_ISREG(st.st_mode) || st.st_size != remembered.size) return DiskState::changed;
    // Never waits: a FIFO swapped in since the stat is refused by the open.
    int opened = -1;
    try {
        opened = open_regular_for_reading(path);
    } catch (const OsError& e) {
        if (is_missing(e.error_number())) return DiskState::gone;
        throw;
    } catch (const NotAVaultFileError&) {
        return DiskState::changed;
    }
    Fd fd(opened);
    if (!remembered.bytes) return DiskState::changed;
    const std::vector<std::uint8_t>& was = *remembered.bytes;
    std::size_t at = 0;
    bool same = true;
    read_chunks(fd.get(), path, [&](const std::uint8_t* data, std::size_t n) {
        same = same && n <= was.size() - at && std::memcmp(was.data() + at, data, n) == 0;
        at += n;
    });
    return same && at == was.size() ? DiskState::unchanged : DiskState::changed;
}

}  // namespace lockwren::core
