/*
 * Gives the importer its table of formats and the steps that the readers share. format_from_name
 * turns a name into a Format, read_import_file loads the bytes, and read_import looks the format
 * up in the table and calls the reader found there. The reader is handed its own table row, which
 * is how one CSV reader can serve several layouts. For a single record, finish has to come before
 * take_otp, because the key URI is built with the title that finish settles.
 */
#include "core/transfer/import.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/os_error.h"
#include "core/otp.h"
#include "core/secure.h"
#include "core/text_rules.h"
#include "core/transfer/import_readers.h"

namespace lockwren::core::transfer {

ImportRecord::~ImportRecord() {
    // Records that a reader gives up halfway end here too, so fields already filled are wiped even
    // when the row is skipped. A new string member that holds user data has to join this list.
    for (std::string* s : {&title, &username, &password, &url, &notes, &otp}) wipe(*s);
}

const std::vector<ImportFormat>& import_formats() {
    using R = ImportRecord;
    // Built on the first call and kept until the program ends, so references to a row stay good;
    // CsvImport holds such references while it works. A row that gives no columns, like the JSON
    // one, gets an empty CsvColumns.
    static const std::vector<ImportFormat> formats = {
        {"csv",
         Format::Csv,
         detail::read_csv_export,
         "a header row naming any of title, username, password, url, notes, otp",
         "a CSV file",
         // The columns of this program's own export.
         {.fields = {{"title", &R::title},
                     {"username", &R::username},
                     {"password", &R::password},
                     {"url", &R::url},
                     {"notes", &R::notes}},
          .otp_column = "otp"}},
        {"keepassxc-csv",
         Format::KeepassxcCsv,
         detail::read_csv_export,
         "KeePassXC's CSV export (entries in its recycle bin are left out)",
         "a KeePassXC CSV export",
         // Group, Title, Username, Password, URL, Notes, then TOTP, Icon, Last
         // Modified and Created in newer versions.
         {.required = {"Group", "Title", "Username", "Password", "URL", "Notes"},
          .fields = {{"Title", &R::title},
                     {"Username", &R::username},
                     {"Password", &R::password},
                     {"URL", &R::url},
                     {"Notes", &R::notes}},
          .otp_column = "TOTP",
          .group_column = "Group"}},
        {"bitwarden-json", Format::BitwardenJson, detail::read_bitwarden_json,
         "Bitwarden's unencrypted JSON export; logins only, their first URI",
         "a Bitwarden JSON export"},
        {"bitwarden-csv",
         Format::BitwardenCsv,
         detail::read_csv_export,
         "Bitwarden's CSV export; logins only, their first URI",
         "a Bitwarden CSV export",
         // folder, favorite, type, name, notes, fields, reprompt, login_uri,
         // login_username, login_password, login_totp.
         {.required = {"type", "name", "notes", "login_uri", "login_username", "login_password"},
          .fields = {{"name", &R::title},
                     {"login_username", &R::username},
                     {"login_password", &R::password},
                     {"login_uri", &R::url},
                     {"notes", &R::notes}},
          .otp_column = "login_totp",
          .type_column = "type",
          .url_list = true}},
        {"chrome-csv",
         Format::ChromeCsv,
         detail::read_csv_export,
         "Chrome's (and other Chromium browsers') password export",
         "a Chrome CSV export",
         // name, url, username, password, and note in newer versions.
         {.required = {"name", "url", "username", "password"},
          .fields = {{"name", &R::title},
                     {"username", &R::username},
                     {"password", &R::password},
                     {"url", &R::url},
                     {"note", &R::notes}}}},
        {"firefox-csv",
         Format::FirefoxCsv,
         detail::read_csv_export,
         "Firefox's password export; entries are named after their host",
         "a Firefox CSV export",
         // url, username, password, httpRealm, formActionOrigin, guid,
         // timeCreated, timeLastUsed, timePasswordChanged; no title.
         {.required = {"url", "username", "password"},
          .fields = {{"username", &R::username}, {"password", &R::password}, {"url", &R::url}}}},
    };
    return formats;
}

const std::vector<std::string_view>& format_names() {
    // The lambda runs once, when the function is first called, so the names follow the table
    // without a second list to keep in step.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const ImportFormat& f : import_formats()) n.push_back(f.name);
        return n;
    }();
    return names;
}

// The match is exact and minds letter case: "csv" is found, "CSV" gives nullopt.
std::optional<Format> format_from_name(std::string_view name) {
    for (const ImportFormat& f : import_formats())
        if (f.name == name) return f.format;
    return std::nullopt;
}

ImportBatch read_import(Format format, std::string_view file_bytes) {
    for (const ImportFormat& f : import_formats())
        if (f.format == format) return f.reader(f, file_bytes);
    // Reached when a Format value has no row in the table. That is a mistake in the program and
    // not in the file, hence logic_error and not ImportError.
    throw std::logic_error("an import format without a reader");
}

std::string read_import_file(const std::string& path) {
    // O_CLOEXEC keeps the descriptor from passing to a program started by exec while the file is
    // being read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw OsError(errno, path);
    std::string bytes;
    char buf[65536];
    // One byte past the limit tells a file that is too large; reading stops
    // there, so an endless source (/dev/zero, a pipe) ends too.
    int err = 0;
    while (bytes.size() <= MAX_IMPORT_BYTES) {
        // The loop condition keeps the size at or below the limit, so the subtraction gives at
        // least 1 and cannot wrap. At exactly 67108864 bytes (64 MiB) it asks for 1 more byte:
        // getting it proves the file too large, getting none proves it fits.
        const std::size_t want = std::min(sizeof buf, MAX_IMPORT_BYTES + 1 - bytes.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            // A signal arrived before any data was read, so the same read is tried again and
            // nothing is lost.
            if (errno == EINTR) continue;
            // Kept aside because close may change errno before the error is thrown below.
            err = errno;
            break;
        }
        // Only 0 means the end. A pipe may hand over fewer bytes than asked for while more are
        // still to come.
        if (n == 0) break;
        // append may run out of memory. The descriptor has no owner object, so it is closed by
        // hand here before the exception goes on.
        try {
            bytes.append(buf, static_cast<std::size_t>(n));
        } catch (...) {
            ::close(fd);
            OPENSSL_cleanse(buf, sizeof buf);
            wipe(bytes);
            throw;
        }
    }
    ::close(fd);
    // A plain memset could be optimised away, as the buffer is not read again; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(buf, sizeof buf);
    // A read that failed partway gives no partial result: what had arrived is wiped and the error
    // is thrown.
    if (err != 0) {
        wipe(bytes);
        throw OsError(err, path);
    }
    if (bytes.size() > MAX_IMPORT_BYTES) {
        wipe(bytes);
        throw ImportError("The file is larger than " +
                          std::to_string(MAX_IMPORT_BYTES / (1024 * 1024)) +
                          " MiB, far more than any export of a password manager; nothing was "
                          "imported.");
    }
    return bytes;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // A length of 0 is taken as no valid sequence starting at i. It must end the loop, since
        // adding 0 would repeat it for ever. Empty text passes.
        const std::size_t n = utf8_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

namespace detail {

// Works on bytes without regard to locale. Bytes outside A-Z, those of multi-byte UTF-8 characters
// included, stay as they are.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result is a view into the caller's bytes and must not outlive them. Line breaks are not
// trimmed.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A record the vault can take, or the reason it cannot.
std::optional<std::string> finish(ImportRecord& r) {
    // Trimming is just for the test; a title with text in it keeps its outer spaces. A blank one
    // is replaced by the host, so the URL must be filled in before this call.
    if (trim_white_space(r.title).empty()) {
        r.title = url_host(r.url);
        if (r.title.empty()) return "no title, and no URL to name the entry after";
    }
    return std::nullopt;
}

// A blank secret means the login has none and is not reported. One that cannot be read costs the
// record its key but not its place in the import: the line and the reason go to without_otp.
void take_otp(ImportRecord& r, std::string_view text, ImportBatch& batch) {
    if (trim_ascii(text).empty()) return;
    try {
        r.otp = otp::totp_uri_from_text(text, r.title);
    } catch (const otp::OtpError& e) {
        batch.without_otp.push_back({r.line, e.what()});
    }
}

}  // namespace detail

std::string url_host(std::string_view url) {
    url = detail::trim_ascii(url);
    const auto scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    const auto at = url.rfind('@');
    if (at != std::string_view::npos) url.remove_prefix(at + 1);
    if (!url.empty() && url.front() == '[') {  // an IPv6 literal keeps its colons
        // "[::1]:8080" gives "[::1]", brackets kept and port dropped. Without a closing bracket
        // the rest is returned as it stands.
        const auto close = url.find(']');
        return std::string(url.substr(0, close == std::string_view::npos ? url.size() : close + 1));
    }
    // Drops a port. With no colon, find gives npos and substr keeps the whole host.
    return std::string(url.substr(0, url.find(':')));
}

}  // namespace lockwren::core::transfer
