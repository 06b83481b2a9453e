#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"
#include "common/utf8.h"

namespace common {

bool is_own_lone_regular_file(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

Expected<UniqueFd> open_for_reading_at(int folder, const char* name) {
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return make_error(os_error_text(errno));
    return fd;
}

Expected<UniqueFd> open_for_reading(const char* path) { return open_for_reading_at(AT_FDCWD, path); }

std::optional<std::string> read_file_start(const std::string& path, std::size_t limit) {
    if (path.find('\0') != std::string::npos) return std::nullopt;
    auto fd = open_for_reading(path.c_str());
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        std::size_t want = std::min(sizeof buffer, limit - text.size());
        ssize_t got = ::read(fd->get(), buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::optional<std::string> read_whole_file(const std::string& path) {
    auto text = read_file_start(path, kWholeFileLimit + 1);
    if (text && text->size() > kWholeFileLimit) return std::nullopt;
    return text;
}

std::optional<std::string> read_text_file(const std::string& path) {
    auto text = read_whole_file(path);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

Status write_all(int fd, std::string_view bytes) {
    constexpr std::size_t kLargestWrite = 256 * 1024;
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), std::min(bytes.size(), kLargestWrite));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return make_error(os_error_text(put < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

Status copy_through_buffer(int from, int to, std::uint64_t limit) {
    char buffer[1 << 16];
    std::uint64_t written = 0;
    for (;;) {
        // Whole buffers are read even near the limit: some tables (a page
        // map) refuse reads of odd sizes, and a read past the limit tells
        // a source that ends there from one that goes on.
        std::uint64_t room = limit - written;
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return {};
        if (got < 0) {
            if (errno == EINTR) continue;
            return make_error(os_error_text(errno));
        }
        auto size = static_cast<std::uint64_t>(got);
        if (size > room) {
            TRY(write_all(to, std::string_view(buffer, static_cast<std::size_t>(room))));
            return make_error(os_error_text(EFBIG));
        }
        TRY(write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))));
        written += size;
    }
}

Status copy_contents(int from, int to, CopyRangeCall copy_range) {
    bool copied_any = false;
    for (;;) {
        ssize_t copied = copy_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied > 0) {
            copied_any = true;
            continue;
        }
        if (copied == 0) {
            if (copied_any) return {};
            break;
        }
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
            return make_error(os_error_text(errno));
        }
        break;
    }
    return copy_through_buffer(from, to, UINT64_MAX);
}

Status copy_contents(int from, int to) { return copy_contents(from, to, ::copy_file_range); }

}  // namespace common
