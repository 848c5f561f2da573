// Writing a file so that readers see either the old one or the whole new
// one: the bytes go to a new file beside it, which is forced to disk and then
// renamed over it in one step. The vault's save and the export share it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lockwren::core {

// Who may use a file written anew: its permission bits and, where the file
// it replaces had them, that file's owner and group.
struct FileAccess {
    mode_t mode = S_IRUSR | S_IWUSR;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;

    // A file for its owner alone: a new vault, an export.
    static FileAccess private_file() { return {}; }
    // What `st` (the file being replaced) allows, for its successor.
    static FileAccess same_as(const struct stat& st);
};

// Gives the open file `fd` the access asked for, as far as its file system
// and the user's rights allow. File systems that keep no Unix permissions
// (FAT or exFAT through FUSE, phones and shares mounted by GVfs, some network
// shares) refuse with ENOSYS, EOPNOTSUPP or EPERM: the file then keeps what
// the file system gives it, which is no reason to fail a save. An owner or
// group that cannot be kept is no failure either; the group's bits are then
// cut to those of everyone else, so that the group the file falls to (the
// writer's) gains nothing the old file did not give it. Any other refusal,
// a read-only file system's included, is an OsError naming `path`.
void apply_access(int fd, const FileAccess& access, const std::string& path);

// How the new file beside the destination is named.
enum class TempName {
    fixed,   // exactly the name given; whatever is there is removed first
    unique,  // the name given followed by "." and six random characters
};

// A new file, complete and on the storage device, not yet in its place.
struct WrittenFile {
    std::string path;
    struct stat st;  // as written: device, inode, size, modification time
};

// Makes a new file at `name` (never following a link placed there, never
// opening an existing file), gives it `access`, writes `bytes`, forces them
// to disk and closes it. A write, sync or close failure is an OsError without
// a path (those calls name no file). A file of a unique name is removed
// again on failure; a fixed one stays, to be replaced by the next attempt.
WrittenFile write_new_file(const std::string& name, TempName naming, std::string_view bytes,
                           const FileAccess& access);

// Renames `from` over `to` in one step and forces the folder to the storage
// device, so that the rename survives a power cut. A failed rename is an
// OsError naming both paths, and leaves `from` in place.
void replace_file(const std::string& from, const std::string& to);

}  // namespace lockwren::core
