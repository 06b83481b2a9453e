// Opening and reading files whose paths come from outside (a page, a user's
// configuration, the system's own tables) without waiting on them.
//
// A file is opened without blocking and without becoming the controlling
// terminal, so a named pipe with no writer or a terminal device holds no
// one in open(). The whole-file readers then read only a regular file
// (checked on what was opened, after any link was followed), so a pipe, a
// socket or a device such as /dev/zero never holds a reader in read(), and
// they stop at a fixed size, so no file can make a caller hold an unbounded
// amount of memory. Files of /proc and /sys are regular files here and are
// read to their end like any other.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/expected.h"
#include "common/unique_fd.h"

namespace common {

// Whether `status` (of an opened file) is a regular file of the effective
// user with one name: what a file in a folder others may write to must be
// before we write into it, since a link, a device, another user's file or a
// second name of another file would take our bytes elsewhere.
bool is_own_lone_regular_file(const struct stat& status);

// `name` (looked up in the open folder `folder`, or from the working folder
// with AT_FDCWD) opened read-only as above, or the system's error text.
Expected<UniqueFd> open_for_reading_at(int folder, const char* name);

// The same for a path.
Expected<UniqueFd> open_for_reading(const char* path);

// Whole-file reads stop here: a larger file counts as unreadable.
inline constexpr std::size_t kWholeFileLimit = 16 << 20;

// At most `limit` bytes from the start of a regular file, or nothing when it
// cannot be opened or read or is no regular file (a FIFO, a device, a
// folder). A path holding a NUL byte names no file.
std::optional<std::string> read_file_start(const std::string& path, std::size_t limit);

// The whole regular file, or nothing as above or when it holds more than
// `kWholeFileLimit` bytes.
std::optional<std::string> read_whole_file(const std::string& path);

// The whole regular file as UTF-8 text: nothing as above or when it is not
// valid UTF-8.
std::optional<std::string> read_text_file(const std::string& path);

// Writes all of `bytes` to `fd`, or answers the system's text. Large
// buffers go in writes of at most 256 KiB: one write of a whole 2 MiB block
// lets the page cache give it folios of 2 MiB, which some kernels (virtual
// machines that hand free memory back to their host) are slow to allocate:
// 350 MB/s measured on ext4 here, against 4 to 5 GB/s for 256 KiB writes of
// the same bytes.
Status write_all(int fd, std::string_view bytes);

// Copies what is left to read of `from` to `to`, in the kernel where the
// file systems allow it (copy_file_range), else through a buffer; or
// answers the system's text. A first kernel call that copies nothing is no
// proof of an empty source: some kernels answer 0 for files of /proc and
// /sys, or on overlayfs, across file systems, so the copy then goes on
// through the buffer, which reads to the real end. A 0 after some bytes is
// the end.
Status copy_contents(int from, int to);

// The kernel copy call copy_contents makes, with the system's signature
// (tests give one that answers as such kernels do).
using CopyRangeCall = ssize_t (*)(int from, loff_t* from_offset, int to, loff_t* to_offset, std::size_t length,
                                  unsigned flags);
Status copy_contents(int from, int to, CopyRangeCall copy_range);

// Copies what is left to read of `from` to `to` through a buffer, at most
// `limit` bytes: a source that yields more gets `limit` bytes written and
// answers "File too large (os error 27)".
Status copy_through_buffer(int from, int to, std::uint64_t limit);

}  // namespace common
