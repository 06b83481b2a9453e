#include "security_suite/quarantine.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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
    const mode_t others_write = S_IWGRP | S_IWOTH;
    if (status.st_uid == ::geteuid()) {
        if ((status.st_mode & others_write) == 0) return fd;
        if (::fchmod(fd.get(), status.st_mode & 07777 & ~others_write) != 0) return {};
        return fd;
    }
    if (status.st_uid == 0 && (status.st_mode & others_write) == 0) return fd;
    return {};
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

common::Expected<QuarantineResult> quarantine_file(QuarantineMap& items, const std::string& path,
                                                   const std::string& folder, const std::string& spill_folder) {
    common::UniqueFd source(open_scannable_file(path));
    if (!source) return common::make_error(kCannotReadFileText);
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
    items.emplace(std::move(name), QuarantineItem{path, bytes.release_value()});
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
    // O_NONBLOCK: a pipe left at the path must not hold the blocking pool's
    // thread, nor the suite's lock with it.
    common::UniqueFd target(
        ::open(original.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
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
