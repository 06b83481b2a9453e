#include "pellan/installed.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "common/process.h"
#include "common/text.h"
#include "common/utf8.h"

namespace kelvo::pellan {
namespace {

constexpr std::string_view kAppImageSuffix = ".AppImage";

bool is_version_byte(char c) { return (c >= '0' && c <= '9') || c == '.'; }

}  // namespace

std::string package_display_name(std::string_view file_name) {
    while (file_name.ends_with(kAppImageSuffix)) file_name.remove_suffix(kAppImageSuffix.size());
    return std::string(file_name);
}

std::string package_version(std::string_view file_name) {
    std::size_t at = 0;
    while (at < file_name.size()) {
        while (at < file_name.size() && !is_version_byte(file_name[at])) ++at;
        std::size_t end = at;
        while (end < file_name.size() && is_version_byte(file_name[end])) ++end;
        std::string_view piece = file_name.substr(at, end - at);
        at = end;
        if (piece.empty() || piece.front() == '.' || piece.find('.') == std::string_view::npos) continue;
        std::size_t last = piece.find_last_not_of('.');
        return std::string(piece.substr(0, last + 1));
    }
    return "";
}

nlohmann::json scan_installed_packages(const std::optional<std::string>& home) {
    nlohmann::json list = nlohmann::json::array();
    if (!home) return list;
    std::filesystem::path folder = std::filesystem::path(*home) / "Applications";
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return list;
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        std::string name = common::utf8_lossy(raw);
        if (!common::ascii_ends_with_ignoring_case(name, ".appimage")) continue;
        list.push_back({{"key", name},
                        {"location", common::utf8_lossy((folder / std::string(raw)).string())},
                        {"name", package_display_name(name)},
                        {"version", package_version(name)}});
    }
    return list;
}

common::Status launch_program(std::string_view path) {
    std::size_t first = path.find_first_not_of('"');
    path = first == std::string_view::npos ? std::string_view()
                                           : path.substr(first, path.find_last_not_of('"') - first + 1);
    std::string lowered = common::lower_case(path);
    if (lowered.find("kelvo") == std::string::npos && lowered.find("کلوو") == std::string::npos) {
        return common::make_error("not a Kelvo program");
    }
    // A C string would end at a NUL and name a shorter, different path.
    std::string checked(path);
    struct stat info {};
    if (checked.find('\0') != std::string::npos || ::stat(checked.c_str(), &info) != 0) {
        return common::make_error("not installed");
    }
    common::Command command;
    command.argv = {checked};
    command.search_path = false;
    command.input = common::Command::Input::Inherit;
    command.output = common::Command::Output::Inherit;
    TRY(common::start_detached(command));
    return {};
}

}  // namespace kelvo::pellan
