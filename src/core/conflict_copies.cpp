#include "core/conflict_copies.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/error_words.h"
#include "core/files.h"
#include "core/os_error.h"
#include "core/texts.h"
#include "core/vault.h"

namespace lockwren::core {

namespace {

bool all_of_class(std::string_view s, int (*test)(int)) {
    return std::all_of(s.begin(), s.end(),
                       [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

int is_upper_or_digit(int c) {
    return std::isdigit(c) || std::isupper(c);
}

// "YYYYMMDD-HHMMSS"
bool date_time_stamp(std::string_view s) {
    return s.size() == 15 && s[8] == '-' && all_of_class(s.substr(0, 8), isdigit) &&
           all_of_class(s.substr(9), isdigit);
}

// "YYYY-MM-DD"
bool iso_date(std::string_view s) {
    return s.size() == 10 && s[4] == '-' && s[7] == '-' && all_of_class(s.substr(0, 4), isdigit) &&
           all_of_class(s.substr(5, 2), isdigit) && all_of_class(s.substr(8, 2), isdigit);
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Syncthing (lib/model, its conflict file naming): the stem, then
// ".sync-conflict-YYYYMMDD-HHMMSS-" and the first 7 characters of the
// device ID, upper-case base32.
bool syncthing_infix(std::string_view infix) {
    constexpr std::string_view MARK = ".sync-conflict-";
    if (!starts_with(infix, MARK)) return false;
    const std::string_view rest = infix.substr(MARK.size());
    return rest.size() == 15 + 1 + 7 && date_time_stamp(rest.substr(0, 15)) && rest[15] == '-' &&
           all_of_class(rest.substr(16), is_upper_or_digit);
}

// Nextcloud's desktop client (its conflict file name rule): before the
// extension, " (conflicted copy " then the user name with its parentheses
// replaced, a space, and "YYYY-MM-DD HHMMSS)"; without a user name only the
// date and time.
bool nextcloud_infix(std::string_view infix) {
    constexpr std::string_view MARK = " (conflicted copy ";
    if (!starts_with(infix, MARK) || infix.back() != ')') return false;
    const std::string_view inside = infix.substr(MARK.size(), infix.size() - MARK.size() - 1);
    if (inside.size() < 17) return false;
    const std::string_view when = inside.substr(inside.size() - 17);
    const std::string_view user = inside.substr(0, inside.size() - 17);
    if (!iso_date(when.substr(0, 10)) || when[10] != ' ' || !all_of_class(when.substr(11), isdigit))
        return false;
    return user.empty() || (user.size() > 1 && user.back() == ' ' &&
                            user.find_first_of("()") == std::string_view::npos);
}

// The ownCloud client and Nextcloud's before it: "_conflict-YYYYMMDD-HHMMSS"
// before the extension.
bool old_owncloud_infix(std::string_view infix) {
    constexpr std::string_view MARK = "_conflict-";
    return starts_with(infix, MARK) && date_time_stamp(infix.substr(MARK.size()));
}

// Dropbox (its help page on conflicted copies): " (<user or computer>'s
// conflicted copy YYYY-MM-DD)", a further one on the same day with " (1)",
// " (2)", ... after the date. The apostrophe may be the typographic one.
bool dropbox_infix(std::string_view infix) {
    if (!starts_with(infix, " (") || infix.back() != ')') return false;
    std::string_view inside = infix.substr(2, infix.size() - 3);
    for (const std::string_view mark : {"'s conflicted copy ", "\u2019s conflicted copy "}) {
        const std::size_t at = inside.find(mark);
        if (at == std::string_view::npos || at == 0) continue;
        std::string_view rest = inside.substr(at + mark.size());
        if (rest.size() > 10) {
            const std::string_view n = rest.substr(10);
            if (n.size() < 4 || !starts_with(n, " (") || n.back() != ')' ||
                !all_of_class(n.substr(2, n.size() - 3), isdigit))
                return false;
            rest = rest.substr(0, 10);
        }
        return iso_date(rest);
    }
    return false;
}

// What a tool put between the vault's stem and its extension.
bool conflict_infix(std::string_view infix) {
    return syncthing_infix(infix) || nextcloud_infix(infix) || old_owncloud_infix(infix) ||
           dropbox_infix(infix);
}

}  // namespace

bool is_conflict_copy_name(std::string_view vault_name, std::string_view name) {
    const std::size_t dot = vault_name.rfind('.');
    const std::string_view stem =
        dot == 0 || dot == std::string_view::npos ? vault_name : vault_name.substr(0, dot);
    const std::string_view ext =
        stem.size() == vault_name.size() ? std::string_view() : vault_name.substr(dot);
    if (name.size() <= stem.size() + ext.size()) return false;
    if (name.substr(0, stem.size()) != stem || name.substr(name.size() - ext.size()) != ext)
        return false;
    return conflict_infix(name.substr(stem.size(), name.size() - stem.size() - ext.size()));
}

std::vector<std::string> find_conflict_copies(const std::string& linked_path) {
    // A vault reached through a link (the program on a stick, the vault in a
    // synced folder) gets its conflict copies beside the file the link names,
    // under that file's name.
    const std::string vault_path = save_target(linked_path);
    const std::size_t slash = vault_path.rfind('/');
    const std::string folder = slash == std::string::npos
                                   ? std::string(".")
                                   : vault_path.substr(0, slash == 0 ? 1 : slash);
    const std::string vault_name =
        slash == std::string::npos ? vault_path : vault_path.substr(slash + 1);
    std::vector<std::string> out;
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
    if (!dir) return out;
    const std::string prefix =
        slash == std::string::npos ? std::string() : vault_path.substr(0, slash + 1);
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string_view name(d->d_name);
        if (!is_conflict_copy_name(vault_name, name)) continue;
        const std::string path = prefix + std::string(name);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        out.push_back(path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace lockwren::core

namespace lockwren::core {

CopiesLock::CopiesLock(const std::string& vault_path) {
    if (!find_conflict_copies(vault_path).empty()) lock_.emplace(save_target(vault_path));
}

CopyPass::~CopyPass() {
    for (Value& d : docs) d.wipe();
}

CopyPass read_conflict_copies(const std::string& vault_path, const std::string& password,
                              RefusedCopies& told) {
    CopyPass pass;
    for (std::string& path : find_conflict_copies(vault_path)) {
        const std::string name = path.substr(path.rfind('/') + 1);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) continue;  // gone since the listing
        const std::pair<std::int64_t, std::int64_t> seen{
            st.st_size, st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec};
        const auto before = told.find(path);
        if (before != told.end() && before->second == seen) continue;
        std::string reason;
        try {
            pass.docs.push_back(decrypt_vault(read_vault_file(path), password));
            pass.paths.push_back(std::move(path));
            continue;
        } catch (const Error& e) {
            const auto* os = dynamic_cast<const OsError*>(&e);
            if (os && is_missing(os->error_number())) continue;
            reason = refused_copy_words(name, e);
        }
        told[path] = seen;
        pass.refused.push_back({std::move(path), std::move(reason)});
    }
    return pass;
}

}  // namespace lockwren::core
