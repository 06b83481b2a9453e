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

int open_scannable_at(int at, const char* name) {
    struct stat status;
    if (!look_at(at, name, status) || !S_ISREG(status.st_mode)) return -1;
    auto fd = common::open_for_reading_at(at, name);
    if (!fd) return -1;
    struct stat opened;
    if (::fstat(fd->get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return -1;
    // Files of procfs and sysfs claim to be regular, yet some never end
    // (/proc/self/pagemap runs to hundreds of GiB).
    if (common::on_kernel_file_system(fd->get())) return -1;
    return fd->release();
}

// The scan's rules on the common walker: every folder is entered once,
// whatever the ways that lead to it, and none on procfs or sysfs.
class ScanVisitor : public common::FolderWalk::Visitor {
public:
    ScanVisitor(std::uint64_t& scanned, std::vector<InfectedFile>& files) : scanned_(scanned), files_(files) {}

    Step folder(const Place&, int fd, const struct stat& status) override {
        // Their links (/proc/<pid>/root, /proc/<pid>/cwd) lead back to the
        // root, and their files are no files a user keeps.
        if (common::on_kernel_file_system(fd)) return Step::Skip;
        // Met again (a cycle, or two ways to one folder): one tested path.
        if (!entered_.insert(common::identity_of(status)).second) {
            ++scanned_;
            return Step::Skip;
        }
        return Step::Enter;
    }

    bool other(const Place& place) override {
        ++scanned_;
        common::UniqueFd fd(open_scannable_at(place.folder, place.name));
        if (fd && holds_test_signature(fd.get()))
            files_.push_back({common::utf8_lossy(place.path), std::string(kTestSignatureName)});
        return true;
    }

    // A folder that cannot be listed contributes nothing.
    bool unlisted(const Place&, int) override { return true; }

private:
    std::uint64_t& scanned_;
    std::vector<InfectedFile>& files_;
    common::FolderIdentitySet entered_;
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
    return open_scannable_at(AT_FDCWD, text.c_str());
}

bool holds_test_signature(int fd) {
    const std::string& signature = test_signature();
    const std::size_t carry_limit = signature.size() - 1;
    // Each block is searched together with the last bytes of the one before,
    // so a string that straddles two blocks is found.
    thread_local std::unique_ptr<char[]> buffer(new char[kBlockSize + 128]);
    std::size_t carried = 0;
    for (;;) {
        ssize_t count = ::read(fd, buffer.get() + carried, kBlockSize);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        std::size_t filled = carried + static_cast<std::size_t>(count);
        if (::memmem(buffer.get(), filled, signature.data(), signature.size())) return true;
        carried = std::min(filled, carry_limit);
        std::memmove(buffer.get(), buffer.get() + filled - carried, carried);
    }
}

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
