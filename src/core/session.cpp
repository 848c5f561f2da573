#include "core/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/conflict_copies.h"
#include "core/entry_rules.h"
#include "core/error_words.h"
#include "core/files.h"
#include "core/merge.h"
#include "core/os_error.h"
#include "core/text_rules.h"
#include "core/texts.h"

namespace lockwren::core {

namespace {

// The frames below a session call held keys, password copies and parser
// state; they are overwritten on the way out, also when it throws.
struct ScrubStackOnExit {
    ScrubStackOnExit() = default;
    ScrubStackOnExit(const ScrubStackOnExit&) = delete;
    ScrubStackOnExit& operator=(const ScrubStackOnExit&) = delete;
    ~ScrubStackOnExit() { scrub_stack(); }
};

void require(bool condition, const char* what) {
    if (!condition) throw std::logic_error(what);
}

}  // namespace

struct ListenerTable {
    std::vector<std::pair<std::uint64_t, SessionListener>> listeners;
    std::uint64_t next_key = 1;
};

Subscription::Subscription(Subscription&& other) noexcept
    : table_(std::move(other.table_)), key_(other.key_) {
    other.key_ = 0;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        table_ = std::move(other.table_);
        key_ = other.key_;
        other.key_ = 0;
    }
    return *this;
}

void Subscription::reset() {
    if (const std::shared_ptr<ListenerTable> table = table_.lock()) {
        std::erase_if(table->listeners, [this](const auto& l) { return l.first == key_; });
    }
    table_.reset();
    key_ = 0;
}

void EntryFields::wipe() {
    for (std::string* s : {&title, &username, &password, &url, &notes}) core::wipe(*s);
    if (otp) core::wipe(*otp);
}

CreateCheck check_new_master_password(std::string_view password, std::string_view confirmation) {
    // The length rule comes first and reads the first field only.
    if (code_points(password) < MIN_MASTER_PASSWORD_CHARS) return CreateCheck::too_short;
    if (password != confirmation) return CreateCheck::mismatch;
    return CreateCheck::ok;
}

void apply_edit(Value& entry, const EntryFields& fields, const std::string& stamp) {
    const std::string earlier = version_token(entry);
    // Value::set keeps a member's place and appends a missing one, which is
    // the member order an edit must leave.
    entry.set("title", Value(fields.title));
    entry.set("username", Value(fields.username));
    entry.set("password", Value(fields.password));
    entry.set("url", Value(fields.url));
    entry.set("notes", Value(fields.notes));
    set_entry_otp(entry, fields.otp);
    entry.set("modified", Value(stamp));
    remember_version(entry, earlier);
}

Session::Session(std::string vault_path, KdfParams params, Clock clock)
    : vault_path_(std::move(vault_path)),
      params_(params),
      clock_(std::move(clock)),
      listeners_(std::make_shared<ListenerTable>()) {}

Session::~Session() {
    lock();
}

void Session::set_vault_path(std::string path) {
    require(!unlocked(), "the vault path changes only while locked");
    vault_path_ = std::move(path);
}

bool Session::vault_exists() const {
    return anything_at(vault_path_);
}

CreateCheck Session::create(const std::string& password, const std::string& confirmation) {
    const CreateCheck check = check_new_master_password(password, confirmation);
    if (check != CreateCheck::ok) return check;
    ScrubStackOnExit scrub;
    Value data = new_vault_plaintext();
    SecretString text;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
        encrypt_vault(data, password, params_, &text));
    // Never replaces a vault that appeared since the caller looked (another
    // copy of the program in the same folder).
    const FileStamp stamp = write_vault_file(vault_path_, std::move(bytes), false);
    take(password, std::move(data), Remembered{stamp, std::move(text)});
    return CreateCheck::ok;
}

MergeNews Session::unlock(const std::string& password) {
    {
        ScrubStackOnExit scrub;
        const StampedFile file = read_stamped(vault_path_);
        SecretString text;
        Value data = decrypt_vault(file.bytes(), password, &text);
        take(password, std::move(data), Remembered{file.stamp, std::move(text)});
    }
    return take_in_conflict_copies();
}

Subscription Session::listen(SessionListener listener) const {
    const std::uint64_t key = listeners_->next_key++;
    listeners_->listeners.emplace_back(key, std::move(listener));
    return Subscription(listeners_, key);
}

void Session::notify(SessionEvent event) {
    // A listener may stop listening, or start another, while it is told.
    const auto listeners = listeners_->listeners;
    for (const auto& [key, listener] : listeners) {
        const bool still = std::any_of(listeners_->listeners.begin(), listeners_->listeners.end(),
                                       [key = key](const auto& l) { return l.first == key; });
        if (still) listener(event);
    }
}

void Session::notify_merged(const MergeNews& news) {
    SessionEvent event{SessionEvent::Kind::merged, {}, {}, &news, {}};
    std::unordered_set<std::string_view> changed;
    for (const EntryChange& change : news.entries) {
        if (change.kind == EntryChange::Kind::changed) changed.insert(change.id);
    }
    if (!changed.empty()) {
        const Array& all = entries();
        for (std::size_t i = 0; i < all.size(); ++i) {
            // A repeated "id" names its first entry, as everywhere else.
            if (changed.erase(all[i].string_or_empty("id")) > 0) {
                event.changed.push_back(handles_.at(i));
            }
        }
    }
    notify(std::move(event));
}

void Session::adopt(std::string password, Value data) {
    take(std::move(password), std::move(data), std::nullopt);
    core::wipe(password);
}

void Session::take(std::string password, Value data, std::optional<Remembered> file) {
    lock();
    password_.str() = std::move(password);
    core::wipe(password);  // a short string leaves its characters behind when moved
    data_ = std::move(data);
    // Without the file's bytes there is nothing to tell a change by: saves
    // then write as they find the file.
    if (file) base_.remember(file->stamp, std::move(file->text));
    handles_.reset(entries());
    notify({SessionEvent::Kind::opened, {}, {}, nullptr, {}});
}

std::optional<Digest> Session::base_digest() const {
    if (!base_.known()) return std::nullopt;
    return base_.stamp().digest();
}

void Session::change_master_password(const std::string& password) {
    require(unlocked(), "the master password changes only while unlocked");
    if (earlier_password_.str().empty()) earlier_password_.str() = password_.str();
    core::wipe(password_.str());
    password_.str() = password;
}

void Session::lock() {
    const bool was_unlocked = unlocked();
    forget_match_texts();
    core::wipe(password_.str());
    core::wipe(earlier_password_.str());
    if (data_) data_->wipe();
    data_.reset();
    handles_.clear();
    base_.forget();
    refused_.clear();
    if (was_unlocked) notify({SessionEvent::Kind::closed, {}, {}, nullptr, {}});
}

CopyPass Session::read_copies() {
    return read_conflict_copies(vault_path_, password_.str(), refused_);
}

SaveResult Session::save() {
    require(unlocked(), "save needs an unlocked vault");
    ScrubStackOnExit scrub;
    const CopiesLock lock(vault_path_);
    CopyPass copies = lock.found() ? read_copies() : CopyPass();
    return save_with(copies);
}

const std::string* Session::earlier() const {
    return earlier_password_.str().empty() ? nullptr : &earlier_password_.str();
}

SaveResult Session::save_with(CopyPass& copies) {
    prune_deletions(*data_, clock_());
    SaveResult result{SaveOutcome::written, {}};
    result.news.copies_refused = std::move(copies.refused);
    EntryHandles::Before before = handles_.before_merge(entries());
    if (copies.docs.empty()) {
        result.outcome = save_vault_merging(vault_path_, *data_, password_.str(), base_, params_,
                                            derived_entry_id, &result.news.entries, earlier());
        if (result.outcome == SaveOutcome::merged) handles_.after_merge(before, entries());
    } else {
        // The copies join a candidate, not the data: a failed write leaves
        // both the data and the copies as they were, for the next save.
        Value candidate = *data_;
        for (const Value& doc : copies.docs) {
            Value next = merge_conflict_copy(candidate, doc, derived_entry_id);
            candidate.wipe();
            candidate = std::move(next);
        }
        try {
            result.outcome = save_vault_merging(vault_path_, candidate, password_.str(), base_,
                                                params_, derived_entry_id, nullptr, earlier());
        } catch (...) {
            candidate.wipe();
            // Refused copies are still news, reported before the failure.
            if (!result.news.copies_refused.empty()) notify_merged(result.news);
            throw;
        }
        result.news.entries = describe_changes(*data_, candidate);
        data_->wipe();
        *data_ = std::move(candidate);
        handles_.after_merge(before, entries());
        // Written: only now may the copies go, and only those whose every
        // entry the written vault holds.
        for (std::size_t i = 0; i < copies.paths.size(); ++i) {
            const std::string& path = copies.paths[i];
            if (!holds_everything_of(*data_, copies.docs[i])) {
                result.news.problem =
                    texts::copy_not_all_taken_in(path.substr(path.rfind('/') + 1));
                continue;
            }
            if (::unlink(path.c_str()) != 0 && !is_missing(errno)) {
                // Taken in again later it would add its differing entries
                // once more as conflict copies: the user removes it.
                result.news.problem = texts::copy_not_removed(path.substr(path.rfind('/') + 1),
                                                              OsError(errno, path).what());
                continue;
            }
            result.news.copies_merged.push_back(path);
        }
        result.outcome = SaveOutcome::merged;
    }
    note_undone_deletes(result.news, *data_);
    if (result.outcome == SaveOutcome::merged || !result.news.deletes_undone.empty())
        forget_match_texts();
    if (!result.news.empty()) notify_merged(result.news);
    return result;
}

MergeNews Session::take_in_conflict_copies() {
    require(unlocked(), "merging needs an unlocked vault");
    ScrubStackOnExit scrub;
    std::optional<CopiesLock> lock;
    try {
        lock.emplace(vault_path_);
    } catch (const Error& e) {
        // Another program keeps the folder: the copies stay for the next
        // pass, and the unlock or the idle window goes on without them.
        MergeNews news;
        news.problem = texts::copies_not_written(e.what());
        notify_merged(news);
        return news;
    }
    CopyPass copies = lock->found() ? read_copies() : CopyPass();
    if (copies.docs.empty()) {
        MergeNews news;
        news.copies_refused = std::move(copies.refused);
        if (!news.empty()) notify_merged(news);
        return news;
    }
    try {
        return save_with(copies).news;
    } catch (const Error& e) {
        MergeNews news;
        news.problem = texts::copies_not_written(e.what());
        notify_merged(news);
        return news;
    }
}

MergeNews Session::take_in_changes() {
    require(unlocked(), "merging needs an unlocked vault");
    MergeNews news;
    {
        ScrubStackOnExit scrub;
        EntryHandles::Before before = handles_.before_merge(entries());
        if (core::merge_from_disk(vault_path_, *data_, password_.str(), base_, derived_entry_id,
                                  &news.entries)) {
            handles_.after_merge(before, entries());
            note_undone_deletes(news, *data_);
            forget_match_texts();
            notify_merged(news);
        }
    }
    news.append(take_in_conflict_copies());
    return news;
}

const Value& Session::data() const {
    require(unlocked(), "no vault is unlocked");
    return *data_;
}

const Array& Session::entries() const {
    return data().find("entries")->as_array();
}

Value& Session::entries_value() {
    require(unlocked(), "no vault is unlocked");
    return *data_->find("entries");
}

const std::string& Session::master_password() const {
    require(unlocked(), "no vault is unlocked");
    return password_.str();
}

const Value* Session::find(std::string_view id) const {
    const EntryView e = entry(handle_of(id));
    return e ? &e.value() : nullptr;
}

EntryHandle Session::handle_of(std::string_view id) const {
    const Array& all = entries();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Value* v = all[i].is_object() ? all[i].find("id") : nullptr;
        if (v && v->is_string() && v->as_string() == id) return handles_.at(i);
    }
    return {};
}

const std::vector<EntryHandle>& Session::handles() const {
    require(unlocked(), "no vault is unlocked");
    return handles_.all();
}

EntryView Session::entry(EntryHandle handle) const {
    if (!unlocked() || !handle) return {};
    const std::optional<std::size_t> pos = handles_.position(handle);
    if (!pos) return {};
    return EntryView(handle, entries()[*pos]);
}

std::vector<EntryHandle> Session::search(std::string_view typed) const {
    const Array& all = entries();
    std::string query = search_query(typed);
    if (query.empty()) {
        // An empty query matches every entry (matches()), so the lower-cased
        // text of a large vault need not be built before the list can show.
        return handles_.all();
    }
    if (!match_texts_valid_) {
        forget_match_texts();
        match_texts_.reserve(all.size());
        for (const Value& e : all) match_texts_.push_back(match_text(e));
        match_texts_valid_ = true;
    }
    std::vector<EntryHandle> found;
    found.reserve(64);
    for (std::size_t i = 0; i < match_texts_.size(); ++i) {
        if (matches(match_texts_[i], query)) found.push_back(handles_.at(i));
    }
    core::wipe(query);
    return found;
}

void Session::forget_match_texts() const {
    for (std::string& s : match_texts_) core::wipe(s);
    match_texts_.clear();
    match_texts_valid_ = false;
}

std::string Session::add(const EntryFields& f) {
    Array& all = entries_value().as_array();
    all.push_back(make_entry_at(clock_(), f.title, f.username, f.password, f.url, f.notes));
    set_entry_otp(all.back(), f.otp);
    forget_match_texts();
    std::string id = all.back().string_or_empty("id");
    const EntryHandle handle = handles_.append(id);
    notify({SessionEvent::Kind::added, id, handle, nullptr, {}});
    return id;
}

bool Session::edit(EntryHandle handle, const EntryFields& fields) {
    const std::optional<std::size_t> pos = unlocked() ? handles_.position(handle) : std::nullopt;
    if (!pos) return false;
    Value& e = entries_value().as_array()[*pos];
    apply_edit(e, fields, clock_());
    forget_match_texts();
    notify({SessionEvent::Kind::changed, e.string_or_empty("id"), handle, nullptr, {}});
    return true;
}

bool Session::remove(EntryHandle handle) {
    const std::optional<std::size_t> pos = unlocked() ? handles_.position(handle) : std::nullopt;
    if (!pos) return false;
    Array& all = entries_value().as_array();
    const auto at = all.begin() + static_cast<std::ptrdiff_t>(*pos);
    const std::string id = at->string_or_empty("id");
    Value gone = std::move(*at);
    all.erase(at);
    handles_.erase(*pos);
    // Recorded only for an "id" that now names nothing: a twin left behind
    // (other software's file) must not be taken for deleted.
    if (!id.empty() && !find(id)) record_deleted_version(*data_, gone, clock_());
    gone.wipe();
    forget_match_texts();
    notify({SessionEvent::Kind::removed, id, handle, nullptr, {}});
    return true;
}

}  // namespace lockwren::core
