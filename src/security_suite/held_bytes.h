// The bytes of a quarantined file, held until it is restored or forgotten.
//
// A small file is held in memory. The bytes of a larger one go to a private
// file in the user's cache folder (opened with O_TMPFILE, or created with
// mode 0600 and unlinked at once where the file system refuses that), so
// quarantining a file of any size keeps the process's memory small, and
// the bytes vanish with the process. The cache folder is chosen rather than
// the temporary folder because a tmpfs there would hold them in memory all
// the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/expected.h"
#include "common/unique_fd.h"

namespace kelvo::security_suite {

class HeldBytes {
public:
    // Up to this many bytes stay in memory.
    static constexpr std::size_t kInMemoryLimit = 64 * 1024;

    HeldBytes() = default;

    // Everything `fd` reads from its offset to its end. Bytes beyond the
    // in-memory limit go to a private file in `spill_folder` (created 0700
    // when missing); fails when that file cannot be made or written, or a
    // read fails.
    static common::Expected<HeldBytes> read_from(int fd, const std::string& spill_folder);

    std::uint64_t size() const { return size_; }

    // Writes all the bytes to `fd`, byte for byte.
    common::Status write_to(int fd) const;

private:
    std::string head_;       // all the bytes, or those written to file_ first
    common::UniqueFd file_;  // the private file, when the bytes did not fit
    std::uint64_t size_ = 0;
};

// The user's cache folder: "XDG_CACHE_HOME" when it is an absolute path,
// else ".cache" in "HOME"; nothing when neither is set.
std::optional<std::string> user_cache_folder();

}  // namespace kelvo::security_suite
