// The security suite's quarantine on real files and folders: names that
// never replace a file, folders that are refused, held bytes on disk.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "security_suite/quarantine.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::security_suite;

constexpr uid_t kNobody = 65534;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

fs::path make_temp_folder(const fs::path& under) {
    std::string pattern = (under / "kelvo-quarantine-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

class SecuritySuiteQuarantine : public ::testing::Test {
protected:
    void SetUp() override {
        // On disk, beside the files, so that moves stay on one file system.
        base = make_temp_folder("/var/tmp");
        ASSERT_FALSE(base.empty());
        ::chmod(base.c_str(), 0755);
        folder = base / "moved-aside" / "security-quarantine";
        spill = base / "cache";
        files = base / "files";
        fs::create_directories(files);
    }
    void TearDown() override { fs::remove_all(base); }

    std::string write(const std::string& relative, const std::string& content) {
        fs::path path = files / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    common::Expected<QuarantineResult> quarantine(const std::string& path) {
        return quarantine_file(items, path, folder.string(), spill.string());
    }

    fs::path base, folder, spill, files;
    QuarantineMap items;
};

TEST(SecuritySuiteQuarantineItemName, IsTheLastUsableComponent) {
    struct Case {
        std::string path, name;
    } cases[] = {
        {"/a/b/report.txt", "report.txt"},
        {"report.txt", "report.txt"},
        {"dir/", "dir"},
        {"dir//", "dir"},
        {"dir/.", "dir"},
        {"/", "file"},
        {".", "file"},
        {"..", "file"},
        {"a/..", "file"},
        {"./", "file"},
        {"", "file"},
        {"a/b\xff", "file"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(quarantine_item_name(c.path), c.name) << c.path;
}

TEST_F(SecuritySuiteQuarantine, MovesTheFileAndHoldsItsBytes) {
    std::string path = write("report.txt", "first");
    auto result = quarantine(path);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->quarantined, "report.txt");
    EXPECT_EQ(result->original, path);
    EXPECT_EQ(result->size, 5u);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(read_file(folder / "report.txt"), "first");

    auto empty = quarantine(write("empty", ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(list_quarantine(items).size(), 2u);
}

TEST_F(SecuritySuiteQuarantine, ASecondFileOfTheSameNameNeverReplacesTheFirst) {
    auto first = quarantine(write("a/report.txt", "first"));
    auto second = quarantine(write("b/report.txt", "second"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->quarantined, "report.txt");
    EXPECT_EQ(second->quarantined, "report.txt.1");
    EXPECT_EQ(read_file(folder / "report.txt"), "first");
    EXPECT_EQ(read_file(folder / "report.txt.1"), "second");

    // Names left in the folder by an earlier run (a dangling link included)
    // are kept too.
    std::ofstream(folder / "notes") << "earlier run";
    fs::create_symlink("/nowhere", folder / "notes.1");
    auto third = quarantine(write("c/notes", "third"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->quarantined, "notes.2");
    EXPECT_EQ(read_file(folder / "notes"), "earlier run");
    EXPECT_EQ(read_file(folder / "notes.2"), "third");

    auto restored = restore_quarantined(items, "report.txt.1");
    ASSERT_TRUE(restored);
    EXPECT_EQ(read_file(files / "b/report.txt"), "second");
}

TEST_F(SecuritySuiteQuarantine, ANameTooLongForASuffixIsHeldAndTheFileStays) {
    // A second file of a 255-byte name: "name.1" is too long for the folder,
    // so the file cannot move, but the call ends and nothing is lost.
    const std::string name = std::string(251, 'n') + ".txt";
    ASSERT_TRUE(quarantine(write("a/" + name, "first")));
    std::string second = write("b/" + name, "second");
    std::string folder_text = folder.string(), spill_text = spill.string();
    EXPECT_EXIT(
        {
            ::alarm(5);
            auto result = quarantine_file(items, second, folder_text, spill_text);
            bool ok = result && result->quarantined == name + ".1" && items.size() == 2 && fs::exists(second);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(folder / name), "first");
}

TEST_F(SecuritySuiteQuarantine, ReadsOnlyRegularFiles) {
    ASSERT_EQ(::mkfifo((files / "fifo").c_str(), 0600), 0);
    fs::create_directories(files / "folder");
    for (const std::string& path :
         {(files / "fifo").string(), (files / "folder").string(), (files / "missing").string(),
          write("x", "x") + std::string("\0y", 2), std::string("/dev/null"), std::string("/proc/self/status")}) {
        auto result = quarantine(path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), "cannot read file");
    }
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(fs::exists(files / "x"));
}

// A scan reports an infected file under a link's path: quarantining that
// path takes the file the link names, not the link.
TEST_F(SecuritySuiteQuarantine, ALinkQuarantinesTheFileItNamesAndStays) {
    std::string target = write("real/target", "content");
    fs::create_symlink("real/target", files / "link");
    fs::create_symlink(files / "link", files / "link-to-link");
    const std::string resolved = fs::canonical(target).string();
    for (const char* name : {"link", "link-to-link"}) {
        auto result = quarantine((files / name).string());
        ASSERT_TRUE(result) << name;
        EXPECT_EQ(result->original, resolved) << name;
        EXPECT_EQ(result->quarantined, "target") << name;
        EXPECT_EQ(result->size, 7u);
        EXPECT_TRUE(fs::is_symlink(files / name)) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "the file is moved aside";
        EXPECT_EQ(read_file(folder / "target"), "content");
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name)));

        auto to = restore_quarantined(items, "target");
        ASSERT_TRUE(to) << to.error();
        EXPECT_EQ(*to, resolved);
        EXPECT_EQ(read_file(target), "content");
        fs::remove(folder / "target");
    }
    // A link that names nothing holds nothing.
    fs::create_symlink(files / "nowhere", files / "dangling");
    EXPECT_EQ(quarantine((files / "dangling").string()).error(), "cannot read file");
    EXPECT_TRUE(items.empty());
}

TEST_F(SecuritySuiteQuarantine, RestoreAndDeleteTakeTheItemOut) {
    std::string path = write("doc", "bytes");
    ASSERT_TRUE(quarantine(path));
    auto to = restore_quarantined(items, "doc");
    ASSERT_TRUE(to);
    EXPECT_EQ(*to, path);
    EXPECT_EQ(read_file(path), "bytes");
    EXPECT_EQ(read_file(folder / "doc"), "bytes");  // the folder's copy stays
    EXPECT_EQ(restore_quarantined(items, "doc").error(), "not quarantined");
    EXPECT_EQ(delete_quarantined(items, "doc").error(), "not quarantined");

    ASSERT_TRUE(quarantine(write("other", "x")));
    EXPECT_TRUE(delete_quarantined(items, "other"));
    EXPECT_EQ(restore_quarantined(items, "other").error(), "not quarantined");
    EXPECT_TRUE(fs::exists(folder / "other"));
}

TEST_F(SecuritySuiteQuarantine, ARestoredFileGetsItsOwnPermissionBitsBack) {
    const mode_t mask = ::umask(022);
    for (mode_t mode : {0600, 0640, 0755, 0400}) {
        std::string name = "mode" + std::to_string(mode);
        std::string path = write(name, "bytes");
        ::chmod(path.c_str(), mode);
        ASSERT_TRUE(quarantine(path));
        ASSERT_FALSE(fs::exists(path));
        ASSERT_TRUE(restore_quarantined(items, name));
        struct stat status;
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode & ~022u) << std::oct << mode;
        EXPECT_EQ(read_file(path), "bytes");
    }
    ::umask(mask);
}

// What stands at the original path when the restore comes: only a regular
// file of ours with one name is written (truncated first); anything
// planted there gets nothing and the item stays held.
TEST_F(SecuritySuiteQuarantine, RestoreWritesIntoNothingPlantedAtThePath) {
    std::string victim = write("victim", "victim's own");
    std::string other_name = write("other-name", "a second name's");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
        bool restored;
        bool needs_root;
    } cases[] = {
        {"nothing", [](const std::string&) {}, true, false},
        {"our own longer file", [](const std::string& p) { std::ofstream(p) << "a much longer old content"; }, true,
         false},
        {"a link to a victim", [&](const std::string& p) { fs::create_symlink(victim, p); }, false, false},
        {"a link to /dev/null", [](const std::string& p) { fs::create_symlink("/dev/null", p); }, false, false},
        {"a dangling link", [&](const std::string& p) { fs::create_symlink(files / "absent", p); }, false, false},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0666); }, false, false},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, false, false},
        {"a second name of another file", [&](const std::string& p) { fs::create_hard_link(other_name, p); }, false,
         false},
        {"another user's open file",
         [](const std::string& p) {
             std::ofstream(p) << "theirs";
             ::chown(p.c_str(), kNobody, kNobody);
             ::chmod(p.c_str(), 0666);
         },
         false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;
        std::string name = "doc" + std::to_string(n++);
        std::string path = write(name, "held");
        ASSERT_TRUE(quarantine(path)) << c.name;
        ASSERT_FALSE(fs::exists(fs::symlink_status(path))) << c.name;
        c.plant(path);
        auto before = fs::symlink_status(path).type();
        std::string content_before = fs::is_regular_file(fs::symlink_status(path)) ? read_file(path) : "";

        auto restored = restore_quarantined(items, name);
        EXPECT_EQ(bool(restored), c.restored) << c.name;
        EXPECT_EQ(items.contains(name), !c.restored) << c.name;
        if (c.restored) {
            EXPECT_EQ(read_file(path), "held") << c.name;
            continue;
        }
        EXPECT_EQ(restored.error(), "cannot restore") << c.name;
        EXPECT_EQ(fs::symlink_status(path).type(), before) << c.name;
        if (before == fs::file_type::regular) {
            EXPECT_EQ(read_file(path), content_before) << c.name;
        }
    }
    EXPECT_EQ(read_file(victim), "victim's own");
    EXPECT_EQ(read_file(other_name), "a second name's");
}

TEST_F(SecuritySuiteQuarantine, RestoreIntoAFolderThatIsGoneKeepsTheItem) {
    std::string path = write("gone/doc", "bytes");
    ASSERT_TRUE(quarantine(path));
    fs::remove_all(files / "gone");
    EXPECT_EQ(restore_quarantined(items, "doc").error(), "cannot restore");
    ASSERT_EQ(list_quarantine(items).size(), 1u);
    fs::create_directories(files / "gone");
    EXPECT_TRUE(restore_quarantined(items, "doc"));
    EXPECT_EQ(read_file(path), "bytes");
}

TEST_F(SecuritySuiteQuarantine, AFolderElsewhereLeavesTheFileInPlace) {
    // /dev/shm is another file system than /var/tmp: the move fails with
    // EXDEV, the file stays and the item is held all the same.
    fs::path other = make_temp_folder("/dev/shm");
    ASSERT_FALSE(other.empty());
    std::string path = (other / "report").string();
    std::ofstream(path) << "across";
    auto result = quarantine(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->quarantined, "report");
    EXPECT_EQ(read_file(path), "across");
    EXPECT_FALSE(fs::exists(folder / "report"));
    EXPECT_EQ(items.count("report"), 1u);
    fs::remove_all(other);
}

TEST_F(SecuritySuiteQuarantine, ALinkInPlaceOfTheFolderIsRefused) {
    fs::path elsewhere = base / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(elsewhere, folder);
    std::string path = write("report", "x");
    auto result = quarantine(path);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->quarantined, "report");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(items.size(), 1u);
}

TEST_F(SecuritySuiteQuarantine, OwnFolderIsClosedToEveryoneElse) {
    for (mode_t mode : {0777, 0755, 0711, 0500, 0700}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), mode);
        std::string name = "report" + std::to_string(mode);
        ASSERT_TRUE(quarantine(write(name, "x")));
        struct stat status;
        ASSERT_EQ(::stat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u) << std::oct << mode;
        EXPECT_TRUE(fs::exists(folder / name)) << std::oct << mode;
    }
}

// A file from a private folder keeps its mode when it moves: only the
// folder keeps it private. Shown as another user, with setpriv.
TEST_F(SecuritySuiteQuarantine, AFileFromAPrivateFolderStaysUnreadableToOthers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    fs::create_directories(files / "home");
    ::chmod((files / "home").c_str(), 0700);
    std::string path = write("home/secret", "private bytes");
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(quarantine(path));
    ASSERT_EQ(read_file(folder / "secret"), "private bytes");
    struct stat status;
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 077, 0u);
    auto as_nobody = [](const std::string& command) {
        std::string line = "setpriv --reuid=65534 --regid=65534 --clear-groups " + command + " >/dev/null 2>&1";
        return std::system(line.c_str());
    };
    EXPECT_NE(as_nobody("ls '" + folder.string() + "'"), 0);
    EXPECT_NE(as_nobody("cat '" + (folder / "secret").string() + "'"), 0);
    // The check itself works: nobody reads what is open to all.
    EXPECT_EQ(as_nobody("ls '" + base.string() + "'"), 0);
}

// Runs `check` in a child process as `uid` (groups cleared, as
// `setpriv --reuid --regid --clear-groups` does), for the cases where the
// folder belongs to someone else.
bool passes_as(uid_t uid, const std::function<bool()>& check) {
    pid_t child = ::fork();
    if (child == 0) {
        bool ok = ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
                  check();
        std::_Exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SecuritySuiteQuarantine, AFolderOthersControlIsUnsafe) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to play other users";
    fs::create_directories(folder);
    ::chown(base.c_str(), kNobody, kNobody);
    ::chown(files.c_str(), kNobody, kNobody);
    ::chown(folder.parent_path().c_str(), kNobody, kNobody);
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        uid_t caller;
        bool moved;
    } cases[] = {
        {"another user's folder, for root", kNobody, 0777, 0, false},
        {"another user's folder, even closed", kNobody, 0755, 0, false},
        {"root's folder others may write", 0, 0777, kNobody, false},
        {"root's sticky folder others may write", 0, 01777, kNobody, false},
        {"another user's folder", 65533, 0777, kNobody, false},
        {"the caller's own folder", kNobody, 0775, kNobody, true},
        {"root's own folder, for root", 0, 0755, 0, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "f" + std::to_string(n++);
        std::string path = write(name, "bytes");
        ::chown(path.c_str(), c.caller, c.caller);
        ::chown(folder.c_str(), c.owner, c.owner);
        ::chmod(folder.c_str(), c.mode);
        std::string folder_text = folder.string(), spill_text = spill.string();
        bool ok = passes_as(c.caller, [&] {
            QuarantineMap own;
            auto result = quarantine_file(own, path, folder_text, spill_text);
            return result && result->quarantined == name && own.size() == 1 && fs::exists(path) != c.moved;
        });
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(fs::exists(folder / name), c.moved) << c.name;
    }
}

long memory_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

TEST_F(SecuritySuiteQuarantine, AVeryLargeFileIsHeldOnDiskAndRestoredByteForByte) {
    constexpr std::size_t kSize = 256u << 20;
    std::string block(1 << 20, 0);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4096);
    std::string path = (files / "huge").string();
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < kSize / block.size(); ++i) {
            block[0] = static_cast<char>(i);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // A folder that cannot be made keeps the file in place, to compare the
    // restored bytes with.
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = memory_kib("VmRSS:");
    auto result = quarantine_file(items, path, "/proc/kelvo-none/quarantine", spill.string());
    long peak = memory_kib("VmHWM:");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->size, kSize);
    EXPECT_LT(peak - before, 64 * 1024) << "peak resident growth in KiB";

    fs::rename(path, path + ".kept");
    ASSERT_TRUE(restore_quarantined(items, "huge"));
    EXPECT_EQ(fs::file_size(path), kSize);
    std::ifstream a(path, std::ios::binary), b(path + ".kept", std::ios::binary);
    std::string x(block.size(), 0), y(block.size(), 0);
    bool same = true;
    while (same && a.read(x.data(), x.size()) && b.read(y.data(), y.size())) same = x == y;
    EXPECT_TRUE(same);
}

TEST_F(SecuritySuiteQuarantine, AHoldThatCannotBeMadeChangesNothing) {
    std::string path = write("big", std::string(HeldBytes::kInMemoryLimit + 1, 'b'));
    auto result = quarantine_file(items, path, folder.string(), (base / "no" / "such" / "cache").string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cannot read file");
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(fs::exists(path));
}

}  // namespace
