// Text rules that do not depend on the process's locale (GTK sets the
// locale at start, and the C library's and GLib's case and space rules
// follow it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// The Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// `text` without the White_Space characters at both ends, read as UTF-8.
// Bytes that are not UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);

// The parts of `text` between runs of White_Space characters, none empty
// (the fields of a line of a program's table output). Bytes that are not
// UTF-8 are never white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The lines of `text`: split at line feeds, a carriage return before a line
// feed dropped, no empty line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);

// `text` with every occurrence of `from` (which must not be empty) replaced
// by `to`, found from left to right; replaced text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Whether two texts are equal when ASCII letters are compared without case
// (other bytes exactly), and whether `text` ends so: for file-name
// extensions, where only ASCII case is folded.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);
bool ascii_ends_with_ignoring_case(std::string_view text, std::string_view suffix);

// The full Unicode lower-casing of the whole text with the root locale
// (ICU's case mapping): "ΟΔΟΣ" becomes "οδος" with a final sigma, "İ"
// becomes "i̇". Bytes that are not UTF-8 become U+FFFD first; a NUL byte
// and what follows it are lower-cased like any other text.
std::string lower_case(std::string_view text);

}  // namespace common
