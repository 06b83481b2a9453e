#include "security_suite/signature.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "common/files.h"
#include "common/folder_walk.h"
#include "common/path_text.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

namespace kelvo::security_suite {
namespace {

// 64 KiB blocks read fastest here; much larger blocks fall out of the
// processor's caches and halve the speed.
constexpr std::size_t kBlockSize = 64 * 1024;

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool is_dot_entry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// What `stat` on a path answers; `name` is looked up in the folder `at`
// (AT_FDCWD: the working folder), so a walk reaches paths of any length.
bool look_at(int at, const char* name, struct stat& status) { return ::fstatat(at, name, &status, 0) == 0; }

// A file a scan may read, open, with the size it had when opened.
struct ScannableFile {
    common::UniqueFd fd;
    off_t size = -1;
};

// `name` in the folder `at` when it is a file a scan may read. A name the
// folder's listing reports as a plain file (DT_REG: no link) needs no look
// of its own before the open; any other is looked at first. When the file
// lies on the device of a folder known to be on neither procfs nor sysfs
// (`folder_device`), it lies on that same file system, and that needs no
// asking either: these are two of the few calls a small file costs.
ScannableFile open_scannable_at(int at, const char* name, unsigned char listed_type = DT_UNKNOWN,
                                std::optional<dev_t> folder_device = std::nullopt) {
    struct stat status;
    if (listed_type != DT_REG && (!look_at(at, name, status) || !S_ISREG(status.st_mode))) return {};
    auto fd = common::open_for_reading_at(at, name);
    if (!fd) return {};
    struct stat opened;
    if (::fstat(fd->get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return {};
    // Files of procfs and sysfs claim to be regular, yet some never end
    // (/proc/self/pagemap runs to hundreds of GiB).
    if (opened.st_dev != folder_device && common::on_kernel_file_system(fd->get())) return {};
    return {std::move(*fd), opened.st_size};
}

// Whether the content read from `fd` holds the test string; `known_size`
// is the file's size when it was opened (-1: not known). A short read at or
// past that size is the file's end, so no further read is needed to hear it.
bool holds_signature(int fd, off_t known_size) {
    const std::string& signature = test_signature();
    const std::size_t carry_limit = signature.size() - 1;
    // Each block is searched together with the last bytes of the one before,
    // so a string that straddles two blocks is found.
    thread_local std::unique_ptr<char[]> buffer(new char[kBlockSize + 128]);
    std::size_t carried = 0;
    std::uint64_t total = 0;
    for (;;) {
        ssize_t count = ::read(fd, buffer.get() + carried, kBlockSize);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        total += static_cast<std::size_t>(count);
        std::size_t filled = carried + static_cast<std::size_t>(count);
        if (::memmem(buffer.get(), filled, signature.data(), signature.size())) return true;
        if (static_cast<std::size_t>(count) < kBlockSize && known_size >= 0 &&
            total >= static_cast<std::uint64_t>(known_size))
            return false;
        carried = std::min(filled, carry_limit);
        std::memmove(buffer.get(), buffer.get() + filled - carried, carried);
    }
}

// The scan's rules on the common walker: every folder is entered once,
// whatever the ways that lead to it, and none on procfs or sysfs.
class ScanVisitor : public common::FolderWalk::Visitor {
public:
    ScanVisitor(std::uint64_t& scanned, std::vector<InfectedFile>& files) : scanned_(scanned), files_(files) {}

    Step folder(const Place& place, int fd, const struct stat& status) override {
        // Their links (/proc/<pid>/root, /proc/<pid>/cwd) lead back to the
        // root, and their files are no files a user keeps.
        if (common::on_kernel_file_system(fd)) return Step::Skip;
        // Met again (a cycle, or two ways to one folder): one tested path.
        if (!entered_.insert(common::identity_of(status)).second) {
            ++scanned_;
            return Step::Skip;
        }
        // The entries it lists come at the next depth.
        devices_.resize(place.depth + 1);
        devices_[place.depth] = status.st_dev;
        return Step::Enter;
    }

    bool other(const Place& place) override {
        ++scanned_;
        std::optional<dev_t> folder_device;
        if (place.depth > 0 && place.depth <= devices_.size()) folder_device = devices_[place.depth - 1];
        ScannableFile file = open_scannable_at(place.folder, place.name, place.listed_type, folder_device);
        if (file.fd && holds_signature(file.fd.get(), file.size))
            files_.push_back({common::utf8_lossy(place.path), std::string(kTestSignatureName)});
        return true;
    }

    // A folder that cannot be listed contributes nothing.
    bool unlisted(const Place&, int) override { return true; }

private:
    std::uint64_t& scanned_;
    std::vector<InfectedFile>& files_;
    common::FolderIdentitySet entered_;
    // The device of the folder entered at each depth, all on neither procfs
    // nor sysfs: the one listing an entry is at the entry's depth less one.
    std::vector<dev_t> devices_;
};

}  // namespace

const std::string& test_signature() {
    // Kept in parts so that no file of the shell holds the string whole and
    // is itself reported by a scanner.
    static const std::string signature = [] {
        std::string text = "X5O!P%@AP[4\\PZX54";
        text += "(P^)7CC)7}$EICAR-STANDARD-";
        text += "ANTIVIRUS-TEST-FILE!$H+H*";
        return text;
    }();
    return signature;
}

int open_scannable_file(std::string_view path) {
    if (holds_nul(path)) return -1;
    std::string text(path);
    return open_scannable_at(AT_FDCWD, text.c_str()).fd.release();
}

bool holds_test_signature(int fd) { return holds_signature(fd, -1); }

std::optional<std::string_view> matches_test_signature(std::string_view path) {
    common::UniqueFd fd(open_scannable_file(path));
    if (!fd || !holds_test_signature(fd.get())) return std::nullopt;
    return kTestSignatureName;
}

void scan_folder(const std::string& path, std::uint64_t& scanned, std::vector<InfectedFile>& files) {
    ScanVisitor visitor(scanned, files);
    // A path with a NUL byte names nothing: it is tested, and matches nothing.
    common::FolderWalk().walk(path, visitor);
}

UsbScan scan_folder_entries(const std::string& path) {
    UsbScan scan;
    struct stat status;
    if (holds_nul(path) || !look_at(AT_FDCWD, path.c_str(), status) || !S_ISDIR(status.st_mode)) return scan;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
    if (!folder) return scan;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (is_dot_entry(entry->d_name)) continue;
        ++scan.scanned;
        std::string child = common::join_path(path, entry->d_name);
        if (auto signature = matches_test_signature(child)) {
            scan.infected.push_back({common::utf8_lossy(child), std::string(*signature)});
        }
    }
    return scan;
}

std::optional<std::string> scan_root(std::string_view mode, const std::optional<std::string>& path,
                                     const std::optional<std::string>& home) {
    if (mode == "full" || mode == "quick") return home.value_or(".");
    if (mode == "custom") return path.value_or(".");
    return std::nullopt;
}

}  // namespace kelvo::security_suite
