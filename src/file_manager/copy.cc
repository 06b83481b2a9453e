#include "file_manager/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>

#include "common/files.h"
#include "common/os_error.h"
#include "file_manager/create.h"
#include "file_manager/entry.h"
#include "file_manager/paths.h"
#include "file_manager/trash.h"

namespace kelvo::file_manager {
namespace {

std::optional<std::string> real_path(const std::string& path) {
    auto system = system_path(path);
    if (!system) return std::nullopt;
    char* resolved = ::realpath(*system, nullptr);
    if (!resolved) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// The path with only its folder resolved, so a link itself stays named.
std::optional<std::string> resolved_folder_of(const std::string& path) {
    auto last = last_component(path);
    if (!last) return real_path(path);
    auto parent = parent_text(path).value_or(std::string_view());
    auto folder = real_path(parent.empty() ? std::string(".") : std::string(parent));
    if (!folder) return std::nullopt;
    return join_path(*folder, *last);
}

using Identity = std::pair<dev_t, ino_t>;

// What a recursive copy knows about where it is: the real paths of the
// folders it is copying from and into, and the folders it created.
struct CopyWalk {
    std::vector<std::string> source_folders;
    std::vector<std::string> target_folders;
    std::set<Identity> created;
};

bool would_loop(const CopyWalk& walk, const std::string& real, Identity identity) {
    if (walk.created.count(identity)) return true;
    for (const auto* folders : {&walk.source_folders, &walk.target_folders}) {
        for (const std::string& folder : *folders) {
            if (lies_inside(folder, real)) return true;
        }
    }
    return false;
}

common::Status copy_file(const std::string& source, const std::string& target) {
    const char* from_path = TRY(system_path(source));
    const char* to_path = TRY(system_path(target));
    // Opened without waiting so a named pipe cannot hold the copy; the type
    // is then tested on what was opened.
    common::UniqueFd from = TRY(common::open_for_reading(from_path));
    struct stat meta {};
    if (::fstat(from.get(), &meta) != 0) return common::make_error(last_os_error());
    if (!S_ISREG(meta.st_mode)) return common::make_error(kSpecialFileText);
    common::UniqueFd to(::open(to_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, meta.st_mode & 0777));
    if (!to) return common::make_error(last_os_error());
    TRY(common::copy_contents(from.get(), to.get()));
    if (::fchmod(to.get(), meta.st_mode & 07777) != 0) return common::make_error(last_os_error());
    return {};
}

common::Status copy_entry(const std::string& source, const std::string& target, CopyWalk& walk);

// Copies every entry `listing` yields. A folder that cannot be read to its
// end fails the copy with the system's text: a partial copy must never pass
// for a whole one (a move would then trash its source).
common::Status copy_listed_entries(FolderListing& listing, const std::string& source, const std::string& target,
                                   CopyWalk& walk) {
    while (auto raw = TRY(listing.read_next())) {
        TRY(copy_entry(join_path(source, raw->name), join_path(target, raw->name), walk));
    }
    return {};
}

common::Status copy_folder(const std::string& source, const std::string& target, const struct stat& meta,
                           CopyWalk& walk) {
    auto real = real_path(source);
    if (!real) return common::make_error(last_os_error());
    if (would_loop(walk, *real, {meta.st_dev, meta.st_ino})) return common::make_error(common::os_error_text(ELOOP));

    const char* target_path = TRY(system_path(target));
    if (auto parent = parent_text(target)) TRY(create_folders_above(std::string(*parent)));
    if (::mkdir(target_path, 0777) != 0) return common::make_error(last_os_error());
    struct stat made {};
    if (::stat(target_path, &made) == 0) walk.created.insert({made.st_dev, made.st_ino});
    auto real_target = real_path(target);
    if (!real_target) return common::make_error(last_os_error());

    auto listing = TRY(FolderListing::open(*real));
    walk.source_folders.push_back(*real);
    walk.target_folders.push_back(*real_target);
    common::Status status = copy_listed_entries(listing, source, target, walk);
    walk.source_folders.pop_back();
    walk.target_folders.pop_back();
    return status;
}

common::Status copy_entry(const std::string& source, const std::string& target, CopyWalk& walk) {
    auto system = system_path(source);
    struct stat meta {};
    if (system && ::stat(*system, &meta) == 0 && S_ISDIR(meta.st_mode)) return copy_folder(source, target, meta, walk);
    return copy_file(source, target);
}

// True when the real form of `dest` lies inside the real form of the source.
bool lies_inside_really(const std::string& dest, const std::optional<std::string>& real_source) {
    if (!real_source) return false;
    auto real_dest = resolved_path(dest);
    return real_dest && lies_inside(*real_dest, *real_source);
}

}  // namespace

std::optional<std::string> resolved_path(const std::string& path) {
    auto components = path_components(path);
    bool absolute = !components.empty() && components.front() == "/";
    std::size_t first = absolute ? 1 : 0;
    for (std::size_t count = components.size(); count + 1 > first; --count) {
        std::string prefix = absolute ? "/" : (count == 0 ? "." : "");
        for (std::size_t i = first; i < count; ++i) {
            if (i > first) prefix += '/';
            prefix += components[i];
        }
        auto real = real_path(prefix);
        if (!real) {
            if (count == 0) break;
            continue;
        }
        std::string resolved = *real;
        for (std::size_t i = count; i < components.size(); ++i) {
            if (components[i] == "..") {
                auto parent = parent_text(resolved);
                if (parent && !parent->empty()) resolved = std::string(*parent);
                continue;
            }
            resolved = join_path(resolved, components[i]);
        }
        return resolved;
    }
    return std::nullopt;
}

common::Status copy_recursive(const std::string& source, const std::string& target) {
    CopyWalk walk;
    auto parent = parent_text(target);
    if (auto real_parent = resolved_path(parent && !parent->empty() ? std::string(*parent) : std::string("."))) {
        walk.target_folders.push_back(*real_parent);
    }
    return copy_entry(source, target, walk);
}

common::Expected<std::uint64_t> copy_items(const std::vector<std::string>& sources, const std::string& dest) {
    for (const std::string& source : sources) {
        auto last = last_component(source);
        if (!last) return common::make_error(kBadSourceText);
        if (lies_inside(dest, source) || lies_inside_really(dest, real_path(source))) {
            return common::make_error(kCopyIntoItselfText);
        }
        std::string target = TRY(unique_path(join_path(dest, *last)));
        TRY(copy_recursive(source, target));
    }
    return static_cast<std::uint64_t>(sources.size());
}

common::Expected<std::uint64_t> move_items(const std::vector<std::string>& sources, const std::string& dest) {
    for (const std::string& source : sources) {
        auto last = last_component(source);
        if (!last) return common::make_error(kBadSourceText);
        if (lies_inside(dest, source) || lies_inside_really(dest, resolved_folder_of(source))) {
            return common::make_error(kMoveIntoItselfText);
        }
        std::string target = TRY(unique_path(join_path(dest, *last)));
        if (rename_no_replace(source, target)) continue;
        // The copy follows links, so its test resolves the source fully.
        if (lies_inside_really(dest, real_path(source))) return common::make_error(kMoveIntoItselfText);
        TRY(copy_recursive(source, target));
        TRY(trash_path(source));
    }
    return static_cast<std::uint64_t>(sources.size());
}

}  // namespace kelvo::file_manager
