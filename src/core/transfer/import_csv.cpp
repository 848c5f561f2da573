/*
 * Reads CSV exports into an ImportBatch, taking what differs between formats from the CsvColumns
 * of the table row. One CsvImport serves one file: the text is parsed into rows, the header row
 * fills a map from lower-case column name to position, and the later rows are read through that
 * map. The header must come first, because read_row relies on the map and the width it sets. A bad
 * header ends the import with ImportError, while a row that cannot be used goes to the skipped
 * list and reading goes on.
 */
#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "core/transfer/csv.h"
#include "core/transfer/import_readers.h"
#include "core/transfer/keepassxc_names.h"

namespace lockwren::core::transfer::detail {

namespace {

std::string fields_count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " field" : " fields");
}

// A group path as KeePassXC writes it ("Root/Recycle Bin/Old Projects"):
// the bin at any depth, by any of its names.
bool in_recycle_bin(std::string_view path) {
    // Tests one part of the path at a time. "Root/Recycle Bin/Old Projects" fails on "Root" and
    // stops at "Recycle Bin". The last part has no slash after it, so substr takes the whole rest
    // before the loop ends.
    for (;;) {
        const auto slash = path.find('/');
        if (is_keepassxc_recycle_bin(path.substr(0, slash))) return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

class CsvImport {
  public:
    // Nothing is copied: the format and the text must both outlive this object.
    CsvImport(const ImportFormat& format, std::string_view text)
        : format_(format), layout_(format.csv), text_(text) {}

    ImportBatch run() {
        std::vector<csv::Row> rows = csv::parse(text_);
        if (rows.empty()) throw ImportError("The file is empty.");
        read_header(rows.front());
        ImportBatch batch;
        // Row 0 is the header. A file with nothing after it gives an empty batch, not an error.
        for (std::size_t i = 1; i < rows.size(); ++i) read_row(rows[i], batch);
        return batch;
    }

  private:
    void read_header(const csv::Row& header) {
        if (!header.error.empty())
            throw ImportError("The header row cannot be read: " + header.error + ".");
        for (std::size_t i = 0; i < header.fields.size(); ++i) {
            std::string name = ascii_lower(trim_ascii(header.fields[i]));
            // emplace refuses a name already in the map. With two columns of one name there would
            // be no telling which holds the value, so the file is refused. Names that differ only
            // in case or outer blanks count as the same.
            if (!columns_.emplace(name, i).second)
                throw ImportError("The header row names \"" +
                                  std::string(trim_ascii(header.fields[i])) + "\" twice.");
        }
        width_ = header.fields.size();
        // The missing names are gathered first, so that one message lists them all, as in "Group",
        // "URL".
        std::string missing;
        for (std::string_view name : layout_.required) {
            if (columns_.count(ascii_lower(name))) continue;
            missing += (missing.empty() ? "\"" : ", \"") + std::string(name) + "\"";
        }
        if (!missing.empty())
            throw ImportError("This is not " + std::string(format_.description) +
                              ": the header row lacks " + missing + ".");
        // Matters for a layout that requires no column, such as plain "csv": a header with just
        // "otp" would otherwise pass and yield no usable record.
        const bool any = std::any_of(layout_.fields.begin(), layout_.fields.end(), [&](auto& f) {
            return columns_.count(ascii_lower(f.first)) > 0;
        });
        if (!any)
            throw ImportError(
                "The header row names none of the columns title, username, password, url, notes.");
    }

    // Gives nullptr when the header lacks the column. The position comes from the header, so the
    // row must already be known to have the header's width.
    const std::string* cell(const csv::Row& row, std::string_view name) const {
        const auto it = columns_.find(ascii_lower(name));
        return it == columns_.end() ? nullptr : &row.fields[it->second];
    }

    void read_row(const csv::Row& row, ImportBatch& batch) const {
        if (!row.error.empty()) {
            batch.skipped.push_back({row.line, row.error});
            return;
        }
        // A short or long row cannot be matched to the columns with certainty, and a short one
        // would let cell index past its end.
        if (row.fields.size() != width_) {
            batch.skipped.push_back({row.line, fields_count(row.fields.size()) +
                                                   " where the header has " +
                                                   std::to_string(width_)});
            return;
        }
        if (!layout_.type_column.empty()) {
            // The pointer is not tested, so a layout that sets type_column must also list it in
            // required; the header check then ensures the column is there.
            const std::string type = ascii_lower(trim_ascii(*cell(row, layout_.type_column)));
            if (!type.empty() && type != "login") {
                batch.skipped.push_back(
                    {row.line, type == "note" ? "a secure note, not a login"
                                              : "an item of type \"" + type + "\", not a login"});
                return;
            }
        }
        if (!layout_.group_column.empty()) {
            if (const std::string* group = cell(row, layout_.group_column);
                group && in_recycle_bin(*group)) {
                batch.skipped.push_back({row.line, "in the recycle bin"});
                return;
            }
        }
        ImportRecord record;
        record.line = row.line;
        for (const auto& [name, field] : layout_.fields) {
            const std::string* value = cell(row, name);
            // A column the header lacks, like "note" in some Chrome exports, leaves the field
            // empty.
            if (!value) continue;
            if (!valid_utf8(*value)) {
                batch.skipped.push_back(
                    {row.line, "the " + std::string(name) + " column is not UTF-8 text"});
                return;
            }
            std::string_view text = *value;
            if (layout_.url_list && field == &ImportRecord::url)
                text = text.substr(0, text.find(','));
            record.*field = with_lf_breaks(text);
        }
        // Comes after the loop because it needs both title and URL, and before the secret because
        // take_otp uses the title.
        if (auto why = finish(record)) {
            batch.skipped.push_back({row.line, *why});
            return;
        }
        if (const std::string* secret =
                layout_.otp_column.empty() ? nullptr : cell(row, layout_.otp_column)) {
            // Unlike the columns above, a secret that is not UTF-8 does not cost the row; the
            // login is taken without it.
            if (!valid_utf8(*secret)) {
                batch.without_otp.push_back({row.line, "the " + std::string(layout_.otp_column) +
                                                           " column is not UTF-8 text"});
            } else {
                take_otp(record, *secret, batch);
            }
        }
        batch.records.push_back(std::move(record));
    }

    const ImportFormat& format_;
    const CsvColumns& layout_;
    std::string_view text_;
    std::map<std::string, std::size_t> columns_;
    std::size_t width_ = 0;
};

}  // namespace

ImportBatch read_csv_export(const ImportFormat& format, std::string_view text) {
    // A format sent here without columns is a fault of the program, never a
    // file to read as plain CSV.
    if (format.csv.fields.empty()) throw std::logic_error("an import format without CSV columns");
    return CsvImport(format, text).run();
}

}  // namespace lockwren::core::transfer::detail
