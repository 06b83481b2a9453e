// Copying and moving a selection of items into a folder, under free names.
//
// A source is never deleted outright: a move that cannot be a rename
// becomes a copy followed by trashing the source. Nothing is overwritten:
// each target is a free name, files are created exclusively and folders
// with a plain mkdir. A copy never copies a tree into itself, whatever the
// spelling: besides the text test, real paths are compared before the
// copy, and during it a folder to enter that is one of the folders from /
// down to the source root or the target root, one the copy is in, or one it
// created ends the copy with "Too many levels of symbolic links (os error
// 40)". So does entering more than 16 folders per distinct source folder
// plus 1,000 (a ladder of paired links), while a tree with many links to
// one folder copies whole. The walk goes by descriptors, one folder from
// the one above, with a bounded number open, so chains of any depth copy in
// time linear in their size. Files of /proc and /sys are copied up to 16
// MiB; a longer one fails with "File too large (os error 27)". A folder that
// cannot be listed to its end fails the copy with the system's text, so a
// move then keeps its source. Items handled before a failure stay handled
// and a partial copy stays at its target; nothing is rolled back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"

namespace kelvo::file_manager {

inline constexpr const char* kBadSourceText = "bad source";
inline constexpr const char* kCopyIntoItselfText = "cannot copy a folder into itself";
inline constexpr const char* kMoveIntoItselfText = "cannot move a folder into itself";
inline constexpr const char* kSpecialFileText =
    "the source path is neither a regular file nor a symlink to a regular file";

// Copies `source` (links followed) to the free `target`, or answers the
// first failure.
common::Status copy_recursive(const std::string& source, const std::string& target);

// Copies each source into `dest`; answers how many there were.
common::Expected<std::uint64_t> copy_items(const std::vector<std::string>& sources, const std::string& dest);

// Moves each source into `dest`; answers how many there were.
common::Expected<std::uint64_t> move_items(const std::vector<std::string>& sources, const std::string& dest);

// `path` with its deepest existing part resolved to a real path and the
// rest appended; nothing when not even the working folder resolves.
std::optional<std::string> resolved_path(const std::string& path);

}  // namespace kelvo::file_manager
