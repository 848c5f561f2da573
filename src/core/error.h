// The base of every exception the core throws. Each carries a kind, so that a
// front end catches this one type and error_words.cpp finds the user's words
// for it; what() holds the detail those words quote.
#pragma once

#include <stdexcept>
#include <string>

namespace lockwren::core {

enum class ErrorKind {
    failed,                  // the random source, a digest or the cipher; what() says which
    corrupt,                 // bytes that are not a vault this program can read
    not_a_file,              // a FIFO, a device or a socket where a vault file should be
    wrong_password,          // the authentication tag did not verify
    exists,                  // a new vault would have replaced something at its path
    changed_wrong_password,  // the file changed elsewhere opens with another password
    changed_not_a_vault,     // the file changed elsewhere is no longer a vault
    changed_too_often,       // the file kept changing while it was being saved
    import_refused,          // a file to import is not of its format, or too large
    os,                      // a file operation failed (OsError, with its errno)
    not_json,                // a text that should hold JSON does not
    folder_busy,             // another program kept the vault's folder locked too long
};

class Error : public std::runtime_error {
  public:
    Error(ErrorKind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

  private:
    ErrorKind kind_;
};

}  // namespace lockwren::core
