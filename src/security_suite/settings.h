// The shielded folders: texts compared byte for byte, each kept once, in the
// order in which they were added. Nothing checks that they name folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::security_suite {

// Appends `folder` unless a byte-equal text is there already.
void add_shield_folder(std::vector<std::string>& shield, std::string_view folder);

// Removes every text byte-equal to `folder`, keeping the others' order.
void remove_shield_folder(std::vector<std::string>& shield, std::string_view folder);

}  // namespace kelvo::security_suite
