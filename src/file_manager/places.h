// The side bar's places: the home folder, the six user folders named in the
// home folder's "user-dirs.dirs" (freedesktop.org XDG user directories), and
// the root folder with the removable and extra drives of "/proc/mounts".
//
// The parsers take the files' texts, so a test or a fuzz target can call
// them without the real files; `read_places` reads the real ones each call,
// as common/files.h reads: a pipe, a device or a file of more than 16 MiB
// in their place reads as empty, and never holds the call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::file_manager {

struct Place {
    std::string id;
    std::string path;
};

struct Drive {
    std::string path;
    std::string name;
};

// The value the first line beginning with `key` gives: after its first "=",
// trimmed of Unicode white space, then of double quotes at both ends, with
// every "$HOME" replaced by `home`. Nothing when no line begins with the key
// or the value comes out empty.
std::optional<std::string> user_dir_value(std::string_view file_text, std::string_view key, std::string_view home);

// The places for `home` and the configuration text: "home" first, then each
// user folder in the fixed order whose path `is_folder` accepts and which is
// not the home folder itself.
std::vector<Place> user_places(const std::string& home, std::string_view file_text,
                               const std::function<bool(const std::string&)>& is_folder);

// The drives of a mount table's text: "/" first, then each line whose
// device is under "/dev/" and whose mount point ("\040" read as a space) is
// under "/media/", "/mnt/" or "/run/media/", in file order.
std::vector<Drive> mount_drives(std::string_view mounts_text);

struct Places {
    std::vector<Place> places;
    std::vector<Drive> drives;
};

// The places and drives of this machine and of "HOME" (empty when unset or
// not valid UTF-8).
Places read_places();

// The `fm_roots` answer as JSON text.
std::string places_json(const Places& places);

}  // namespace kelvo::file_manager
