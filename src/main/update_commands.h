// The shell's own update: `kelvo_update_begin` opens a download in the
// update slot, `kelvo_update_install` starts the finished installer and
// then quits the shell 0.9 seconds later (the chunks arrive through
// `kelvo_update_chunk` of the package subsystem). Both run on the GUI
// thread and hold the slot's lock only to read or set its record. The wait
// before the exit runs on a thread of its own; when none can be started, a
// timer of the GUI loop waits instead, so the page still gets its answer
// before the shell quits.
//
// Downloaded code is started after a size check only: that is what the
// command is for, and the platform sends no signature to check.
#pragma once

#include <functional>

#include "common/process.h"
#include "pellan/slots.h"
#include "webframe/app.h"
#include "webframe/command.h"

namespace kelvo {

webframe::Reply kelvo_update_begin(const webframe::Request& request);
webframe::Reply kelvo_update_install(const webframe::Request& request);

enum class InstallerKind { Windows, AppImage, Opened };

// By the ASCII-lowered last component of `path`: ".exe" or ".msi", then
// ".appimage", then anything else (no last component too).
InstallerKind installer_kind(const std::string& path);

// The program and arguments that start the installer at `path`, by the
// ASCII-lowered last component: ".exe" and ".msi" the file with "/S",
// "/UPDATE", "/R"; ".appimage" the file alone; anything else `xdg-open`
// with the path. Only `xdg-open` is looked up on PATH. The installer's
// output goes to the null device; its input is the shell's.
common::Command update_installer_command(const std::string& path);

struct UpdateStarter {
    std::function<common::Expected<pid_t>(const common::Command&)> start;
    // Arranges the shell's exit after a successful start.
    std::function<void()> quit_later;
};

// The install with its starter injected: checks the slot's download
// ("no download in progress", "incomplete download", "size mismatch"),
// makes an AppImage executable (a failure is ignored), starts it ("Failed
// to start installer: " + the system's text) and answers its path.
webframe::Reply install_update(const pellan::UpdateDownloadSlot& slot, const UpdateStarter& starter);

// Sleeps 0.9 seconds, then asks the event loop to exit with status 0. When
// the loop has ended already (its clean-up has then run), the process ends
// at once with status 0.
void quit_after_update_start(webframe::Application& app);

}  // namespace kelvo
