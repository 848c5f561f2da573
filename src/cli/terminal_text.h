// Text from a vault or an import file made safe for a terminal: no control
// character of it can move the cursor, retitle the window or recolour it.
#pragma once

#include <string>
#include <string_view>

namespace lockwren::cli {

// How the escapes read: a backslash is written \\, a tab \t, a line feed \n, a
// carriage return \r; every other C0 control (U+0000-U+001F), DEL (U+007F)
// and C1 control (U+0080-U+009F) as \x and two hex digits (\x1b, \x7f) or \u
// and four (\u009b); a byte that is not part of UTF-8 text as \x and two
// (\xff). Everything else is left as it is.
enum class Escape {
    all,          // the rules above, backslash included: a line of `ls`
    keep_breaks,  // line feeds and backslashes stay: messages and `show` on a terminal
};

std::string escape_controls(std::string_view text, Escape how);
// The same, added to the end of `out`.
void append_escaped(std::string& out, std::string_view text, Escape how);

}  // namespace lockwren::cli
