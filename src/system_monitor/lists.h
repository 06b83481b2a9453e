// The read-only lists that come from system programs and desktop files: the
// system's services, the start-up entries, the processes owning windows;
// and starting a command line the page sends.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace kelvo::system_monitor {

inline constexpr const char* kEmptyCommandText = "empty";

// One line of `systemctl list-units ... --plain` as a service record, or
// nothing for a line of fewer than four columns.
std::optional<nlohmann::json> service_record(std::string_view line);

// {"services": [...]} from the whole output.
nlohmann::json services_reply(std::string_view systemctl_output);

// The rest of the first line that begins with `key` and "=", untrimmed;
// groups are not looked at. Lines end at line feeds, a carriage return
// before one dropped. (The freedesktop desktop-entry format, read as
// loosely as the start-up list needs.)
std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key);

// HOME (or "" when unset) + "/.config/autostart", then "/etc/xdg/autostart".
std::vector<std::string> autostart_folders(const char* home);

// {"startup": [...]}: the ".desktop" entries of each folder in turn, in the
// folder's listing order.
nlohmann::json startup_reply(const std::vector<std::string>& folders);

// The distinct owners (third column, "+" allowed, 0 left out) of the
// lines of `wmctrl -lp`, in first-seen order.
std::vector<std::uint32_t> window_pids(std::string_view wmctrl_output);

// Starts `setsid sh -c LINE` (the line trimmed) detached, with every
// standard stream on /dev/null: "empty" for a blank line, the NUL text or
// the system's error text when it cannot start.
common::Status run_command_line(std::string_view line);

}  // namespace kelvo::system_monitor
