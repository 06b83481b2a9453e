// The installed AppImages of the home folder's "Applications", and starting
// an installed program.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace kelvo::pellan {

// The `name` of a listed file: the name with ".AppImage", in exactly this
// case, removed from its end as often as it ends with it.
std::string package_display_name(std::string_view file_name);

// The `version` of a listed file: the first piece, cut at every byte that is
// neither an ASCII digit nor ".", that holds a "." and begins with a digit,
// with its dots trimmed at both ends; else empty.
std::string package_version(std::string_view file_name);

// Every entry of home/Applications whose name ends in ".appimage" in any
// ASCII case, folders too, in listing order, as {key, location, name,
// version}. Empty without a home or a readable folder.
nlohmann::json scan_installed_packages(const std::optional<std::string>& home);

// Starts the program at `path` (double quotes stripped at both ends)
// without arguments and without waiting, with the shell's streams,
// environment and working folder; the path is started exactly as it was
// checked, never looked up on PATH. Fails with "not a Kelvo program" when
// the lower-cased path holds neither "kelvo" nor "کلوو", "not installed"
// when nothing is there (a path with a NUL byte names nothing), or the
// system's text when the start fails.
common::Status launch_program(std::string_view path);

}  // namespace kelvo::pellan
