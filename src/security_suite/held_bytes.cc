#include "security_suite/held_bytes.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/files.h"
#include "common/os_error.h"

namespace kelvo::security_suite {
namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

common::Expected<common::UniqueFd> open_private_file(const std::string& folder) {
    if (folder.empty() || folder.find('\0') != std::string::npos) return common::make_error("no cache folder");
    (void)::mkdir(folder.c_str(), 0700);
    common::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd) return fd;
    std::string name = folder + "/.kelvo-held-XXXXXX";
    fd.reset(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return common::make_error(common::os_error_text(errno));
    ::unlink(name.c_str());
    return fd;
}

}  // namespace

common::Expected<HeldBytes> HeldBytes::read_from(int fd, const std::string& spill_folder) {
    HeldBytes held;
    std::unique_ptr<char[]> block(new char[kCopyBlock]);
    for (;;) {
        ssize_t count = ::read(fd, block.get(), kCopyBlock);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return common::make_error(common::os_error_text(errno));
        if (count == 0) break;
        held.size_ += static_cast<std::uint64_t>(count);
        if (!held.file_ && held.head_.size() + static_cast<std::size_t>(count) <= kInMemoryLimit) {
            held.head_.append(block.get(), static_cast<std::size_t>(count));
            continue;
        }
        if (!held.file_) {
            held.file_ = TRY(open_private_file(spill_folder));
            TRY(common::write_all(held.file_.get(), held.head_));
            held.head_.clear();
            held.head_.shrink_to_fit();
        }
        TRY(common::write_all(held.file_.get(), std::string_view(block.get(), static_cast<std::size_t>(count))));
    }
    return held;
}

common::Status HeldBytes::write_to(int fd) const {
    if (!file_) return common::write_all(fd, head_);
    std::unique_ptr<char[]> block(new char[kCopyBlock]);
    for (std::uint64_t offset = 0; offset < size_;) {
        ssize_t count = ::pread(file_.get(), block.get(), kCopyBlock, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return common::make_error(common::os_error_text(count < 0 ? errno : EIO));
        TRY(common::write_all(fd, std::string_view(block.get(), static_cast<std::size_t>(count))));
        offset += static_cast<std::uint64_t>(count);
    }
    return {};
}

std::optional<std::string> user_cache_folder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/') return std::string(cache);
    const char* home = std::getenv("HOME");
    if (!home || !home[0]) return std::nullopt;
    return std::string(home) + "/.cache";
}

}  // namespace kelvo::security_suite
