// What the fields of an entry go through before they are stored, whoever
// typed them: the entry dialog, the command line or an import.
#pragma once

#include "core/session.h"

namespace lockwren::core {

// The title without leading and trailing white space, the notes without the
// line breaks at their end; username, password and URL as
// given. False, with nothing changed, when no title is left: an entry always has one.
bool finish_entry_fields(EntryFields& fields);

// CR LF and a lone CR made LF, as an import breaks the lines of notes: for
// notes that come from outside (a command line). Notes the window keeps
// untouched keep their bytes.
std::string with_lf_breaks(std::string_view text);

// An entry's two-factor key URI; empty when it has none.
const std::string& entry_otp(const Value& entry);
// Sets the key URI, removes it (empty), or leaves it (none); the entry's
// other members keep their places.
void set_entry_otp(Value& entry, const std::optional<std::string>& uri);

}  // namespace lockwren::core
