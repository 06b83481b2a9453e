#include "pellan/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/files.h"
#include "common/os_error.h"
#include "common/process.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

namespace kelvo::pellan {
namespace {

common::Unexpected<std::string> system_error(int error_number) {
    return common::make_error(common::os_error_text(error_number));
}

// Makes `folder` and its missing parents with 0777 before the mask.
common::Status make_folders(const std::filesystem::path& folder) {
    std::filesystem::path walked;
    for (const auto& part : folder) {
        walked /= part;
        if (part.empty()) continue;
        if (::mkdir(walked.c_str(), 0777) == 0 || errno == EEXIST) {
            struct stat info {};
            if (::stat(walked.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
            return system_error(EEXIST);
        }
        int error = errno;
        struct stat info {};
        if (::stat(walked.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return system_error(error);
    }
    return {};
}

// A name in the folder that is unique per install and never ends in
// ".appimage", so the listing never shows a copy under way.
std::string temporary_name(const std::string& name) {
    static std::atomic<unsigned long> installs{0};
    return "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(installs.fetch_add(1)) + ".part";
}

// Copies `source` into `target` through a temporary file renamed over it.
common::Status replace_with_copy(const std::string& source, const std::filesystem::path& folder,
                                 const std::string& name) {
    common::UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) return system_error(errno);
    std::string temporary;
    int to = -1;
    for (int attempt = 0; attempt < 100 && to < 0; ++attempt) {
        temporary = (folder / temporary_name(name)).string();
        to = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (to < 0 && errno != EEXIST) break;
    }
    if (to < 0) return system_error(errno);
    common::Status copied = common::copy_contents(from.get(), to);
    // A failed close can be the first report of a failed write.
    if (::close(to) != 0 && copied) copied = system_error(errno);
    std::string target = (folder / name).string();
    if (copied && ::rename(temporary.c_str(), target.c_str()) != 0) copied = system_error(errno);
    if (!copied) (void)::unlink(temporary.c_str());
    return copied;
}

common::Expected<nlohmann::json> install_appimage(const std::string& path, const std::optional<std::string>& home) {
    if (!home) return common::make_error("no home");
    std::filesystem::path folder = std::filesystem::path(*home) / "Applications";
    TRY(make_folders(folder));
    std::filesystem::path download(path);
    if (!download.has_filename()) return common::make_error("bad name");
    std::string name = download.filename().string();
    TRY(replace_with_copy(path, folder, name));
    (void)::unlink(path.c_str());
    std::string installed = (folder / name).string();
    struct stat info {};
    if (::stat(installed.c_str(), &info) != 0) return system_error(errno);
    if (::chmod(installed.c_str(), 0755) != 0) return system_error(errno);
    return nlohmann::json{{"exit", 0}, {"path", common::utf8_lossy(installed)}};
}

common::Expected<nlohmann::json> install_debian_package(const std::string& path) {
    common::Command command;
    command.argv = {"pkexec", "apt-get", "install", "-y", path};
    command.input = common::Command::Input::Inherit;
    common::Finished finished = TRY(common::run_attached(command));
    (void)::unlink(path.c_str());
    return nlohmann::json{{"exit", finished.signal != 0 ? -1 : finished.exit_code}};
}

}  // namespace

bool download_complete(const ActiveDownload& download) {
    struct stat info {};
    if (::stat(download.path.c_str(), &info) != 0) return false;
    auto size = static_cast<std::uint64_t>(info.st_size);
    return size != 0 && size == download.received && (download.total == 0 || download.received == download.total);
}

PackageKind package_kind(const std::string& path, const std::string& kind) {
    std::string text = common::utf8_lossy(path);
    if (common::ascii_ends_with_ignoring_case(text, ".appimage") ||
        common::ascii_equal_ignoring_case(kind, "appimage")) {
        return PackageKind::AppImage;
    }
    if (common::ascii_ends_with_ignoring_case(text, ".deb")) return PackageKind::Debian;
    return PackageKind::Unknown;
}

common::Expected<nlohmann::json> install_package_file(const std::string& path, const std::string& kind,
                                                      const std::optional<std::string>& home) {
    switch (package_kind(path, kind)) {
        case PackageKind::AppImage: return install_appimage(path, home);
        case PackageKind::Debian: return install_debian_package(path);
        case PackageKind::Unknown: break;
    }
    return common::make_error(kUnknownKindText);
}

common::Expected<TakenPackage> take_package_download(PackageDownloadSlot& slot, const std::string& kind) {
    return slot.with_record([&](std::optional<ActiveDownload>& record) -> common::Expected<TakenPackage> {
        if (!record) return common::make_error(kNoDownloadText);
        ActiveDownload download = std::move(*record);
        record.reset();
        // Left at its name: refused, or the move failed. The answers keep
        // their order, an incomplete download first.
        auto refuse_in_place = [&download](common::Unexpected<std::string> error) -> common::Unexpected<std::string> {
            if (download_complete(download)) return error;
            (void)::unlink(download.path.c_str());
            return common::make_error(kIncompleteText);
        };
        if (package_kind(download.path, kind) == PackageKind::Unknown) {
            return refuse_in_place(common::make_error(kUnknownKindText));
        }
        std::filesystem::path file(download.path);
        std::string folder = (file.parent_path() / "install-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) return refuse_in_place(system_error(errno));
        std::string moved = (std::filesystem::path(folder) / file.filename()).string();
        if (::rename(download.path.c_str(), moved.c_str()) != 0) {
            int error = errno;
            (void)::rmdir(folder.c_str());
            return refuse_in_place(system_error(error));
        }
        TakenPackage taken{ActiveDownload{moved, download.total, download.received}, download.path};
        return taken;
    });
}

common::Expected<nlohmann::json> install_taken_package(PackageDownloadSlot& slot, const TakenPackage& taken,
                                                       const std::string& kind,
                                                       const std::optional<std::string>& home) {
    const std::string& path = taken.download.path;
    std::string folder = std::filesystem::path(path).parent_path().string();
    common::Expected<nlohmann::json> result = common::make_error(kIncompleteText);
    if (download_complete(taken.download)) {
        result = install_package_file(path, kind, home);
    } else {
        (void)::unlink(path.c_str());
    }
    struct stat kept {};
    if (::lstat(path.c_str(), &kept) == 0) {
        // Kept, as after a missing home or a failed copy: back under its own
        // name unless a newer download has it (under the lock, so that no
        // begin is between its removal and its creation).
        slot.with_record([&](std::optional<ActiveDownload>&) {
            (void)::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, taken.slot_path.c_str(), RENAME_NOREPLACE);
        });
    }
    (void)::rmdir(folder.c_str());
    return result;
}

}  // namespace kelvo::pellan
