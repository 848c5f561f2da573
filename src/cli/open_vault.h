// A command's way into the vault: the master password asked for, the
// session unlocked, and every failure turned into the program's own words.
#pragma once

#include "commands.h"
#include "core/session.h"

namespace lockwren::cli {

class OpenVault {
  public:
    // Asks for the master password and unlocks, taking in conflict copies
    // beside the vault (what that did goes to standard error). Throws Failure with
    // "Incorrect password.", the corrupt-file text or the read error.
    explicit OpenVault(Context& context);
    OpenVault(const OpenVault&) = delete;
    OpenVault& operator=(const OpenVault&) = delete;

    core::Session& session() { return session_; }
    // Writes the vault through the session's save, the window's own path;
    // a merge it made is reported on standard error, and returned. Throws
    // Failure with the program's words for what went wrong.
    core::MergeNews save();

  private:
    Console& console_;
    core::Session session_;
    // What merges did, told as they happen.
    core::Subscription news_;
};

// Asks for a line (a secret one without echo); Failure with `missing` at the
// end of the input. Only UTF-8 text is taken: the vault holds nothing else.
std::string ask(Console& console, std::string_view prompt, bool secret, std::string_view missing);

// Whether the answer to a yes/no question was yes.
bool confirmed(Console& console, const std::string& question);

}  // namespace lockwren::cli
