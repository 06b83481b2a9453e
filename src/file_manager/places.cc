#include "file_manager/places.h"

#include <sys/stat.h>

#include <array>

#include "common/environment.h"
#include "common/files.h"
#include "common/json_text.h"
#include "common/text.h"
#include "common/utf8.h"
#include "file_manager/paths.h"

namespace kelvo::file_manager {
namespace {

struct UserFolder {
    const char* id;
    const char* default_name;
    const char* key;
};

constexpr std::array<UserFolder, 6> kUserFolders{{
    {"desktop", "Desktop", "XDG_DESKTOP_DIR"},
    {"documents", "Documents", "XDG_DOCUMENTS_DIR"},
    {"downloads", "Downloads", "XDG_DOWNLOAD_DIR"},
    {"pictures", "Pictures", "XDG_PICTURES_DIR"},
    {"music", "Music", "XDG_MUSIC_DIR"},
    {"videos", "Videos", "XDG_VIDEOS_DIR"},
}};

constexpr const char* kUserDirsFile = ".config/user-dirs.dirs";
constexpr const char* kMountsFile = "/proc/mounts";

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view prefix : prefixes) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

bool is_existing_folder(const std::string& path) {
    auto system = system_path(path);
    struct stat meta {};
    return system && ::stat(*system, &meta) == 0 && S_ISDIR(meta.st_mode);
}

bool same_components(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

}  // namespace

std::optional<std::string> user_dir_value(std::string_view file_text, std::string_view key, std::string_view home) {
    for (std::string_view line : common::split_lines(file_text)) {
        if (!line.starts_with(key)) continue;
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        std::string_view value = common::trim_white_space(line.substr(equals + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        std::string result = common::replace_all(value, "$HOME", home);
        if (result.empty()) return std::nullopt;
        return result;
    }
    return std::nullopt;
}

std::vector<Place> user_places(const std::string& home, std::string_view file_text,
                               const std::function<bool(const std::string&)>& is_folder) {
    std::vector<Place> places{{"home", home}};
    for (const UserFolder& folder : kUserFolders) {
        std::string path = join_path(home, folder.default_name);
        if (auto configured = user_dir_value(file_text, folder.key, home)) path = std::move(*configured);
        if (!is_folder(path) || same_components(path, home)) continue;
        places.push_back({folder.id, common::utf8_lossy(path)});
    }
    return places;
}

std::vector<Drive> mount_drives(std::string_view mounts_text) {
    std::vector<Drive> drives{{"/", "/"}};
    for (std::string_view line : common::split_lines(mounts_text)) {
        auto fields = common::split_white_space(line);
        if (fields.size() < 3) continue;
        std::string mount_point = common::replace_all(fields[1], "\\040", " ");
        if (!fields[0].starts_with("/dev/")) continue;
        if (!starts_with_any(mount_point, {"/media/", "/mnt/", "/run/media/"})) continue;
        auto last = last_component(mount_point);
        std::string name = last ? std::string(*last) : mount_point;
        drives.push_back({common::utf8_lossy(mount_point), common::utf8_lossy(name)});
    }
    return drives;
}

Places read_places() {
    std::string home = common::home_variable().value_or("");
    // A file that cannot be read, is no regular file or is not UTF-8 reads
    // as empty.
    std::string user_dirs = common::read_text_file(join_path(home, kUserDirsFile)).value_or("");
    std::string mounts = common::read_text_file(kMountsFile).value_or("");
    return {user_places(home, user_dirs, is_existing_folder), mount_drives(mounts)};
}

std::string places_json(const Places& places) {
    std::string out = "{\"drives\":[";
    for (std::size_t i = 0; i < places.drives.size(); ++i) {
        if (i) out += ',';
        out += "{\"name\":";
        common::append_json_string(out, places.drives[i].name);
        out += ",\"path\":";
        common::append_json_string(out, places.drives[i].path);
        out += '}';
    }
    out += "],\"places\":[";
    for (std::size_t i = 0; i < places.places.size(); ++i) {
        if (i) out += ',';
        out += "{\"id\":";
        common::append_json_string(out, places.places[i].id);
        out += ",\"path\":";
        common::append_json_string(out, places.places[i].path);
        out += '}';
    }
    out += "],\"sep\":\"/\"}";
    return out;
}

}  // namespace kelvo::file_manager
