// The file manager's changing side on real fixture trees: free names,
// creating, renaming, copying, moving, trashing and opening, and the rule
// that nothing is ever lost, overwritten or waited on.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <cstdio>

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

bool exists_no_follow(const std::string& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

// ---------------------------------------------------------------- free names

TEST(FileManagerNames, NumberedNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report (2).pdf"}, {"Photos", "Photos (2)"}, {"archive.tar.gz", "archive.tar (2).gz"},
        {".bashrc", ".bashrc (2)"},       {"notes.", "notes (2)."}, {"my.folder", "my (2).folder"},
        {"Photo.JPG", "Photo (2).JPG"},
    };
    for (const auto& [taken, first] : cases) EXPECT_EQ(numbered_name(taken, 2), first) << taken;
}

class FileManagerCreate : public TempTree {};

TEST_F(FileManagerCreate, FreeNames) {
    write("Untitled.txt");
    write("Untitled (2).txt");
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
    std::string nul = path(std::string("Untitled.txt\0x", 14));
    EXPECT_EQ(*unique_path(nul), nul);
}

TEST_F(FileManagerCreate, EveryNumberTakenTouchesNothing) {
    write("n.txt", "keep");
    for (int i = 2; i <= 9999; ++i) write("n (" + std::to_string(i) + ").txt", "keep");
    EXPECT_EQ(unique_path(path("n.txt")).error(), "File exists (os error 17)");
    EXPECT_EQ(create_file(path("n.txt")).error(), "File exists (os error 17)");
    EXPECT_EQ(create_folder(path("n.txt")).error(), "File exists (os error 17)");
    EXPECT_EQ(read(path("n.txt")), "keep");
    EXPECT_EQ(read(path("n (9999).txt")), "keep");
}

TEST_F(FileManagerCreate, NewFilesAndFolders) {
    write("Untitled.txt", "keep");
    write("Untitled (2).txt", "keep");
    EXPECT_EQ(*create_file(path("Untitled.txt")), path("Untitled (3).txt"));
    EXPECT_EQ(read(path("Untitled.txt")), "keep");
    EXPECT_TRUE(fs::is_regular_file(path("Untitled (3).txt")));
    EXPECT_EQ(create_file(path("missing/x")).error(), "No such file or directory (os error 2)");

    link("dangling", path("created-through-link"));
    EXPECT_EQ(*create_file(path("dangling")), path("dangling (2)"));
    EXPECT_FALSE(exists_no_follow(path("created-through-link")));

    EXPECT_EQ(*create_folder(path("a/b/c")), path("a/b/c"));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    EXPECT_EQ(*create_folder(path("a/b/c")), path("a/b/c (2)"));
    EXPECT_EQ(create_folder(write("file") + "/sub").error(), "File exists (os error 17)");

    // "keep\0.tmp" must not create or touch "keep".
    write("keep", "data");
    EXPECT_EQ(create_file(path(std::string("keep\0.tmp", 9))).error(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(create_folder(path(std::string("keep\0.d", 7))).error(), "file name contained an unexpected NUL byte");
    EXPECT_EQ(read(path("keep")), "data");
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
    EXPECT_EQ(*rename_item(path("a"), "A"), path("A"));
    EXPECT_EQ(read(path("A")), "A-content");
    // A link is renamed itself, not its target.
    EXPECT_EQ(*rename_item(path("dangling"), "renamed"), path("renamed"));
    EXPECT_TRUE(fs::is_symlink(path("renamed")));
}

// ---------------------------------------------------------------- copy

class FileManagerCopy : public TempTree {};

TEST_F(FileManagerCopy, CopiesBesideAndInto) {
    write("u/a.txt", "text");
    ASSERT_EQ(::chmod(path("u/a.txt").c_str(), 0640), 0);
    EXPECT_EQ(*copy_items({path("u/a.txt")}, path("u")), 1u);
    EXPECT_EQ(*copy_items({path("u/a.txt")}, path("u")), 1u);
    EXPECT_EQ(read(path("u/a (2).txt")), "text");
    EXPECT_EQ(read(path("u/a (3).txt")), "text");
    EXPECT_EQ(fs::status(path("u/a (2).txt")).permissions(), fs::perms(0640));

    write("tree/sub/f", "f");
    link("tree/to-file", path("u/a.txt"));
    EXPECT_EQ(*copy_items({path("tree")}, path("new/dest")), 1u);
    EXPECT_EQ(read(path("new/dest/tree/sub/f")), "f");
    EXPECT_FALSE(fs::is_symlink(path("new/dest/tree/to-file")));
    EXPECT_EQ(read(path("new/dest/tree/to-file")), "text");

    EXPECT_EQ(copy_items({path("u/a.txt")}, path("nowhere/deeper")).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(*copy_items({}, path("u")), 0u);
    EXPECT_EQ(copy_items({"/"}, path("u")).error(), "bad source");
    EXPECT_EQ(copy_items({path("u/..")}, path("u")).error(), "bad source");
}

TEST_F(FileManagerCopy, StopsAtTheFirstFailure) {
    write("one", "1");
    write("three", "3");
    folder("dest");
    EXPECT_EQ(copy_items({path("one"), path("two"), path("three")}, path("dest")).error(),
              "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(path("dest/one")));
    EXPECT_FALSE(fs::exists(path("dest/three")));
}

TEST_F(FileManagerCopy, SpecialFilesNeverWait) {
    folder("dest");
    EXPECT_EQ(within_limit([&] { return copy_items({"/dev/null"}, path("dest")); }).error(), kSpecialFileText);
    EXPECT_FALSE(exists_no_follow(path("dest/null")));
    pipe("fifo");
    EXPECT_EQ(within_limit([&] { return copy_items({path("fifo")}, path("dest")); }).error(), kSpecialFileText);
    EXPECT_FALSE(exists_no_follow(path("dest/fifo")));

    write("tree/a", "a");
    pipe("tree/pipe");
    EXPECT_EQ(within_limit([&] { return copy_items({path("tree")}, path("dest")); }).error(), kSpecialFileText);
    EXPECT_TRUE(fs::is_directory(path("dest/tree")));

    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = path("sock");
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(copy_items({socket_path}, path("dest")).error(), "No such device or address (os error 6)");
    ::close(sock);
}

TEST_F(FileManagerCopy, NeverIntoItself) {
    write("docs/f", "f");
    link("alias", path("docs"));
    // The text test.
    EXPECT_EQ(copy_items({path("docs")}, path("docs/Old")).error(), kCopyIntoItselfText);
    EXPECT_EQ(copy_items({path("docs")}, path("docs")).error(), kCopyIntoItselfText);
    EXPECT_EQ(move_items({path("docs")}, path("docs/Old")).error(), kMoveIntoItselfText);
    // Through a link.
    EXPECT_EQ(within_limit([&] { return copy_items({path("docs")}, path("alias/sub")); }).error(), kCopyIntoItselfText);
    EXPECT_EQ(within_limit([&] { return copy_items({path("alias")}, path("docs")); }).error(), kCopyIntoItselfText);
    EXPECT_EQ(within_limit([&] { return move_items({path("docs")}, path("alias/sub")); }).error(), kMoveIntoItselfText);
    // A relative source against an absolute destination.
    auto here = fs::current_path();
    fs::current_path(root_);
    auto relative = within_limit([&] { return copy_items({"docs"}, path("docs/sub")); });
    fs::current_path(here);
    EXPECT_EQ(relative.error(), kCopyIntoItselfText);
    EXPECT_FALSE(fs::exists(path("docs/sub")));
    EXPECT_FALSE(fs::exists(path("docs/Old")));
    // Moving a link into the folder it points to moves the link.
    EXPECT_EQ(*move_items({path("alias")}, path("docs")), 1u);
    EXPECT_TRUE(fs::is_symlink(path("docs/alias")));
    EXPECT_FALSE(exists_no_follow(path("alias")));
}

TEST_F(FileManagerCopy, LinksAboveTheTreeEndTheCopy) {
    write("src/f", "f");
    link("src/up", root_);
    link("src/self", path("src"));
    folder("dest");
    auto copied = within_limit([&] { return copy_items({path("src")}, path("dest")); });
    EXPECT_EQ(copied.error(), "Too many levels of symbolic links (os error 40)");
    // What was copied before the loop stays, and nothing was copied twice.
    EXPECT_TRUE(fs::is_directory(path("dest/src")));
    EXPECT_FALSE(fs::exists(path("dest/src/up/src")));
    EXPECT_FALSE(fs::exists(path("dest/src/self/self")));

    // A link into the target's own tree is refused the same way.
    write("b/f", "f");
    link("b/into-dest", path("dest"));
    EXPECT_EQ(within_limit([&] { return copy_items({path("b")}, path("dest")); }).error(),
              "Too many levels of symbolic links (os error 40)");
    // A link to a sibling folder is only a second copy.
    write("c/x/f", "f");
    link("c/y", path("c/x"));
    EXPECT_EQ(*copy_items({path("c")}, path("dest")), 1u);
    EXPECT_EQ(read(path("dest/c/y/f")), "f");
}

TEST_F(FileManagerCopy, ResolvedPaths) {
    folder("real/a");
    link("alias", path("real"));
    std::string real = fs::canonical(root_).string();
    EXPECT_EQ(*resolved_path(path("alias/a/missing/x")), real + "/real/a/missing/x");
    EXPECT_EQ(*resolved_path(path("alias/missing/../a")), real + "/real/a");
    EXPECT_EQ(*resolved_path("/"), "/");
}

TEST_F(FileManagerCopy, MoveWithinOneFileSystem) {
    write("a.txt", "a");
    folder("Docs");
    write("Docs/a.txt", "old");
    link("l", path("a.txt"));
    auto moved = move_items({path("a.txt"), path("l")}, path("Docs"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, 2u);
    EXPECT_EQ(read(path("Docs/a.txt")), "old");
    EXPECT_EQ(read(path("Docs/a (2).txt")), "a");
    EXPECT_TRUE(fs::is_symlink(path("Docs/l")));
    folder("Docs2");
    auto folder_moved = move_items({path("Docs")}, path("Docs2"));
    ASSERT_TRUE(folder_moved) << folder_moved.error();
    EXPECT_TRUE(fs::is_directory(path("Docs2/Docs")));
}

// ---------------------------------------------------------------- open

TEST_F(FileManagerCopy, OpenStartsTheOpenerWithoutWaiting) {
    // A stand-in opener first on PATH that records its argument and lingers.
    write("bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + path("opened") + ".tmp\"\nmv \"" + path("opened") +
                              ".tmp\" \"" + path("opened") + "\"\nsleep 2\n");
    ASSERT_EQ(::chmod(path("bin/xdg-open").c_str(), 0755), 0);
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (path("bin") + ":" + old_path).c_str(), 1);
    auto started = std::chrono::steady_clock::now();
    auto opened = open_with_default_application("/some where/x y.pdf");
    auto took = std::chrono::steady_clock::now() - started;
    ::setenv("PATH", path("empty-bin").c_str(), 1);
    auto missing = open_with_default_application("x");
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(opened);
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    for (int i = 0; i < 100 && !fs::exists(path("opened")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

bool is_tmpfs(const std::string& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

class FileManagerHome : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (is_tmpfs(root_)) GTEST_SKIP() << "the temporary folder is a tmpfs, which has no trash";
        home_ = folder("home");
        if (is_tmpfs("/dev/shm")) {
            std::string pattern = "/dev/shm/fm-test-XXXXXX";
            if (::mkdtemp(pattern.data())) tmpfs_ = pattern;
        }
    }
    void TearDown() override {
        std::error_code ignored;
        if (!tmpfs_.empty()) fs::remove_all(tmpfs_, ignored);
        TempTree::TearDown();
    }
    // In the child: HOME set, the data folder under it.
    void enter_home() const {
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    [[noreturn]] void end_child(int status) {
        TearDown();
        std::_Exit(status);
    }
    std::string home_;
    std::string tmpfs_;
};

// Ends the child with status 0 when every check held, else prints the first
// failed one and ends with 1; the child's own fixture folders go with it.
#define CHILD_CHECK(condition)                                \
    do {                                                      \
        if (!(condition)) {                                   \
            std::fprintf(stderr, "failed: %s\n", #condition); \
            end_child(1);                                     \
        }                                                     \
    } while (0)

TEST_F(FileManagerHome, PlacesFromHome) {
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
