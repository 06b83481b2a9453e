// Finding entries below a folder by a part of their names, and previewing
// one file for the page.
//
// Bounds: a search examines at most 300,000 folder entries and stops at
// `limit` matches, and never enters a symbolic link, so a link cycle cannot
// make it loop; a preview reads at most 256 KiB of an ordinary file and at
// most one byte more than 12 MiB of a media file. Every file is opened
// without waiting, so a named pipe previews as empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/expected.h"
#include "file_manager/entry.h"

namespace kelvo::file_manager {

inline constexpr std::uint64_t kDefaultSearchLimit = 500;
inline constexpr std::uint64_t kSearchEntryBound = 300'000;

struct SearchResult {
    std::vector<FmEntry> entries;
    bool complete = false;
};

// The entries below `root` whose lower-cased names contain the lower-cased
// `query`, depth first, in the order found.
SearchResult search_entries(const std::string& root, const std::string& query, std::uint64_t limit,
                            std::uint64_t entry_bound = kSearchEntryBound);

// The `fm_search` answer as JSON text.
std::string search_json(const SearchResult& result);

}  // namespace kelvo::file_manager
