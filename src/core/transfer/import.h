// Readers for the export files of other password managers. Each turns a file
// into plain records, one per login, and says which rows it passed over and
// why; making entries of them is the vault's business.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vault.h"

namespace lockwren::core {
class Session;
}

namespace lockwren::core::transfer {

enum class Format { Csv, KeepassxcCsv, BitwardenJson, BitwardenCsv, ChromeCsv, FirefoxCsv };

// The five fields of an entry, as the file gave them, and its two-factor
// key URI when it had a readable one; `line` is where the row (or the JSON
// item) starts in the file.
struct ImportRecord {
    std::size_t line = 0;
    std::string title;
    std::string username;
    std::string password;
    std::string url;
    std::string notes;
    std::string otp;

    ImportRecord() = default;
    ImportRecord(ImportRecord&&) noexcept = default;
    ImportRecord& operator=(ImportRecord&&) noexcept = default;
    ~ImportRecord();
};

struct ImportBatch;
using RecordField = std::string ImportRecord::*;

// The columns of a CSV export, by the names its header row gives them
// (compared without regard to ASCII letter case).
struct CsvColumns {
    std::vector<std::string_view> required = {};
    std::vector<std::pair<std::string_view, RecordField>> fields = {};
    // The two-factor secret, in any form totp_uri_from_text reads.
    std::string_view otp_column = {};
    // Rows whose value here is neither empty nor "login" hold no login.
    std::string_view type_column = {};
    // Several addresses joined by commas; the first is taken.
    bool url_list = false;
    // Entries in a group under KeePassXC's recycle bin were deleted.
    std::string_view group_column = {};
};

// One importable format and everything about it: the name the command line
// takes, its reader, its help line, what it is called in messages, and for
// a CSV export its columns. Every format has exactly one row in
// import_formats(); a format is added there and nowhere else.
struct ImportFormat {
    std::string_view name;  // "keepassxc-csv"
    Format format;
    ImportBatch (*reader)(const ImportFormat&, std::string_view);
    std::string_view help;         // one line for the command's --help
    std::string_view description;  // "a KeePassXC CSV export"
    CsvColumns csv = {};
};
const std::vector<ImportFormat>& import_formats();

// The names of the rows of import_formats(), in its order.
const std::vector<std::string_view>& format_names();
std::optional<Format> format_from_name(std::string_view name);

struct SkippedRow {
    std::size_t line = 0;
    std::string reason;
};

struct ImportBatch {
    std::vector<ImportRecord> records;
    std::vector<SkippedRow> skipped;
    // Rows taken without their two-factor secret, which could not be read;
    // the reason says why.
    std::vector<SkippedRow> without_otp;
};

// The file as a whole is not of the format asked for (no usable header row,
// an encrypted export, not JSON); no row can be read.
class ImportError : public VaultError {
  public:
    explicit ImportError(const std::string& detail)
        : VaultError(ErrorKind::import_refused, detail) {}
};

// Larger import files are refused before anything is parsed: a real export
// of ten thousand logins is a few MiB.
inline constexpr std::size_t MAX_IMPORT_BYTES = std::size_t{64} * 1024 * 1024;

// The whole file at `path` (a pipe too). Throws OsError, or ImportError for a
// file longer than MAX_IMPORT_BYTES.
std::string read_import_file(const std::string& path);

// Reads a whole export. Rows that cannot become an entry are listed in
// `skipped`; a record whose title is blank is named after its URL's host.
// Line breaks inside a field come back as LF. JSON nested deeper than
// MAX_JSON_DEPTH is refused, as in a vault. Throws ImportError.
ImportBatch read_import(Format format, std::string_view file_bytes);

// Whether the bytes are UTF-8 text (strict: no overlong forms, no
// surrogates), as every string in a vault must be.
bool valid_utf8(std::string_view bytes);

// The host of an address ("https://user@example.com:8443/x" -> "example.com");
// the first part of a bare "example.com/login" too. Empty when there is none.
std::string url_host(std::string_view url);

// The rows of an import that were added to a session, and those that were
// not; `skipped` then also holds the rows the vault already had.
struct ImportResult {
    std::size_t added = 0;
    std::vector<SkippedRow> skipped;
    std::vector<SkippedRow> without_otp;
};

// Adds the batch's records to an unlocked session as new entries, under the
// entry rules (finish_entry_fields). A record equal to an entry the vault
// held before (title, username, password, URL, notes and key URI, as they
// would be stored) is not added again: importing one file twice adds
// nothing the second time. Rows of one file that equal each other are all
// added: nothing tells that they are the same login. Both lists come back
// ordered by line. Does not save.
ImportResult add_to_session(Session& session, ImportBatch&& batch);

}  // namespace lockwren::core::transfer
