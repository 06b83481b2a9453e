// Installing a finished package download: an AppImage into the home
// folder's "Applications", a Debian package through `pkexec apt-get`.
//
// Downloaded code is installed after a size check only: that is what the
// command is for, and the platform sends no signature to check.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/expected.h"
#include "pellan/slots.h"

namespace kelvo::pellan {

inline constexpr const char* kUnknownKindText = "unknown package kind";

// Complete when the file (links followed) is readable, not empty, exactly
// `received` bytes long, and `total` is 0 or equals `received`.
bool download_complete(const ActiveDownload& download);

// Installs the download at `path` as `kind` says (only "appimage", in any
// ASCII case, counts) and answers {"exit":0,"path":...} for an AppImage,
// {"exit":code} for a Debian package (-1 when a signal ended the installer),
// or an error text: "no home", "bad name", "unknown package kind" or the
// system's text.
//
// An AppImage is copied to a temporary file in the folder and renamed over
// the old one, so a failed copy leaves an installed program whole and a
// running one is replaced, not written to. The download is deleted once the
// copy is in place, after the installer ended, and never when the kind is
// refused, the home is missing, the folder or the copy fails, or pkexec
// cannot start.
//
// apt-get's unprivileged download user cannot enter the private download
// folder, so apt-get prints a notice that it reads the package unsandboxed
// as root; its exit code is the same.
common::Expected<nlohmann::json> install_package_file(const std::string& path, const std::string& kind,
                                                      const std::optional<std::string>& home);

// The kind a download installs as: an AppImage when its path ends with
// ".appimage" or `kind` is "appimage" (both in any ASCII case), else a
// Debian package when the path ends with ".deb".
enum class PackageKind { AppImage, Debian, Unknown };
PackageKind package_kind(const std::string& path, const std::string& kind);

// A download that an install owns: its file moved out of the slot's folder
// into a fresh private subfolder of it.
struct TakenPackage {
    ActiveDownload download;  // its path in the install's own subfolder
    std::string slot_path;    // the name it had in the slot's folder
};

// The install's first step, in one hold of the slot's lock: takes the
// record out (the slot is idle afterwards in every outcome) and moves its
// file into a fresh subfolder of the slot's folder (0700, "install-"
// followed by six characters of mkdtemp), keeping the file's own name,
// which is the installed AppImage's name and the ".deb" that apt-get needs.
// Since a begin removes and creates its file under the same lock, a
// download begun during the install, even under the same name, is a file
// of its own that the install never reads, replaces or deletes.
//
// Answers "no download in progress"; or, with the file left at its name,
// "incomplete download" (the file deleted), then "unknown package kind",
// or the system's text when the subfolder cannot be made or the file not
// moved.
common::Expected<TakenPackage> take_package_download(PackageDownloadSlot& slot, const std::string& kind);

// The rest, in the subfolder: "incomplete download" (the file deleted), or
// `install_package_file` there, so pkexec receives the subfolder's path.
// Where the download is kept (no home, the folder or the copy failed,
// pkexec not started) it goes back to its own name if no newer download
// has taken that (renameat2 with RENAME_NOREPLACE, under the slot's lock),
// else it stays in the subfolder. The subfolder is removed when empty.
common::Expected<nlohmann::json> install_taken_package(PackageDownloadSlot& slot, const TakenPackage& taken,
                                                       const std::string& kind,
                                                       const std::optional<std::string>& home);

}  // namespace kelvo::pellan
