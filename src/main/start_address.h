// The main window's start address.
#pragma once

#include <string>
#include <vector>

namespace kelvo {

// `DEFAULT_PANEL_URL`, unless the first argument after the program name is
// an https address whose host is the panel host (as the URL module reads
// both); the argument is then kept exactly as typed. Anything else is
// ignored silently.
std::string choose_start_address(const std::vector<std::string>& arguments);

}  // namespace kelvo
