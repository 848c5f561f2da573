// What the program asks of the file system beyond reading and writing a vault.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/os_error.h"
#include "core/vault.h"

namespace lockwren::core {

// Whether anything is at `path`: a file, a directory or a link to either. A
// dangling link, or a path that cannot be examined, counts as nothing.
bool anything_at(const std::string& path);

// Opens `path` for reading without ever blocking in the open or the reads:
// a FIFO, a device or a socket at the path is refused with
// NotAVaultFileError (its message names the kind of file), before anything
// is read. A folder and a missing file give the system's error (OsError).
// Returns the descriptor, to be closed by the caller.
int open_regular_for_reading(const std::string& path);

// Where a save writes when the vault path is a symbolic link: the link's
// final target, so that the link stays and the file it names is replaced
// beside itself. The path itself when it is no link, or a dangling one.
std::string save_target(const std::string& path);

// Forces the folder holding `path` to the storage device, so that a rename
// into it survives a power cut. A file system that cannot sync a folder is
// no error: the save has happened all the same.
void sync_folder_of(const std::string& path);
// How long a save waits for the lock on the vault's folder before it gives
// up. Another save of this program holds it for one key derivation and one
// write (a second on a fast disk, several on a slow stick whose fsync takes
// long), and a merging save for a few such rounds: half a minute outlasts
// them all, while a lock that something else never lets go still ends in a
// message the user can act on.
inline constexpr int FOLDER_LOCK_WAIT_MS = 30000;

// The front end's side of a wait for the folder lock: it tells the user, and
// the window keeps drawing itself meanwhile. Set once at start-up
// (set_folder_wait); without one a save waits silently.
class FolderWait {
  public:
    virtual ~FolderWait() = default;
    // The wait has lasted a moment: more than two saves taking turns.
    virtual void began(const std::string& folder) = 0;
    // Called every few milliseconds while the wait goes on.
    virtual void tick() {}
    // The wait is over, the lock taken or given up.
    virtual void ended() {}
    // How long to wait in all.
    virtual int bound_ms() const { return FOLDER_LOCK_WAIT_MS; }
};
void set_folder_wait(FolderWait* wait);

// Another program held the vault's folder locked for longer than a save
// waits; nothing was written.
class FolderBusyError : public VaultError {
  public:
    FolderBusyError(std::string folder, int waited_ms);
    const std::string& folder() const { return folder_; }

  private:
    std::string folder_;
};

// Serialises the writers of one vault on this machine: an advisory lock on
// the folder that holds the file (the folder stays where it is while the file
// is replaced, and no lock file is left beside the vault). Waits for the lock
// up to the bound of the FolderWait set (FOLDER_LOCK_WAIT_MS by default),
// then throws FolderBusyError. Where the folder cannot be opened or its file
// system refuses locks (some network shares) nothing is held and the save
// relies on its own checks. A lock taken again on the same folder by the same
// thread while the first is held is the first one (a save that merges holds
// the lock across its rounds, and each write takes it again).
class FolderLock {
  public:
    explicit FolderLock(const std::string& file_path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
    bool nested_ = false;
};

// The folder part of a path ("." for a bare name, "/" for a file at the root).
std::string folder_of(const std::string& path);

// Reads `fd` to its end, handing each piece to `sink(data, n)`; a failed read
// is an OsError naming `path`.
template <typename Sink>
void read_chunks(int fd, const std::string& path, Sink&& sink) {
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OsError(errno, path);
        }
        if (n == 0) return;
        sink(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace lockwren::core
