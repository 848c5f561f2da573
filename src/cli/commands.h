// The commands of lockwren-cli: what each takes, its help, and the function
// that carries it out.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "console.h"
#include "core/session.h"
#include "core/vault.h"

namespace lockwren::cli {

// A command that could not do its work: its message goes to standard error
// as it is, and the exit status is 1.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Context {
    const Invocation& inv;
    Console& console;
    std::string vault_path;
    // Key-derivation costs of every save; the program's defaults except in
    // tests that do not test them.
    core::KdfParams costs;
};

struct CommandSpec {
    std::string_view name;
    std::string_view arguments;  // "ENTRY [--password]"
    std::string_view summary;    // one line for the overview
    std::string_view details;    // the rest of its --help
    std::size_t min_args;
    std::size_t max_args;
    std::vector<OptionSpec> options;
    int (*run)(Context&);
    // Whether it reads or writes a vault (and so a secret).
    bool needs_vault = true;
};

const std::vector<CommandSpec>& command_table();

// ENTRY as the commands that name one take it: an "id", or an exact title
// that no other entry has. Throws Failure.
core::EntryKey resolve_entry(const core::Session& s, const std::string& entry);
const CommandSpec* find_command(std::string_view name);

int run_ls(Context& c);
int run_show(Context& c);
int run_add(Context& c);
int run_edit(Context& c);
int run_rm(Context& c);
int run_generate(Context& c);
int run_init(Context& c);
int run_passwd(Context& c);
int run_import(Context& c);
int run_export(Context& c);
int run_totp(Context& c);

}  // namespace lockwren::cli
