// Finding the copies of a vault file that synchronisation tools leave beside
// it when two computers changed it while apart.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/json_value.h"
#include "core/merge_news.h"

namespace lockwren::core {

// Whether `name` is a conflict copy of the file named `vault_name` (both
// plain file names, no folder). With "vault.lkwr":
//   Syncthing                 vault.sync-conflict-20261214-183809-LF2O5PP.lkwr
//   Nextcloud, ownCloud       vault (conflicted copy 2026-12-14 183809).lkwr
//                             vault (conflicted copy alice 2026-12-14 183809).lkwr
//   their older clients       vault_conflict-20261214-183809.lkwr
//   Dropbox                   vault (Alice's conflicted copy 2026-12-14).lkwr
bool is_conflict_copy_name(std::string_view vault_name, std::string_view name);

// The conflict copies of the vault at `vault_path` in its folder, as paths,
// sorted by name. Only regular files count. A folder that cannot be listed
// has none. Costs one listing of the folder.
std::vector<std::string> find_conflict_copies(const std::string& vault_path);

// The conflict copies found for one save: those that opened, ready to merge,
// and those refused (each with its reason).
struct CopyPass {
    std::vector<std::string> paths;
    std::vector<Value> docs;
    std::vector<RefusedCopy> refused;
    CopyPass() = default;
    CopyPass(CopyPass&&) = default;
    CopyPass& operator=(CopyPass&&) = delete;
    ~CopyPass();
};

// Copies refused before, with what they were then (size and modification
// time in nanoseconds).
using RefusedCopies = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;

// Holds the vault's folder lock while conflict copies lie beside it, so that
// two writers never take in one copy at the same time: the second finds it
// gone, or its entries already in the vault. Without copies nothing is held
// (an unlock with none pays no lock).
class CopiesLock {
  public:
    explicit CopiesLock(const std::string& vault_path);
    // Whether copies were there: without, nothing more need be read.
    bool found() const { return lock_.has_value(); }

  private:
    std::optional<FolderLock> lock_;
};

// Reads and decrypts with `password` each conflict copy of the vault at
// `vault_path`. A copy in `told` that has not changed since is skipped; one
// that cannot be opened is refused and remembered there. Read under a
// CopiesLock, so that what is read is what the save merges.
CopyPass read_conflict_copies(const std::string& vault_path, const std::string& password,
                              RefusedCopies& told);

}  // namespace lockwren::core
