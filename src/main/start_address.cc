#include "main/start_address.h"

#include "build_settings.h"
#include "common/url.h"

namespace kelvo {

std::string choose_start_address(const std::vector<std::string>& arguments) {
    std::string fallback = DEFAULT_PANEL_URL;
    if (arguments.size() < 2) return fallback;
    const std::string& candidate = arguments[1];
    auto address = common::parse_url(candidate);
    auto panel = common::parse_url(DEFAULT_PANEL_URL);
    if (!address || !panel) return fallback;
    if (address->scheme != "https" || !address->host || !panel->host) return fallback;
    if (*address->host != *panel->host) return fallback;
    return candidate;
}

}  // namespace kelvo
