// Properties of the merge over random histories: two to four computers share
// a vault, each changes it with its own clock (hours to days off, either
// way), and a synchronisation tool brings one's file to another, leaving one
// version in place and the other as a conflict copy that the program takes
// in. Whatever happens:
//   - no lost edit: every version any computer wrote ends in the vault (as
//     the entry, a later version of it, or a conflict entry) or was deleted
//     by a delete that had seen it;
//   - convergence: once every computer has every version, all hold the same
//     entries;
//   - taking in the same copies twice, or in another order, gives the same
//     entries.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "core/entry_versions.h"
#include "core/merge.h"
#include "core/session.h"
#include "core/vault.h"

using namespace lockwren::core;

namespace {

// 2026-05-01T00:00:00Z
constexpr std::int64_t EPOCH = 1777593600;

std::string stamp_at(std::int64_t seconds, int micros) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%06d+00:00", micros);
    return buf;
}

struct Computer {
    Value doc;
    std::int64_t clock_offset;  // seconds
};

Array& entries(Value& doc) {
    return doc.find("entries")->as_array();
}
const Array& entries(const Value& doc) {
    return doc.find("entries")->as_array();
}

// The entries as a comparable text: sorted by id, members by name.
std::string entry_set(const Value& doc) {
    std::vector<std::string> out;
    for (const Value& e : entries(doc)) {
        Object members = e.as_object();
        std::sort(members.begin(), members.end(),
                  [](const Member& a, const Member& b) { return a.first < b.first; });
        out.push_back(to_json(Value(std::move(members))));
    }
    std::sort(out.begin(), out.end());
    std::string text;
    for (const std::string& s : out) text += s + "\n";
    return text;
}

bool version_kept(const Value& doc, const std::string& token) {
    for (const Value& e : entries(doc)) {
        if (has_seen(e, token)) return true;
    }
    const Value* records = doc.find(DELETED_MEMBER);
    if (!records || !records->is_object()) return false;
    for (const Member& r : records->as_object()) {
        const Value* seen = r.second.is_object() ? r.second.find("seen") : nullptr;
        if (!seen || !seen->is_array()) continue;
        for (const Value& t : seen->as_array()) {
            if (t.is_string() && t.as_string() == token) return true;
        }
    }
    return false;
}

// What the program does with a conflict copy: merges it into the vault.
Value take_in(const Value& vault, const Value& copy) {
    return merge_conflict_copy(vault, copy, derived_entry_id);
}

struct History {
    std::vector<Computer> computers;
    std::vector<std::string> written;  // the token of every version written
};

// A random history, generated inside a property so that it shrinks.
History random_history() {
    const int n = *rc::gen::inRange(2, 5);
    Value start = parse_json(R"({"version": 1, "entries": []})");
    const int initial = *rc::gen::inRange(0, 4);
    for (int i = 0; i < initial; ++i) {
        Value e = make_entry_at(stamp_at(EPOCH, 0), "E" + std::to_string(i), "u", "p", "", "");
        e.set("id", Value("e" + std::to_string(i)));
        entries(start).push_back(std::move(e));
    }
    std::vector<Computer> computers;
    for (int i = 0; i < n; ++i) {
        const std::int64_t hours = *rc::gen::inRange(-72, 73);
        computers.push_back({start, hours * 3600 + *rc::gen::inRange(0, 3600)});
    }
    std::vector<std::string> written;
    std::int64_t now = EPOCH + 4 * 86400;
    int micros = 0, added = 0;
    const int steps = *rc::gen::inRange(1, 25);
    for (int step = 0; step < steps; ++step) {
        now += *rc::gen::inRange(1, 7200);
        ++micros;
        const int who = *rc::gen::inRange(0, n);
        Computer& c = computers[static_cast<std::size_t>(who)];
        const std::string stamp = stamp_at(now + c.clock_offset, micros);
        Array& list = entries(c.doc);
        const int kind = *rc::gen::inRange(0, 10);
        if (kind < 3 && !list.empty()) {  // edit
            Value& e = list[static_cast<std::size_t>(*rc::gen::inRange<int>(0, list.size()))];
            const std::string user = "u" + std::to_string(step);
            apply_edit(e, {e.string_or_empty("title"), user, "p", "", ""}, stamp);
            written.push_back(version_token(e));
            RC_LOG() << who << " edits " << e.string_or_empty("id") << " at " << stamp << "\n";
        } else if (kind < 5 && !list.empty()) {  // delete
            const auto at = list.begin() + *rc::gen::inRange<int>(0, list.size());
            const Value gone = *at;
            list.erase(at);
            record_deleted_version(c.doc, gone, stamp);
            RC_LOG() << who << " deletes " << gone.string_or_empty("id") << "\n";
        } else if (kind < 6) {  // add
            Value e = make_entry_at(stamp, "N" + std::to_string(added), "u", "p", "", "");
            e.set("id", Value("n" + std::to_string(added++)));
            written.push_back(version_token(e));
            RC_LOG() << who << " adds " << e.string_or_empty("id") << "\n";
            list.push_back(std::move(e));
        } else {  // a sync tool brings another computer's file here
            const int from = *rc::gen::inRange(0, n);
            if (from == who) continue;
            const Value& theirs = computers[static_cast<std::size_t>(from)].doc;
            // Which version stays in place is the tool's choice (Syncthing:
            // the newer file); the program merges the other into it.
            const bool theirs_in_place = *rc::gen::arbitrary<bool>();
            c.doc = theirs_in_place ? take_in(theirs, c.doc) : take_in(c.doc, theirs);
            RC_LOG() << who << " takes in " << from << (theirs_in_place ? " (theirs in place)" : "")
                     << "\n";
        }
    }

    return {std::move(computers), std::move(written)};
}

// Every version everywhere: one vault that has taken in all computers' files.
Value take_in_all(const std::vector<Computer>& computers) {
    Value all = computers[0].doc;
    for (std::size_t i = 1; i < computers.size(); ++i) all = take_in(all, computers[i].doc);
    return all;
}

}  // namespace

RC_GTEST_PROP(MergeProperties, NoLostEdit, ()) {
    History h = random_history();
    const Value all = take_in_all(h.computers);
    for (const std::string& token : h.written) RC_ASSERT(version_kept(all, token));
    for (Computer& c : h.computers) {
        c.doc = take_in(c.doc, all);
        for (const std::string& token : h.written) RC_ASSERT(version_kept(c.doc, token));
    }
}

RC_GTEST_PROP(MergeProperties, ConvergenceAndOrder, ()) {
    History h = random_history();
    std::vector<Computer>& computers = h.computers;
    Value all = computers[0].doc;
    for (std::size_t i = 1; i < computers.size(); ++i) all = take_in(all, computers[i].doc);
    std::vector<std::string> sets;
    for (Computer& c : computers) {
        c.doc = take_in(c.doc, all);
        sets.push_back(entry_set(c.doc));
    }
    for (const std::string& s : sets) RC_ASSERT(s == sets.front());
    RC_ASSERT(entry_set(all) == sets.front());

    // The same copies twice, and in the other order.
    Value twice = all;
    for (const Computer& c : computers) twice = take_in(twice, c.doc);
    RC_ASSERT(entry_set(twice) == entry_set(all));
    Value reversed = computers.back().doc;
    for (std::size_t i = computers.size() - 1; i-- > 0;)
        reversed = take_in(reversed, computers[i].doc);
    RC_ASSERT(entry_set(reversed) == entry_set(all));
}
