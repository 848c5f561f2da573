#include "core/transfer/export.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/atomic_file.h"
#include "core/entry_rules.h"
#include "core/os_error.h"
#include "core/transfer/csv.h"

namespace lockwren::core::transfer {

std::string entries_to_csv(const Value& vault_data) {
    std::string out(CSV_HEADER);
    out += "\r\n";
    const Value* entries = vault_data.find("entries");
    if (!entries || !entries->is_array()) return out;
    for (const Value& entry : entries->as_array()) {
        csv::append_row(out, {entry.string_or_empty("title"), entry.string_or_empty("username"),
                              entry.string_or_empty("password"), entry.string_or_empty("url"),
                              entry.string_or_empty("notes"), entry_otp(entry)});
    }
    return out;
}

void write_private_file(const std::string& path, std::string_view bytes) {
    // Under a fresh random name, so that no file already there is opened or
    // replaced until the export is complete.
    const WrittenFile file =
        write_new_file(path, TempName::unique, bytes, FileAccess::private_file());
    try {
        replace_file(file.path, path);
    } catch (const OsError&) {
        ::unlink(file.path.c_str());
        throw;
    }
}

}  // namespace lockwren::core::transfer
