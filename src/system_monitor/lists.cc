#include "system_monitor/lists.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/process.h"
#include "common/text.h"
#include "common/utf8.h"
#include "system_monitor/text_rules.h"

namespace kelvo::system_monitor {
namespace {

// The file name's last extension as a path library names it: after the
// last ".", none for a name without one or a dot-file without another.
std::optional<std::string_view> last_extension(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

void append_folder_entries(const std::string& folder, nlohmann::json& entries) {
    auto listing = list_folder(folder);
    if (!listing) return;
    for (const FolderEntry& entry : *listing) {
        auto extension = last_extension(entry.name);
        if (!extension || *extension != "desktop") continue;
        std::string text = read_whole_file(folder + "/" + entry.name).value_or("");
        if (!is_valid_utf8(text)) text.clear();
        auto name = desktop_entry_value(text, "Name");
        auto exec = desktop_entry_value(text, "Exec");
        auto hidden = desktop_entry_value(text, "Hidden");
        entries.push_back(nlohmann::json{
            {"Name", name ? *name : common::utf8_lossy(file_stem(entry.name))},
            {"Command", exec ? nlohmann::json(*exec) : nlohmann::json(nullptr)},
            {"Location", common::utf8_lossy(folder)},
            {"Enabled", !(hidden && *hidden == "true")},
        });
    }
}

}  // namespace

std::optional<nlohmann::json> service_record(std::string_view line) {
    auto fields = split_white_space(line);
    if (fields.size() < 4) return std::nullopt;
    std::string description;
    for (std::size_t i = 4; i < fields.size(); ++i) {
        if (i > 4) description.push_back(' ');
        description.append(fields[i]);
    }
    return nlohmann::json{{"Name", std::string(fields[0])},
                          {"StartType", std::string(fields[1])},
                          {"Status", std::string(fields[2]) + "/" + std::string(fields[3])},
                          {"DisplayName", description}};
}

nlohmann::json services_reply(std::string_view systemctl_output) {
    nlohmann::json services = nlohmann::json::array();
    for (std::string_view line : split_lines(systemctl_output)) {
        if (auto record = service_record(line)) services.push_back(std::move(*record));
    }
    return nlohmann::json{{"services", std::move(services)}};
}

std::optional<std::string> desktop_entry_value(std::string_view text, std::string_view key) {
    for (std::string_view line : split_lines(text)) {
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            return std::string(line.substr(key.size() + 1));
        }
    }
    return std::nullopt;
}

std::vector<std::string> autostart_folders(const char* home) {
    return {std::string(home ? home : "") + "/.config/autostart", "/etc/xdg/autostart"};
}

nlohmann::json startup_reply(const std::vector<std::string>& folders) {
    nlohmann::json entries = nlohmann::json::array();
    for (const std::string& folder : folders) append_folder_entries(folder, entries);
    return nlohmann::json{{"startup", std::move(entries)}};
}

std::vector<std::uint32_t> window_pids(std::string_view wmctrl_output) {
    std::vector<std::uint32_t> pids;
    for (std::string_view line : split_lines(wmctrl_output)) {
        auto fields = split_white_space(line);
        if (fields.size() < 3) continue;
        auto pid = parse_u32_allowing_plus(fields[2]);
        if (!pid || *pid == 0) continue;
        if (std::find(pids.begin(), pids.end(), *pid) == pids.end()) pids.push_back(*pid);
    }
    return pids;
}

common::Status run_command_line(std::string_view line) {
    std::string_view trimmed = common::trim_white_space(line);
    if (trimmed.empty()) return common::make_error(kEmptyCommandText);
    if (trimmed.find('\0') != std::string_view::npos) return common::make_error(common::kNulByteText);
    common::Command command;
    command.argv = {"setsid", "sh", "-c", std::string(trimmed)};
    command.input = common::Command::Input::Null;
    command.output = common::Command::Output::Null;
    auto started = common::start_detached(command);
    if (!started) return started.take_error();
    return {};
}

}  // namespace kelvo::system_monitor
