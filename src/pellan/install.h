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

}  // namespace kelvo::pellan
