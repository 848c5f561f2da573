// Taking the entries out of the vault, in the clear, for a backup or a move.
#pragma once

#include <string>
#include <string_view>

#include "core/json_value.h"

namespace lockwren::core::transfer {

// The header row every CSV export starts with. The two-factor key URI comes
// after the five fields, so that readers of the older five columns by
// position still find them where they were.
inline constexpr std::string_view CSV_HEADER = "title,username,password,url,notes,otp";

// The entries in file order as CSV (RFC 4180, CRLF line ends, no byte-order
// mark): the header, then one row per entry with its five fields and its key
// URI, missing members as empty fields. The text holds every password; the
// caller wipes it.
std::string entries_to_csv(const Value& vault_data);

// The entries in file order in the layout of Bitwarden's unencrypted JSON
// export, which Bitwarden's own import reads: one login item per entry with
// its name, username, password, URL (as its one URI), notes and key URI
// ("totp"); empty fields as null, as Bitwarden writes them. The caller wipes
// the text.
std::string entries_to_bitwarden_json(const Value& vault_data);

// Writes `bytes` to `path` so that no other user can read them at any moment
// and no reader ever sees half a file: a new temporary file in the same
// folder with mode 0600, forced to disk, then renamed over `path`. An
// existing file at `path` is replaced, and the new one has mode 0600 whatever
// the old one had. Throws OsError; the temporary file is removed on failure.
void write_private_file(const std::string& path, std::string_view bytes);

}  // namespace lockwren::core::transfer
