// Every import reader over the same bytes, and the CSV writer against the
// reader: whatever a file holds, a reader either refuses it as a whole or
// accounts for it row by row without crashing, and any fields it reads are
// written back in a form that reads as the same fields. The same bytes as a
// two-factor secret are refused or give a key URI that reads back, as does
// every key URI a reader made.
//
// An input that starts with 'D' is also read wrapped in deep nesting (up to
// some 250,000 levels, far past libFuzzer's input length): its second byte
// picks the depth, its third the kind of bracket, the rest is the core; the
// wrapped form goes to the JSON reader, the one format that nests.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "core/otp.h"
#include "core/transfer/csv.h"
#include "core/transfer/import.h"

using namespace lockwren::core;
using namespace lockwren::core::transfer;

namespace {

void check_csv_round_trip(std::string_view text) {
    for (const csv::Row& row : csv::parse(text)) {
        if (!row.error.empty()) continue;
        std::vector<std::string_view> fields(row.fields.begin(), row.fields.end());
        std::string written;
        csv::append_row(written, fields);
        const auto again = csv::parse(written);
        // A row of one empty field is written as a blank line, which holds no row.
        if (fields.size() == 1 && fields[0].empty()) {
            if (!again.empty()) std::abort();
            continue;
        }
        if (again.size() != 1 || !again[0].error.empty() || again[0].fields != row.fields) {
            std::fprintf(stderr, "finding: a row changed on a write and read\n");
            std::abort();
        }
    }
}

// A key URI an import or a command made must give codes: only a secret that
// cannot be read is ever refused, and that before it is stored.
void must_read_as_key(const std::string& uri) {
    try {
        const lockwren::core::otp::TotpKey key = lockwren::core::otp::read_totp_uri(uri);
        lockwren::core::otp::totp_code(key, 0);
    } catch (const lockwren::core::otp::OtpError&) {
        std::fprintf(stderr, "finding: a stored key URI that does not read back\n");
        std::abort();
    }
}

// Every text is a secret in some form or is refused with OtpError.
void read_as_secret(std::string_view text) {
    try {
        must_read_as_key(lockwren::core::otp::totp_uri_from_text(text, text.substr(0, 8)));
    } catch (const lockwren::core::otp::OtpError&) {
    }
}

void read_with_every_reader(std::string_view text) {
    for (const ImportFormat& format : import_formats()) {
        try {
            const ImportBatch batch = read_import(format.format, text);
            for (const ImportRecord& r : batch.records) {
                if (r.title.empty() || r.line == 0) {
                    std::fprintf(stderr, "finding: a record without title or line\n");
                    std::abort();
                }
                if (!r.otp.empty()) must_read_as_key(r.otp);
            }
        } catch (const ImportError&) {
        }
    }
}

std::string deeply_nested(const std::uint8_t* data, std::size_t size) {
    static const std::pair<std::string_view, std::string_view> BRACKETS[] = {
        {"[", "]"}, {"{\"items\": ", "}"}, {"{\"items\": [", "]}"}, {"[{\"a\": ", "}]"}};
    const std::size_t depth = 1 + std::size_t{data[1]} * 1000;
    const auto& [open, close] = BRACKETS[data[2] % std::size(BRACKETS)];
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + size);
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text.append(reinterpret_cast<const char*>(data) + 3, size - 3);
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    read_with_every_reader(text);
    read_as_secret(text);
    check_csv_round_trip(text);
    // Only JSON nests: the deep form goes to its reader alone, which keeps
    // the fuzzer's pace for the other inputs.
    if (size >= 3 && data[0] == 'D') {
        try {
            read_import(Format::BitwardenJson, deeply_nested(data, size));
        } catch (const ImportError&) {
        }
    }
    return 0;
}
