#include "open_vault.h"

#include <cerrno>

#include "core/error_words.h"
#include "core/os_error.h"
#include "core/secure.h"
#include "core/texts.h"
#include "core/transfer/import.h"
#include "terminal_text.h"

namespace lockwren::cli {

std::string ask(Console& console, std::string_view prompt, bool secret, std::string_view missing) {
    std::string line;
    if (!console.read_line(prompt, line, secret)) {
        core::wipe(line);
        throw Failure(std::string(missing));
    }
    if (!core::transfer::valid_utf8(line)) {
        core::wipe(line);
        throw Failure("The text typed is not UTF-8.");
    }
    return line;
}

bool confirmed(Console& console, const std::string& question) {
    std::string answer;
    if (!console.read_line(question + " [y/N] ", answer, false)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes" || answer == "YES";
}

namespace {

// What a merge did goes to standard error: standard output stays what the
// command prints (ls and show are read by scripts).
void report(Console& console, const core::MergeNews& news) {
    // The lines name conflict copies and entries: no control of theirs
    // reaches the terminal.
    for (const std::string& line : core::news_lines(news))
        console.err() << escape_controls(line, Escape::keep_breaks) << '\n';
}

}  // namespace

OpenVault::OpenVault(Context& context)
    : console_(context.console), session_(context.vault_path, context.costs) {
    namespace texts = core::texts;
    // Nothing there: say so before asking for a password it could not check.
    if (!session_.vault_exists())
        throw Failure(std::string(texts::CANNOT_READ) +
                      core::OsError(ENOENT, session_.vault_path()).what());
    std::string password = ask(context.console, "Master password: ", true,
                               "No master password was given on standard input.");
    news_ = session_.listen([this](const core::SessionEvent& event) {
        if (event.kind == core::SessionEvent::Kind::merged && event.news)
            report(console_, *event.news);
    });
    try {
        session_.unlock(password);
    } catch (...) {
        core::wipe(password);
        throw Failure(core::user_message(core::Action::unlock, std::current_exception()));
    }
    core::wipe(password);
}

core::MergeNews OpenVault::save() {
    try {
        // What a merge did reaches the terminal through the listener above;
        // the caller reads it here to tell what the saved file holds.
        return session_.save().news;
    } catch (const core::Error&) {
        throw Failure(core::user_message(core::Action::save, std::current_exception()));
    }
}

}  // namespace lockwren::cli
