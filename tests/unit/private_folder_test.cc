/*
 * Checks that webframe::make_private_folder leaves a folder with exactly mode 0700, whether it is
 * new or already there, and that failures carry a reason. Each test works below its own temporary
 * root and reads modes back through stat. The umask belongs to the whole process, so the fixture
 * sets a known one and puts the old one back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../webframe/src/private_folder.h"

namespace {

namespace fs = std::filesystem;

// The mask keeps the set-id and sticky bits, so a leftover set-gid would show as 02700 and not
// pass for 0700.
unsigned mode_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class PrivateFolder : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/private-folder-test.XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        root_ = pattern;
        umask_ = umask(0022);
    }
    void TearDown() override {
        umask(umask_);
        // Removing entries needs write and search permission on the folder holding them, so the
        // owner's bits are added back first.
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }
    fs::path root_;
    mode_t umask_ = 0;
};

TEST_F(PrivateFolder, MadeWithItsParentsOwnerOnly) {
    fs::path folder = root_ / "share" / "io.example.app";
    auto made = webframe::make_private_folder(folder);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(root_ / "share"), 0700u);
    // Made again: nothing changes, nothing fails.
    EXPECT_TRUE(webframe::make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(PrivateFolder, AnOpenFolderIsTightenedItsParentsAndFilesLeftAlone) {
    fs::path parent = root_ / "cache";
    fs::path folder = parent / "io.example.app";
    fs::create_directories(folder);
    fs::permissions(parent, fs::perms(0755));
    // Starts at 02755, so the test also shows that the set-gid bit is cleared.
    fs::permissions(folder, fs::perms(0755) | fs::perms::set_gid);
    std::ofstream(folder / "cookies.sqlite") << "x";
    fs::permissions(folder / "cookies.sqlite", fs::perms(0644));
    ASSERT_TRUE(webframe::make_private_folder(folder));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(parent), 0755u);
    EXPECT_EQ(mode_of(folder / "cookies.sqlite"), 0644u);
}

TEST_F(PrivateFolder, TheUmaskIsNeitherUsedNorChanged) {
    // 0177 would make mkdir's folder 0600, which its owner could not enter.
    for (mode_t mask : {mode_t(0), mode_t(0077), mode_t(0177)}) {
        fs::path folder = root_ / ("mask-" + std::to_string(mask)) / "app";
        // Runs under the mask of the previous round. 0177 has to come last: a parent made under it
        // would be 0600, and an ordinary user could not create `app` inside.
        fs::create_directories(folder.parent_path());
        umask(mask);
        ASSERT_TRUE(webframe::make_private_folder(folder)) << mask;
        EXPECT_EQ(mode_of(folder), 0700u) << mask;
        // The umask can only be read by setting it, so the same value is set again and the
        // returned one compared.
        mode_t now = umask(mask);
        EXPECT_EQ(now, mask);
    }
}

TEST_F(PrivateFolder, FailuresSayWhy) {
    std::ofstream(root_ / "file") << "x";
    auto not_folder = webframe::make_private_folder(root_ / "file");
    ASSERT_FALSE(not_folder);
    EXPECT_EQ(not_folder.error(), "cannot make `" + (root_ / "file").string() +
                                      "` a private folder: Not a directory (os error 20)");
    EXPECT_FALSE(webframe::make_private_folder(""));
    // Root is not held back by permission bits, so the denial can only be seen as an ordinary
    // user. Mode 0500 allows entering the folder but not creating in it.
    if (geteuid() != 0) {
        fs::path locked = root_ / "locked";
        fs::create_directories(locked);
        fs::permissions(locked, fs::perms(0500));
        auto denied = webframe::make_private_folder(locked / "app");
        ASSERT_FALSE(denied);
        EXPECT_NE(denied.error().find("Permission denied (os error 13)"), std::string::npos) << denied.error();
    }
}

}  // namespace
