// Core plugin "path": path text helpers (path_logic.h) and the user's base
// folders as GLib knows them.
#include <glib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "core_plugins.h"
#include "path_logic.h"
#include "plugin_support.h"
#include "webframe/app.h"

namespace webframe {
namespace {

using paths::BaseDirectory;

// GLib answers null for a folder the user has not set up, and a null cannot be made into a
// std::string, so the empty string stands for "not known". The text belongs to GLib: it is copied
// here and must not be freed.
std::string user_folder(GUserDirectory which) {
    const char* path = g_get_user_special_dir(which);
    return path ? path : "";
}

// Unset, empty and relative values give the same empty answer; for an empty value, value[0] is the
// terminating null and so not a slash. XDG_BIN_HOME=bin yields "", and known_folders then falls
// back to .local/bin.
std::string environment_folder(const char* variable) {
    const char* value = std::getenv(variable);
    // The base directory rules ignore relative values.
    if (!value || value[0] != '/') return "";
    return value;
}

// Passes "not known" on: without the check, join would have nothing but the name to build a path
// from.
std::string below(const std::string& base, const char* name) {
    if (base.empty()) return "";
    return paths::join({base, name});
}

std::string executable_folder() {
    char buffer[PATH_MAX];
    // readlink writes no terminating null, so the returned length alone marks the end of the text.
    // A failure gives -1, which has to be sorted out before the cast to an unsigned size.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return "";
    return paths::dirname(std::string_view(buffer, static_cast<std::size_t>(length)));
}

std::string current_directory() {
    // g_get_current_dir hands over a newly allocated string, so it is copied first and then
    // released with g_free.
    char* path = g_get_current_dir();
    std::string result(path);
    g_free(path);
    return result;
}

// Gathered for each call; none of it is costly.
paths::KnownFolders known_folders() {
    std::string home = g_get_home_dir();
    std::string data = g_get_user_data_dir();
    // The variable wins when it holds an absolute path; otherwise, with home /home/u, the parts
    // /home/u and .local/bin are joined.
    std::string bin = environment_folder("XDG_BIN_HOME");
    if (bin.empty()) bin = below(home, ".local/bin");
    // Data and LocalData share one folder. Unknown folders stay in the table as empty text, and
    // resolve_directory passes them on to base_directory_path as they are.
    return {
        {BaseDirectory::Audio, user_folder(G_USER_DIRECTORY_MUSIC)},
        {BaseDirectory::Cache, g_get_user_cache_dir()},
        {BaseDirectory::Config, g_get_user_config_dir()},
        {BaseDirectory::Data, data},
        {BaseDirectory::LocalData, data},
        {BaseDirectory::Document, user_folder(G_USER_DIRECTORY_DOCUMENTS)},
        {BaseDirectory::Download, user_folder(G_USER_DIRECTORY_DOWNLOAD)},
        {BaseDirectory::Picture, user_folder(G_USER_DIRECTORY_PICTURES)},
        {BaseDirectory::Public, user_folder(G_USER_DIRECTORY_PUBLIC_SHARE)},
        {BaseDirectory::Video, user_folder(G_USER_DIRECTORY_VIDEOS)},
        {BaseDirectory::Resource, executable_folder()},
        {BaseDirectory::Temp, g_get_tmp_dir()},
        {BaseDirectory::Desktop, user_folder(G_USER_DIRECTORY_DESKTOP)},
        {BaseDirectory::Executable, bin},
        {BaseDirectory::Font, below(data, "fonts")},
        {BaseDirectory::Home, home},
        // Not GLib's answer, which falls back to the cache folder when the
        // session has no runtime folder.
        {BaseDirectory::Runtime, environment_folder("XDG_RUNTIME_DIR")},
        {BaseDirectory::Template, user_folder(G_USER_DIRECTORY_TEMPLATES)},
    };
}

class PathPlugin : public CorePlugin {
public:
    explicit PathPlugin(Application& app) : app_(app) {}
    std::string_view name() const override { return "path"; }

    bool handle(std::string_view command, Invoke&& call) override {
        // Built once, on the first call, and shared by later ones; a new handler needs a row here
        // to be reached.
        static const CommandTable<PathPlugin> commands = {
            {"basename", &PathPlugin::basename}, {"dirname", &PathPlugin::dirname},
            {"extname", &PathPlugin::extname},   {"is_absolute", &PathPlugin::is_absolute},
            {"join", &PathPlugin::join},         {"normalize", &PathPlugin::normalize},
            {"resolve", &PathPlugin::resolve},   {"resolve_directory", &PathPlugin::resolve_directory},
        };
        return dispatch(*this, commands, command, call);
    }

private:
    Reply basename(const Request& request) {
        auto path = request.arg<std::string>("path");
        if (!path) return error_of(path);
        auto ext = request.optional_arg<std::string>("ext");
        if (!ext) return error_of(ext);
        // ext has two layers: the result says whether the argument could be read, the optional
        // inside it whether it was given. Left out, it becomes nullopt; given as "", it is still
        // passed, as an empty view. The view points into ext, which outlives the call.
        auto name = paths::basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt);
        if (!name) return error_of(name);
        return nlohmann::json(*name);
    }

    Reply dirname(const Request& request) {
        auto path = request.arg<std::string>("path");
        if (!path) return error_of(path);
        return nlohmann::json(paths::dirname(*path));
    }

    Reply extname(const Request& request) {
        auto path = request.arg<std::string>("path");
        if (!path) return error_of(path);
        auto extension = paths::extname(*path);
        if (!extension) return error_of(extension);
        return nlohmann::json(*extension);
    }

    Reply is_absolute(const Request& request) {
        auto path = request.arg<std::string>("path");
        if (!path) return error_of(path);
        return nlohmann::json(paths::is_absolute(*path));
    }

    Reply join(const Request& request) {
        auto given = request.arg<std::vector<std::string>>("paths");
        if (!given) return error_of(given);
        return nlohmann::json(paths::join(*given));
    }

    Reply normalize(const Request& request) {
        auto path = request.arg<std::string>("path");
        if (!path) return error_of(path);
        return nlohmann::json(paths::normalize(*path));
    }

    Reply resolve(const Request& request) {
        auto given = request.arg<std::vector<std::string>>("paths");
        if (!given) return error_of(given);
        // The working directory is read anew for each request, so a change of directory shows in
        // the next answer.
        return nlohmann::json(paths::resolve(*given, current_directory()));
    }

    Reply resolve_directory(const Request& request) {
        auto code = request.arg<std::uint16_t>("directory");
        if (!code) return error_of(code);
        auto path = request.optional_arg<std::string>("path");
        if (!path) return error_of(path);
        auto directory = paths::base_directory_from_code(*code);
        if (!directory) return error_of(directory);
        auto base = paths::base_directory_path(*directory, known_folders(), app_.context().config.identifier);
        if (!base) return error_of(base);
        // A path that was left out or is empty means the base folder itself. The test for a
        // missing path must come first, since the second looks inside the optional. With base /tmp
        // and path a/b, the parts /tmp and a/b are joined.
        if (!*path || (*path)->empty()) return nlohmann::json(*base);
        return nlohmann::json(paths::join({*base, **path}));
    }

    Application& app_;
};

}  // namespace

std::unique_ptr<CorePlugin> make_path_plugin(Application& app) { return std::make_unique<PathPlugin>(app); }

}  // namespace webframe
