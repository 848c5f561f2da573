// Operating-system errors from file access, rendered as "[Errno N] text: 'path'".
#pragma once

#include <optional>
#include <string>

#include "core/error.h"

namespace lockwren::core {

class OsError : public Error {
  public:
    // `path` is the one file the failing call names; `path2` is the target of a rename.
    OsError(int err, std::optional<std::string> path = std::nullopt,
            std::optional<std::string> path2 = std::nullopt);

    int error_number() const { return errno_; }
    const std::optional<std::string>& path() const { return path_; }
    const std::optional<std::string>& path2() const { return path2_; }

  private:
    int errno_;
    std::optional<std::string> path_;
    std::optional<std::string> path2_;
};

// Quotes a file path for messages: single quotes unless the path holds a single
// quote and no double quote, backslashes doubled, control and other
// non-printable characters escaped; bytes that are not UTF-8 show as \udcXX.
std::string quote_path(const std::string& path);

// The system's description of an error number ("Permission denied").
std::string error_description(int err);

}  // namespace lockwren::core
