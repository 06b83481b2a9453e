// The security suite's scans on real files, folders, links and special
// files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "security_suite/signature.h"

namespace {

namespace fs = std::filesystem;
using kelvo::security_suite::InfectedFile;
using kelvo::security_suite::matches_test_signature;
using kelvo::security_suite::scan_folder;
using kelvo::security_suite::scan_folder_entries;
using kelvo::security_suite::scan_root;

// The published test string, put together at run time so that no file of
// the tree holds it whole.
std::string signature() {
    std::string text = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EIC";
    text += "AR-STANDARD-ANTIVIRUS-TEST-F";
    text += "ILE!$H+H*";
    return text;
}

class SecuritySuiteScanFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kelvo-scan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    std::string write(const std::string& relative, const std::string& content) {
        fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    struct Walk {
        std::uint64_t scanned = 0;
        std::vector<InfectedFile> files;
    };
    static Walk walk(const std::string& path) {
        Walk result;
        scan_folder(path, result.scanned, result.files);
        return result;
    }

    fs::path root;
};

// Runs `check` in a child process that is killed after `seconds`: a test of
// something that could block fails instead of hanging the whole run.
void expect_within_seconds(unsigned seconds, const std::function<bool()>& check) {
    EXPECT_EXIT(
        {
            ::alarm(seconds);
            std::_Exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SecuritySuiteTestSignature, IsThePublishedStringAndMatchesOnlyWhole) {
    EXPECT_EQ(kelvo::security_suite::test_signature(), signature());
    EXPECT_EQ(signature().size(), 68u);
}

TEST_F(SecuritySuiteScanFolder, MatchesTheWholeStringOnly) {
    const std::string sig = signature();
    std::string changed = sig;
    changed[30] ^= 0x20;
    struct Case {
        const char* name;
        std::string content;
        bool infected;
    } cases[] = {
        {"exact", sig, true},
        {"line-feed", sig + "\n", true},
        {"prefix", sig.substr(0, 67), false},
        {"changed", changed, false},
        {"empty", "", false},
        {"inside", std::string(1000, '\xff') + sig + std::string(5, '\0'), true},
    };
    for (const auto& c : cases) {
        auto found = matches_test_signature(write(c.name, c.content));
        EXPECT_EQ(found.has_value(), c.infected) << c.name;
        if (found) {
            EXPECT_EQ(*found, "EICAR-Test-File");
        }
    }
}

TEST_F(SecuritySuiteScanFolder, FindsTheStringAcrossEveryBlockBoundary) {
    const std::string sig = signature();
    std::string content(3 << 20, 'a');
    std::string path = (root / "big").string();
    for (std::size_t boundary = 4096; boundary <= (2u << 20); boundary *= 2) {
        for (std::size_t offset : {boundary - 68, boundary - 34, boundary - 1, boundary}) {
            std::string file = content;
            file.replace(offset, sig.size(), sig);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
            EXPECT_TRUE(matches_test_signature(path)) << "at " << offset;
            // The walk reads a file knowing its size, and stops at its end
            // without asking once more.
            EXPECT_EQ(walk(root.string()).files.size(), 1u) << "walked, at " << offset;
        }
    }
    // The string last in the file, in a short last block.
    for (std::size_t size : {std::size_t{68}, std::size_t{65536 + 68}, std::size_t{65536 * 2 + 100}}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size - sig.size(), 'a') + sig;
        EXPECT_EQ(walk(root.string()).files.size(), 1u) << "last in " << size << " bytes";
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    EXPECT_FALSE(matches_test_signature(path));
    EXPECT_TRUE(walk(root.string()).files.empty());
}

TEST_F(SecuritySuiteScanFolder, CountsEveryPathAndReportsHitsAsJoined) {
    const std::string sig = signature();
    write("clean.txt", "hello");
    write("sub/deep/bad.bin", "xx" + sig);
    write(".hidden", sig);
    fs::create_directories(root / "empty");
    fs::create_symlink(root / "nowhere", root / "dangling");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    ::chmod(write("locked", sig).c_str(), 0);

    Walk result = walk(root.string() + "/");
    // clean, bad, hidden, dangling, fifo, locked; the empty folder adds nothing.
    EXPECT_EQ(result.scanned, 6u);
    std::vector<std::string> paths;
    for (const auto& file : result.files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> expected{root.string() + "/.hidden", root.string() + "/sub/deep/bad.bin"};
    if (::geteuid() == 0) expected.push_back(root.string() + "/locked");  // root reads it all the same
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected);

    EXPECT_EQ(walk((root / "empty").string()).scanned, 0u);
    EXPECT_EQ(walk((root / "clean.txt").string()).scanned, 1u);
    EXPECT_EQ(walk((root / "missing").string()).scanned, 1u);
    EXPECT_EQ(walk(root.string() + std::string("/a\0b", 4)).scanned, 1u);
}

TEST_F(SecuritySuiteScanFolder, SpecialFilesNeverBlock) {
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    // A link in the tree to a procfs file that claims to be regular: the
    // tree's own file system is no procfs, the file's is.
    fs::create_symlink("/proc/self/pagemap", root / "pagemap");
    std::string fifo = (root / "fifo").string();
    std::string folder = root.string();
    expect_within_seconds(5, [&] {
        Walk result = walk(folder);
        return !matches_test_signature(fifo) && result.scanned == 2 && result.files.empty();
    });
    // A device, and a procfs file that claims to be regular and runs to
    // hundreds of GiB.
    expect_within_seconds(2, [] {
        return !matches_test_signature("/dev/zero") && !matches_test_signature("/proc/self/pagemap") &&
               !matches_test_signature("/dev/null");
    });
}

TEST_F(SecuritySuiteScanFolder, FollowsLinksToFoldersButNotRoundACycle) {
    const std::string sig = signature();
    write("tree/sub/bad", sig);
    fs::create_directory_symlink(".", root / "tree" / "loop");
    fs::create_directory_symlink("sub", root / "tree" / "again");
    fs::create_directory_symlink("..", root / "tree" / "sub" / "up");

    Walk result = walk((root / "tree").string());
    // The file once (through sub or again, whichever is listed first), the
    // other way to that folder, loop, and up below it: a folder met again
    // is not entered and counts once.
    EXPECT_EQ(result.scanned, 4u);
    EXPECT_EQ(result.files.size(), 1u);

    fs::create_directory_symlink(root / "tree", root / "link-to-tree");
    EXPECT_EQ(walk((root / "link-to-tree").string()).scanned, 4u);
}

// /proc/<pid>/root and /proc/<pid>/cwd lead back to "/": no folder on
// procfs or sysfs is entered, whether the scan begins there or a link
// leads there. (Never a link to "/" itself: that would read the machine.)
TEST_F(SecuritySuiteScanFolder, ProcAndSysContributeNothingAndTheScanEnds) {
    write("tree/file", signature());
    fs::create_directory_symlink("/proc", root / "tree" / "proc");
    fs::create_directory_symlink("/sys/kernel", root / "tree" / "kernel");
    const std::string tree = (root / "tree").string();
    expect_within_seconds(2, [&] {
        Walk proc = walk("/proc");
        Walk sys = walk("/sys");
        Walk linked = walk(tree);
        return proc.scanned == 0 && proc.files.empty() && sys.scanned == 0 && linked.scanned == 1 &&
               linked.files.size() == 1;
    });
}

// Each level links twice to the next: a walk that enters a folder once per
// way does twice the work per level and never ends at 40 levels.
TEST_F(SecuritySuiteScanFolder, ALadderOfLinksScansEachFolderOnce) {
    constexpr int kLevels = 40;
    for (int level = 0; level <= kLevels; ++level) fs::create_directories(root / "ladder" / std::to_string(level));
    for (int level = 0; level < kLevels; ++level) {
        fs::path next = "../" + std::to_string(level + 1);
        fs::create_directory_symlink(next, root / "ladder" / std::to_string(level) / "x");
        fs::create_directory_symlink(next, root / "ladder" / std::to_string(level) / "y");
    }
    write("ladder/" + std::to_string(kLevels) + "/bottom", signature());
    const std::string top = (root / "ladder" / "0").string();
    expect_within_seconds(5, [&] {
        Walk result = walk(top);
        // One way in per level is entered, the other counts once; then the
        // file at the bottom.
        return result.scanned == kLevels + 1 && result.files.size() == 1;
    });
}

// One open folder per level would run out of descriptors near 1,000
// levels and report the tree as clean.
TEST_F(SecuritySuiteScanFolder, ADeepChainIsReadToItsBottomUnderTheUsualDescriptorLimit) {
    constexpr int kLevels = 1100;
    std::string bottom = (root / "chain").string();
    ASSERT_EQ(::mkdir(bottom.c_str(), 0700), 0);
    int folder = ::open(bottom.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kLevels; ++level) {
        ASSERT_EQ(::mkdirat(folder, "a", 0700), 0);
        int below = ::openat(folder, "a", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = below;
        bottom += "/a";
    }
    int file = ::openat(folder, "bottom", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ::close(folder);
    ASSERT_EQ(::write(file, signature().data(), signature().size()), 68);
    ::close(file);
    bottom += "/bottom";
    const std::string top = (root / "chain").string();
    expect_within_seconds(10, [&] {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = 1024;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
        Walk result = walk(top);
        return result.scanned == 1 && result.files.size() == 1 && result.files[0].path == bottom;
    });
}

TEST_F(SecuritySuiteScanFolder, CustomScanOfTheWorkingFolderReportsDotPaths) {
    write("sub/file", signature());
    fs::path before = fs::current_path();
    fs::current_path(root);
    Walk result = walk(*scan_root("custom", std::nullopt, "/home/x"));
    fs::current_path(before);
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0].path, "./sub/file");
    EXPECT_EQ(result.files[0].signature, "EICAR-Test-File");
}

TEST(SecuritySuiteScanRoot, PicksTheFolderByExactMode) {
    struct Case {
        std::string mode;
        std::optional<std::string> path, home, root;
    } cases[] = {
        {"full", "/p", "/home/u", "/home/u"},
        {"quick", std::nullopt, "/home/u", "/home/u"},
        {"full", "/p", std::nullopt, "."},
        {"quick", std::nullopt, std::nullopt, "."},
        {"custom", "/p", "/home/u", "/p"},
        {"custom", std::nullopt, "/home/u", "."},
        {"Full", std::nullopt, "/home/u", std::nullopt},
        {"", std::nullopt, "/home/u", std::nullopt},
        {"custom ", "/p", "/home/u", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(scan_root(c.mode, c.path, c.home), c.root) << "mode " << c.mode;
}

TEST_F(SecuritySuiteScanFolder, UsbScanTestsOneLevel) {
    const std::string sig = signature();
    write("stick/a.txt", "a");
    std::string infected = write("stick/b.exe", sig);
    write("stick/folder/deep.exe", sig);
    auto scan = scan_folder_entries((root / "stick").string());
    EXPECT_EQ(scan.scanned, 3u);
    ASSERT_EQ(scan.infected.size(), 1u);
    EXPECT_EQ(scan.infected[0].path, infected);

    EXPECT_EQ(scan_folder_entries(infected).scanned, 0u);
    EXPECT_TRUE(scan_folder_entries(infected).infected.empty());
    EXPECT_EQ(scan_folder_entries((root / "missing").string()).scanned, 0u);
}

TEST(SecuritySuiteDownloadCheck, NulPathIsAPathThatDoesNotExist) {
    EXPECT_FALSE(matches_test_signature(std::string("/etc/passwd\0x", 13)));
    EXPECT_FALSE(matches_test_signature("/no/such/file"));
    EXPECT_FALSE(matches_test_signature("/"));
}

}  // namespace
