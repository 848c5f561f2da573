// show ENTRY --field NAME: one field, for a script to take as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "core/json_value.h"

namespace lockwren::cli {

// The names --field takes, in the order show prints them.
const std::vector<std::string_view>& field_names();

// Throws UsageError for a name that is none of field_names().
void check_field_name(const Invocation& inv);

// Into a pipe or a file the field's bytes exactly, with nothing after them;
// on a terminal escaped as show escapes it, and a line break after it.
void print_field(Context& c, const core::Value& entry, std::string_view name);

}  // namespace lockwren::cli
