// Lossy UTF-8: turns arbitrary bytes into valid UTF-8, replacing each maximal
// invalid subpart with one U+FFFD, as the Unicode Standard recommends
// (chapter 3, "U+FFFD Substitution of Maximal Subparts").
#pragma once

#include <string>
#include <string_view>

namespace common {

std::string utf8_lossy(std::string_view bytes);

}  // namespace common
