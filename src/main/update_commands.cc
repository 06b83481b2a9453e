#include "main/update_commands.h"

#include <glib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "common/utf8.h"
#include "webframe/gui_thread.h"
#include "webframe/window.h"

namespace kelvo {
namespace {

constexpr std::chrono::milliseconds kQuitDelay{900};

// Runs on the GUI thread, as the install command does.
void start_quit_thread(webframe::Application& app) {
    try {
        std::thread(quit_after_update_start, std::ref(app)).detach();
    } catch (const std::system_error&) {
        // The installer runs already and expects the shell gone. Without a
        // thread to wait in, the GUI loop itself asks for the exit after the
        // same delay, so the page still gets its answer first.
        g_timeout_add(
            static_cast<guint>(kQuitDelay.count()),
            +[](gpointer data) -> gboolean {
                static_cast<webframe::Application*>(data)->exit(0);
                return G_SOURCE_REMOVE;
            },
            &app);
    }
}

}  // namespace

InstallerKind installer_kind(const std::string& path) {
    std::filesystem::path file(path);
    std::string last = file.has_filename() ? common::utf8_lossy(file.filename().string()) : std::string();
    auto ends_with = [&last](std::string_view suffix) { return common::ascii_ends_with_ignoring_case(last, suffix); };
    if (ends_with(".exe") || ends_with(".msi")) return InstallerKind::Windows;
    if (ends_with(".appimage")) return InstallerKind::AppImage;
    return InstallerKind::Opened;
}

common::Command update_installer_command(const std::string& path) {
    common::Command command;
    command.input = common::Command::Input::Inherit;
    command.output = common::Command::Output::Null;
    command.search_path = false;
    switch (installer_kind(path)) {
        case InstallerKind::Windows: command.argv = {path, "/S", "/UPDATE", "/R"}; break;
        case InstallerKind::AppImage: command.argv = {path}; break;
        case InstallerKind::Opened:
            command.argv = {"xdg-open", path};
            command.search_path = true;
            break;
    }
    return command;
}

webframe::Reply install_update(const pellan::UpdateDownloadSlot& slot, const UpdateStarter& starter) {
    std::optional<pellan::ActiveDownload> download = slot.copy();
    if (!download) return common::make_error(pellan::kNoDownloadText);
    struct stat info {};
    if (::stat(download->path.c_str(), &info) != 0 || info.st_size == 0 ||
        static_cast<std::uint64_t>(info.st_size) != download->received) {
        return common::make_error(pellan::kIncompleteText);
    }
    if (download->total != 0 && download->received != download->total) return common::make_error("size mismatch");
    if (installer_kind(download->path) == InstallerKind::AppImage && ::stat(download->path.c_str(), &info) == 0) {
        (void)::chmod(download->path.c_str(), 0755);
    }
    auto started = starter.start(update_installer_command(download->path));
    if (!started) return common::make_error("Failed to start installer: " + started.error());
    starter.quit_later();
    return common::utf8_lossy(download->path);
}

webframe::Reply kelvo_update_begin(const webframe::Request& request) {
    auto slot = TRY(request.state<pellan::UpdateDownloadSlot>("slot"));
    auto filename = TRY(request.arg<std::string>("filename"));
    auto total = TRY(request.optional_arg<std::uint64_t>("total"));
    return TRY(
        pellan::begin_download(*slot, pellan::download_folder(pellan::kUpdateFolderName), filename, total.value_or(0)));
}

webframe::Reply kelvo_update_install(const webframe::Request& request) {
    if (!request.call.window) return common::make_error("no window");
    webframe::Application& app = request.call.window->application();
    auto slot = TRY(request.state<pellan::UpdateDownloadSlot>("slot"));
    UpdateStarter starter{common::start_detached, [&app] { start_quit_thread(app); }};
    return install_update(*slot, starter);
}

void quit_after_update_start(webframe::Application& app) {
    std::this_thread::sleep_for(kQuitDelay);
    if (webframe::post_to_gui([&app] { app.exit(0); })) return;
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace kelvo
