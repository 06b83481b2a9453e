// Lossy UTF-8: turns arbitrary bytes into valid UTF-8, replacing each maximal
// invalid subpart with one U+FFFD, as the Unicode Standard recommends
// (chapter 3, "U+FFFD Substitution of Maximal Subparts").
#pragma once

#include <string>
#include <string_view>

namespace common {

std::string utf8_lossy(std::string_view bytes);

// The length of `bytes` without a character cut off at its end: a valid
// start of a sequence that needs more bytes (no overlong forms, surrogates
// or values above U+10FFFF). For output read in chunks, where the rest of
// the character comes with the next chunk.
std::size_t utf8_complete_prefix(std::string_view bytes);

}  // namespace common
