// The file manager's changing side on real fixture trees: free names,
// creating, renaming, copying, moving, trashing and opening, and the rule
// that nothing is ever lost, overwritten or waited on.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "common/files.h"
#include "file_manager/copy.h"
#include "file_manager/create.h"
#include "file_manager/open.h"
#include "file_manager/places.h"
#include "file_manager/trash.h"
#include "file_manager_fixture.h"

namespace {

using namespace kelvo::file_manager;
using file_manager_test::TempTree;
using file_manager_test::within_limit;
namespace fs = std::filesystem;

// Looks at the entry itself, so a dangling link counts as existing. fs::exists follows links and
// would answer false for one, hiding a leftover or a target that must not be replaced.
bool exists_no_follow(const std::string& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

// ---------------------------------------------------------------- free names

TEST(FileManagerNames, NumberedNames) {
    // The number goes before the last dot, for folders as well as files. A dot at the very start
    // begins no extension, so ".bashrc" gets its number at the end, while the trailing dot of
    // "notes." counts as an empty extension and stays last.
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report (2).pdf"}, {"Photos", "Photos (2)"}, {"archive.tar.gz", "archive.tar (2).gz"},
        {".bashrc", ".bashrc (2)"},       {"notes.", "notes (2)."}, {"my.folder", "my (2).folder"},
        {"Photo.JPG", "Photo (2).JPG"},
    };
    // Numbering starts at 2, since the unnumbered name stands for the first.
    for (const auto& [taken, first] : cases) EXPECT_EQ(numbered_name(taken, 2), first) << taken;
}

class FileManagerCreate : public TempTree {};

TEST_F(FileManagerCreate, FreeNames) {
    // With the plain name and number 2 both taken, the first free one is 3. The helper takes a
    // name below the temporary root.
    write("Untitled.txt");
    write("Untitled (2).txt");
    // The link's own name comes first, then its target as a full path. Nothing exists at this
    // target.
    link("gone.txt", path("nowhere"));
    struct Case {
        std::string asked;
        std::string given;
    };
    const Case cases[] = {
        {path("free.txt"), path("free.txt")},
        {path("Untitled.txt"), path("Untitled (3).txt")},
        {path("gone.txt"), path("gone (2).txt")},  // a dangling link counts as taken
        {path("") + "Untitled.txt", path("Untitled (3).txt")},
    };
    for (const auto& c : cases) EXPECT_EQ(*unique_path(c.asked), c.given) << c.asked;
    // The explicit length of 14 keeps the NUL and the "x" after it, as a plain literal would end
    // at "Untitled.txt".
    std::string nul = path(std::string("Untitled.txt\0x", 14));
    // The name comes back unnumbered although "Untitled.txt", which a system call would see after
    // cutting at the NUL, is taken. Refusing such a name is left to the calls that create
    // something, as NewFilesAndFolders checks.
    EXPECT_EQ(*unique_path(nul), nul);
}

TEST_F(FileManagerCreate, EveryNumberTakenTouchesNothing) {
    write("n.txt", "keep");
    // Takes the numbers 2 to 9999, which together with the plain name leaves no candidate at all.
    for (int i = 2; i <= 9999; ++i) write("n (" + std::to_string(i) + ").txt", "keep");
    // Running out of numbers is answered with the EEXIST text, and creating a file or a folder
    // passes on the same error instead of falling back to a taken name.
    EXPECT_EQ(unique_path(path("n.txt")).error(), "File exists (os error 17)");
    EXPECT_EQ(create_file(path("n.txt")).error(), "File exists (os error 17)");
    EXPECT_EQ(create_folder(path("n.txt")).error(), "File exists (os error 17)");
    // The first and the last candidate stand for the rest: neither was truncated by the failed
    // attempts.
    EXPECT_EQ(read(path("n.txt")), "keep");
    EXPECT_EQ(read(path("n (9999).txt")), "keep");
    // The last number is tried too.
    fs::remove(path("n (9999).txt"));
    EXPECT_EQ(*unique_path(path("n.txt")), path("n (9999).txt"));
}

TEST_F(FileManagerCreate, NewFilesAndFolders) {
    write("Untitled.txt", "keep");
    write("Untitled (2).txt", "keep");
    // The answer is the path really made, which may differ from the one asked for, so callers must
    // go on with the returned path.
    EXPECT_EQ(*create_file(path("Untitled.txt")), path("Untitled (3).txt"));
    EXPECT_EQ(read(path("Untitled.txt")), "keep");
    EXPECT_TRUE(fs::is_regular_file(path("Untitled (3).txt")));
    // A missing parent is an error for a file, whereas create_folder below makes the folders above
    // it.
    EXPECT_EQ(create_file(path("missing/x")).error(), "No such file or directory (os error 2)");

    link("dangling", path("created-through-link"));
    // Creating through the link would make a file at its target, a place nobody named. The link
    // counts as a taken name instead, and the next check makes sure that the target did not
    // appear.
    EXPECT_EQ(*create_file(path("dangling")), path("dangling (2)"));
    EXPECT_FALSE(exists_no_follow(path("created-through-link")));

    EXPECT_EQ(*create_folder(path("a/b/c")), path("a/b/c"));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    // Only the last part is numbered; the existing "a/b" is used as it is.
    EXPECT_EQ(*create_folder(path("a/b/c")), path("a/b/c (2)"));

    // "keep\0.tmp" must not create or touch "keep".
    write("keep", "data");
    // The lengths count the NUL: 4 + 1 + 4 = 9 bytes here and 4 + 1 + 2 = 7 below. Without them
    // the literal would be plain "keep" and the test would show nothing.
    EXPECT_EQ(create_file(path(std::string("keep\0.tmp", 9))).error(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(create_folder(path(std::string("keep\0.d", 7))).error(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(read(path("keep")), "data");
}

// A file where a folder is wanted answers the system's text for the folder
// that could not be made, whatever the depth, and for folders and files
// copied into it alike; nothing is made beside it.
TEST_F(FileManagerCreate, UnderAFileIsNotADirectory) {
    std::string file = write("file", "keep");
    write("tree/inner", "i");
    write("single", "s");
    struct Case {
        const char* what;
        std::function<common::Status()> call;
    };
    // The calls return different values, a path or a count, so this keeps just success or the
    // error text and lets one table hold them all.
    auto status = [](auto result) { return result ? common::Status() : common::make_error(result.error()); };
    const Case cases[] = {
        {"a folder in the file", [&] { return status(create_folder(file + "/sub")); }},
        {"a folder two levels below the file", [&] { return status(create_folder(file + "/sub/deeper")); }},
        {"a folder copied into the file", [&] { return status(copy_items({path("tree")}, file)); }},
        {"a file copied into the file", [&] { return status(copy_items({path("single")}, file)); }},
        {"a folder copied below the file", [&] { return status(copy_items({path("tree")}, file + "/below")); }},
        {"a folder moved into the file", [&] { return status(move_items({path("tree")}, file)); }},
    };
    for (const Case& c : cases) {
        auto answer = c.call();
        // An unexpected success becomes a readable word, so the failure message tells which case
        // went through rather than reading an error that is not there.
        EXPECT_EQ(answer ? std::string("success") : answer.error(), "Not a directory (os error 20)") << c.what;
    }
    // The refused move must leave its source in place, just as the refused copies do.
    EXPECT_EQ(read(file), "keep");
    EXPECT_EQ(read(path("tree/inner")), "i");
    // Missing folders above are made, and a failure to make one of them is
    // answered for that folder.
    EXPECT_EQ(*create_folder(path("new/a/b")), path("new/a/b"));
    // Mode 0555 lets the folder be entered and listed but not written to, so making "x", the first
    // missing folder, is what fails.
    ASSERT_EQ(::chmod(folder("shut").c_str(), 0555), 0);
    // Root is not bound by the permission bits and would succeed here.
    if (::geteuid() != 0) {
        EXPECT_EQ(create_folder(path("shut/x/y")).error(), "Permission denied (os error 13)");
    }
}

TEST_F(FileManagerCreate, Rename) {
    write("a", "A-content");
    write("b", "B-content");
    link("dangling", path("nowhere"));
    struct Case {
        std::string path;
        std::string name;
        std::string error;
    };
    // An item's own name counts as taken, so renaming "a" to "a" is refused rather than treated as
    // done. "." and ".." contain no slash and are not empty; they are refused because both exist
    // in every folder.
    const Case refused[] = {
        {path("a"), "", "invalid name"},
        {path("a"), "x/y", "invalid name"},
        {path("a"), "a", "a file with this name already exists"},
        {path("a"), "b", "a file with this name already exists"},
        {path("a"), "dangling", "a file with this name already exists"},
        {path("a"), ".", "a file with this name already exists"},
        {path("a"), "..", "a file with this name already exists"},
        {path("missing"), "c", "No such file or directory (os error 2)"},
        {path("a"), std::string("c\0d", 3), "file name contained an unexpected NUL byte"},
    };
    for (const auto& c : refused) EXPECT_EQ(rename_item(c.path, c.name).error(), c.error) << c.name;
    EXPECT_EQ(read(path("b")), "B-content");
    // A change of case alone is an ordinary rename to a free name, since "A" and "a" are different
    // entries here.
    EXPECT_EQ(*rename_item(path("a"), "A"), path("A"));
    EXPECT_EQ(read(path("A")), "A-content");
    // A link is renamed itself, not its target.
    EXPECT_EQ(*rename_item(path("dangling"), "renamed"), path("renamed"));
    EXPECT_TRUE(fs::is_symlink(path("renamed")));
}

// Where the file system has no no-replace rename (the call answers EINVAL,
// made so here by a filter in a child process), the plain rename that
// stands in for it still never replaces what is at the target.
class FileManagerRenameFallback : public TempTree {};

TEST_F(FileManagerRenameFallback, NeverReplacesTheTarget) {
    // The threadsafe style starts the test binary again for the child instead of only forking, so
    // the child does not inherit a state left by other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The direct renameat2 call must fail first, which proves that the filter works; otherwise the
    // checks after it would only test the normal path. A failed EXPECT in the child would not
    // reach the parent, so the child uses CHILD_CHECK and the parent looks at the exit code alone.
    EXPECT_EXIT(
        {
            write("a", "A");
            write("b", "B");
            link("dangling", path("nowhere"));
            folder("dest");
            write("dest/a", "old");
            CHILD_CHECK(file_manager_test::refuse_system_call(SYS_renameat2, EINVAL));
            CHILD_CHECK(::renameat2(AT_FDCWD, path("a").c_str(), AT_FDCWD, path("c").c_str(), RENAME_NOREPLACE) != 0);
            CHILD_CHECK(rename_no_replace(path("a"), path("b")).error() == "File exists (os error 17)");
            CHILD_CHECK(rename_no_replace(path("a"), path("dangling")).error() == "File exists (os error 17)");
            CHILD_CHECK(read(path("a")) == "A" && read(path("b")) == "B");
            CHILD_CHECK(fs::is_symlink(path("dangling")));
            CHILD_CHECK(rename_no_replace(path("a"), path("c")));
            CHILD_CHECK(read(path("c")) == "A" && !exists_no_follow(path("a")));
            // A move takes a free name beside what is there.
            write("x/a", "new");
            CHILD_CHECK(move_items({path("x/a")}, path("dest")));
            CHILD_CHECK(read(path("dest/a")) == "old" && read(path("dest/a (2)")) == "new");
            end_child(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- copy

class FileManagerCopy : public TempTree {};

TEST_F(FileManagerCopy, CopiesBesideAndInto) {
    write("u/a.txt", "text");
    // This mode differs from what a new file usually gets, so finding it on the copy shows that
    // the permissions were carried over.
    ASSERT_EQ(::chmod(path("u/a.txt").c_str(), 0640), 0);
    // A file may be copied into its own folder, where the copy takes the next free name. The
    // result counts the items given.
    EXPECT_EQ(*copy_items({path("u/a.txt")}, path("u")), 1u);
    EXPECT_EQ(*copy_items({path("u/a.txt")}, path("u")), 1u);
    EXPECT_EQ(read(path("u/a (2).txt")), "text");
    EXPECT_EQ(read(path("u/a (3).txt")), "text");
    EXPECT_EQ(fs::status(path("u/a (2).txt")).permissions(), fs::perms(0640));

    write("tree/sub/f", "f");
    // A copy follows links inside the tree: the copy must hold the text of "u/a.txt" as a regular
    // file, not another link.
    link("tree/to-file", path("u/a.txt"));
    // Neither "new" nor "new/dest" exists yet; copying a folder makes both. The single file
    // further down gets an error for a missing destination instead.
    EXPECT_EQ(*copy_items({path("tree")}, path("new/dest")), 1u);
    EXPECT_EQ(read(path("new/dest/tree/sub/f")), "f");
    EXPECT_FALSE(fs::is_symlink(path("new/dest/tree/to-file")));
    EXPECT_EQ(read(path("new/dest/tree/to-file")), "text");

    EXPECT_EQ(copy_items({path("u/a.txt")}, path("nowhere/deeper")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(*copy_items({}, path("u")), 0u);
    // "/" and a path ending in ".." give no name that the copy could have in the destination, so
    // both are refused by their text.
    EXPECT_EQ(copy_items({"/"}, path("u")).error(), "bad source");
    EXPECT_EQ(copy_items({path("u/..")}, path("u")).error(), "bad source");
}

TEST_F(FileManagerCopy, StopsAtTheFirstFailure) {
    write("one", "1");
    write("three", "3");
    folder("dest");
    // Items are handled in the order given, and a failure answers only the error, without the
    // count of what was already copied. Here "one" stays copied and "three" is not tried.
    EXPECT_EQ(copy_items({path("one"), path("two"), path("three")}, path("dest")).error(),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(path("dest/one")));
    EXPECT_FALSE(fs::exists(path("dest/three")));
}

TEST_F(FileManagerCopy, SpecialFilesNeverWait) {
    folder("dest");
    // Reading a device or a pipe may wait without end, so these calls run through within_limit,
    // which keeps a mistake from hanging the whole test run.
    EXPECT_EQ(within_limit([&] { return copy_items({"/dev/null"}, path("dest")); }).error(), kSpecialFileText);
    EXPECT_FALSE(exists_no_follow(path("dest/null")));
    pipe("fifo");
    // A plain open for reading blocks on a pipe until some process opens it for writing, and none
    // does here. The type must therefore be known before any such open.
    EXPECT_EQ(within_limit([&] { return copy_items({path("fifo")}, path("dest")); }).error(), kSpecialFileText);
    EXPECT_FALSE(exists_no_follow(path("dest/fifo")));

    write("tree/a", "a");
    pipe("tree/pipe");
    // The pipe is only met inside the tree, after the destination folder was made. That folder
    // stays, as no failed copy is cleaned up here.
    EXPECT_EQ(within_limit([&] { return copy_items({path("tree")}, path("dest")); }).error(), kSpecialFileText);
    EXPECT_TRUE(fs::is_directory(path("dest/tree")));

    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = path("sock");
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // Binding is what creates the socket's entry in the file system.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Opening a socket file fails at once with ENXIO, so the system's own text is expected here
    // and not kSpecialFileText.
    EXPECT_EQ(copy_items({socket_path}, path("dest")).error(), "No such device or address (os error 6)");
    ::close(sock);
}

TEST_F(FileManagerCopy, NeverIntoItself) {
    write("docs/f", "f");
    link("alias", path("docs"));
    // The text test.
    EXPECT_EQ(copy_items({path("docs")}, path("docs/Old")).error(), kCopyIntoItselfText);
    // The folder itself is refused as a destination too, since the copy would land at "docs/docs"
    // and become part of its own source.
    EXPECT_EQ(copy_items({path("docs")}, path("docs")).error(), kCopyIntoItselfText);
    EXPECT_EQ(move_items({path("docs")}, path("docs/Old")).error(), kMoveIntoItselfText);
    // Through a link.
    EXPECT_EQ(within_limit([&] { return copy_items({path("docs")}, path("alias/sub")); }).error(), kCopyIntoItselfText);
    // Here the source is the link. A copy follows it, so this is the same as copying "docs" into
    // itself.
    EXPECT_EQ(within_limit([&] { return copy_items({path("alias")}, path("docs")); }).error(), kCopyIntoItselfText);
    EXPECT_EQ(within_limit([&] { return move_items({path("docs")}, path("alias/sub")); }).error(), kMoveIntoItselfText);
    // A relative source against an absolute destination.
    auto here = fs::current_path();
    // The working directory belongs to the whole process, so it is set back before the result is
    // checked.
    fs::current_path(root_);
    auto relative = within_limit([&] { return copy_items({"docs"}, path("docs/sub")); });
    fs::current_path(here);
    EXPECT_EQ(relative.error(), kCopyIntoItselfText);
    // The refusal comes before any folder is made; a destination created first would be left
    // inside the source.
    EXPECT_FALSE(fs::exists(path("docs/sub")));
    EXPECT_FALSE(fs::exists(path("docs/Old")));
    // Moving a link into the folder it points to moves the link.
    EXPECT_EQ(*move_items({path("alias")}, path("docs")), 1u);
    EXPECT_TRUE(fs::is_symlink(path("docs/alias")));
    EXPECT_FALSE(exists_no_follow(path("alias")));
}

TEST_F(FileManagerCopy, LinksAboveTheTreeEndTheCopy) {
    write("src/f", "f");
    // The root holds both "src" and "dest", so following this link would lead back into the source
    // and into the growing copy.
    link("src/up", root_);
    link("src/self", path("src"));
    folder("dest");
    auto copied = within_limit([&] { return copy_items({path("src")}, path("dest")); });
    EXPECT_EQ(copied.error(), "Too many levels of symbolic links (os error 40)");
    // What was copied before the loop stays, and nothing was copied twice.
    EXPECT_TRUE(fs::is_directory(path("dest/src")));
    // "up" may have been started, but the walk must not have gone through it into "src" a second
    // time.
    EXPECT_FALSE(fs::exists(path("dest/src/up/src")));
    EXPECT_FALSE(fs::exists(path("dest/src/self/self")));

    // A link into the target's own tree is refused the same way.
    write("b/f", "f");
    // The destination is not an ancestor of the source this time, yet copying through the link
    // would go on copying what the copy itself has just written.
    link("b/into-dest", path("dest"));
    EXPECT_EQ(within_limit([&] { return copy_items({path("b")}, path("dest")); }).error(),
              "Too many levels of symbolic links (os error 40)");
    // A link to a sibling folder is only a second copy.
    write("c/x/f", "f");
    // Both names lead to the same folder, but neither is above the other, so the walk ends by
    // itself. Having seen a folder before is thus no reason to refuse it.
    link("c/y", path("c/x"));
    EXPECT_EQ(*copy_items({path("c")}, path("dest")), 1u);
    EXPECT_EQ(read(path("dest/c/y/f")), "f");
}

// Counts the real folders below `path`, without `path` itself. An entry's is_directory() follows
// links, hence the second test; the iterator does not enter linked folders by default.
std::size_t folders_below(const std::string& path) {
    std::size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && !it->is_symlink()) ++count;
    }
    return count;
}

TEST_F(FileManagerCopy, ManyLinksToOneFolderCopyWhole) {
    // A store of one package with 30 folders, linked from 40 places: 1,240
    // folders to enter through the links, more than a fixed bound would
    // allow, few distinct ones.
    for (int i = 0; i < 30; ++i) write("tree/store/pkg/d" + std::to_string(i) + "/f", std::to_string(i));
    for (int i = 0; i < 40; ++i) link("tree/users/u" + std::to_string(i), path("tree/store/pkg"));
    folder("dest");
    auto copied = within_limit([&] { return copy_items({path("tree")}, path("dest")); });
    ASSERT_TRUE(copied) << copied.error();
    for (int i = 0; i < 40; ++i) {
        std::string user = path("dest/tree/users/u" + std::to_string(i));
        // Every user must end up with a real folder of its own rather than a link into the store,
        // down to its last package folder.
        ASSERT_FALSE(fs::is_symlink(user));
        EXPECT_EQ(read(user + "/d29/f"), "29") << user;
    }
    // 3 are "store", "store/pkg" and "users", 30 are the package's own folders, and each of the 40
    // users has its folder plus 30 in it: 3 + 30 + 1,240 = 1,273.
    EXPECT_EQ(folders_below(path("dest/tree")), 3 + 30 + 40 * 31u);
}

TEST_F(FileManagerCopy, ALadderOfLinksEndsSoon) {
    // Each level links twice to the next: 2^21 paths through 21 folders.
    constexpr int kLevels = 20;
    // L0 to L19 hold two links each and no files, so the paths double per level while the folders
    // on disk grow by one.
    for (int level = 0; level < kLevels; ++level) {
        std::string next = path("levels/L" + std::to_string(level + 1));
        link("levels/L" + std::to_string(level) + "/a", next);
        link("levels/L" + std::to_string(level) + "/b", next);
    }
    write("levels/L" + std::to_string(kLevels) + "/f", "f");
    folder("dest");
    auto started = std::chrono::steady_clock::now();
    auto copied = within_limit([&] { return copy_items({path("levels/L0")}, path("dest")); });
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(copied.error(), "Too many levels of symbolic links (os error 40)");
    // A full copy would make about two million folders, so ending this soon shows that the walk is
    // bounded by its work and not just by its depth.
    EXPECT_LT(took, std::chrono::seconds(1));
    // What was copied stays, and it is about the bound's worth.
    std::size_t made = folders_below(path("dest"));
    // The lower limit shows that a real share was copied before the error, the upper one that the
    // walk stopped close to its bound.
    EXPECT_GT(made, 1000u);
    EXPECT_LT(made, 3000u);
    // The walk went to the bottom before it stopped.
    bool bottom_reached = false;
    for (auto it = fs::recursive_directory_iterator(path("dest")); it != fs::recursive_directory_iterator(); ++it) {
        // Depth 0 is "dest/L0" and each link adds one, so L20 is at depth 20 and its file at 21,
        // which is kLevels + 1. Finding it shows that the walk goes down first instead of level by
        // level.
        if (it->path().filename() == "f" && it.depth() == kLevels + 1) bottom_reached = true;
    }
    EXPECT_TRUE(bottom_reached);
}

// A chain of `levels` folders named "d" below `top`, with the file "end"
// at the bottom, made with descriptors (the path may pass PATH_MAX).
void make_chain(const std::string& top, int levels) {
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    common::UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each step names a single "d" relative to the open folder. As one path, 2,500 levels of "/d"
    // would take 5,000 bytes, more than the 4,096 of PATH_MAX.
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(at.get(), "d", 0755), 0);
        // Assigning lets go of the parent folder, so the depth of the chain does not add up in
        // open descriptors.
        at = common::UniqueFd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at);
    }
    common::UniqueFd end(::openat(at.get(), "end", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    ASSERT_EQ(::write(end.get(), "bottom", 6), 6);
}

// How many levels of "d" the chain below `top` has, and what its end holds.
std::pair<int, std::string> read_chain(const std::string& top) {
    // Steps down one folder at a time like make_chain, because it must work on the 2,500 levels
    // after the child has lowered its limit to 1,024 descriptors.
    common::UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int levels = 0;
    for (;;) {
        // With O_NOFOLLOW a link named "d" ends the count, so only real folders pass as levels.
        common::UniqueFd next(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) break;
        at = std::move(next);
        ++levels;
    }
    common::UniqueFd end(::openat(at.get(), "end", O_RDONLY | O_CLOEXEC));
    char text[16] = {};
    // A missing or empty "end" gives an empty string, which cannot equal the expected "bottom"; a
    // chain cut short thus differs in both halves of the pair.
    ssize_t got = end ? ::read(end.get(), text, sizeof text) : -1;
    return {levels, got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string()};
}

TEST_F(FileManagerCopy, DeepChainsCopyWholeWithFewDescriptors) {
    // The child lowers the hard limit as well, which an unprivileged process cannot raise again,
    // so this must not happen in the process that runs the other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    folder("dest");
    // Under 1,024 descriptors a walk that keeps a listing open per level
    // runs out before the bottom of the deeper chain.
    EXPECT_EXIT(
        {
            make_chain(path("chain"), 1000);
            make_chain(path("deeper"), 2500);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 1024;
            CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
            auto started = std::chrono::steady_clock::now();
            auto copied = copy_items({path("chain")}, path("dest"));
            auto took = std::chrono::steady_clock::now() - started;
            std::fprintf(stderr, "1,000 levels: %s in %lld ms\n", copied ? "copied" : copied.error().c_str(),
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
            CHILD_CHECK(copied);
            CHILD_CHECK(took < std::chrono::seconds(3));
            CHILD_CHECK(read_chain(path("dest/chain")) == std::make_pair(1000, std::string("bottom")));
            auto deeper = copy_items({path("deeper")}, path("dest"));
            if (!deeper) std::fprintf(stderr, "%s\n", deeper.error().c_str());
            CHILD_CHECK(deeper);
            CHILD_CHECK(read_chain(path("dest/deeper")) == std::make_pair(2500, std::string("bottom")));
            end_child(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FileManagerCopy, SystemTablesAreCopiedWithinABound) {
    folder("dest");
    auto started = std::chrono::steady_clock::now();
    // The page map of a process reads far past what the copy allows.
    auto pagemap = within_limit([&] { return copy_items({"/proc/self/pagemap"}, path("dest")); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(pagemap.error(), "File too large (os error 27)");
    // The partial copy stays, at the bound.
    EXPECT_EQ(fs::file_size(path("dest/pagemap")), common::kWholeFileLimit);

    // A table of ordinary size copies whole (the clock lines may differ
    // between two reads).
    auto without_clock = [](const std::string& text) {
        std::string kept;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // rfind with position 0 can only match at the start of the line, so this drops the
            // lines beginning with "cpu MHz" and keeps the others in order.
            if (line.rfind("cpu MHz", 0) != 0) kept += line + "\n";
        }
        return kept;
    };
    // Files under /proc report a size of 0, so a copy that trusted the size would come out empty;
    // it has to read to the end.
    ASSERT_TRUE(copy_items({"/proc/cpuinfo"}, path("dest")));
    std::string copied = read(path("dest/cpuinfo"));
    EXPECT_FALSE(copied.empty());
    EXPECT_EQ(without_clock(copied), without_clock(read("/proc/cpuinfo")));
    // The copy may fail only where this kernel has no such file. A sysfs file reports a whole page
    // as its size but holds less, so a short read must count as the end and not as an error.
    ASSERT_TRUE(copy_items({"/sys/kernel/mm/transparent_hugepage/enabled"}, path("dest")) ||
                !fs::exists("/sys/kernel/mm/transparent_hugepage/enabled"));
}

TEST_F(FileManagerCopy, ResolvedPaths) {
    folder("real/a");
    link("alias", path("real"));
    // The temporary folder may itself be reached through a link, so the expected paths start from
    // its canonical form.
    std::string real = fs::canonical(root_).string();
    // Links are resolved as far as the path exists and the missing rest is kept as text, which
    // lets a destination be judged before it is made.
    EXPECT_EQ(*resolved_path(path("alias/a/missing/x")), real + "/real/a/missing/x");
    // A missing folder followed by ".." cancels out, giving "real/a" instead of an error.
    EXPECT_EQ(*resolved_path(path("alias/missing/../a")), real + "/real/a");
    EXPECT_EQ(*resolved_path("/"), "/");
}

TEST_F(FileManagerCopy, MoveWithinOneFileSystem) {
    write("a.txt", "a");
    folder("Docs");
    write("Docs/a.txt", "old");
    link("l", path("a.txt"));
    // By the time "l" has its turn, "a.txt" is gone and the link dangles. It moves all the same,
    // because a move does not need its target.
    auto moved = move_items({path("a.txt"), path("l")}, path("Docs"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 2u);
    EXPECT_EQ(read(path("Docs/a.txt")), "old");
    EXPECT_EQ(read(path("Docs/a (2).txt")), "a");
    EXPECT_TRUE(fs::is_symlink(path("Docs/l")));
    folder("Docs2");
    // "Docs2" begins with the text "Docs" but is a sibling. The test for moving into itself must
    // compare whole path parts, or this move would be refused.
    auto folder_moved = move_items({path("Docs")}, path("Docs2"));
    ASSERT_TRUE(folder_moved) << folder_moved.error();
    EXPECT_TRUE(fs::is_directory(path("Docs2/Docs")));
}

// ---------------------------------------------------------------- open

TEST_F(FileManagerCopy, OpenStartsTheOpenerWithoutWaiting) {
    // A stand-in opener first on PATH that records its argument and lingers.
    write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + path("opened") + ".tmp\"\nmv \"" + path("opened") +
                              ".tmp\" \"" + path("opened") + "\"\nsleep 2\n");
    // The search along PATH only starts files that may be executed.
    ASSERT_EQ(::chmod(path("bin/xdg-open").c_str(), 0755), 0);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (path("bin") + ":" + old_path).c_str(), 1);
    auto started = std::chrono::steady_clock::now();
    auto opened = open_with_default_application("/some where/x y.pdf");
    auto took = std::chrono::steady_clock::now() - started;
    ::setenv("PATH", path("empty-bin").c_str(), 1);
    // PATH now names a folder that was never made, so no opener is found. The failed start must
    // come back to the caller as an error although the opener is not waited for.
    auto missing = open_with_default_application("x");
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(opened);
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    // The opener runs on its own, so its record may come later; this waits up to 100 times 20 ms,
    // or 2 seconds. The script writes a temporary file and renames it, so the record is complete
    // as soon as it exists.
    for (int i = 0; i < 100 && !fs::exists(path("opened")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The path arrives as one argument with its spaces, not split into words as an unquoted shell
    // command would do.
    EXPECT_EQ(read(path("opened")), "/some where/x y.pdf");
}

// ---------------------------------------------------------------- home and trash
//
// GLib reads the home and data folders once per process, so what reads them
// runs in a child process of its own with a temporary HOME.

// A temporary HOME on a file system with a trash (not a tmpfs), and a tmpfs
// folder for moves across file systems (empty when there is none).
struct Homes {
    std::string home;
    std::string tmpfs;
};

// False also when the path cannot be examined, so a system without /dev/shm simply counts as
// having no tmpfs there.
bool is_tmpfs(const std::string& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

class FileManagerHome : public TempTree {
protected:
    void SetUp() override {
        // Comes first, because root_ is needed by the lines below.
        TempTree::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // A skip here leaves SetUp and passes over the test body, but TearDown still runs, with
        // tmpfs_ empty.
        if (is_tmpfs(root_)) GTEST_SKIP() << "the temporary folder is a tmpfs, which has no trash";
        home_ = folder("home");
        if (is_tmpfs("/dev/shm")) {
            std::string pattern = "/dev/shm/fm-test-XXXXXX";
            // mkdtemp writes the chosen name into the pattern itself. It is only kept on success,
            // so a non-empty tmpfs_ is a folder that this fixture made and may delete.
            if (::mkdtemp(pattern.data())) tmpfs_ = pattern;
        }
    }
    void TearDown() override {
        std::error_code ignored;
        // This folder lies outside root_, so it needs its own removal. The error_code form does
        // not throw on a file system error, which lets the base class clean up afterwards.
        if (!tmpfs_.empty()) fs::remove_all(tmpfs_, ignored);
        TempTree::TearDown();
    }
    // In the child: HOME set, the data folder under it.
    void enter_home() const {
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    std::string home_;
    std::string tmpfs_;
};

TEST_F(FileManagerHome, PlacesFromHome) {
    // Only folders that exist are listed: home, Desktop and Music make 3. The settings file then
    // points music at "Tunes", which does not exist, so 2 remain. The second call has to read that
    // file anew, as it was written after the first call.
    EXPECT_EXIT(
        {
            enter_home();
            fs::create_directories(home_ + "/Desktop");
            fs::create_directories(home_ + "/Music");
            auto places = read_places();
            CHILD_CHECK(places.places.size() == 3);
            CHILD_CHECK(places.places[0].id == "home" && places.places[0].path == home_);
            CHILD_CHECK(places.places[1].id == "desktop" && places.places[2].id == "music");
            CHILD_CHECK(places.drives.at(0).path == "/" && places.drives[0].name == "/");
            fs::create_directories(home_ + "/.config");
            std::ofstream(home_ + "/.config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
            CHILD_CHECK(read_places().places.size() == 2);
            end_child(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FileManagerHome, TrashWritesTheRecordAndStopsAtTheFirstFailure) {
    // The missing item in the middle stops the run: the first is already in the trash and the
    // third stays. The record's file name keeps the space of "first one.txt", while the path
    // inside it is percent-encoded as "first%20one.txt".
    EXPECT_EXIT(
        {
            enter_home();
            std::string first = write("home/first one.txt", "1");
            std::string third = write("home/third", "3");
            auto trashed = trash_paths({first, home_ + "/missing", third});
            CHILD_CHECK(!trashed);
            CHILD_CHECK(!trashed.error().empty());
            CHILD_CHECK(!fs::exists(first));
            CHILD_CHECK(fs::exists(third));
            std::string info = read(home_ + "/.local/share/Trash/info/first one.txt.trashinfo");
            CHILD_CHECK(info.find("Path=") != std::string::npos);
            CHILD_CHECK(info.find("first%20one.txt") != std::string::npos);
            CHILD_CHECK(info.find("DeletionDate=") != std::string::npos);
            CHILD_CHECK(*trash_paths({}) == 0);
            end_child(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FileManagerHome, MovesAcrossFileSystemsLoseNothing) {
    if (tmpfs_.empty()) GTEST_SKIP() << "no tmpfs at /dev/shm";
    // A rename cannot cross file systems, so a move becomes a copy followed by trashing the
    // source, in that order, and a failure leaves at least one full copy. On the way back the
    // trashing fails, so the move answers an error although the copy in "Back" is complete.
    EXPECT_EXIT(
        {
            enter_home();
            write("home/Docs/a", "a");
            link("home/Docs/l", home_ + "/Docs/a");
            // To the tmpfs: a full copy there, the source in the trash.
            auto moved = move_items({home_ + "/Docs"}, tmpfs_);
            CHILD_CHECK(moved && *moved == 1);
            CHILD_CHECK(read(tmpfs_ + "/Docs/a") == "a");
            CHILD_CHECK(!fs::exists(home_ + "/Docs"));
            CHILD_CHECK(fs::exists(home_ + "/.local/share/Trash/files/Docs/a"));
            CHILD_CHECK(fs::exists(home_ + "/.local/share/Trash/info/Docs.trashinfo"));
            // Back: GIO refuses to trash on the tmpfs, so both copies stay.
            fs::create_directories(home_ + "/Back");
            auto back = move_items({tmpfs_ + "/Docs"}, home_ + "/Back");
            CHILD_CHECK(!back);
            CHILD_CHECK(read(tmpfs_ + "/Docs/a") == "a");
            CHILD_CHECK(read(home_ + "/Back/Docs/a") == "a");
            // A link moved across: a copy of what it points to, the link trashed.
            std::string target = write("home/target", "t");
            std::string to_target = link("home/to-target", target);
            auto linked = move_items({to_target}, tmpfs_);
            CHILD_CHECK(linked);
            CHILD_CHECK(!fs::is_symlink(tmpfs_ + "/to-target") && read(tmpfs_ + "/to-target") == "t");
            CHILD_CHECK(!exists_no_follow(to_target) && read(target) == "t");
            end_child(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
