#include "core/merge_save.h"

#include <cerrno>

#include "core/error_words.h"
#include "core/files.h"
#include "core/os_error.h"

namespace lockwren::core {

namespace {

// Rounds of merge and retry before giving up on a file that another writer
// keeps replacing.
constexpr int MAX_ROUNDS = 4;

struct ChangedUnderneath {};

// The file as it is now; nullopt when it is gone.
std::optional<StampedFile> read_if_there(const std::string& path) {
    try {
        return read_stamped(path);
    } catch (const OsError& e) {
        if (is_missing(e.error_number())) return std::nullopt;
        throw;
    }
}

// The vault data of the file that replaced the remembered one.
Value decrypt_changed(const StampedFile& file, const std::string& password,
                      const std::string* earlier_password = nullptr) {
    try {
        try {
            return decrypt_vault(file.bytes(), password);
        } catch (const VaultAuthError&) {
            if (!earlier_password) throw;
            return decrypt_vault(file.bytes(), *earlier_password);
        }
    } catch (const VaultAuthError&) {
        throw VaultChangedError(ErrorKind::changed_wrong_password);
    } catch (const VaultCorruptError&) {
        throw VaultChangedError(ErrorKind::changed_not_a_vault);
    }
}

}  // namespace

VaultChangedError::VaultChangedError(ErrorKind kind) : VaultError(kind, error_sentence(kind)) {}

const Value& MergeBase::data() const {
    if (!data_) {
        try {
            data_ = parse_json(text_.str());
        } catch (const JsonParseError& e) {
            throw VaultCorruptError(std::string("Vault data is not readable: ") + e.what() + ".");
        }
    }
    return *data_;
}

void MergeBase::remember(const FileStamp& stamp, Value data) {
    forget();
    data_ = std::move(data);
    stamp_ = stamp;
}

void MergeBase::remember(const FileStamp& stamp, SecretString text) {
    forget();
    text_ = std::move(text);
    stamp_ = stamp;
}

void MergeBase::forget() noexcept {
    if (data_) data_->wipe();
    data_.reset();
    wipe(text_.str());
    stamp_.reset();
}

bool merge_from_disk(const std::string& path, Value& vault_data, const std::string& password,
                     MergeBase& base, const NewIdSource& new_id,
                     std::vector<EntryChange>* changes) {
    if (!base.known() || compare_with_disk(path, base.stamp()) != DiskState::changed) return false;
    std::optional<StampedFile> file = read_if_there(path);
    if (!file) return false;
    Value theirs = decrypt_changed(*file, password);
    Value merged = merge_vaults(base.data(), vault_data, theirs, new_id);
    base.remember(file->stamp, std::move(theirs));
    if (merged == vault_data) return false;
    if (changes) *changes = describe_changes(vault_data, merged);
    vault_data = std::move(merged);
    return true;
}

SaveOutcome save_vault_merging(const std::string& path, Value& vault_data,
                               const std::string& password, MergeBase& base,
                               const KdfParams& params, const NewIdSource& new_id,
                               std::vector<EntryChange>* changes,
                               const std::string* earlier_password) {
    // Other writers of this vault on this machine wait until this save is
    // done: a merge round is then never overtaken by their saves. Through a
    // link, the folder is the one the file is replaced in.
    const FolderLock lock(save_target(path));
    // Until a write succeeds, the merge is kept apart: a failed save leaves
    // `vault_data` and `base` as they were, and the next save merges again.
    std::optional<FileStamp> expected;
    if (base.known()) expected = base.stamp();
    std::optional<Value> merged;
    Value merged_base;
    for (int round = 0; round < MAX_ROUNDS; ++round) {
        const Value& mine = merged ? *merged : vault_data;
        try {
            SecretString text;
            const FileStamp written = save_vault_file(
                path, mine, password, params, true,
                [&] {
                    if (expected && compare_with_disk(path, *expected) == DiskState::changed) {
                        throw ChangedUnderneath{};
                    }
                },
                &text);
            if (merged) {
                if (changes) *changes = describe_changes(vault_data, *merged);
                vault_data = std::move(*merged);
            }
            base.remember(written, std::move(text));
            return merged ? SaveOutcome::merged : SaveOutcome::written;
        } catch (const ChangedUnderneath&) {
        }
        std::optional<StampedFile> file = read_if_there(path);
        if (!file) continue;  // gone since: the next round writes it anew
        Value theirs = decrypt_changed(*file, password, earlier_password);
        Value next = merge_vaults(merged ? merged_base : base.data(), mine, theirs, new_id);
        merged = std::move(next);
        // The file just read is what this merge started from; if it is still
        // there when the merge is written, nothing else is needed.
        merged_base = std::move(theirs);
        expected = file->stamp;
    }
    throw VaultChangedError(ErrorKind::changed_too_often);
}

}  // namespace lockwren::core
