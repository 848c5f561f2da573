#include "core/transfer/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/entry_rules.h"
#include "core/os_error.h"
#include "core/transfer/csv.h"

namespace lockwren::core::transfer {

std::string entries_to_csv(const Value& vault_data) {
    std::string out(CSV_HEADER);
    out += "\r\n";
    const Value* entries = vault_data.find("entries");
    if (!entries || !entries->is_array()) return out;
    for (const Value& entry : entries->as_array()) {
        csv::append_row(out, {entry.string_or_empty("title"), entry.string_or_empty("username"),
                              entry.string_or_empty("password"), entry.string_or_empty("url"),
                              entry.string_or_empty("notes"), entry_otp(entry)});
    }
    return out;
}

namespace {

void write_all(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OsError(errno, path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void write_private_file(const std::string& path, std::string_view bytes) {
    std::vector<char> name(path.begin(), path.end());
    for (const char c : std::string_view(".XXXXXX")) name.push_back(c);
    name.push_back('\0');
    // mkstemp creates the file with mode 0600 and never opens an existing one.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    // Named by the file asked for: the random name it was to be written
    // under first never existed.
    if (fd < 0) throw OsError(errno, path);
    const std::string tmp(name.data());
    try {
        // Whatever the umask, and on file systems that ignore mkstemp's mode.
        if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) throw OsError(errno, tmp);
        write_all(fd, bytes, tmp);
        if (::fsync(fd) != 0) throw OsError(errno, tmp);
    } catch (const OsError&) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    // A failed close can report a delayed write error; the data is then not safe.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw OsError(err, tmp);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw OsError(err, tmp, path);
    }
}

}  // namespace lockwren::core::transfer
