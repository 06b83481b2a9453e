#include "main/start_address.h"

#include "checks/panel.h"
#include "common/url.h"
#include "config/build_settings.h"

namespace kelvo {

std::string choose_start_address(const std::vector<std::string>& arguments) {
    std::string fallback = DEFAULT_PANEL_URL;
    if (arguments.size() < 2) return fallback;
    const std::string& candidate = arguments[1];
    auto address = common::parse_url(candidate);
    const auto& panel = panel_address();
    if (!address || !panel) return fallback;
    if (address->scheme != "https" || !same_host(*address, *panel)) return fallback;
    return candidate;
}

}  // namespace kelvo
