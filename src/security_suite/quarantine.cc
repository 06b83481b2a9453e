#include "security_suite/quarantine.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/unique_fd.h"
#include "common/utf8.h"
#include "security_suite/signature.h"

namespace kelvo::security_suite {
namespace {

// Names tried after a move was refused because the name was taken meanwhile.
constexpr int kMoveAttempts = 100;

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The quarantine folder opened without following a link, when it is safe to
// move files into; an invalid descriptor otherwise.
common::UniqueFd open_safe_folder(const std::string& folder) {
    if (holds_nul(folder)) return {};
    common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return {};
    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
    // The moved files keep their modes: a folder of our own is closed to
    // everyone else, so that what was private where it lay stays private.
    if (status.st_uid == ::geteuid()) {
        if ((status.st_mode & 07777) == 0700) return fd;
        if (::fchmod(fd.get(), 0700) != 0) return {};
        return fd;
    }
    if (status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return fd;
    return {};
}

// The path a quarantine takes: `path` itself, or, when its last component
// is a symbolic link, the file the link names (resolved whole), so that the
// file is moved aside and not the link.
std::optional<std::string> file_named_by(const std::string& path) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// Opens `original` for a restore: a file created fresh with `mode` (less
// the umask), or one already there that is a regular file of ours with one
// link, truncated. Nothing planted at the path (a link, a folder, a pipe, a
// device, another user's file, a second name of another file) is opened
// for writing.
common::UniqueFd open_restore_target(const std::string& original, mode_t mode) {
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    common::UniqueFd fd(::open(original.c_str(), kFlags | O_CREAT | O_EXCL, mode));
    if (fd || errno != EEXIST) return fd;
    struct stat there;
    if (::lstat(original.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) return {};
    fd.reset(::open(original.c_str(), kFlags));
    struct stat opened;
    if (!fd || ::fstat(fd.get(), &opened) != 0) return {};
    if (opened.st_dev != there.st_dev || opened.st_ino != there.st_ino || !common::is_own_lone_regular_file(opened)) {
        return {};
    }
    if (::ftruncate(fd.get(), 0) != 0) return {};
    return fd;
}

// Present as anything, a dangling link included. A name that cannot be
// looked at (too long for the folder, a folder that cannot be searched) is
// taken as free: the move cannot replace anything all the same, and taking
// the next name would never end.
bool present_in(int folder, const std::string& name) {
    struct stat status;
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

class NameChooser {
public:
    NameChooser(const QuarantineMap& items, std::string base, int folder)
        : items_(items), base_(std::move(base)), folder_(folder) {}

    // The next name that is neither held nor (in a safe folder) present.
    std::string next() {
        for (;;) {
            std::string name = suffix_ == 0 ? base_ : base_ + "." + std::to_string(suffix_);
            ++suffix_;
            if (items_.contains(name)) continue;
            if (folder_ >= 0 && present_in(folder_, name)) continue;
            return name;
        }
    }

private:
    const QuarantineMap& items_;
    std::string base_;
    int folder_;
    std::uint64_t suffix_ = 0;
};

}  // namespace

std::string quarantine_item_name(std::string_view path) {
    while (!path.empty()) {
        std::size_t cut = path.find_last_of('/');
        std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
        std::string_view rest = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
        if (last.empty() || (last == "." && !rest.empty())) {
            path = rest;
            continue;
        }
        if (last == "." || last == "..") break;
        std::string name(last);
        if (!common::is_valid_utf8(name)) break;
        return name;
    }
    return "file";
}

common::Expected<QuarantineResult> quarantine_file(QuarantineMap& items, const std::string& sent_path,
                                                   const std::string& folder, const std::string& spill_folder) {
    if (holds_nul(sent_path)) return common::make_error(kCannotReadFileText);
    auto named = file_named_by(sent_path);
    if (!named) return common::make_error(kCannotReadFileText);
    const std::string& path = *named;
    common::UniqueFd source(open_scannable_file(path));
    struct stat status;
    if (!source || ::fstat(source.get(), &status) != 0) return common::make_error(kCannotReadFileText);
    auto bytes = HeldBytes::read_from(source.get(), spill_folder);
    if (!bytes) return common::make_error(kCannotReadFileText);
    source.reset();

    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    common::UniqueFd safe_folder = open_safe_folder(folder);
    NameChooser names(items, quarantine_item_name(path), safe_folder.get());
    std::string name = names.next();
    // RENAME_NOREPLACE never replaces a file that is there; a file system
    // that cannot promise that (EINVAL) gets no plain rename either.
    for (int attempt = 0; safe_folder && attempt < kMoveAttempts; ++attempt) {
        if (::renameat2(AT_FDCWD, path.c_str(), safe_folder.get(), name.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno != EEXIST) break;
        name = names.next();
    }

    QuarantineResult result{name, path, bytes->size()};
    items.emplace(std::move(name), QuarantineItem{path, bytes.release_value(), status.st_mode & 0777});
    return result;
}

std::vector<QuarantineEntry> list_quarantine(const QuarantineMap& items) {
    std::vector<QuarantineEntry> entries;
    entries.reserve(items.size());
    for (const auto& [name, item] : items) entries.push_back({name, item.original, item.bytes.size()});
    return entries;
}

common::Expected<std::string> restore_quarantined(QuarantineMap& items, const std::string& name) {
    auto item = items.find(name);
    if (item == items.end()) return common::make_error(kNotQuarantinedText);
    const std::string& original = item->second.original;
    if (holds_nul(original)) return common::make_error(kCannotRestoreText);
    // O_NONBLOCK: a pipe left at the path must not hold the suite's thread,
    // nor its lock with it.
    common::UniqueFd target = open_restore_target(original, item->second.mode);
    if (!target || !item->second.bytes.write_to(target.get())) return common::make_error(kCannotRestoreText);
    std::string to = original;
    items.erase(item);
    return to;
}

common::Status delete_quarantined(QuarantineMap& items, const std::string& name) {
    if (items.erase(name) == 0) return common::make_error(kNotQuarantinedText);
    return {};
}

}  // namespace kelvo::security_suite
