#include "pellan/slots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/base64.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "common/utf8.h"

namespace kelvo::pellan {
namespace {

constexpr std::size_t kLongestInstallerName = 128;
// Room for the decoded bytes of the page's 2 MiB blocks, with some to spare.
constexpr std::size_t kKeptChunkBuffer = 4 * 1024 * 1024;

common::Unexpected<std::string> system_error(int error_number) {
    return common::make_error(common::os_error_text(error_number));
}

// Makes every missing parent of `folder` with 0777 before the mask.
common::Status make_parents(const std::filesystem::path& folder) {
    std::filesystem::path parent = folder.parent_path();
    if (parent.empty()) return {};
    std::filesystem::path walked;
    for (const auto& part : parent) {
        walked /= part;
        if (::mkdir(walked.c_str(), 0777) == 0 || errno == EEXIST) continue;
        int error = errno;
        struct stat info {};
        if (::stat(walked.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        return system_error(error);
    }
    return {};
}

// Whose folder `path` is, once it is made 0700 when missing: ours (then
// tightened to 0700 when group or others may write to it), or another
// user's, which a link counts as; or the system's text.
enum class FolderOwner { Us, Other };

common::Expected<FolderOwner> claim_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_error(errno);
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0) return system_error(errno);
    if (S_ISLNK(seen.st_mode) || seen.st_uid != ::geteuid()) return FolderOwner::Other;
    if (!S_ISDIR(seen.st_mode)) return system_error(EEXIST);
    common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return system_error(errno == ELOOP || errno == ENOTDIR ? EACCES : errno);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return system_error(errno);
    // Swapped between the two looks.
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino || opened.st_uid != ::geteuid()) {
        return system_error(EACCES);
    }
    if ((opened.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(fd.get(), 0700) != 0) return system_error(errno);
    return FolderOwner::Us;
}

// Replaces whatever has the name `path` (a file another user planted and
// keeps open, a FIFO, a link) by a fresh empty file of ours. O_NONBLOCK
// only matters if something other than a new file were opened.
common::Status create_fresh_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return system_error(errno);
    // EEXIST here means that something was put at the name in between.
    common::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd) return system_error(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return system_error(errno);
    if (!common::is_own_lone_regular_file(info)) return system_error(EACCES);
    return {};
}

}  // namespace

std::optional<ActiveDownload> DownloadSlot::copy() const {
    std::lock_guard lock(mutex_);
    return download_;
}

std::optional<ActiveDownload> DownloadSlot::take() {
    std::lock_guard lock(mutex_);
    std::optional<ActiveDownload> taken = std::move(download_);
    download_.reset();
    return taken;
}

void DownloadSlot::replace(ActiveDownload download) {
    std::lock_guard lock(mutex_);
    download_ = std::move(download);
}

std::string download_folder(std::string_view leaf) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::filesystem::path base = tmpdir ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
    return (base / std::filesystem::path(leaf)).string();
}

common::Expected<std::string> sanitize_installer_name(std::string_view name) {
    std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name = name.substr(cut + 1);
    std::string kept;
    kept.reserve(name.size());
    for (char c : name) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_';
        if (allowed) kept.push_back(c);
    }
    std::size_t first = kept.find_first_not_of('.');
    if (first == std::string::npos) return common::make_error("bad installer name");
    kept = kept.substr(first, kept.find_last_not_of('.') - first + 1);
    if (kept.size() > kLongestInstallerName) return common::make_error("bad installer name");
    for (std::string_view kind : {".exe", ".msi", ".appimage", ".deb"}) {
        if (common::ascii_ends_with_ignoring_case(kept, kind)) return kept;
    }
    return common::make_error("unsupported installer kind");
}

common::Expected<std::string> prepare_private_folder(const std::string& folder) {
    std::filesystem::path path(folder);
    // "a/b/" names the folder b: the last folder is the last non-empty part.
    while (!path.empty() && !path.has_filename() && path.has_relative_path()) path = path.parent_path();
    TRY(make_parents(path));
    const std::string fixed = path.string();
    static std::mutex replacements_mutex;
    static std::map<std::string, std::string> replacements;
    std::lock_guard lock(replacements_mutex);
    auto replaced = replacements.find(fixed);
    const std::string& used = replaced == replacements.end() ? fixed : replaced->second;
    if (TRY(claim_folder(used)) == FolderOwner::Us) return used;
    std::string fresh = fixed + "-XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) return system_error(errno);
    if (TRY(claim_folder(fresh)) != FolderOwner::Us) return system_error(EACCES);
    replacements[fixed] = fresh;
    return fresh;
}

common::Expected<std::string> begin_download(DownloadSlot& slot, const std::string& folder, std::string_view filename,
                                             std::uint64_t total) {
    std::string name = TRY(sanitize_installer_name(filename));
    std::string used = TRY(prepare_private_folder(folder));
    std::string path = (std::filesystem::path(used) / name).string();
    // Under the slot's lock, so that an install moving the previous file
    // away never comes between the removal and the creation.
    return slot.with_record([&](std::optional<ActiveDownload>& download) -> common::Expected<std::string> {
        TRY(create_fresh_file(path));
        download = ActiveDownload{path, total, 0};
        return common::utf8_lossy(path);
    });
}

common::Expected<ChunkOutcome> append_chunk(DownloadSlot& slot, std::string_view data) {
    // The chunks of a download come one after the other on the same thread:
    // decoding each into the same buffer saves allocating and faulting in
    // fresh memory for every block. A buffer grown past one usual block by
    // an unusually large chunk is given back afterwards.
    thread_local std::string bytes;
    struct GiveBackLarge {
        ~GiveBackLarge() {
            if (bytes.capacity() > kKeptChunkBuffer) std::string().swap(bytes);
        }
    } give_back;
    TRY(common::decode_base64_into(data, bytes));
    return slot.with_record([&](std::optional<ActiveDownload>& download) -> common::Expected<ChunkOutcome> {
        if (!download) return common::make_error(kNoDownloadText);
        int fd = ::open(download->path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return system_error(errno);
        common::Status written = common::write_all(fd, bytes);
        int closed = ::close(fd);
        int close_error = errno;
        if (!written) return written.take_error();
        // A failed close may mean a failed write (a full disk over NFS).
        if (closed != 0 && close_error != EINTR) return system_error(close_error);
        download->received += bytes.size();
        return ChunkOutcome{download->received, download->total};
    });
}

void cancel_download(DownloadSlot& slot) {
    slot.with_record([](std::optional<ActiveDownload>& download) {
        if (download) (void)::unlink(download->path.c_str());
        download.reset();
    });
}

std::int32_t update_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return -1;
    double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    if (percent > 100.0) percent = 100.0;
    return static_cast<std::int32_t>(percent);
}

std::string update_progress_json(std::uint64_t received, std::uint64_t total) {
    return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
           ",\"percent\":" + std::to_string(update_percent(received, total)) + "}";
}

}  // namespace kelvo::pellan
