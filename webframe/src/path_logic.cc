/*
 * Takes paths apart, puts them together and normalises them as text, and maps base directory codes
 * to folders. Components are cut out as views into the caller's text and copied into a new string
 * on return. join() and resolve() just string their parts together and leave the cleaning up to
 * normalize(), while extname() builds on basename(). Folder lookup goes from a code to a
 * BaseDirectory and then to a path from the known folders, with the application's own folders
 * derived by join().
 */
#include "path_logic.h"

#include <array>

namespace webframe::paths {

namespace {

// The last remaining character is never removed, so "/" and "//" both give "/" while "a//" gives
// "a".
std::string_view without_trailing_separators(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string quoted(std::string_view path) { return "`" + std::string(path) + "`"; }

// Entry n - 1 names the code n, so the order must be that of BaseDirectory. The array's size also
// sets the highest code accepted.
constexpr std::array<std::string_view, 23> kBaseDirectoryNames = {
    "Audio",  "Cache",   "Config",     "Data", "LocalData", "Document", "Download",     "Picture",
    "Public", "Video",   "Resource",   "Temp", "AppConfig", "AppData",  "AppLocalData", "AppCache",
    "AppLog", "Desktop", "Executable", "Font", "Home",      "Runtime",  "Template",
};

}  // namespace

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    std::string_view trimmed = without_trailing_separators(path);
    std::size_t slash = trimmed.rfind('/');
    // For the root the slash is the last character, so the name comes out empty and is refused
    // below.
    std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty()) return make_error("path " + quoted(path) + " has no file name");
    // `ext` is compared as plain text, dot included: "a.txt" without ".txt" is "a", without "txt"
    // it is "a.". The strict size comparison keeps a name that equals `ext` whole.
    if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
        name.remove_suffix(ext->size());
    }
    return std::string(name);
}

std::string dirname(std::string_view path) {
    std::string_view trimmed = without_trailing_separators(path);
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view parent = trimmed.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    // Nothing but separators stood before the name, so the parent is the root: "/a" and "//a" both
    // end here. For "a//b" the parent is "a".
    if (parent.empty()) return "/";
    return std::string(parent);
}

Result<std::string> extname(std::string_view path) {
    auto name = basename(path);
    // A failed basename() is treated like a name without a dot, so one error text covers both. The
    // tests below read `name` only once a dot was found, which means it holds a value.
    std::size_t dot = name ? name->rfind('.') : std::string::npos;
    if (dot == std::string::npos || dot == 0 || dot + 1 == name->size()) {
        return make_error("path " + quoted(path) + " has no extension");
    }
    return name->substr(dot + 1);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Keeps a stack of components, where ".." takes back the one before it. "a/../../b" pushes and
// pops "a", keeps the second ".." and gives "../b".
std::string normalize(std::string_view path) {
    bool absolute = is_absolute(path);
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    // `start` may equal the size, which yields one last empty component; the step to end + 1 then
    // ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        if (component != "..") {
            kept.push_back(component);
            continue;
        }
        // A ".." that was kept must not be taken back by the next one, or "../.." would shrink to
        // ".".
        if (!kept.empty() && kept.back() != "..") {
            kept.pop_back();
            continue;
        }
        // Above the root there is nowhere to go, so an absolute path drops the component: "/../a"
        // is "/a".
        if (!absolute) kept.push_back(component);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '/';
        result += kept[i];
    }
    if (result.empty()) return ".";
    return result;
}

std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& path : paths) {
        if (path.empty()) continue;
        // The separator goes only between parts, so a relative first part stays relative.
        if (!joined.empty()) joined += '/';
        joined += path;
    }
    return normalize(joined);
}

std::string resolve(const std::vector<std::string>& paths, std::string_view current_directory) {
    std::string resolved(current_directory);
    for (const auto& path : paths) {
        if (path.empty()) continue;
        // Everything gathered so far is dropped: "a", "/b", "c" from "/home" give "/b/c".
        if (is_absolute(path)) {
            resolved = path;
            continue;
        }
        resolved += '/';
        resolved += path;
    }
    // Keeps the result absolute even if the current directory is not.
    if (!is_absolute(resolved)) resolved.insert(0, "/");
    return normalize(resolved);
}

Result<BaseDirectory> base_directory_from_code(std::int64_t code) {
    // The size is cast to the signed type so that a negative code is compared as negative. The
    // check comes before the cast to the enum, so that no unnamed value is made.
    if (code < 1 || code > static_cast<std::int64_t>(kBaseDirectoryNames.size())) {
        return make_error("unknown base directory code " + std::to_string(code) + " (the codes are 1 to " +
                          std::to_string(kBaseDirectoryNames.size()) + ")");
    }
    return static_cast<BaseDirectory>(code);
}

std::string_view base_directory_name(BaseDirectory directory) {
    // Codes start at 1 and the array at 0; the value must be one of the enum's, as the index is
    // not checked.
    return kBaseDirectoryNames[static_cast<std::size_t>(directory) - 1];
}

Result<std::string> base_directory_path(BaseDirectory directory, const KnownFolders& known,
                                        std::string_view identifier) {
    auto folder = [&known](BaseDirectory wanted) -> Result<std::string> {
        auto it = known.find(wanted);
        // An empty entry counts as unknown, just like an absent one.
        if (it == known.end() || it->second.empty()) {
            return make_error("the " + std::string(base_directory_name(wanted)) +
                              " folder is not known on this system");
        }
        return it->second;
    };
    auto application_folder = [&](BaseDirectory base, std::string_view below) -> Result<std::string> {
        // join() skips empty parts, so without this check an empty identifier would give the
        // user's whole Config or Data folder as the application's own.
        if (identifier.empty()) return make_error("the application has no identifier");
        auto path = folder(base);
        if (!path) return path;
        return join({*path, std::string(identifier), std::string(below)});
    };
    switch (directory) {
        case BaseDirectory::AppConfig: return application_folder(BaseDirectory::Config, "");
        case BaseDirectory::AppData: return application_folder(BaseDirectory::Data, "");
        case BaseDirectory::AppLocalData: return application_folder(BaseDirectory::LocalData, "");
        case BaseDirectory::AppCache: return application_folder(BaseDirectory::Cache, "");
        // With LocalData at "/home/u/share" and the identifier "app" this gives
        // "/home/u/share/app/logs". The other cases pass an empty last part, which join() leaves
        // out.
        case BaseDirectory::AppLog: return application_folder(BaseDirectory::LocalData, "logs");
        default: return folder(directory);
    }
}

}  // namespace webframe::paths
