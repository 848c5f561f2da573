// ls, show, add, edit, rm and generate.
#include <algorithm>
#include <charconv>
#include <ostream>

#include "commands.h"
#include "core/entry_rules.h"
#include "core/entry_versions.h"
#include "core/error_words.h"
#include "core/generator.h"
#include "core/secure.h"
#include "core/texts.h"
#include "core/transfer/import.h"
#include "entry_input.h"
#include "json_output.h"
#include "open_vault.h"
#include "show_field.h"
#include "terminal_text.h"

namespace lockwren::cli {

namespace {

// One field in a tab-separated line: nothing inside it may pass for a
// separator or reach the terminal as a control.
std::string escaped(std::string_view s) {
    return escape_controls(s, Escape::all);
}

}  // namespace

// ENTRY as an "id" first, then as a title matched exactly. An entry without
// an id (written by other software) is found by its title.
core::EntryView resolve_entry(const core::Session& s, const std::string& entry) {
    if (!entry.empty()) {
        if (const core::EntryView e = s.entry(s.handle_of(entry))) return e;
    }
    std::vector<core::EntryView> found;
    for (const core::EntryHandle h : s.handles()) {
        const core::EntryView e = s.entry(h);
        if (e.title() == entry) found.push_back(e);
    }
    if (found.empty()) throw Failure("No entry has the id or the title \"" + entry + "\".");
    if (found.size() > 1) {
        std::string message = std::to_string(found.size()) + " entries have the title \"" + entry +
                              "\"; name one by its id:";
        for (const core::EntryView& e : found) message += "\n  " + e.id();
        throw Failure(message);
    }
    return found.front();
}

namespace {

// How a command names the entry it changed: its id, or its title when it has none.
std::string named(const core::EntryView& e) {
    if (!e.id().empty()) return escaped(e.id());
    return "the entry \"" + escaped(e.title()) + "\" (it has no id)";
}

constexpr int MAX_LENGTH = 4096;

int parse_length(const std::string& text, const std::string& command) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < core::MIN_LENGTH ||
        n > MAX_LENGTH)
        throw UsageError("the length must be a whole number from " +
                             std::to_string(core::MIN_LENGTH) + " to " + std::to_string(MAX_LENGTH),
                         command);
    return n;
}

// What the options of an add or edit say, checked before the vault is opened.
void check_field_options(const Invocation& inv) {
    if (inv.has("password") && inv.has("generate"))
        throw UsageError("--password and --generate exclude each other", inv.command);
    if (const std::string* p = inv.value("password"); p && *p != "-") {
        throw UsageError(
            "--password takes only '-' (standard input): a password on the command line is "
            "visible to other users",
            inv.command);
    }
    for (const char* name : {"title", "username", "url", "notes"}) {
        if (const std::string* v = inv.value(name); v && !core::transfer::valid_utf8(*v))
            throw UsageError("--" + std::string(name) + " is not UTF-8 text", inv.command);
    }
    if (const std::string* g = inv.value("generate"); g && !g->empty())
        parse_length(*g, inv.command);
    check_secret_options(inv);
}

// The five fields of an add or edit from the options, on top of `fields`.
void apply_options(Context& c, core::EntryFields& fields) {
    const Invocation& inv = c.inv;
    for (auto [name, field] : {std::pair{"title", &core::EntryFields::title},
                               {"username", &core::EntryFields::username},
                               {"url", &core::EntryFields::url},
                               {"notes", &core::EntryFields::notes}}) {
        if (const std::string* v = inv.value(name)) fields.*field = *v;
    }
    // A shell's $'...\r\n' breaks lines as an import's CR LF does: LF in the vault.
    if (inv.value("notes")) {
        std::string notes = core::with_lf_breaks(fields.notes);
        core::wipe(fields.notes);
        fields.notes = std::move(notes);
    }
    if (const std::string* g = inv.value("generate")) {
        core::wipe(fields.password);
        fields.password = core::generate_password(g->empty() ? core::DEFAULT_LENGTH
                                                             : parse_length(*g, inv.command));
    } else if (inv.has("password")) {
        core::wipe(fields.password);
        fields.password = ask(c.console, "Entry password: ", true,
                              "No entry password was given on standard input.");
    }
    read_secret_options(c, fields);
}

struct WipeOnExit {
    core::EntryFields& f;
    ~WipeOnExit() { f.wipe(); }
};

}  // namespace

int run_ls(Context& c) {
    OpenVault vault(c);
    const core::Session& s = vault.session();
    const std::string query = c.inv.args.empty() ? std::string() : c.inv.args[0];
    std::ostream& out = c.console.out();
    if (c.inv.has("json")) {
        std::vector<core::EntryView> found;
        for (const core::EntryHandle h : s.search(query)) found.push_back(s.entry(h));
        write_list_json(out, found);
        return 0;
    }
    // Lines are gathered into blocks: a stream insertion per field cost more
    // than the rest of a listing of thousands of entries.
    constexpr std::size_t BLOCK = 64 * 1024;
    std::string block;
    block.reserve(BLOCK + 1024);
    for (const core::EntryHandle h : s.search(query)) {
        const core::EntryView e = s.entry(h);
        append_escaped(block, e.title(), Escape::all);
        block += '\t';
        append_escaped(block, e.username(), Escape::all);
        block += '\t';
        append_escaped(block, e.url(), Escape::all);
        block += '\n';
        if (block.size() >= BLOCK) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return 0;
}

int run_show(Context& c) {
    check_field_name(c.inv);
    OpenVault vault(c);
    const core::EntryView e = resolve_entry(vault.session(), c.inv.args[0]);
    if (const std::string* field = c.inv.value("field")) {
        print_field(c, e, *field);
        return 0;
    }
    if (c.inv.has("json")) {
        write_entry_json(c.console.out(), e, c.inv.has("password"), c.inv.has("otp"));
        return 0;
    }
    std::ostream& out = c.console.out();
    // Into a pipe the fields go out exactly, for scripts; a terminal would act
    // on their control characters, so it gets them escaped.
    const bool terminal = c.console.out_is_terminal();
    const auto line = [&](std::string_view label, const std::string& field) {
        const std::string value = terminal ? escape_controls(field, Escape::keep_breaks) : field;
        out << label << ": ";
        // Notes keep their lines, each further one indented under the first.
        for (const char ch : value) {
            out << ch;
            if (ch == '\n') out << std::string(label.size() + 2, ' ');
        }
        out << '\n';
    };
    line("id      ", e.id());
    line("title   ", e.title());
    line("username", e.username());
    if (c.inv.has("password")) line("password", e.password());
    line("url     ", e.url());
    line("notes   ", e.notes());
    line("created ", e.created());
    line("modified", e.modified());
    const std::string& otp = e.otp();
    if (c.inv.has("otp") && !otp.empty()) {
        line("otp     ", otp);
    } else {
        out << "otp     : " << (otp.empty() ? "none" : "yes (shown with --otp)") << '\n';
    }
    return 0;
}

int run_add(Context& c) {
    if (!c.inv.has("title")) throw UsageError("add needs --title", c.inv.command);
    check_field_options(c.inv);
    OpenVault vault(c);
    core::EntryFields fields;
    WipeOnExit wipe{fields};
    apply_options(c, fields);
    if (!core::finish_entry_fields(fields)) throw Failure("The title must not be empty.");
    // The id, not a position: the save may merge other versions in.
    const std::string id = vault.session().add(fields);
    vault.save();
    c.console.out() << "Added " << escaped(id) << '\n';
    return 0;
}

int run_edit(Context& c) {
    const bool any = c.inv.has("title") || c.inv.has("username") || c.inv.has("url") ||
                     c.inv.has("notes") || c.inv.has("password") || c.inv.has("generate") ||
                     reads_secret_options(c.inv);
    if (!any) throw UsageError("edit needs at least one field to change", c.inv.command);
    check_field_options(c.inv);
    OpenVault vault(c);
    core::Session& s = vault.session();
    const core::EntryHandle handle = resolve_entry(s, c.inv.args[0]).handle();
    core::EntryFields fields = s.entry(handle).fields();
    WipeOnExit wipe{fields};
    apply_options(c, fields);
    if (!core::finish_entry_fields(fields)) throw Failure("The title must not be empty.");
    s.edit(handle, fields);
    const std::string label = named(s.entry(handle));
    const core::Value mine = s.entry(handle).value();
    vault.save();
    // What the saved file holds: a version changed elsewhere at the same
    // time may have kept the place, with this edit beside it.
    const core::EntryView now = s.entry(handle);
    if (!now || !(now.value() == mine)) {
        if (const core::EntryView apart = s.entry(s.handle_of(core::derived_entry_id(mine)))) {
            c.console.out() << core::texts::edit_kept_apart(label, escaped(apart.id())) << '\n';
            return 0;
        }
    }
    c.console.out() << "Changed " << label << '\n';
    return 0;
}

int run_rm(Context& c) {
    OpenVault vault(c);
    core::Session& s = vault.session();
    const core::EntryView found = resolve_entry(s, c.inv.args[0]);
    const core::Value gone = found.value();
    if (!c.inv.has("yes")) {
        if (!confirmed(c.console, core::texts::delete_question(
                                      escape_controls(found.title(), Escape::keep_breaks))))
            throw Failure("Nothing was deleted.");
    }
    const std::string id = found.id();
    s.remove(found.handle());
    const core::MergeNews news = vault.save();
    // Only what happened: a merge with another writer's version keeps an
    // entry changed since the version deleted here. An entry without an id is
    // known by its content alone.
    const bool still_there =
        !id.empty() ? static_cast<bool>(s.entry(s.handle_of(id)))
                    : std::any_of(s.handles().begin(), s.handles().end(),
                                  [&](core::EntryHandle h) { return s.entry(h).value() == gone; });
    if (still_there) {
        // The merge's own line has said so already, through the session's news.
        const bool told = std::any_of(news.deletes_undone.begin(), news.deletes_undone.end(),
                                      [&](const core::EntryChange& u) { return u.id == id; });
        if (told) return 1;
        throw Failure(core::texts::delete_undone(
            escape_controls(core::EntryView({}, gone).title(), Escape::keep_breaks)));
    }
    c.console.out() << "Deleted " << named(core::EntryView({}, gone)) << '\n';
    return 0;
}

int run_generate(Context& c) {
    const int length =
        c.inv.args.empty() ? core::DEFAULT_LENGTH : parse_length(c.inv.args[0], c.inv.command);
    std::string password;
    try {
        password = core::generate_password(length);
    } catch (const core::Error&) {
        throw Failure(core::user_message(core::Action::generate, std::current_exception()));
    }
    c.console.out() << password << '\n';
    core::wipe(password);
    return 0;
}

}  // namespace lockwren::cli
