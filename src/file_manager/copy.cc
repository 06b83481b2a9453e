#include "file_manager/copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/folder_walk.h"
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

common::Unexpected<std::string> os_failure() { return common::make_error(last_os_error()); }

// Copies the file `from_name` of the folder `from_folder` (AT_FDCWD: a
// path) to the new file `to_name` of `to_folder`.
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
    // Files of /proc and /sys say "regular" and may read without end (a
    // process's page map reads 256 GiB): they are copied through a buffer
    // up to the cap of the shell's own whole-file readers.
    if (common::on_kernel_file_system(from.get())) {
        TRY(common::copy_through_buffer(from.get(), to.get(), common::kWholeFileLimit));
    } else {
        TRY(common::copy_contents(from.get(), to.get()));
    }
    if (::fchmod(to.get(), meta.st_mode & 07777) != 0) return os_failure();
    return {};
}

// The deepest folder that exists on the text of `path`'s folder (the target
// root's folder may not exist yet: the copy creates it).
std::string deepest_existing_folder_of(const std::string& path) {
    std::string folder(parent_text(path).value_or(std::string_view()));
    for (;;) {
        std::string candidate = folder.empty() ? std::string(".") : folder;
        struct stat meta {};
        if (candidate.find('\0') != std::string::npos || ::stat(candidate.c_str(), &meta) == 0 || folder.empty()) {
            return candidate;
        }
        folder = std::string(parent_text(folder).value_or(std::string_view()));
    }
}

// The policy of one folder copy over the shared walker: what it may enter,
// and the target side it builds as it goes.
//
// A folder to enter must not be one of the folders from / down to the
// source root or to the target root, one the walk is in now, or one this
// copy created: entering it would copy a tree into itself or loop, so the
// copy ends with "Too many levels of symbolic links". Folders reached by
// many links are entered once per way, within the walker's bound on visits
// per distinct folder (a ladder of paired links doubles per level and stops
// there). The target folders are kept in a chain of their own, with few
// descriptors open whatever the depth.
class FolderCopy final : public common::FolderWalk::Visitor {
public:
    FolderCopy(const std::string& target, const common::FolderWalk& walk) : target_(target), walk_(walk) {}

    // Reads the folders above both roots; false (with the failure kept)
    // when the source root is one of the target's.
    bool prepare(const std::string& source) {
        for (const auto& folder : common::folders_down_to(source)) above_.insert(folder);
        std::vector<common::FolderIdentity> target_above = common::folders_down_to(deepest_existing_folder_of(target_));
        struct stat meta {};
        if (auto system = system_path(source); system && ::stat(*system, &meta) == 0) {
            for (const auto& folder : target_above) {
                if (folder == common::identity_of(meta)) return fail(common::os_error_text(ELOOP));
            }
        }
        above_.insert(target_above.begin(), target_above.end());
        return true;
    }

    Step folder(const Place& place, int, const struct stat& status) override {
        common::FolderIdentity identity = common::identity_of(status);
        if (place.depth == 0) return make_target_root() ? Step::Enter : Step::Stop;
        if (above_.contains(identity) || walk_.is_on_the_way(identity) || created_.contains(identity)) {
            fail(common::os_error_text(ELOOP));
            return Step::Stop;
        }
        distinct_.insert(identity);
        if (common::beyond_visit_bound(++entered_, distinct_.size())) {
            fail(common::os_error_text(ELOOP));
            return Step::Stop;
        }
        int into = targets_.deepest();
        if (into < 0 || ::mkdirat(into, place.name, 0777) != 0) return fail_with_errno();
        common::UniqueFd made(::openat(into, place.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat made_meta {};
        if (!made || ::fstat(made.get(), &made_meta) != 0) return fail_with_errno();
        created_.insert(common::identity_of(made_meta));
        targets_.push(std::move(made), place.name, common::identity_of(made_meta), common::FollowLinks::No);
        return Step::Enter;
    }

    bool other(const Place& place) override {
        common::Status copied = place.depth == 0 ? copy_root_file(place) : copy_into_deepest(place.folder, place.name);
        return copied || fail(copied.error());
    }

    // A folder that cannot be read to its end fails the copy with the
    // system's text: a partial copy must never pass for a whole one (a move
    // would then trash its source).
    bool unlisted(const Place&, int error) override { return fail(common::os_error_text(error)); }

    void left(const std::string&, std::size_t) override { targets_.pop(); }

    common::Status result() const {
        if (failure_) return common::make_error(*failure_);
        return {};
    }

private:
    bool make_target_root() {
        if (auto made = make_folder(target_, false); !made) return fail(made.error());
        // make_folder refuses a path holding a NUL byte, so this one has none.
        common::UniqueFd root(::open(target_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat meta {};
        if (!root || ::fstat(root.get(), &meta) != 0) return fail(last_os_error());
        created_.insert(common::identity_of(meta));
        targets_.push(std::move(root), target_, common::identity_of(meta), common::FollowLinks::No);
        return true;
    }

    common::Status copy_root_file(const Place& place) {
        const char* target = TRY(system_path(target_));
        return copy_file_at(place.folder, place.name, AT_FDCWD, target);
    }

    common::Status copy_into_deepest(int folder, const char* name) {
        int into = targets_.deepest();
        if (into < 0) return os_failure();
        return copy_file_at(folder, name, into, name);
    }

    Step fail_with_errno() {
        fail(last_os_error());
        return Step::Stop;
    }

    // Keeps the first failure; false, so a step can answer with it.
    bool fail(std::string text) {
        if (!failure_) failure_ = std::move(text);
        return false;
    }

    const std::string& target_;
    const common::FolderWalk& walk_;
    common::FolderIdentitySet above_;
    common::FolderIdentitySet created_;
    common::FolderIdentitySet distinct_;
    std::uint64_t entered_ = 0;
    common::FolderChain targets_;
    std::optional<std::string> failure_;
};

common::Status copy_folder(const std::string& source, const std::string& target) {
    common::FolderWalk walk;
    FolderCopy copy(target, walk);
    if (copy.prepare(source)) walk.walk(source, copy);
    return copy.result();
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
