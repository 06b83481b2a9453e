// What the programs read from their environment.
#pragma once

#include <optional>
#include <string>

namespace common {

// "HOME" when it is set and valid UTF-8 (an empty value included); nothing
// otherwise.
std::optional<std::string> home_variable();

}  // namespace common
