#include "core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/files.h"
#include "core/os_error.h"

namespace lockwren::core {

namespace {

// The answers of a file system that cannot hold what was asked: no Unix
// permissions at all (ENOSYS from FUSE drivers that lack the call,
// EOPNOTSUPP from others), or not for this user (EPERM from shares mapped to
// one owner, and from chown to a group the user is not in).
bool cannot_hold(int err) {
    return err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OsError(errno);
        }
        if (n == 0) throw OsError(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

int create_fixed(const std::string& name) {
    // Whatever is there goes first, and the file is made anew without
    // following links: a link placed there must not redirect the bytes into,
    // or truncate, a file elsewhere. A failed removal shows in the open's
    // own error.
    ::unlink(name.c_str());
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) throw OsError(errno, name);
    return fd;
}

int create_unique(const std::string& name, std::string& made) {
    std::vector<char> pattern(name.begin(), name.end());
    for (const char c : std::string_view(".XXXXXX")) pattern.push_back(c);
    pattern.push_back('\0');
    // mkstemp creates the file with mode 0600 and never opens an existing one.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    // Named by the file asked for: the random name never existed.
    if (fd < 0) throw OsError(errno, name);
    made = pattern.data();
    return fd;
}

}  // namespace

FileAccess FileAccess::same_as(const struct stat& st) {
    return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

void apply_access(int fd, const FileAccess& access, const std::string& path) {
    mode_t mode = access.mode;
    if (access.owner || access.group) {
        struct stat now;
        if (::fstat(fd, &now) != 0) throw OsError(errno);
        bool owner_kept = !access.owner || *access.owner == now.st_uid;
        bool group_kept = !access.group || *access.group == now.st_gid;
        // Owner and group first: a change of owner clears the set-id bits,
        // which the mode below then sets again where they belong.
        if (!owner_kept) {
            if (::fchown(fd, *access.owner, access.group ? *access.group : gid_t(-1)) == 0) {
                owner_kept = group_kept = true;
            } else if (!cannot_hold(errno)) {
                throw OsError(errno, path);
            }
        }
        if (!group_kept) {
            if (::fchown(fd, uid_t(-1), *access.group) == 0) {
                group_kept = true;
            } else if (!cannot_hold(errno)) {
                throw OsError(errno, path);
            }
        }
        if (!group_kept) mode &= ~S_IRWXG | ((mode & S_IRWXO) << 3);
    }
    // Set on the descriptor, so the umask plays no part.
    if (::fchmod(fd, mode) != 0 && !cannot_hold(errno)) throw OsError(errno, path);
}

WrittenFile write_new_file(const std::string& name, TempName naming, std::string_view bytes,
                           const FileAccess& access) {
    WrittenFile written;
    const int fd = naming == TempName::unique ? create_unique(name, written.path)
                                              : (written.path = name, create_fixed(name));
    const auto give_up = [&] {
        if (naming == TempName::unique) ::unlink(written.path.c_str());
    };
    try {
        apply_access(fd, access, written.path);
        write_all(fd, bytes);
        if (::fsync(fd) != 0) throw OsError(errno);
        if (::fstat(fd, &written.st) != 0) throw OsError(errno);
    } catch (...) {
        ::close(fd);
        give_up();
        throw;
    }
    // A failed close can report a delayed write error (NFS); the data is then
    // not safely on disk.
    if (::close(fd) != 0) {
        const int err = errno;
        give_up();
        throw OsError(err);
    }
    return written;
}

void replace_file(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw OsError(errno, from, to);
    sync_folder_of(to);
}

}  // namespace lockwren::core
