// Paths as texts, joined without asking the file system.
#pragma once

#include <string>
#include <string_view>

namespace common {

// `base` joined with the relative `name` by one "/" ("" + "x" is "x",
// "a/" + "x" is "a/x"); an absolute `name` stands alone.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace common
