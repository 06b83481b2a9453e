/*
 * Edits the caller's list in place by linear search, taking no lock itself.
 */
#include "security_suite/settings.h"

#include <algorithm>

namespace kelvo::security_suite {

void add_shield_folder(std::vector<std::string>& shield, std::string_view folder) {
    // Paths are not normalised: "/a" and "/a/" become two entries.
    if (std::find(shield.begin(), shield.end(), folder) == shield.end()) shield.emplace_back(folder);
}

// A folder not listed changes nothing.
void remove_shield_folder(std::vector<std::string>& shield, std::string_view folder) { std::erase(shield, folder); }

}  // namespace kelvo::security_suite
