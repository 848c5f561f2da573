// Saving a vault that may have been replaced underneath: by a second window
// on the same folder, or by a synchronisation tool bringing in another
// computer's version. Nothing changes while the file on disk is the one this
// window last read or wrote; otherwise the two versions are merged.
#pragma once

#include <optional>
#include <string>

#include "core/file_stamp.h"
#include "core/json_value.h"
#include "core/merge.h"
#include "core/merge_news.h"
#include "core/vault.h"

namespace lockwren::core {

// The file changed elsewhere can no longer be opened with this master
// password, or is not a vault, or kept changing: it was left as it is, and so
// was the change being saved. `kind` is one of the changed_* kinds; what()
// holds their sentence from the error words.
class VaultChangedError : public VaultError {
  public:
    explicit VaultChangedError(ErrorKind kind);
};

// What this window last read from or wrote to the vault file: the file's
// stamp and the vault data it held, the base of a merge. Kept as the JSON
// text when that is at hand, and read into a document only when a merge needs
// it: most sessions never merge, and a copy of a large document costs more
// than the rest of an unlock.
class MergeBase {
  public:
    MergeBase() = default;
    MergeBase(const MergeBase&) = delete;
    MergeBase& operator=(const MergeBase&) = delete;
    ~MergeBase() { forget(); }

    bool known() const { return stamp_.has_value(); }
    const FileStamp& stamp() const { return *stamp_; }
    // Throws VaultCorruptError if the remembered text no longer reads (it
    // was read or written by this program, so only a fault in memory would).
    const Value& data() const;
    void remember(const FileStamp& stamp, Value data);
    void remember(const FileStamp& stamp, SecretString text);
    // Wipes the copy of the vault data; called on Lock with the rest.
    void forget() noexcept;

  private:
    std::optional<FileStamp> stamp_;
    SecretString text_;
    mutable std::optional<Value> data_;
};

enum class SaveOutcome {
    written,  // the file was the one remembered, or gone: saved as it is
    merged,   // the file had changed: `vault_data` now holds the merge, which was saved
};

// Saves `vault_data`. Just before the new file takes the old one's place, the
// file on disk is compared with `base` (a stat and its bytes). If it changed,
// it is decrypted with `password` (the costs in its own header), merged with
// `vault_data` against `base` (merge_vaults), and the merge is saved the same
// way. Throws OsError, and VaultChangedError when the changed file cannot be
// merged; after any failure the file on disk is untouched and `vault_data`
// still holds every change made here. `changes`, when given, receives what
// a merge changed in `vault_data`. `earlier_password`, when given, opens a
// changed file that `password` does not: the master password before a change
// of it, so that a version written meanwhile under the old one is merged and
// written under the new one.
SaveOutcome save_vault_merging(const std::string& path, Value& vault_data,
                               const std::string& password, MergeBase& base,
                               const KdfParams& params = KdfParams{},
                               const NewIdSource& new_id = derived_entry_id,
                               std::vector<EntryChange>* changes = nullptr,
                               const std::string* earlier_password = nullptr);

// Brings in a version written elsewhere while this window is idle: when the
// file changed since `base`, it is decrypted and merged into `vault_data`,
// and becomes the base. Nothing is written; changes that a failed save left
// unsaved here stay in `vault_data` for the next save. Returns whether
// `vault_data` changed. Throws like save_vault_merging, leaving everything as
// it was.
bool merge_from_disk(const std::string& path, Value& vault_data, const std::string& password,
                     MergeBase& base, const NewIdSource& new_id = derived_entry_id,
                     std::vector<EntryChange>* changes = nullptr);

}  // namespace lockwren::core
