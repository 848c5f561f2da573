// An import's records becoming entries, once each.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_rules.h"
#include "core/secure.h"
#include "core/session.h"
#include "core/transfer/import.h"

namespace lockwren::core::transfer {

namespace {

// What an entry is compared by: its five user fields and its key URI, each
// after its length so that no two entries share a key by where the
// fields meet.
void append_key(std::string& key, std::string_view field) {
    key += std::to_string(field.size());
    key += ':';
    key += field;
}

std::string key_of(const EntryFields& f) {
    std::string key;
    for (const std::string* s : {&f.title, &f.username, &f.password, &f.url, &f.notes})
        append_key(key, *s);
    append_key(key, f.otp ? std::string_view(*f.otp) : std::string_view());
    return key;
}

std::string key_of(const Value& e) {
    std::string key;
    for (const char* member : {"title", "username", "password", "url", "notes"})
        append_key(key, e.string_or_empty(member));
    append_key(key, entry_otp(e));
    return key;
}

// The keys of the entries the vault held before the import, sorted; they
// hold every password, so they are wiped when done.
class KnownEntries {
  public:
    explicit KnownEntries(const Array& entries) {
        keys_.reserve(entries.size());
        for (const Value& e : entries) keys_.push_back(key_of(e));
        std::sort(keys_.begin(), keys_.end());
    }
    ~KnownEntries() {
        for (std::string& k : keys_) wipe(k);
    }
    KnownEntries(const KnownEntries&) = delete;
    KnownEntries& operator=(const KnownEntries&) = delete;

    bool holds(const EntryFields& fields) const {
        std::string key = key_of(fields);
        const bool found = std::binary_search(keys_.begin(), keys_.end(), key);
        wipe(key);
        return found;
    }

  private:
    std::vector<std::string> keys_;
};

void by_line(std::vector<SkippedRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SkippedRow& a, const SkippedRow& b) { return a.line < b.line; });
}

}  // namespace

ImportResult add_to_session(Session& session, ImportBatch&& batch) {
    ImportResult result;
    result.skipped = std::move(batch.skipped);
    result.without_otp = std::move(batch.without_otp);
    const KnownEntries known(session.entries());
    std::vector<std::size_t> not_added;
    for (ImportRecord& r : batch.records) {
        EntryFields fields{std::move(r.title), std::move(r.username), std::move(r.password),
                           std::move(r.url), std::move(r.notes)};
        if (!r.otp.empty()) fields.otp = std::move(r.otp);
        if (!finish_entry_fields(fields)) {
            result.skipped.push_back({r.line, "no title"});
            not_added.push_back(r.line);
        } else if (known.holds(fields)) {
            result.skipped.push_back({r.line, "already in the vault"});
            not_added.push_back(r.line);
        } else {
            session.add(fields);
            ++result.added;
        }
        fields.wipe();
    }
    batch.records.clear();
    // A row left out is reported once, whatever its secret was.
    std::erase_if(result.without_otp, [&](const SkippedRow& row) {
        return std::find(not_added.begin(), not_added.end(), row.line) != not_added.end();
    });
    by_line(result.skipped);
    by_line(result.without_otp);
    return result;
}

}  // namespace lockwren::core::transfer
