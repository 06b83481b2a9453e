// The shell-wide checks against the build's panel: the panel address, parsed
// once; whether a calling page is the panel's own; and the feature gates that
// reserve each feature subsystem's commands for its panel's build and its
// panel's own page.
//
// Everything here compares with `DEFAULT_PANEL_URL`, the build's constant,
// never with the start address or the address a web view shows.
#pragma once

#include <string_view>

#include "common/expected.h"
#include "common/url.h"

namespace kelvo {

// `DEFAULT_PANEL_URL` as the URL module reads it (parsed on first use).
// Empty only in a broken build.
const std::optional<common::Url>& panel_address();

// True when both addresses have a host and the hosts are the same (the
// URL module already lower-cases them). Scheme, port and path do not count.
bool same_host(const common::Url& a, const common::Url& b);

// True when `page_address` is an https page of the panel host, in any
// window. Port, path, query and fragment do not count. The address is the
// calling document's own, as the command channel established it.
bool is_panel_host_page(std::string_view page_address);

// True only for the window labelled "main" whose document is an https page
// of the panel host (`is_panel_host_page`).
bool is_own_panel_page(std::string_view window_label, std::string_view page_address);

enum class Feature { FileManager, Terminal, SystemMonitor, SecuritySuite, RemoteDesktop };

// Succeeds when `panel_url` contains the feature's panel path ("app/terminal",
// ...) anywhere; otherwise fails with the feature's own text.
common::Status check_feature_panel(Feature feature, std::string_view panel_url);
// The same for this build's `DEFAULT_PANEL_URL`. This alone decides what a
// build sets up; a command's gate is `check_feature_call`.
common::Status check_feature_panel(Feature feature);

// The gate of one feature command: the build serves the feature's panel
// (`check_feature_panel`) and the call comes from the panel's own page, the
// main window on an https page of the panel host. Pages that the maker's
// domain serves but the panel does not own (other hosts, deep subdomains,
// other windows) never reach the user's files, processes or terminals.
// Every failure answers the feature's own text.
common::Status check_feature_call(Feature feature, std::string_view window_label, std::string_view page_address);
// The same against `panel_url` in place of `DEFAULT_PANEL_URL` (its path for
// the feature, its host for the page).
common::Status check_feature_call(Feature feature, std::string_view panel_url, std::string_view window_label,
                                  std::string_view page_address);

}  // namespace kelvo
