// The common folder walker on real folder trees: deep chains under a small
// descriptor limit, folders replaced while the walk is below them, links
// and folders that cannot be listed.
#include "common/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using common::FolderChain;
using common::FolderIdentity;
using common::FolderWalk;
using common::identity_of;
using common::UniqueFd;

FolderIdentity identity_of_path(const fs::path& path) {
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return identity_of(status);
}

// Makes `levels` nested one-letter folders under `root` with mkdirat, so the
// chain may be longer than a path the system takes whole; answers nothing.
void make_chain(const fs::path& root, int levels, const char* file_at_bottom = nullptr) {
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(folder.get(), "a", 0700), 0);
        folder.reset(::openat(folder.get(), "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
    }
    if (file_at_bottom) {
        UniqueFd file(::openat(folder.get(), file_at_bottom, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(file);
    }
}

// Records what the walk gives it; enters every folder it is told to.
class Recorder : public FolderWalk::Visitor {
public:
    explicit Recorder(const FolderWalk& walk) : walk_(walk) {}

    Step folder(const Place& place, int, const struct stat& status) override {
        events.push_back("folder " + place.path + " " + std::to_string(place.depth));
        if (walk_.is_on_the_way(identity_of(status))) return Step::Skip;
        return place.path.ends_with("skipped") ? Step::Skip : Step::Enter;
    }
    bool other(const Place& place) override {
        events.push_back("other " + place.path + " " + std::to_string(place.depth));
        listed_types[place.path] = place.listed_type;
        most_open = std::max(most_open, walk_.chain().open_descriptors());
        // The descriptor it is given holds the entry.
        struct stat status;
        if (place.folder != AT_FDCWD && ::fstatat(place.folder, place.name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            events.push_back("lost " + place.path);
        return !place.path.ends_with("stop");
    }
    bool unlisted(const Place& place, int error) override {
        events.push_back("unlisted " + place.path + " " + std::to_string(error));
        return true;
    }
    void left(const std::string& path, std::size_t depth) override {
        events.push_back("left " + path + " " + std::to_string(depth));
    }

    std::vector<std::string> events;
    std::map<std::string, unsigned char> listed_types;  // of the other entries, by path
    std::size_t most_open = 0;

private:
    const FolderWalk& walk_;
};

class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvo-walk-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root / "closed", fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }

    fs::path root;
};

TEST_F(FolderWalkTest, GivesEveryEntryWithItsPathAndDepthAndLeavesWhatItEntered) {
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub" / "file") << "x";
    fs::create_directories(root / "skipped");
    std::ofstream(root / "skipped" / "unseen") << "x";
    fs::create_symlink(root, root / "sub" / "up");  // a cycle
    fs::create_symlink(root / "nowhere", root / "dangling");

    FolderWalk walk;
    Recorder recorder(walk);
    const std::string top = root.string();
    ASSERT_TRUE(walk.walk(top, recorder));

    std::vector<std::string> events = recorder.events;
    // Listing order is the file system's: check what each entry gave.
    auto has = [&](const std::string& event) { return std::find(events.begin(), events.end(), event) != events.end(); };
    EXPECT_EQ(events.front(), "folder " + top + " 0");
    EXPECT_EQ(events.back(), "left " + top + " 0");
    EXPECT_TRUE(has("folder " + top + "/sub 1"));
    EXPECT_TRUE(has("other " + top + "/sub/file 2"));
    EXPECT_TRUE(has("folder " + top + "/sub/up 2"));  // met, not entered: it is on the way
    EXPECT_TRUE(has("left " + top + "/sub 1"));
    EXPECT_TRUE(has("folder " + top + "/skipped 1"));
    EXPECT_FALSE(has("other " + top + "/skipped/unseen 2"));
    EXPECT_FALSE(has("left " + top + "/skipped 1"));
    EXPECT_TRUE(has("other " + top + "/dangling 1"));
    EXPECT_EQ(events.size(), 8u);
    EXPECT_EQ(walk.entered(), 2u);
}

// A visitor may leave out its own look at a name the listing calls a plain
// file; a link or a special file is never called one.
TEST_F(FolderWalkTest, TellsTheListedTypeOfEachOtherEntry) {
    std::ofstream(root / "plain") << "x";
    fs::create_symlink(root / "plain", root / "link");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    FolderWalk walk;
    Recorder recorder(walk);
    ASSERT_TRUE(walk.walk(root.string(), recorder));
    const std::string top = root.string();
    ASSERT_EQ(recorder.listed_types.size(), 3u);
    unsigned char plain = recorder.listed_types[top + "/plain"];
    EXPECT_TRUE(plain == DT_REG || plain == DT_UNKNOWN) << int(plain);
    EXPECT_NE(recorder.listed_types[top + "/link"], DT_REG);
    EXPECT_NE(recorder.listed_types[top + "/fifo"], DT_REG);

    Recorder alone(walk);
    ASSERT_TRUE(walk.walk(top + "/plain", alone));
    EXPECT_EQ(alone.listed_types[top + "/plain"], DT_UNKNOWN);  // the root: nobody listed it
}

TEST_F(FolderWalkTest, ARootThatIsNoFolderIsOneOtherEntry) {
    std::ofstream(root / "file") << "x";
    for (const std::string& path : {(root / "file").string(), (root / "missing").string(), std::string("a\0b", 3)}) {
        FolderWalk walk;
        Recorder recorder(walk);
        EXPECT_TRUE(walk.walk(path, recorder));
        ASSERT_EQ(recorder.events.size(), 1u) << path;
        EXPECT_EQ(recorder.events[0], "other " + path + " 0");
    }
}

TEST_F(FolderWalkTest, AVisitorEndsTheWalkAndEveryEnteredFolderIsLeft) {
    fs::create_directories(root / "a" / "b");
    std::ofstream(root / "a" / "b" / "stop") << "x";
    FolderWalk walk;
    Recorder recorder(walk);
    EXPECT_FALSE(walk.walk(root.string(), recorder));
    const std::string top = root.string();
    std::vector<std::string> tail(recorder.events.end() - 3, recorder.events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"left " + top + "/a/b 2", "left " + top + "/a 1", "left " + top + " 0"}));
}

// Root lists every folder: as root the walk runs as another user.
TEST_F(FolderWalkTest, AFolderThatCannotBeListedIsReportedWithItsError) {
    fs::create_directories(root / "closed");
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "closed").c_str(), 0);
    const std::string expected = "unlisted " + (root / "closed").string() + " " + std::to_string(EACCES);
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                     ::setresuid(65534, 65534, 65534) != 0))
                std::_Exit(2);
            FolderWalk walk;
            Recorder recorder(walk);
            walk.walk(root.string(), recorder);
            std::_Exit(recorder.events.size() == 3 && recorder.events[1] == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The walk keeps few descriptors open whatever the depth: a chain deeper
// than the process may have descriptors is read to its bottom, in a child
// process whose limit is 64.
TEST_F(FolderWalkTest, ReadsAChainDeeperThanTheDescriptorLimitToItsBottom) {
    constexpr int kLevels = 1100;
    make_chain(root, kLevels, "bottom");
    EXPECT_EXIT(
        {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 64;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
            FolderWalk walk(8);
            Recorder recorder(walk);
            if (!walk.walk(root.string(), recorder)) std::_Exit(3);
            std::string bottom = root.string();
            for (int level = 0; level < kLevels; ++level) bottom += "/a";
            bottom += "/bottom " + std::to_string(kLevels + 1);
            bool found =
                std::find(recorder.events.begin(), recorder.events.end(), "other " + bottom) != recorder.events.end();
            if (!found) std::_Exit(4);
            if (recorder.most_open > 8) std::_Exit(5);
            if (walk.entered() != kLevels + 1) std::_Exit(6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Siblings below a deep chain: after the walk comes back up past folders
// whose descriptors it closed, it opens them again and goes on with the
// right folder.
TEST_F(FolderWalkTest, GoesOnInEachFolderAfterComingBackFromDeepBelowIt) {
    make_chain(root / "", 40);
    fs::path level = root;
    for (int depth = 0; depth < 40; ++depth) {
        level /= "a";
        std::ofstream(level / "f") << depth;
    }
    FolderWalk walk(3);
    Recorder recorder(walk);
    ASSERT_TRUE(walk.walk(root.string(), recorder));
    int files = 0;
    for (const auto& event : recorder.events) {
        files += event.starts_with("other ");
        EXPECT_FALSE(event.starts_with("lost ")) << event;
        EXPECT_FALSE(event.starts_with("unlisted ")) << event;
    }
    EXPECT_EQ(files, 40);
    EXPECT_LE(recorder.most_open, 3u);
}

TEST_F(FolderWalkTest, AChainNoticesAFolderReplacedWhileItsDescriptorWasClosed) {
    fs::create_directories(root / "x" / "y" / "z");
    FolderChain chain(2);
    auto push = [&](const fs::path& path, const char* name) {
        int at = chain.empty() ? AT_FDCWD : chain.deepest();
        const char* open_name = chain.empty() ? path.c_str() : name;
        UniqueFd fd(::openat(at, open_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        chain.push(std::move(fd), name, identity_of_path(path), common::FollowLinks::No);
    };
    push(root, "");
    push(root / "x", "x");
    push(root / "x" / "y", "y");
    push(root / "x" / "y" / "z", "z");
    EXPECT_EQ(chain.open_descriptors(), 2u);
    chain.pop();
    // "x" and "y" were closed; "y" is opened again from the root and checked.
    struct stat status;
    ASSERT_GE(chain.deepest(), 0);
    ASSERT_EQ(::fstat(chain.deepest(), &status), 0);
    EXPECT_EQ(identity_of(status), identity_of_path(root / "x" / "y"));

    push(root / "x" / "y" / "z", "z");
    chain.pop();
    fs::rename(root / "x", root / "old");
    fs::create_directories(root / "x" / "y");
    errno = 0;
    EXPECT_EQ(chain.deepest(), -1);
    EXPECT_EQ(errno, ESTALE);
}

TEST_F(FolderWalkTest, NamesTheFoldersFromTheRootDown) {
    fs::create_directories(root / "a" / "b");
    fs::create_symlink(root / "a" / "b", root / "link");
    std::vector<FolderIdentity> folders = common::folders_down_to((root / "link").string());
    ASSERT_GE(folders.size(), 4u);
    EXPECT_EQ(folders.front(), identity_of_path("/"));
    EXPECT_EQ(folders.back(), identity_of_path(root / "a" / "b"));
    EXPECT_EQ(folders[folders.size() - 2], identity_of_path(root / "a"));
    EXPECT_EQ(folders[folders.size() - 3], identity_of_path(root));
    EXPECT_TRUE(common::folders_down_to((root / "missing").string()).empty());
}

// A folder that may be passed but not listed (0711) is still on the way,
// so a copy's guard keeps every folder above its roots. Root reads every
// folder: as root the names are taken as another user.
TEST_F(FolderWalkTest, NamesTheFoldersAboveOneThatCannotBeListed) {
    fs::create_directories(root / "passed" / "inner");
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "passed").c_str(), 0711);
    ::chmod((root / "passed" / "inner").c_str(), 0755);
    const FolderIdentity top = identity_of_path("/");
    const FolderIdentity passed = identity_of_path(root / "passed");
    const std::string inner = (root / "passed" / "inner").string();
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                     ::setresuid(65534, 65534, 65534) != 0))
                std::_Exit(2);
            std::vector<FolderIdentity> folders = common::folders_down_to(inner);
            if (folders.size() < 3) std::_Exit(3);
            std::_Exit(folders.front() == top && folders[folders.size() - 2] == passed ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(FolderWalkKernelFiles, TellsProcAndSysFromOtherFileSystems) {
    for (const auto& [path, kernel] : std::vector<std::pair<const char*, bool>>{
             {"/proc", true}, {"/proc/self", true}, {"/sys", true}, {"/", false}, {"/tmp", false}}) {
        UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd) << path;
        EXPECT_EQ(common::on_kernel_file_system(fd.get()), kernel) << path;
    }
}

TEST(FolderWalkVisitBound, AllowsSixteenVisitsPerFolderAndAThousandMore) {
    EXPECT_FALSE(common::beyond_visit_bound(1000, 0));
    EXPECT_TRUE(common::beyond_visit_bound(1001, 0));
    EXPECT_FALSE(common::beyond_visit_bound(16 * 50 + 1000, 50));
    EXPECT_TRUE(common::beyond_visit_bound(16 * 50 + 1001, 50));
}

}  // namespace
