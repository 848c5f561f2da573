// The user's words for a failure of the core's error family, the same in the
// window and on the command line.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lockwren::core {

// What the user was doing when the failure came: the same error reads
// differently when a vault was being made, opened or written.
enum class Action {
    create,    // a new vault
    unlock,    // reading and decrypting the vault
    save,      // writing the vault (the window's box is titled texts::SAVE_FAILED)
    generate,  // a password from the generator (the random source)
    other,     // anything else: the generator, an import, a command as a whole
};

// The message for the exception `error` (the core's Error family, and, for
// the command line's last resort, anything else). Never throws beyond
// std::bad_alloc.
std::string user_message(Action action, const std::exception_ptr& error);

// The whole sentence of a kind that needs no detail (the changed_* kinds);
// for any other kind, the empty string.
std::string error_sentence(ErrorKind kind);

// The line that reports the conflict copy `name` left where it is because
// reading it met `error`.
std::string refused_copy_words(std::string_view name, const Error& error);

}  // namespace lockwren::core
