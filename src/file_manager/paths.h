// Path texts as the file commands read them, and the guarded way every path
// reaches a system call.
//
// Paths are worked on as texts, never resolved: a component is a run of
// bytes between slashes, with empty and "." components not counting (a
// leading "." of a relative path excepted), so "a//b/./" names the same
// components as "a/b". ".." is a component like any other.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "common/path_text.h"

namespace kelvo::file_manager {

// What a system call that would take a path holding a NUL byte answers,
// without being made: a C string would silently name a shorter, different
// path ("keep\0.tmp" would be "keep").
inline constexpr const char* kNulInPathText = "file name contained an unexpected NUL byte";

// `path` as a C string for a system call, or the NUL text.
common::Expected<const char*> system_path(const std::string& path);

// The last component of `path`, or nothing for the root folder, an empty
// path, "." alone and a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);

// `path` without its last component, on the text alone: nothing for the
// root folder and the empty path, "" for a bare relative name.
std::optional<std::string_view> parent_text(std::string_view path);

// Paths join as common/path_text.h joins them.
using common::join_path;

// `path` with its last component replaced by `name` (appended when it has
// none).
std::string with_last_component(std::string_view path, std::string_view name);

// The components of `path`; an absolute path starts with the component "/".
std::vector<std::string_view> path_components(std::string_view path);

// True when `inner`'s components begin with all of `outer`'s (equal paths
// included), compared on the texts.
bool lies_inside(std::string_view inner, std::string_view outer);

// The extension rule of a name: the text after its last "." (possibly
// empty, "notes." has the extension ""), none when the only "." is the
// first character or there is none. `stem` is the rest before that dot.
struct NameParts {
    std::string_view stem;
    std::optional<std::string_view> extension;
};
NameParts split_extension(std::string_view name);

// The system's text for the current `errno`.
std::string last_os_error();

}  // namespace kelvo::file_manager
