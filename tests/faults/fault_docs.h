// Documents the save driver writes, known to the tests in advance so that a
// vault found after a fault or a kill can be compared with exactly the old
// and exactly the new content.
#pragma once

#include <algorithm>
#include <string>

#include "core/vault.h"
#include "support/cheap_costs.h"

namespace lockwren::faults {

using core::Array;
using core::Object;
using core::Value;

inline const char PASSWORD[] = "fault password";
using testing::CHEAP;

// What `save_driver modify` appends: fixed, unlike make_entry's id and stamps.
inline Value with_added_entry(Value doc) {
    Object e;
    e.emplace_back("id", Value("00000000-0000-4000-8000-00000000f417"));
    e.emplace_back("title", Value("added by the save driver"));
    e.emplace_back("password", Value("n3w-s3cret"));
    doc.find("entries")->as_array().push_back(Value(std::move(e)));
    return doc;
}

// What `save_driver flip` alternates between: the entries reversed and
// "side" toggled, so flipping twice gives the document back.
inline Value flipped(Value doc) {
    Array& entries = doc.find("entries")->as_array();
    std::reverse(entries.begin(), entries.end());
    const bool a = doc.string_or_empty("side") == "a";
    doc.set("side", Value(a ? "b" : "a"));
    return doc;
}

inline Value numbered_vault(int n) {
    Value doc = core::new_vault_plaintext();
    doc.set("side", Value("a"));
    Array& entries = doc.find("entries")->as_array();
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        Object e;
        e.emplace_back("id", Value("entry-" + k));
        e.emplace_back("title", Value("Account " + k));
        e.emplace_back("username", Value("user" + k + "@example.org"));
        e.emplace_back("password", Value("pw-" + k + "-" + std::string(i % 23, 'x')));
        e.emplace_back("url", Value("https://site" + k + ".example.org/login"));
        e.emplace_back("notes", Value(i % 7 == 0 ? "multi\nline — notes " + k : ""));
        entries.push_back(Value(std::move(e)));
    }
    return doc;
}

}  // namespace lockwren::faults
