#include "core/files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/texts.h"
#include "core/vault.h"

namespace lockwren::core {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return nullptr;
}

[[noreturn]] void refuse(const std::string& path, const char* kind) {
    throw NotAVaultFileError("The vault path " + quote_path(path) + " names " + kind +
                             ", not a file.");
}

}  // namespace

int open_regular_for_reading(const std::string& path) {
    // A socket cannot be opened at all, and a FIFO's open would wait for a
    // writer: both are told apart before the open.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        if (const char* kind = kind_of(st.st_mode)) refuse(path, kind);
    // Non-blocking: something swapped in between the two looks cannot make
    // the open wait either; the descriptor's own type is checked after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw OsError(errno, path);
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw OsError(err, path);
    }
    if (const char* kind = kind_of(st.st_mode)) {
        ::close(fd);
        refuse(path, kind);
    }
    return fd;
}

std::string save_target(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    // A dangling link counts as nothing: the save puts the vault in its place.
    if (!resolved) return path;
    return resolved.get();
}

void sync_folder_of(const std::string& path) {
    const int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // The new file is in place and complete already; a refusal (EINVAL on
    // some file systems) only means the rename's durability is the file
    // system's business, and is no reason to report the save as failed.
    (void)::fsync(fd);
    ::close(fd);
}

bool anything_at(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

namespace {

// The folder this thread holds the lock on, and how many FolderLocks share it.
struct HeldFolder {
    std::string folder;
    int depth = 0;
    bool held = false;
};
thread_local HeldFolder held_folder;

FolderWait* folder_wait = nullptr;

// Until the wait is worth telling: two saves of this program taking turns
// wait for each other about this long on a fast disk.
constexpr int QUIET_WAIT_MS = 1000;
constexpr int POLL_MS = 25;

// Takes the lock on `fd`, waiting up to the bound. False where the file
// system keeps no locks.
bool take_lock(int fd, const std::string& folder) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool told = false;
    struct Told {
        bool& told;
        ~Told() {
            if (told && folder_wait) folder_wait->ended();
        }
    } end_wait{told};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        // ENOLCK, EOPNOTSUPP, EINVAL, EBADF: no locks here.
        if (errno != EWOULDBLOCK) return false;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const int bound = folder_wait ? folder_wait->bound_ms() : FOLDER_LOCK_WAIT_MS;
        if (waited >= bound) throw FolderBusyError(folder, bound);
        if (!told && waited >= std::min(QUIET_WAIT_MS, bound / 2) && folder_wait) {
            told = true;
            folder_wait->began(folder);
        }
        if (told) folder_wait->tick();
        ::usleep(POLL_MS * 1000);
    }
}

}  // namespace

void set_folder_wait(FolderWait* wait) {
    folder_wait = wait;
}

FolderBusyError::FolderBusyError(std::string folder, int waited_ms)
    : VaultError(ErrorKind::folder_busy,
                 texts::folder_busy(quote_path(folder), (waited_ms + 500) / 1000)),
      folder_(std::move(folder)) {}

FolderLock::FolderLock(const std::string& file_path) {
    const std::string folder = folder_of(file_path);
    if (held_folder.depth > 0 && held_folder.folder == folder) {
        // A second flock on another descriptor would wait for the first.
        ++held_folder.depth;
        held_ = held_folder.held;
        nested_ = true;
        return;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        held_folder = {folder, 1, false};
        return;
    }
    try {
        if (!take_lock(fd, folder)) {
            ::close(fd);
            held_folder = {folder, 1, false};
            return;
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    fd_ = fd;
    held_ = true;
    held_folder = {folder, 1, true};
}

FolderLock::~FolderLock() {
    if (--held_folder.depth == 0) held_folder = {};
    // Closing the only descriptor releases the lock.
    if (!nested_ && fd_ >= 0) ::close(fd_);
}

}  // namespace lockwren::core
