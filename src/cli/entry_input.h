// What add and edit read from standard input besides the entry password:
// the two-factor secret and the notes, which never belong on a command line
// where other users and the shell's history see them.
#pragma once

#include "commands.h"
#include "core/session.h"

namespace lockwren::cli {

// Whether the options change the secret or the notes from standard input.
bool reads_secret_options(const Invocation& inv);

// Checks --otp, --no-otp and --notes before the vault is opened. Throws
// UsageError.
void check_secret_options(const Invocation& inv);

// After the master password and the entry password: --otp - reads a key URI
// or a base32 secret (one line, without echo) and makes it the entry's key
// URI, labelled with the title; --no-otp removes it; --notes - takes the rest
// of standard input as the notes. Throws Failure for a secret that cannot be
// read.
void read_secret_options(Context& c, core::EntryFields& fields);

}  // namespace lockwren::cli
