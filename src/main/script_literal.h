// JavaScript string literals for the initialisation scripts the shell writes.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// `text` as a double-quoted JavaScript string literal: a backslash before any
// double quote or backslash, control characters (and U+2028, U+2029) escaped.
std::string js_string_literal(std::string_view text);

}  // namespace kelvo
