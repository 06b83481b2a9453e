// Walking folder trees of any depth with a bounded number of open
// descriptors.
//
// `FolderChain` keeps the folders from a walk's root down to where it is.
// Only the root and the deepest few hold open descriptors; a folder whose
// descriptor was closed is opened again, when it is needed, from the
// nearest open folder above it by the names on the way, and must then
// still be the folder (device and inode) that was pushed. So a walk of a
// chain of any depth keeps at most `open_limit` descriptors, and reaches
// each folder by one step from the one above, never by a whole path
// (paths longer than PATH_MAX are walked as any other).
//
// `FolderWalk` walks a tree depth first, in listing order, with such a
// chain. It reads a folder's names whole and closes its listing before it
// descends, and gives every entry to a visitor, which decides whether a
// folder is entered. The walker holds no policy of its own: which folders
// are entered (once each, not on procfs, not when they lie on the way, up
// to a bound) is the visitor's, with the identity sets and checks below.
//
// Limits: a folder's names are held in memory while the walk is below it,
// so memory grows with the widest folders on the way, not with the tree.
// A folder changed during the walk is walked as its listing read it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/unique_fd.h"

namespace common {

// What a folder is, whatever path leads to it.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

struct FolderIdentityHash {
    std::size_t operator()(const FolderIdentity& identity) const noexcept;
};

using FolderIdentitySet = std::unordered_set<FolderIdentity, FolderIdentityHash>;

FolderIdentity identity_of(const struct stat& status);

// Whether the open `fd` lies on procfs or sysfs, whose files claim sizes
// and types they do not keep (and whose links lead back to the root).
bool on_kernel_file_system(int fd);

// The identities of `path` and of every folder above it up to "/", links
// followed (as the kernel resolves the path). Empty when `path` cannot be
// resolved. A relative path is taken from the working folder.
std::vector<FolderIdentity> folders_down_to(const std::string& path);

enum class FollowLinks { Yes, No };

class FolderChain {
public:
    static constexpr std::size_t kDefaultOpenLimit = 16;

    // `open_limit` counts the root's descriptor; at least 2 are kept.
    explicit FolderChain(std::size_t open_limit = kDefaultOpenLimit);

    // Takes `fd`, the folder named `name` in the deepest folder (for the
    // first push: the root, never opened again, so `name` is only kept).
    // `follow` says how `name` is opened again: following a link or not.
    void push(UniqueFd fd, std::string name, FolderIdentity identity, FollowLinks follow);
    void pop();

    std::size_t depth() const { return links_.size(); }
    bool empty() const { return links_.empty(); }
    const FolderIdentity& deepest_identity() const { return links_.back().identity; }

    // The deepest folder's descriptor, opened again when it was closed;
    // -1 (errno set) when a folder on the way cannot be opened or is no
    // longer the one pushed (ESTALE then).
    int deepest();

    // How many descriptors the chain holds open now.
    std::size_t open_descriptors() const { return open_count_; }

private:
    struct Link {
        UniqueFd fd;
        std::string name;
        FolderIdentity identity;
        FollowLinks follow;
    };

    void close_beyond_limit();

    std::vector<Link> links_;
    std::size_t open_limit_;
    std::size_t open_count_ = 0;
    // Links from this index on (and the root) are open; those between the
    // root and it are closed.
    std::size_t first_open_ = 1;
};

class FolderWalk {
public:
    // An entry met by the walk. `folder` is the open folder that lists it
    // (AT_FDCWD for the root), valid during the call only; `path` is the
    // root's path joined with the names on the way.
    struct Place {
        int folder;
        const char* name;
        const std::string& path;
        std::size_t depth;  // 0 for the root
        // The entry's type as the listing reports it (DT_REG: a plain file,
        // no link; 0, DT_UNKNOWN, when the listing does not say, and for
        // the root).
        unsigned char listed_type = 0;
    };

    enum class Step { Enter, Skip, Stop };

    class Visitor {
    public:
        using Place = FolderWalk::Place;
        using Step = FolderWalk::Step;

        virtual ~Visitor() = default;
        // A folder (links followed), open as `fd` during the call: Enter
        // walks its entries, Skip passes it, Stop ends the walk.
        virtual Step folder(const Place& place, int fd, const struct stat& status) = 0;
        // Any other entry: a file, a link to one, a dangling link, a special
        // file, a name that no longer exists. False ends the walk.
        virtual bool other(const Place& place) = 0;
        // A folder whose listing could not be opened or read to its end
        // (`error` is the errno): true walks on (with the entries read
        // before a failed read), false ends the walk. Reached as well when
        // a folder on the way was replaced while the walk was below it.
        virtual bool unlisted(const Place& place, int error) = 0;
        // The walk is done with the folder it entered at `path`.
        virtual void left(const std::string& path, std::size_t depth) {
            (void)path;
            (void)depth;
        }
    };

    explicit FolderWalk(std::size_t open_limit = FolderChain::kDefaultOpenLimit);

    // Walks `root` (a path holding a NUL byte names nothing); false when the
    // visitor ended the walk.
    bool walk(const std::string& root, Visitor& visitor);

    // Whether `identity` is one of the folders the walk is in now (from the
    // root down to the folder being listed).
    bool is_on_the_way(const FolderIdentity& identity) const { return on_the_way_.contains(identity); }

    // Folders entered since the walk began, each time counted.
    std::uint64_t entered() const { return entered_; }

    const FolderChain& chain() const { return chain_; }

private:
    struct Entry {
        std::string name;
        unsigned char type;  // as the listing reports it (DT_*)
    };
    struct Frame {
        std::vector<Entry> entries;
        std::size_t next = 0;
        std::size_t path_length = 0;
    };

    // Gives `place` to the visitor; false when the walk ends.
    bool visit(const Place& place, unsigned char type, Visitor& visitor);
    bool enter(const Place& place, UniqueFd fd, const struct stat& status, Visitor& visitor);
    void leave(Visitor& visitor);

    FolderChain chain_;
    std::vector<Frame> frames_;
    std::unordered_multiset<FolderIdentity, FolderIdentityHash> on_the_way_;
    std::string path_;
    std::uint64_t entered_ = 0;
};

// The bound a walk that may enter one folder by many ways keeps to: it has
// entered more folders than a tree of links can account for when it has
// entered more than 16 times the distinct folders it has seen, plus 1,000.
// A tree with many links to one folder stays well within it; a ladder of
// links (each level linking twice to the next) leaves it within a few
// levels.
inline bool beyond_visit_bound(std::uint64_t entered, std::uint64_t distinct) { return entered > 16 * distinct + 1000; }

}  // namespace common
