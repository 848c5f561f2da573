// The vault's rules on text: white space, lower-casing, the search match, the
// entry fields a save keeps and the address a link opens. The window and the
// command line both present what these decide.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lockwren::core {

class Value;

// Unicode White_Space together with U+001C..U+001F.
bool is_trim_space(char32_t c);

// The text without leading and trailing characters of that set. Works on UTF-8.
std::string trim_white_space(std::string_view utf8);

// Full Unicode lower-casing (root locale: final sigma, "İ" to "i̇", no
// language-specific rules). Invalid UTF-8 comes back with U+FFFD in its place.
std::string lower_case(std::string_view utf8);

// Characters (code points) in UTF-8 text.
std::size_t code_points(std::string_view utf8);

// The length in bytes of the UTF-8 character that starts at `at`, or 0 where
// the bytes there are not one. Strict: no overlong forms, no surrogates,
// nothing past U+10FFFF, no sequence cut short by the end of the text.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);

// Notes as a save keeps them: every line break at the end removed; other
// trailing characters, and breaks inside the text, stay.
std::string without_trailing_line_breaks(std::string_view notes);

// What a search compares against: title, username and URL joined by one space,
// lower-cased. Notes and password are never searched.
std::string match_text(const Value& entry);
// The typed search text as it is compared: trimmed, then lower-cased.
std::string search_query(std::string_view typed);
// Whether a match text matches a prepared query; the empty query matches all.
bool matches(std::string_view match_text, std::string_view query);

// The address a click on a stored URL opens: trimmed, with "https://" put in
// front unless it already starts with http:// or https:// in any letter case.
// Empty when there is nothing to open.
std::string browser_address(std::string_view stored_url);

}  // namespace lockwren::core
