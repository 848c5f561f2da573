// An open vault: its path, its master password and its data, with every rule
// for changing them. The window and the command line are front ends over it.
//
// How to use it:
//
//   core::Session s(path);              // locked, nothing read
//   auto sub = s.listen(on_change);      // told of every change to the data
//   if (!s.vault_exists()) {
//       // Checks the create rules, then writes a new empty vault (never over
//       // something that appeared at the path) and is unlocked.
//       switch (s.create(password, confirmation)) { ... }
//   } else {
//       s.unlock(password);              // VaultAuthError, VaultCorruptError, OsError
//   }
//   std::string id = s.add(fields);      // changes are made in memory ...
//   EntryHandle h = s.handle_of(id);     // or from search(), or an event
//   s.edit(h, fields);
//   s.remove(h);
//   s.save();                            // ... and written by save (OsError);
//                                        // a failed save keeps the change.
//   s.lock();                            // wipes password, data and merge base
//
// Entries are addressed by handles (EntryHandle): every entry gets one when
// the data is read, also one without an "id" or repeating one, and keeps it
// through edits and through merges that keep the entry. Front ends read an
// entry through entry(handle); positions belong to a view alone.
//
// A front end hears of every change through its listener (listen()), merges
// included; what unlock, save and the take-ins return repeats a merge's news
// for a caller that holds no listener.
//
// save() guards against a file changed underneath (another window on the
// same folder, a synchronisation tool): base() is the vault data as it was
// last read from or written to the file, and base_digest() the SHA-256
// of those file bytes. If the file is no longer that one, save merges the two
// versions (merge_vaults) and writes the merge; see save_vault_merging.
// Unlock and every save also take in the conflict copies a synchronisation
// tool left beside the vault (find_conflict_copies): each that opens with
// the master password is merged, the merge written, and only then the copy
// removed; the others are left and reported once per unlock.
//
// Errors are the core's family (VaultError and its kin, OsError); nothing is
// shown to the user from here. The clock is injectable, so tests can fix the
// "created" and "modified" stamps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry_handle.h"
#include "core/entry_handles.h"
#include "core/entry_view.h"
#include "core/conflict_copies.h"
#include "core/file_stamp.h"
#include "core/json_value.h"
#include "core/merge_news.h"
#include "core/merge_save.h"
#include "core/secure.h"
#include "core/vault.h"

namespace lockwren::core {

inline constexpr std::size_t MIN_MASTER_PASSWORD_CHARS = 8;

// The five user fields of an entry, as a front end hands them over: the add
// and edit dialog's result, or the command line's arguments. UTF-8.
struct EntryFields {
    std::string title, username, password, url, notes;
    // The two-factor key URI (member otp::OTP_MEMBER), which the window
    // neither shows nor hands over: none leaves an entry's as it is, an empty
    // one removes it.
    std::optional<std::string> otp = std::nullopt;
    void wipe();
};

// The outcome of the create rules, in the order they are tested.
enum class CreateCheck {
    ok,
    too_short,  // fewer than MIN_MASTER_PASSWORD_CHARS characters (code points)
    mismatch,   // the confirmation differs
};
CreateCheck check_new_master_password(std::string_view password, std::string_view confirmation);

// An edit: overwrites the five fields, the key URI when one is given, then
// "modified". Members the entry has keep their places; missing ones are
// appended in field order, "modified" last, then "seen" remembers the version
// the edit replaced (entry_versions.h).
void apply_edit(Value& entry, const EntryFields& fields, const std::string& stamp);

// A change to a session's data, as its listeners are told of it.
struct SessionEvent {
    enum class Kind {
        opened,   // unlocked or created: new data
        added,    // `entry` (`id`) added by this session
        changed,  // `entry` (`id`) edited by this session
        removed,  // `entry` (`id`) deleted by this session
        merged,   // another version was taken in; `news` says what it did
        closed,   // locked: the data is gone
    };
    Kind kind;
    std::string id;
    EntryHandle entry;
    const MergeNews* news = nullptr;
    // merged: the entries the merge kept but changed. Entries it added or
    // dropped are those whose handles appear or are gone.
    std::vector<EntryHandle> changed;
};
using SessionListener = std::function<void(const SessionEvent&)>;

struct ListenerTable;

// A listener's place in a session; leaving it (destruction, reset) ends the
// listening. Safe to outlive the session.
class Subscription {
  public:
    Subscription() = default;
    Subscription(std::weak_ptr<ListenerTable> table, std::uint64_t key)
        : table_(std::move(table)), key_(key) {}
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription() { reset(); }
    void reset();

  private:
    std::weak_ptr<ListenerTable> table_;
    std::uint64_t key_ = 0;
};

// What a save did beyond writing the data.
struct SaveResult {
    SaveOutcome outcome;
    MergeNews news;
};

class Session {
  public:
    // Returns a modification stamp; the real clock unless a test fixes it.
    using Clock = std::function<std::string()>;

    explicit Session(std::string vault_path, KdfParams params = KdfParams{},
                     Clock clock = modification_stamp);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& vault_path() const { return vault_path_; }
    // Only while locked: the path belongs to what is unlocked.
    void set_vault_path(std::string path);
    // Whether the lock screen is the unlock screen (something at the path) or
    // the create screen.
    bool vault_exists() const;

    bool unlocked() const { return data_.has_value(); }

    // Calls `listener` after every change to the data, on the caller's thread.
    [[nodiscard]] Subscription listen(SessionListener listener) const;

    // The create rules, then a new empty vault written without replacing
    // anything; unlocked afterwards. Anything but `ok` writes nothing. Throws
    // VaultExistsError or OsError (still locked then).
    CreateCheck create(const std::string& password, const std::string& confirmation);
    // Reads and decrypts the vault file. Throws VaultAuthError,
    // VaultCorruptError or OsError and stays locked. Once unlocked, takes in
    // the conflict copies beside the vault and returns what that did (a
    // failure to write their merge is in its `problem`, not thrown).
    MergeNews unlock(const std::string& password);
    // Takes over data its caller already holds (read or made elsewhere). No
    // file bytes are known, so there is no base digest.
    void adopt(std::string password, Value data);
    // The password the next save encrypts with; the data and what was last
    // read or written (the merge base) stay. Only while unlocked. The create
    // rules are the caller's to check first (check_new_master_password).
    void change_master_password(const std::string& password);
    // Wipes the password, the data and the merge base.
    void lock();
    // Encrypts and writes the data with the session's costs; when the file
    // changed since it was last read or written here, or conflict copies lie
    // beside it, the data becomes the merge with them first (listeners are
    // told). Throws OsError, or VaultChangedError for a changed file that
    // cannot be merged; the data in memory, the file and the copies stay as
    // they were.
    SaveResult save();
    // While idle: takes in a version written elsewhere, merged with the data
    // here, without writing; then the conflict copies, as unlock does.
    // Returns what changed. Throws like save for the vault file itself.
    MergeNews take_in_changes();
    // The conflict copies alone, as unlock takes them in.
    MergeNews take_in_conflict_copies();

    // Only while unlocked.
    const Value& data() const;
    // The entries in vault order, for a view to walk.
    const Array& entries() const;
    std::size_t size() const { return entries().size(); }
    const std::string& master_password() const;
    // The first entry, front to back, whose "id" is `id`; nullptr if none.
    const Value* find(std::string_view id) const;
    // The handle of that entry; an empty handle if none.
    EntryHandle handle_of(std::string_view id) const;
    // Every entry's handle, in vault order.
    const std::vector<EntryHandle>& handles() const;
    // The entry a handle stands for; an empty view once it is gone.
    EntryView entry(EntryHandle handle) const;

    // The entries the typed search text finds, in vault order.
    std::vector<EntryHandle> search(std::string_view typed) const;

    // Returns the new entry's "id"; the entry goes last.
    std::string add(const EntryFields& fields);
    // Return false when the entry is gone (nothing changes then). A
    // removal is recorded (see DELETED_MEMBER), so merges keep it.
    bool edit(EntryHandle entry, const EntryFields& fields);
    bool remove(EntryHandle entry);
    bool edit(std::string_view id, const EntryFields& fields) {
        return edit(handle_of(id), fields);
    }
    bool remove(std::string_view id) { return remove(handle_of(id)); }

    const Value* base() const { return base_.known() ? &base_.data() : nullptr; }
    std::optional<Digest> base_digest() const;

  private:
    Value& entries_value();
    const std::string* earlier() const;
    // The file a session was opened from: its stamp and the JSON text it held.
    struct Remembered {
        FileStamp stamp;
        SecretString text;
    };
    void take(std::string password, Value data, std::optional<Remembered> file);
    void notify(SessionEvent event);
    void notify_merged(const MergeNews& news);
    void forget_match_texts() const;
    CopyPass read_copies();
    SaveResult save_with(CopyPass& copies);

    std::string vault_path_;
    KdfParams params_;
    Clock clock_;
    SecretString password_;
    // The master password before change_master_password, until the lock: a
    // version of the file written meanwhile under it is still merged.
    SecretString earlier_password_;
    std::optional<Value> data_;
    MergeBase base_;
    EntryHandles handles_;
    std::shared_ptr<ListenerTable> listeners_;
    // Conflict copies already reported as refused: neither read nor reported
    // again until they change or the vault is locked.
    RefusedCopies refused_;
    // Lower-cased match text per entry, built at the first search after a change.
    mutable std::vector<std::string> match_texts_;
    mutable bool match_texts_valid_ = false;
};

}  // namespace lockwren::core
