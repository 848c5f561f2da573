#include "cli.h"

#include <ostream>

#include "commands.h"
#include "core/error_words.h"
#include "core/os_error.h"
#include "core/texts.h"
#include "folder_wait_line.h"
#include "terminal_text.h"

namespace lockwren::cli {

namespace {

constexpr std::string_view PROGRAM = "lockwren-cli";

void print_overview(std::ostream& os) {
    os << "Usage: " << PROGRAM << " [--vault PATH] COMMAND [ARGUMENTS]\n\n"
       << "Works on the vault beside the program (vault.lkwr in its folder), or on PATH.\n"
       << "The master password is typed without echo on a terminal; without a terminal it is\n"
       << "the first line of standard input.\n\nCommands:\n";
    for (const CommandSpec& c : command_table()) {
        std::string head = "  " + std::string(c.name);
        head.resize(12, ' ');
        os << head << c.summary << '\n';
    }
    os << "\n"
       << PROGRAM << " COMMAND --help describes a command.\n"
       << "Exit status: 0 done, 1 failed, 2 wrong usage.\n";
}

void print_command_help(std::ostream& os, const CommandSpec& c) {
    os << "Usage: " << PROGRAM << " [--vault PATH] " << c.name;
    if (!c.arguments.empty()) os << ' ' << c.arguments;
    os << "\n\n" << c.details << '\n';
    if (!c.options.empty()) {
        os << "\nOptions:\n";
        for (const OptionSpec& o : c.options) {
            std::string head = "  --" + std::string(o.name);
            if (!o.value_name.empty()) head += " " + std::string(o.value_name);
            if (head.size() < 20)
                head.resize(20, ' ');
            else
                head += "\n" + std::string(20, ' ');
            os << head << o.help << '\n';
        }
    }
    os << "\n  --vault PATH      the vault file to use instead of the one beside the program\n";
}

}  // namespace

int run(const std::vector<std::string>& words, Console& console, const Settings& settings) {
    const std::string name = find_command_name(words);
    const CommandSpec* command = nullptr;
    try {
        if (name == "help") {
            const std::vector<std::string> rest(words.begin() + 1, words.end());
            const std::string topic = find_command_name(rest);
            if (const CommandSpec* c = find_command(topic)) {
                print_command_help(console.out(), *c);
                return STATUS_OK;
            }
            if (!topic.empty()) throw UsageError("unknown command '" + topic + "'");
            print_overview(console.out());
            return STATUS_OK;
        }
        command = find_command(name);
        const Invocation inv =
            parse_invocation(words, command ? command->options : std::vector<OptionSpec>{});
        if (!command) {
            if (inv.help && name.empty()) {
                print_overview(console.out());
                return STATUS_OK;
            }
            if (name.empty()) {
                print_overview(console.err());
                return STATUS_USAGE;
            }
            throw UsageError("unknown command '" + name + "'");
        }
        if (inv.help) {
            print_command_help(console.out(), *command);
            return STATUS_OK;
        }
        if (inv.args.size() < command->min_args)
            throw UsageError(std::string(command->name) + ": too few arguments", inv.command);
        if (inv.args.size() > command->max_args)
            throw UsageError(std::string(command->name) + ": too many arguments", inv.command);
        Context context{inv, console, inv.vault ? *inv.vault : settings.default_vault,
                        settings.costs};
        if (command->needs_vault && !settings.hardening_refused.empty())
            throw Failure(std::string(core::texts::HARDENING_REFUSED) + settings.hardening_refused);
        if (context.vault_path.empty())
            throw Failure(
                "The folder of the program cannot be found; name the vault with --vault.");
        const FolderWaitLine wait_line(console);
        return command->run(context);
    } catch (const UsageError& e) {
        console.err() << PROGRAM << ": " << escape_controls(e.what(), Escape::keep_breaks) << '\n'
                      << "Try '" << PROGRAM << (e.command().empty() ? "" : " " + e.command())
                      << " --help'.\n";
        return STATUS_USAGE;
    } catch (const Failure& e) {
        // Messages quote titles and ids from the vault: no control of theirs
        // reaches the terminal.
        console.err() << escape_controls(e.what(), Escape::keep_breaks) << '\n';
        return STATUS_FAILED;
    } catch (...) {
        // The core's family from a step no command expected to fail (the
        // random source, the cipher, memory): its words, and exit 1.
        return report_failure(console);
    }
}

int report_failure(Console& console) noexcept {
    try {
        console.err() << escape_controls(
                             core::user_message(core::Action::other, std::current_exception()),
                             Escape::keep_breaks)
                      << '\n';
    } catch (...) {
        // Not even the message could be made: the status still tells.
    }
    return STATUS_FAILED;
}

}  // namespace lockwren::cli
