// Free names, and creating and renaming items without ever replacing one.
//
// A name counts as taken when anything is there, a dangling symbolic link
// included, so nothing is ever created through such a link or replaces it.
// Files are created exclusively and the last folder level with a plain
// mkdir, so an item another program creates between the test and the
// creation is refused, never truncated or merged into. The guarantee stops
// at what the system's calls offer: a file system without a no-replace
// rename gets a rename checked just before it is made.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"

namespace kelvo::file_manager {

inline constexpr const char* kInvalidNameText = "invalid name";
inline constexpr const char* kNameTakenText = "a file with this name already exists";

// True when something is at `path` (the last link not followed). A path
// holding a NUL byte counts as free; whatever then uses it fails.
bool is_taken(const std::string& path);

// The numbered name "stem (n).ext" of a last component.
std::string numbered_name(std::string_view component, unsigned number);

// `path` when it is free, else the first free numbered name in its folder
// (2 to 9999), else "File exists (os error 17)".
common::Expected<std::string> unique_path(const std::string& path);

// Creates an empty file under a free name; answers its path.
common::Expected<std::string> create_file(const std::string& path);

// Creates a folder under a free name, with every missing folder above it;
// answers its path.
common::Expected<std::string> create_folder(const std::string& path);

// Makes the folder `path`, and the missing folders above it when the system
// says one is missing, then tries again. A failure answers the system's
// text for the folder that could not be made: under a file that is "Not a
// directory", whatever the depth. `existing_is_fine` lets a folder already
// at `path` count as made.
common::Status make_folder(const std::string& path, bool existing_is_fine);

// Renames the item at `path` to `name` in its folder; answers the new path.
common::Expected<std::string> rename_item(const std::string& path, const std::string& name);

// Moves `from` to `to` unless `to` is taken (checked just before the move
// where the file system has no no-replace rename).
common::Status rename_no_replace(const std::string& from, const std::string& to);

}  // namespace kelvo::file_manager
