// ls --json and show --json: one JSON document for scripts, UTF-8, every
// field exactly as stored.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "core/json_value.h"

namespace lockwren::cli {

// An array with one object per entry: "id", "title", "username", "url" and
// "has_otp" (true or false).
void write_list_json(std::ostream& out, const core::Array& entries,
                     const std::vector<std::size_t>& positions);

// One object: "id", "title", "username", "password" (only `with_password`),
// "url", "notes", "created", "modified", "has_otp", and "otp", the key URI
// (only `with_otp`, and then null when there is none).
void write_entry_json(std::ostream& out, const core::Value& entry, bool with_password,
                      bool with_otp);

}  // namespace lockwren::cli
