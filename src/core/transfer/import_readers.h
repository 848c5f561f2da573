// What the import readers share, and the readers themselves: one file per
// family of formats, each reached only through the table in import.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/entry_rules.h"
#include "core/transfer/import.h"

namespace lockwren::core::transfer::detail {

std::string ascii_lower(std::string_view s);
std::string_view trim_ascii(std::string_view s);
// Vault notes break lines with LF alone: core::with_lf_breaks.
using core::with_lf_breaks;
// A record the vault can take (a blank title named after the URL's host), or
// the reason it cannot.
std::optional<std::string> finish(ImportRecord& r);
// The record's key URI from a secret in any form other managers keep one in
// (after finish: a URI made here is labelled with the title). A secret that
// cannot be read is left out and said so in `batch.without_otp`.
void take_otp(ImportRecord& r, std::string_view text, ImportBatch& batch);

// import_csv.cpp: plain CSV and the CSV exports of KeePassXC, Bitwarden,
// Chrome and Firefox.
ImportBatch read_csv_export(const ImportFormat& format, std::string_view text);
// import_json.cpp: Bitwarden's unencrypted JSON export.
ImportBatch read_bitwarden_json(const ImportFormat& format, std::string_view text);

}  // namespace lockwren::core::transfer::detail
