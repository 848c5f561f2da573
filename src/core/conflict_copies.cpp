#include "core/conflict_copies.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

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

bool contains_ignoring_case(std::string_view text, std::string_view word) {
    const auto it =
        std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    return it != text.end();
}

// What a tool put between the vault's stem and its extension.
bool conflict_infix(std::string_view infix) {
    // Syncthing: ".sync-conflict-YYYYMMDD-HHMMSS-" and the first 7 characters
    // of the device ID (upper-case base32).
    constexpr std::string_view SYNCTHING = ".sync-conflict-";
    if (infix.substr(0, SYNCTHING.size()) == SYNCTHING) {
        const std::string_view rest = infix.substr(SYNCTHING.size());
        return rest.size() == 15 + 1 + 7 && date_time_stamp(rest.substr(0, 15)) &&
               rest[15] == '-' && all_of_class(rest.substr(16), is_upper_or_digit);
    }
    // Older Nextcloud and ownCloud clients: "_conflict-YYYYMMDD-HHMMSS".
    constexpr std::string_view OLD_OWNCLOUD = "_conflict-";
    if (infix.substr(0, OLD_OWNCLOUD.size()) == OLD_OWNCLOUD) {
        return date_time_stamp(infix.substr(OLD_OWNCLOUD.size()));
    }
    // Nextcloud, ownCloud and Dropbox: " (... conflicted copy ...)", with a
    // user or computer name and a date inside.
    if (infix.size() > 3 && infix.substr(0, 2) == " (" && infix.back() == ')') {
        return contains_ignoring_case(infix.substr(2, infix.size() - 3), "conflicted copy");
    }
    return false;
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
        } catch (const VaultAuthError&) {
            reason = texts::copy_wrong_password(name);
        } catch (const VaultCorruptError&) {
            reason = texts::copy_not_a_vault(name);
        } catch (const VaultError& e) {
            reason = texts::copy_unreadable(name, e.what());
        } catch (const OsError& e) {
            if (is_missing(e.error_number())) continue;
            reason = texts::copy_unreadable(name, e.what());
        }
        told[path] = seen;
        pass.refused.push_back({std::move(path), std::move(reason)});
    }
    return pass;
}

}  // namespace lockwren::core
