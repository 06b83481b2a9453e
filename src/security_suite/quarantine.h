// Quarantine: a suspicious file's bytes are held in the suite's state and
// the file itself is moved aside into a fixed folder, from where it is
// never read again; restoring writes the held bytes back.
//
// What is guaranteed:
// - Only a file a scan may read is taken (a regular file outside procfs and
//   sysfs, links followed); anything else answers "cannot read file" at
//   once and changes nothing. A path whose last component is a symbolic
//   link quarantines the file the link names: that file is moved aside,
//   the item's original is its resolved path, and the link stays.
// - No bytes are lost: an item's name is the first of "name", "name.1",
//   "name.2", ... that is neither held nor present in the folder, and the
//   move never replaces what is there (renameat2 with RENAME_NOREPLACE).
// - Files move only into a folder that no one else controls: a real folder
//   (a link is refused), owned by this user (made 0700 first, so a moved
//   file that was private where it lay stays private) or by root and
//   writable by root alone; the move goes through the descriptor that was
//   checked. Into any other folder nothing moves.
// - A file that cannot be moved (another file system, an unsafe or missing
//   folder) stays where it is, and the item is held all the same.
// - A restore writes into nothing planted at the original path: it creates
//   the file afresh with the permission bits the file had (less the umask),
//   or rewrites a regular file of this user's with one link; a link, a
//   folder, a pipe, a device or another user's file there answers "cannot
//   restore" and the item stays held.
//
// Limits: restore and delete leave the folder's copy alone, and the held
// items do not outlive the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"
#include "security_suite/state.h"

namespace kelvo::security_suite {

inline constexpr const char* QUARANTINE_DIR = "/media/user/space/kelvo_data/moved-aside/security-quarantine";

inline constexpr const char* kCannotReadFileText = "cannot read file";
inline constexpr const char* kNotQuarantinedText = "not quarantined";
inline constexpr const char* kCannotRestoreText = "cannot restore";

// The last component of `path` (trailing "/" and "." components ignored),
// or "file" when it has none ("/", ".", "..") or it is not valid UTF-8.
std::string quarantine_item_name(std::string_view path);

struct QuarantineResult {
    std::string quarantined;  // the item's name
    std::string original;
    std::uint64_t size = 0;
};

// Holds the file at `path` (bytes beyond a small size in `spill_folder`)
// and moves it into `folder`, created first as `mkdir -p` would.
common::Expected<QuarantineResult> quarantine_file(QuarantineMap& items, const std::string& path,
                                                   const std::string& folder, const std::string& spill_folder);

struct QuarantineEntry {
    std::string name;
    std::string original;
    std::uint64_t size = 0;
};

// One entry per held item, in the map's order.
std::vector<QuarantineEntry> list_quarantine(const QuarantineMap& items);

// Writes the item's bytes to its original path (see above) and takes it
// out; answers that path. A path that cannot take them, or a write that
// fails, answers "cannot restore" and the item stays held.
common::Expected<std::string> restore_quarantined(QuarantineMap& items, const std::string& name);

// Takes the item out and drops its bytes.
common::Status delete_quarantined(QuarantineMap& items, const std::string& name);

}  // namespace kelvo::security_suite
