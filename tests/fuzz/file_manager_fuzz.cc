// The side bar's two parsers of outside text: the user-folder configuration
// and the kernel's mount table. Whatever the files hold, the parsers end,
// the first drive is the root folder, every kept drive is a mount point
// under one of the three drive folders, and the answer is valid JSON text.
// The first input byte picks the parser; the rest is the file's text.
// fuzz-link: kelvo_file_manager kelvo_panel_unit
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "file_manager/places.h"
#include "fuzz_require.h"

using namespace kelvo::file_manager;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The command reads both files as UTF-8 text only.
    std::string text = common::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    Places places;
    if (data[0] & 1) {
        places.drives = mount_drives(text);
        fuzz_require(!places.drives.empty() && places.drives[0].path == "/" && places.drives[0].name == "/");
        for (std::size_t i = 1; i < places.drives.size(); ++i) {
            std::string_view path = places.drives[i].path;
            fuzz_require(path.starts_with("/media/") || path.starts_with("/mnt/") || path.starts_with("/run/media/"));
            fuzz_require(path.find("\\040") == std::string_view::npos);
        }
    } else {
        for (const char* key : {"XDG_DESKTOP_DIR", "XDG_MUSIC_DIR"}) {
            auto value = user_dir_value(text, key, "/home/u");
            if (value) fuzz_require(!value->empty() && value->find("$HOME") == std::string::npos);
        }
        places.places = user_places("/home/u", text, [](const std::string& path) { return !path.empty(); });
        fuzz_require(!places.places.empty() && places.places[0].id == "home");
    }
    auto parsed = nlohmann::json::parse(places_json(places), nullptr, false);
    fuzz_require(!parsed.is_discarded());
    return 0;
}
