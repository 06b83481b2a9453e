// The properties of one path: its entry, and for a folder the totals of
// what lies below it.
//
// The walk examines at most 400,000 entries and never follows a symbolic
// link below the folder (a link counts as one file of its own size); the
// answer does not say whether the bound was reached.
#pragma once

#include <cstdint>
#include <string>

#include "common/expected.h"
#include "file_manager/entry.h"

namespace kelvo::file_manager {

inline constexpr std::uint64_t kPropertiesEntryBound = 400'000;
inline constexpr const char* kNotFoundText = "not found";

// The totals below the folder `path`.
FolderTotals folder_totals(const std::string& path, std::uint64_t entry_bound = kPropertiesEntryBound);

// The `fm_props` answer as JSON text, or "not found".
common::Expected<std::string> properties_json(const std::string& path);

}  // namespace kelvo::file_manager
