// The user's trash, through GIO's client of the freedesktop.org Trash
// specification (https://specifications.freedesktop.org/trash-spec/): each
// item goes to the trash of the file system that holds it, with the
// ".trashinfo" record of where it came from, so the desktop can restore it.
//
// GIO reads the home and data folders once per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/expected.h"

namespace kelvo::file_manager {

// Moves `path` (relative to the working folder when relative) to the
// trash, or answers GIO's message.
common::Status trash_path(const std::string& path);

// Trashes `paths` one at a time, in order, stopping at the first failure;
// answers how many there were.
common::Expected<std::uint64_t> trash_paths(const std::vector<std::string>& paths);

}  // namespace kelvo::file_manager
