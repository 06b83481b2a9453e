// The suite's one signature and the scans that look for it.
//
// A file is tested only when it is a regular file outside procfs and sysfs:
// the path is looked at first (following links; in a walk, a name its
// folder's listing reports as a plain file is one already) and opened
// without blocking and without becoming a controlling terminal, and the
// open descriptor is checked again. Pipes, sockets, devices, folders and missing paths never
// match, and testing them never blocks or has a side effect on a device.
// A file is read in blocks, never whole, and only until the first match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::security_suite {

// The name every hit reports.
inline constexpr std::string_view kTestSignatureName = "EICAR-Test-File";

// The 68-byte test string of the published anti-malware test file.
const std::string& test_signature();

// A descriptor open for reading on `path` when it is a file a scan may read
// (see above), else -1. A path holding a NUL byte names no file.
int open_scannable_file(std::string_view path);

// Whether the content read from `fd` (from its offset to its end) holds
// the test string.
bool holds_test_signature(int fd);

// "EICAR-Test-File" when the file at `path` holds the test string.
std::optional<std::string_view> matches_test_signature(std::string_view path);

struct InfectedFile {
    std::string path;  // as text (lossy UTF-8)
    std::string signature;
};

// Walks `path` depth first, following links to folders, in listing order.
// Every path that is not a folder adds one to `scanned` and is tested; a
// folder that cannot be listed, and a folder on procfs or sysfs, adds
// nothing. Each folder (by device and inode) is entered once: a folder met
// again, by a link that closes a cycle or by any other way, is not entered
// and counts as one tested path. Any depth is walked, with a bounded
// number of open descriptors (common/folder_walk.h).
void scan_folder(const std::string& path, std::uint64_t& scanned, std::vector<InfectedFile>& files);

struct UsbScan {
    std::uint64_t scanned = 0;
    std::vector<InfectedFile> infected;
};

// Tests every entry of the folder `path` (following a link), one level
// deep; each entry counts, sub-folders included. Nothing when `path` is no
// folder.
UsbScan scan_folder_entries(const std::string& path);

// The root a scan of `mode` walks: `home` for "full" and "quick" ("." when
// there is none), `path` for "custom" ("." when absent); nothing (to be
// answered "unknown scan mode") for any other mode, compared case-sensitively.
std::optional<std::string> scan_root(std::string_view mode, const std::optional<std::string>& path,
                                     const std::optional<std::string>& home);

inline constexpr const char* kUnknownScanModeText = "unknown scan mode";

}  // namespace kelvo::security_suite
