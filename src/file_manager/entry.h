// The entry record every file command answers with (`FmEntry`), the folder
// listing that yields entries, and the listing's order.
//
// An entry describes one path at the moment it is built and is never
// cached. Names and paths are made valid UTF-8 (invalid bytes become
// U+FFFD), so a path with invalid bytes, sent back by the page, no longer
// names the same file.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace kelvo::file_manager {

struct FmEntry {
    std::string name;
    std::string path;
    bool dir = false;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::uint64_t created = 0;
    bool hidden = false;
    bool link = false;
    bool readonly = false;
    std::string ext;
};

// A folder's totals, added to a folder's entry by the properties command.
struct FolderTotals {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t bytes = 0;
};

// Whole seconds since the epoch; 0 for a time before it or a sub-second
// part out of range.
std::uint64_t unix_seconds(std::int64_t seconds, std::uint32_t nanoseconds);

// The lower-cased extension of a name (empty when it has none).
std::string extension_of(std::string_view name);

// The full Unicode lower-casing of a name (ASCII-only names take a short
// road with the same result).
std::string lower_case_name(std::string_view name);

// The entry of `path`, or nothing when its own metadata cannot be read.
std::optional<FmEntry> describe_fm_entry(const std::string& path);

// The entry of `name` in the open folder `folder_fd`, whose path as sent is
// `folder_path`; the same as `describe_fm_entry` of the joined path.
std::optional<FmEntry> describe_fm_entry_at(int folder_fd, std::string_view folder_path, const char* name);

// Folders first, then by lower-cased name byte by byte.
bool compare_fm_entries(const FmEntry& a, const FmEntry& b);

// An open folder listing; "." and ".." are never yielded.
class FolderListing {
public:
    // Opens `path` (following a link) as a folder, or the system's text.
    static common::Expected<FolderListing> open(const std::string& path, int extra_flags = 0);
    FolderListing(FolderListing&& other) noexcept;
    FolderListing& operator=(FolderListing&&) = delete;
    ~FolderListing();

    // The next raw entry (name and listing type), nothing at the end, or
    // the system's text when the folder cannot be read further. For work
    // that must not take a partial listing for a whole one (a copy).
    struct Raw {
        const char* name;
        unsigned char type;
    };
    common::Expected<std::optional<Raw>> read_next();
    // The same with a read error taken as the end: the listing shows what
    // could be read.
    std::optional<Raw> next_raw();
    int fd() const;

private:
    explicit FolderListing(DIR* dir) : dir_(dir) {}
    DIR* dir_;
};

// The next described entry of `listing` (opened from `folder_path`), or
// nothing at the end; entries that cannot be described are skipped.
std::optional<FmEntry> next_fm_entry(FolderListing& listing, std::string_view folder_path);

// Appends the entry as a JSON object, keys in ascending order, with
// `contains` when `totals` is given.
void append_fm_entry_json(std::string& out, const FmEntry& entry, const FolderTotals* totals = nullptr);

// The `fm_list` answer for `path` as JSON text, or the system's text when
// it cannot be opened as a folder.
common::Expected<std::string> list_folder_json(const std::string& path);

// The sorted entries of `path` (for tests and the benchmark's checks).
common::Expected<std::vector<FmEntry>> list_folder(const std::string& path);

}  // namespace kelvo::file_manager
