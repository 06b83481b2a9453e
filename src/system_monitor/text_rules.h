// Reading the small texts of /proc, /sys and the system programs: whole-text
// numbers, white-space splitting and file reads that never throw.
//
// Numbers are read with std::from_chars, which ignores the process's locale
// (GTK sets it at start, and the C library's readers follow it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "common/utf8.h"

namespace kelvo::system_monitor {

// The whole text as an unsigned decimal number: digits only, nothing before
// or after, no overflow.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The same for an unsigned 32-bit number, with one optional leading "+".
std::optional<std::uint32_t> parse_u32_allowing_plus(std::string_view text);

// The whole text as a signed decimal number in the range of T, with one
// optional leading sign ("+" or "-").
std::optional<std::int32_t> parse_i32_allowing_plus(std::string_view text);
std::optional<std::int64_t> parse_i64_allowing_plus(std::string_view text);

// The run of decimal digits that starts `text` as a number; 0 when there is
// none or it does not fit.
std::uint64_t leading_digits_value(std::string_view text);

// The text without the Unicode white space at its end (its start is kept).
std::string_view trim_end_white_space(std::string_view text);

using common::is_valid_utf8;
using common::split_lines;
using common::split_white_space;

// Files are read as common/files.h reads them: regular files only, opened
// without blocking, at most `common::kWholeFileLimit` bytes whole.
using common::read_file_start;
using common::read_whole_file;

// The target of a symbolic link, or nothing.
std::optional<std::string> read_link(const std::string& path);

// The canonical path (every link followed), or nothing.
std::optional<std::string> canonical_path(const std::string& path);

// The names in a folder, in the order the system lists them ("." and ".."
// left out); nothing when the folder cannot be read.
struct FolderEntry {
    std::string name;
    unsigned char type;  // d_type of the listing (DT_UNKNOWN when the file system gives none)
};
std::optional<std::vector<FolderEntry>> list_folder(const std::string& path);

// A file tree seen from `root`: "/" for the running system, a fixture
// folder in tests. `at("/proc/stat")` is the path of that file in the tree.
class Root {
public:
    explicit Root(std::string root);
    std::string at(std::string_view absolute) const;
    // `path` (a path in this tree, as `at` made it) as the running system
    // would name it: without the root's prefix.
    std::string inside(std::string_view path) const;
    const std::string& prefix() const { return prefix_; }

private:
    std::string prefix_;  // the root without its trailing "/" ("" for "/")
};

}  // namespace kelvo::system_monitor
