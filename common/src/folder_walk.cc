#include "common/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

namespace common {
namespace {

// Folders are opened without blocking (an automounter's trigger or a FUSE
// folder answers at once or fails) and never handed to a child process.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

// Going up by ".." from a folder ends at "/" within this many steps on any
// real system; it guards against a file system that answers otherwise.
constexpr int kMostLevelsUp = 1 << 20;

bool is_dot_entry(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

int open_folder_at(int at, const char* name, FollowLinks follow) {
    return ::openat(at, name, kFolderFlags | (follow == FollowLinks::No ? O_NOFOLLOW : 0));
}

}  // namespace

std::size_t FolderIdentityHash::operator()(const FolderIdentity& identity) const noexcept {
    std::size_t device = std::hash<std::uint64_t>()(static_cast<std::uint64_t>(identity.device));
    return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(identity.inode)) ^ (device * 0x9e3779b97f4a7c15ULL);
}

FolderIdentity identity_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

bool on_kernel_file_system(int fd) {
    struct statfs volume;
    if (::fstatfs(fd, &volume) != 0) return false;
    return volume.f_type == PROC_SUPER_MAGIC || volume.f_type == SYSFS_MAGIC;
}

std::vector<FolderIdentity> folders_down_to(const std::string& path) {
    std::vector<FolderIdentity> folders;
    if (path.find('\0') != std::string::npos) return folders;
    // Going up needs only search rights, never the right to list: a folder
    // that may be passed but not read (0711) is still on the way.
    constexpr int kUpFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    UniqueFd folder(::open(path.c_str(), kUpFlags));
    struct stat status;
    if (!folder || ::fstat(folder.get(), &status) != 0) return folders;
    for (int step = 0; step < kMostLevelsUp; ++step) {
        folders.push_back(identity_of(status));
        UniqueFd parent(::openat(folder.get(), "..", kUpFlags));
        struct stat above;
        if (!parent || ::fstat(parent.get(), &above) != 0) return {};
        // "/" is its own parent.
        if (identity_of(above) == identity_of(status)) break;
        folder = std::move(parent);
        status = above;
    }
    std::reverse(folders.begin(), folders.end());
    return folders;
}

FolderChain::FolderChain(std::size_t open_limit) : open_limit_(std::max<std::size_t>(open_limit, 2)) {}

void FolderChain::push(UniqueFd fd, std::string name, FolderIdentity identity, FollowLinks follow) {
    if (fd) ++open_count_;
    links_.push_back({std::move(fd), std::move(name), identity, follow});
    close_beyond_limit();
}

void FolderChain::pop() {
    if (links_.empty()) return;
    if (links_.back().fd) --open_count_;
    links_.pop_back();
    first_open_ = std::min(first_open_, std::max<std::size_t>(links_.size(), 1));
}

void FolderChain::close_beyond_limit() {
    while (open_count_ > open_limit_ && first_open_ + 1 < links_.size()) {
        if (links_[first_open_].fd) {
            links_[first_open_].fd.reset();
            --open_count_;
        }
        ++first_open_;
    }
}

int FolderChain::deepest() {
    if (links_.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (links_.back().fd) return links_.back().fd.get();
    // Everything between the root and the deepest folder is closed: open
    // each again from the one above, and check it is the folder it was.
    for (std::size_t index = 1; index < links_.size(); ++index) {
        Link& link = links_[index];
        if (link.fd) continue;
        UniqueFd fd(open_folder_at(links_[index - 1].fd.get(), link.name.c_str(), link.follow));
        struct stat status;
        if (!fd || ::fstat(fd.get(), &status) != 0) return -1;
        if (identity_of(status) != link.identity) {
            errno = ESTALE;
            return -1;
        }
        link.fd = std::move(fd);
        ++open_count_;
        if (index == 1) first_open_ = 1;
        close_beyond_limit();
    }
    return links_.back().fd.get();
}

FolderWalk::FolderWalk(std::size_t open_limit) : chain_(open_limit) {}

bool FolderWalk::walk(const std::string& root, Visitor& visitor) {
    // A path with a NUL byte names nothing: it is looked up as "", which
    // no folder holds.
    const char* name = root.find('\0') == std::string::npos ? root.c_str() : "";
    path_ = root;
    entered_ = 0;
    bool whole = visit(Place{AT_FDCWD, name, path_, 0}, DT_UNKNOWN, visitor);
    while (whole && !frames_.empty()) {
        Frame& frame = frames_.back();
        if (frame.next == frame.entries.size()) {
            leave(visitor);
            continue;
        }
        const Entry& entry = frame.entries[frame.next++];
        path_.resize(frame.path_length);
        if (!path_.empty() && path_.back() != '/') path_ += '/';
        path_ += entry.name;
        int folder = chain_.deepest();
        if (folder < 0) {
            // The folder was replaced or moved while the walk was below it:
            // what it holds now is not what was listed.
            int error = errno;
            path_.resize(frame.path_length);
            whole = visitor.unlisted(Place{AT_FDCWD, path_.c_str(), path_, frames_.size() - 1}, error);
            if (whole) leave(visitor);
            continue;
        }
        whole = visit(Place{folder, entry.name.c_str(), path_, frames_.size(), entry.type}, entry.type, visitor);
    }
    while (!frames_.empty()) leave(visitor);
    return whole;
}

bool FolderWalk::visit(const Place& place, unsigned char type, Visitor& visitor) {
    // A plain file needs no look of its own: the visitor looks at it anyway.
    if (type == DT_REG) return visitor.other(place);
    struct stat status;
    if (::fstatat(place.folder, place.name, &status, 0) != 0 || !S_ISDIR(status.st_mode)) return visitor.other(place);
    UniqueFd fd(open_folder_at(place.folder, place.name, FollowLinks::Yes));
    if (!fd) return visitor.unlisted(place, errno);
    // What was opened is what the visitor is told about.
    if (::fstat(fd.get(), &status) != 0) return visitor.unlisted(place, errno);
    switch (visitor.folder(place, fd.get(), status)) {
        case Step::Stop: return false;
        case Step::Skip: return true;
        case Step::Enter: return enter(place, std::move(fd), status, visitor);
    }
    return true;
}

bool FolderWalk::enter(const Place& place, UniqueFd fd, const struct stat& status, Visitor& visitor) {
    Frame frame;
    frame.path_length = place.path.size();
    {
        // The listing reads through a copy of the descriptor, closed before
        // the walk descends; `fd` stays for looking entries up, which the
        // listing's offset does not disturb.
        int listing_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
        std::unique_ptr<DIR, int (*)(DIR*)> listing(listing_fd < 0 ? nullptr : ::fdopendir(listing_fd), ::closedir);
        if (!listing) {
            int error = errno;
            if (listing_fd >= 0) ::close(listing_fd);
            return visitor.unlisted(place, error);
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing.get());
            if (!entry) break;
            if (is_dot_entry(entry->d_name)) continue;
            frame.entries.push_back({entry->d_name, entry->d_type});
        }
        if (errno != 0 && !visitor.unlisted(place, errno)) return false;
    }
    ++entered_;
    FolderIdentity identity = identity_of(status);
    on_the_way_.insert(identity);
    chain_.push(std::move(fd), place.name, identity, FollowLinks::Yes);
    frames_.push_back(std::move(frame));
    return true;
}

void FolderWalk::leave(Visitor& visitor) {
    path_.resize(frames_.back().path_length);
    frames_.pop_back();
    auto on_the_way = on_the_way_.find(chain_.deepest_identity());
    if (on_the_way != on_the_way_.end()) on_the_way_.erase(on_the_way);
    chain_.pop();
    visitor.left(path_, frames_.size());
}

}  // namespace common
