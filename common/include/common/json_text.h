// Writing text as a JSON string literal, fast.
//
// For text that is valid UTF-8 already: only the quote, the backslash and
// the C0 controls are escaped, and runs of other bytes are copied at once
// (the JSON library's escaper checks every byte, which shows on terminal
// output and event payloads). The result is also a valid script string
// literal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

enum class LineSeparators {
    Keep,    // U+2028 and U+2029 as they are (valid in JSON and in script strings)
    Escape,  // as \u2028 and \u2029, for scripts read by older engines
};

void append_json_string(std::string& out, std::string_view text, LineSeparators separators = LineSeparators::Keep);

// Appends `value` in decimal, as a JSON number.
void append_json_number(std::string& out, std::uint64_t value);

}  // namespace common
