#include "file_manager/copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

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

Identity identity_of(const struct stat& meta) { return {meta.st_dev, meta.st_ino}; }

common::Unexpected<std::string> os_failure() { return common::make_error(last_os_error()); }

common::Unexpected<std::string> loop_failure() { return common::make_error(common::os_error_text(ELOOP)); }

// A copy may enter this many folders per distinct source folder it has
// seen, plus a fixed allowance: a tree with many links to one folder copies
// whole, while a ladder of paired links (each level linking twice to the
// next) doubles per level and is stopped after about a thousand folders.
constexpr std::uint64_t kEntriesPerSourceFolder = 16;
constexpr std::uint64_t kEntryAllowance = 1000;

// How far up from a folder its real ancestors are read; deeper trees are
// guarded only as far.
constexpr int kAncestorBound = 1 << 16;

// What the walk of one copy knows: the folders from / down to the source
// root and to the target root, the source folders it is in now, the
// folders it created, and how many folders it entered of how many distinct
// ones. A folder to enter that is in any of these sets would copy a tree
// into itself or loop; the counts bound a ladder of links.
struct CopyWalk {
    std::set<Identity> above;
    std::set<Identity> inside;
    std::set<Identity> created;
    std::set<Identity> distinct_sources;
    std::uint64_t entered = 0;

    bool would_loop(Identity folder) const {
        return above.count(folder) || inside.count(folder) || created.count(folder);
    }
    // Counts the entering of a source folder; false past the bound.
    bool enter(Identity folder) {
        distinct_sources.insert(folder);
        ++entered;
        return entered <= kEntriesPerSourceFolder * distinct_sources.size() + kEntryAllowance;
    }
};

// Adds the folder open at `fd` and every real folder above it, up to /.
common::Status add_real_ancestors(int fd, std::set<Identity>& into) {
    struct stat meta {};
    if (::fstat(fd, &meta) != 0) return os_failure();
    common::UniqueFd current;
    for (int level = 0; level < kAncestorBound; ++level) {
        into.insert(identity_of(meta));
        common::UniqueFd parent(::openat(current ? current.get() : fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent) return os_failure();
        struct stat above {};
        if (::fstat(parent.get(), &above) != 0) return os_failure();
        if (identity_of(above) == identity_of(meta)) break;
        meta = above;
        current = std::move(parent);
    }
    return {};
}

// The deepest folder that exists on the text of `path`'s folder, opened
// (the target root's folder may not exist yet: the copy creates it).
common::Expected<common::UniqueFd> open_deepest_folder_of(const std::string& path) {
    std::string folder = std::string(parent_text(path).value_or(std::string_view()));
    for (;;) {
        const char* system = TRY(system_path(folder.empty() ? std::string(".") : folder));
        common::UniqueFd fd(::open(system, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (fd) return fd;
        if (errno != ENOENT || folder.empty()) return os_failure();
        folder = std::string(parent_text(folder).value_or(std::string_view()));
    }
}

// Every name of the folder open at `fd`, read to the end before the walk
// goes deeper, so no listing stays open below. A folder that cannot be
// read to its end fails with the system's text: a partial copy must never
// pass for a whole one (a move would then trash its source).
common::Expected<std::vector<std::string>> read_names(int fd) {
    int listing_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return os_failure();
    DIR* dir = ::fdopendir(listing_fd);
    if (!dir) {
        auto failure = os_failure();
        ::close(listing_fd);
        return failure;
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir answers null both at the end and on an error; only errno
        // tells them apart.
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) break;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        names.emplace_back(name);
    }
    int error = errno;
    ::closedir(dir);
    if (error != 0) return common::make_error(common::os_error_text(error));
    return names;
}

// Files of /proc and /sys say "regular" and may read without end (a
// process's page map reads 256 GiB): they are copied through a buffer up to
// the cap of the shell's own whole-file readers.
bool is_system_table(int fd) {
    struct statfs info {};
    return ::fstatfs(fd, &info) == 0 && (info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC);
}

// Copies the file `name` of the folder `from_folder` (AT_FDCWD: a path) to
// the new file `to_name` of `to_folder`.
common::Status copy_file_at(int from_folder, const char* from_name, int to_folder, const char* to_name) {
    // Opened without waiting so a named pipe cannot hold the copy; the type
    // is then tested on what was opened.
    common::UniqueFd from = TRY(common::open_for_reading_at(from_folder, from_name));
    struct stat meta {};
    if (::fstat(from.get(), &meta) != 0) return os_failure();
    if (!S_ISREG(meta.st_mode)) return common::make_error(kSpecialFileText);
    common::UniqueFd to(
        ::openat(to_folder, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, meta.st_mode & 0777));
    if (!to) return os_failure();
    if (is_system_table(from.get())) {
        TRY(common::copy_through_buffer(from.get(), to.get(), common::kWholeFileLimit));
    } else {
        TRY(common::copy_contents(from.get(), to.get()));
    }
    if (::fchmod(to.get(), meta.st_mode & 07777) != 0) return os_failure();
    return {};
}

// One folder of the walk: the pair being copied, their names read ahead,
// and the source folder's descriptor kept open only when the next level was
// entered through a link (its ".." would lead elsewhere).
struct Level {
    Identity source;
    Identity target;
    std::vector<std::string> names;
    std::size_t next = 0;
    common::UniqueFd kept_source;
};

// Opens `name` of `folder` (a link followed or not) as a folder whose
// identity must be `expected`.
common::Expected<common::UniqueFd> reopen_folder(int folder, const char* name, Identity expected) {
    common::UniqueFd fd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return os_failure();
    struct stat meta {};
    if (::fstat(fd.get(), &meta) != 0) return os_failure();
    // The folder was moved away during the copy.
    if (identity_of(meta) != expected) return common::make_error(common::os_error_text(ENOENT));
    return fd;
}

// Copies the folder open at `source` into the new, empty folder open at
// `target`, one level at a time with descriptors: at most two descriptors
// are open per level entered through a link, and a constant few otherwise.
common::Status copy_folder_tree(common::UniqueFd source, common::UniqueFd target, CopyWalk& walk) {
    struct stat source_meta {};
    struct stat target_meta {};
    if (::fstat(source.get(), &source_meta) != 0 || ::fstat(target.get(), &target_meta) != 0) return os_failure();
    std::vector<Level> levels;
    levels.push_back({identity_of(source_meta), identity_of(target_meta), TRY(read_names(source.get())), 0, {}});
    walk.inside.insert(levels.back().source);
    walk.enter(levels.back().source);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            walk.inside.erase(level.source);
            levels.pop_back();
            if (levels.empty()) break;
            Level& up = levels.back();
            common::UniqueFd up_source =
                up.kept_source ? std::move(up.kept_source) : TRY(reopen_folder(source.get(), "..", up.source));
            target = TRY(reopen_folder(target.get(), "..", up.target));
            source = std::move(up_source);
            continue;
        }
        const char* name = level.names[level.next++].c_str();
        struct stat meta {};
        if (::fstatat(source.get(), name, &meta, 0) != 0 || !S_ISDIR(meta.st_mode)) {
            TRY(copy_file_at(source.get(), name, target.get(), name));
            continue;
        }
        // The identity is tested on what was opened, before it is read.
        common::UniqueFd inner(::openat(source.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!inner) return os_failure();
        if (::fstat(inner.get(), &meta) != 0) return os_failure();
        Identity folder = identity_of(meta);
        if (walk.would_loop(folder) || !walk.enter(folder)) return loop_failure();
        if (::mkdirat(target.get(), name, 0777) != 0) return os_failure();
        common::UniqueFd made(::openat(target.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made || ::fstat(made.get(), &target_meta) != 0) return os_failure();
        walk.created.insert(identity_of(target_meta));
        auto names = TRY(read_names(inner.get()));
        struct stat own {};
        bool through_link = ::fstatat(source.get(), name, &own, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(own.st_mode);
        if (through_link) level.kept_source = std::move(source);
        levels.push_back({folder, identity_of(target_meta), std::move(names), 0, {}});
        walk.inside.insert(folder);
        source = std::move(inner);
        target = std::move(made);
    }
    return {};
}

common::Status copy_folder(const std::string& source, const std::string& target) {
    const char* source_path = TRY(system_path(source));
    common::UniqueFd from(::open(source_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!from) return os_failure();
    CopyWalk walk;
    TRY(add_real_ancestors(from.get(), walk.above));
    common::UniqueFd target_folder = TRY(open_deepest_folder_of(target));
    std::set<Identity> target_above;
    TRY(add_real_ancestors(target_folder.get(), target_above));
    struct stat meta {};
    if (::fstat(from.get(), &meta) != 0) return os_failure();
    if (target_above.count(identity_of(meta))) return loop_failure();
    walk.above.insert(target_above.begin(), target_above.end());

    TRY(make_folder(target, false));
    const char* target_path = TRY(system_path(target));
    common::UniqueFd to(::open(target_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to || ::fstat(to.get(), &meta) != 0) return os_failure();
    walk.created.insert(identity_of(meta));
    return copy_folder_tree(std::move(from), std::move(to), walk);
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
    const char* source_path = TRY(system_path(source));
    const char* target_path = TRY(system_path(target));
    struct stat meta {};
    if (::stat(source_path, &meta) == 0 && S_ISDIR(meta.st_mode)) return copy_folder(source, target);
    return copy_file_at(AT_FDCWD, source_path, AT_FDCWD, target_path);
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
