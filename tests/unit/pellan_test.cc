// Download slots, package install, the installed list and launch, on real
// files in temporary folders, with shell scripts standing in for programs.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/environment.h"
#include "common/os_error.h"
#include "pellan/install.h"
#include "pellan/installed.h"
#include "pellan/slots.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelvo::pellan;

// A file that can't be opened reads as an empty string, the same as an empty file. Loops that wait
// for another process to write can therefore call this before the file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is closed before its mode is set and a script written
// here can be run at once. Setting the mode afterwards makes it exact, whatever the process mask
// is.
void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the set-id
// and sticky bits, so a comparison with 0700 also fails when one of those is set.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Waits until `path` exists (a started program writes it).
bool appears(const fs::path& path, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
public:
    // The old value is copied before the change, because the pointer from getenv may not survive
    // setenv. No value removes the variable, while an empty string sets it to empty; the tests
    // need both.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that was not set before is removed again rather than left empty. Nested uses of
    // the same name restore correctly because they end in reverse order.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Caps the size of files this process writes, for one test: a write past the
// cap fails with "File too large" (SIGXFSZ is ignored meanwhile).
class ScopedFileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without privileges. The cap holds for the whole process, so keep its scope down to
    // the write under test.
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // By default this signal ends the process. Ignoring it first lets the write return an
        // error that the code under test can report.
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit cap = old_;
        cap.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    // The limit goes back before the signal handler, so there is no moment at which the cap
    // applies and the signal is deadly.
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
};

// A new folder with a unique name, removed with all its contents at the end. The tests build their
// homes, downloads and programs inside it.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp fills in the X's in place, so it needs a writable string, and the result is
        // copied into path_ before that string goes. The parent follows TMPDIR, so a TempFolder
        // made while a test overrides TMPDIR lies inside the overriding folder.
        std::string pattern = (fs::temp_directory_path() / "pellan-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // Gives the owner full rights on the folder itself first, in case a test took them away,
        // since removal needs them. Both calls take an error code, so that nothing is thrown from
        // a destructor.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// ---------------------------------------------------------------- names

TEST(PellanNames, Table) {
    // 124 letters and the 4 of ".exe" make 128, the longest name accepted; the row with one more
    // "a" is 129 and refused. Another row puts 200 bytes that are dropped in front, so the length
    // must be measured after cleaning.
    const std::string kept128 = std::string(124, 'a') + ".exe";
    // The rows fix how a name is cleaned: only the part after the last slash or backslash counts,
    // then unwanted characters and outer dots go. "Downloads\My App (2).AppImage" becomes "My App
    // (2).AppImage" and then "MyApp2.AppImage". The ending is matched in either case and kept as
    // written.
    struct Case {
        std::string name;
        std::string expected;  // or the error text
        bool ok;
    } cases[] = {
        {"../../tmp/Setup.EXE", "Setup.EXE", true},
        {"Downloads\\My App (2).AppImage", "MyApp2.AppImage", true},
        {".deb", "unsupported installer kind", false},
        {"ä.deb", "unsupported installer kind", false},
        {"..setup.exe..", "setup.exe", true},
        {"dir/", "bad installer name", false},
        {"", "bad installer name", false},
        {"...", "bad installer name", false},
        {kept128, kept128, true},
        {"a" + kept128, "bad installer name", false},
        {"x/" + std::string(200, '\xc3') + kept128, kept128, true},
        {"tool.deb", "tool.deb", true},
        {"Setup.msi", "Setup.msi", true},
        {"tool.zip", "unsupported installer kind", false},
        {"tool.debx", "unsupported installer kind", false},
    };
    for (const Case& c : cases) {
        auto cleaned = sanitize_installer_name(c.name);
        ASSERT_EQ(cleaned.ok(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *cleaned : cleaned.error(), c.expected) << c.name;
    }
}

TEST(PellanProgress, PercentAndEventText) {
    // Halves round up: 199 of 200 is 99.5 and gives 100, 1 of 8 is 12.5 and gives 13, 1 of 200 is
    // 0.5 and gives 1. Without a total the answer is -1. The result stops at 100, even for the
    // largest 64-bit count, which would overflow if it were simply multiplied by 100.
    struct Case {
        std::uint64_t received, total;
        std::int32_t percent;
    } cases[] = {{199, 200, 100}, {1, 400, 0}, {1, 8, 13}, {300, 200, 100}, {5, 0, -1},
                 {0, 0, -1},      {1, 200, 1}, {0, 7, 0},  {~0ULL, 1, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(update_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
    EXPECT_EQ(update_progress_json(1048576, 4194304), R"({"received":1048576,"total":4194304,"percent":25})");
    EXPECT_EQ(update_progress_json(3, 0), R"({"received":3,"total":0,"percent":-1})");
}

// ---------------------------------------------------------------- slots

class PellanSlotTest : public ::testing::Test {
protected:
    // Points TMPDIR at the test's folder, so that download_folder answers inside it.
    PellanSlotTest() : tmpdir_("TMPDIR", temp_.path().string()) {}
    fs::path folder() const { return temp_.path() / kPackageFolderName; }
    // A total of 0 means that no size was announced. A failure is recorded and gives an empty
    // path; a test that expects an error calls begin_download itself.
    std::string begin(const std::string& name, std::uint64_t total = 0) {
        auto path = begin_download(slot_, download_folder(kPackageFolderName), name, total);
        EXPECT_TRUE(path) << path.error();
        return path ? *path : "";
    }

    // Must be declared before tmpdir_, which is built from its path. In reverse, TMPDIR is
    // restored before the folder is removed.
    TempFolder temp_;
    ScopedEnv tmpdir_;
    PackageDownloadSlot slot_;
};

TEST_F(PellanSlotTest, BeginChunkAndSameNameBegin) {
    std::string path = begin("Tool.AppImage", 6);
    EXPECT_EQ(path, (folder() / "Tool.AppImage").string());
    EXPECT_EQ(mode_of(folder()), 0700u);
    auto first = append_chunk(slot_, "QUJD");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->received, 3u);
    EXPECT_EQ(first->total, 6u);
    // An empty chunk is accepted and changes nothing, and the bad chunk after it must not count
    // either: the next good one goes on from 3.
    EXPECT_EQ(append_chunk(slot_, "").value().received, 3u);
    EXPECT_EQ(append_chunk(slot_, "QU*D").error(), "bad base64");
    // Padding ends the chunk: the first group adds two bytes, 3 to 5, and the group behind it is
    // not written, as the file content below shows.
    EXPECT_EQ(append_chunk(slot_, "QUI=QUJD").value().received, 5u);
    EXPECT_EQ(read_file(path), "ABCAB");

    // A begin of the same name replaces the file rather than truncating it:
    // a second name of the old file keeps its bytes.
    fs::path second_name = temp_.path() / "old-link";
    fs::create_hard_link(path, second_name);
    EXPECT_EQ(begin("Tool.AppImage"), path);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(read_file(second_name), "ABCAB");
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    // The second begin started a new record in the slot: the 5 bytes received and the total of 6
    // are both back to 0.
    EXPECT_EQ(slot_.copy()->received, 0u);
    EXPECT_EQ(slot_.copy()->total, 0u);
}

TEST_F(PellanSlotTest, ChunkAfterOutsideDeleteAndCancel) {
    std::string path = begin("a.deb");
    ASSERT_TRUE(append_chunk(slot_, "QUJD"));
    fs::remove(path);
    // A chunk opens the file by its name and must not create it. Otherwise the bytes already
    // received would be missing from a file that looks fresh. The failed chunk leaves the count at
    // 3.
    EXPECT_EQ(append_chunk(slot_, "QUJD").error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(slot_.copy()->received, 3u);

    write_file(path, "x");
    cancel_download(slot_);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(append_chunk(slot_, "QUJD").error(), "no download in progress");
    // Cancelling with an empty slot is allowed and does nothing, so a caller needn't know whether
    // a download is running.
    cancel_download(slot_);
    EXPECT_FALSE(slot_.copy());
}

TEST_F(PellanSlotTest, FailedWriteKeepsReceived) {
    std::string path = begin("a.AppImage");
    ASSERT_TRUE(append_chunk(slot_, "QUJD"));
    {
        // Room for 2 more bytes: the chunk's 6 bytes are written in part.
        ScopedFileSizeLimit limit(5);
        EXPECT_EQ(append_chunk(slot_, "QUJDQUJD").error(), "File too large (os error 27)");
    }
    // The count moves only when a whole chunk is written. It stays at 3 while the file holds 5
    // bytes, and this difference is what lets download_complete refuse the file.
    EXPECT_EQ(slot_.copy()->received, 3u);
    EXPECT_EQ(read_file(path), "ABCAB");
    // The install then sees a file longer than what was received.
    EXPECT_FALSE(download_complete(*slot_.copy()));
}

TEST_F(PellanSlotTest, FolderIsPrivate) {
    // Parents are made with the mask, the last folder 0700.
    ScopedEnv nested("TMPDIR", (temp_.path() / "a" / "b").string());
    // The mask belongs to the whole process, so it is fixed at 022 for the call and put back. New
    // parents then get 0777 less 022, which is 0755.
    mode_t old_mask = ::umask(022);
    ASSERT_TRUE(begin_download(slot_, download_folder(kUpdateFolderName), "x.exe", 0));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(temp_.path() / "a" / "b"), 0755u);
    EXPECT_EQ(mode_of(temp_.path() / "a" / "b" / kUpdateFolderName), 0700u);
}

TEST_F(PellanSlotTest, OpenFolderOfOursIsTightened) {
    // Each mode lets the group or others write; 0720 and 0702 test the two alone. The folder is
    // removed after each round so that the next one starts with the mode under test.
    for (unsigned mode : {0777u, 0770u, 0720u, 0702u}) {
        fs::create_directory(folder());
        ::chmod(folder().c_str(), mode);
        begin("x.deb");
        EXPECT_EQ(mode_of(folder()), 0700u) << std::oct << mode;
        fs::remove_all(folder());
    }
}

TEST_F(PellanSlotTest, LinksAtTheFolderOrTheFileAreNotFollowed) {
    // The folder itself a link to a folder of ours: a folder of our own
    // beside it is used instead, and the link's target stays empty.
    fs::create_directory(temp_.path() / "elsewhere");
    fs::create_directory_symlink(temp_.path() / "elsewhere", folder());
    std::string path = begin("x.deb");
    // The path is the test folder, then some folder, then the file, so two steps up lead to the
    // test folder. The name of the folder between is not fixed here.
    EXPECT_EQ(fs::path(path).parent_path().parent_path(), temp_.path());
    EXPECT_TRUE(fs::is_empty(temp_.path() / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(folder()));
}

TEST_F(PellanSlotTest, LinkAtTheFileNameIsReplaced) {
    // A link planted at the file's name is replaced by a fresh file, and
    // its target is left alone.
    begin("x.deb");
    fs::path target = temp_.path() / "precious";
    write_file(target, "keep me");
    fs::remove(folder() / "x.deb");
    fs::create_symlink(target, folder() / "x.deb");
    begin("x.deb");
    EXPECT_FALSE(fs::is_symlink(folder() / "x.deb"));
    ASSERT_TRUE(append_chunk(slot_, "QUJD"));
    EXPECT_EQ(read_file(folder() / "x.deb"), "ABC");
    // A chunk to a download whose file was swapped for a link.
    fs::remove(folder() / "x.deb");
    fs::create_symlink(target, folder() / "x.deb");
    // A chunk refuses a link at the file's name, instead of writing through it into the target.
    EXPECT_EQ(append_chunk(slot_, "QUJD").error(), common::os_error_text(ELOOP));
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_EQ(common::os_error_text(ELOOP), "Too many levels of symbolic links (os error 40)");

    // What cannot be removed from the name is answered with its text.
    fs::remove(folder() / "x.deb");
    // A folder with something in it can't be removed like a file, so begin must fail.
    // begin_download is called directly because the begin helper would record that failure.
    fs::create_directories(folder() / "x.deb" / "inside");
    EXPECT_EQ(begin_download(slot_, folder().string(), "x.deb", 0).error(), common::os_error_text(EISDIR));
}

TEST_F(PellanSlotTest, EmptyAndRelativeTmpdir) {
    TempFolder cwd;
    // The current directory is shared by the whole process. It must be put back before cwd is
    // destroyed, or later tests would run in a removed folder.
    fs::path old = fs::current_path();
    fs::current_path(cwd.path());
    {
        // An empty TMPDIR counts as set and gives a path relative to the current directory; only
        // an unset one falls back to /tmp, as the last block shows.
        ScopedEnv empty("TMPDIR", "");
        EXPECT_EQ(download_folder(kPackageFolderName), "kelvo-pellan");
        EXPECT_EQ(begin_download(slot_, download_folder(kPackageFolderName), "a.deb", 0).value(), "kelvo-pellan/a.deb");
    }
    {
        ScopedEnv relative("TMPDIR", "rel");
        EXPECT_EQ(download_folder(kUpdateFolderName), "rel/kelvo-update");
    }
    {
        ScopedEnv unset("TMPDIR", std::nullopt);
        EXPECT_EQ(download_folder(kUpdateFolderName), "/tmp/kelvo-update");
    }
    fs::current_path(old);
    EXPECT_TRUE(fs::exists(cwd.path() / "kelvo-pellan" / "a.deb"));
}

TEST(PellanComplete, Table) {
    TempFolder temp;
    fs::path file = temp.path() / "p.deb";
    write_file(file, std::string(1000, 'x'));
    // The file has 1000 bytes. It is complete when its size equals the received count and the
    // total is either 0 or that same number. 900 of 900 fails because the file is longer than what
    // was received. An empty file is never complete, even with both counts at 0.
    struct Case {
        std::uint64_t total, received;
        bool complete;
    } cases[] = {{0, 1000, true}, {1000, 1000, true}, {1200, 1000, false}, {0, 900, false}, {900, 900, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(download_complete({file.string(), c.total, c.received}), c.complete) << c.total << " " << c.received;
    }
    write_file(file, "");
    EXPECT_FALSE(download_complete({file.string(), 0, 0}));
    EXPECT_FALSE(download_complete({(temp.path() / "missing").string(), 0, 0}));
}

// ---------------------------------------------------------------- install

class PellanInstallTest : public ::testing::Test {
protected:
    // Only the download folder is made. The home is left out, so a first install has to create it
    // together with Applications.
    PellanInstallTest() { fs::create_directory(downloads()); }
    fs::path home() const { return temp_.path() / "home"; }
    fs::path downloads() const { return temp_.path() / "dl"; }
    fs::path apps() const { return home() / "Applications"; }
    std::string download(const std::string& name, const std::string& bytes) {
        write_file(downloads() / name, bytes);
        return (downloads() / name).string();
    }

    TempFolder temp_;
};

TEST_F(PellanInstallTest, AppImageIsExactly0755UnderTightMask) {
    // Under this mask a new file would lose the rights of group and others, so 0755 comes out only
    // if the install sets the mode itself.
    mode_t old_mask = ::umask(077);
    std::string path = download("Tool.AppImage", "new");
    auto result = install_package_file(path, "", home().string());
    ::umask(old_mask);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (nlohmann::json{{"exit", 0}, {"path", (apps() / "Tool.AppImage").string()}}));
    EXPECT_EQ(mode_of(apps() / "Tool.AppImage"), 0755u);
    EXPECT_EQ(read_file(apps() / "Tool.AppImage"), "new");
    EXPECT_FALSE(fs::exists(path));
    // Nothing but the program is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps()), fs::directory_iterator()), 1);
}

TEST_F(PellanInstallTest, KindAppImageMakesDebAnAppImage) {
    // An explicit kind wins over the file's ending, so this goes to Applications and not to the
    // package manager. The name keeps its ".deb".
    auto result = install_package_file(download("tool.deb", "x"), "AppImage", home().string());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["path"], (apps() / "tool.deb").string());
    EXPECT_EQ(mode_of(apps() / "tool.deb"), 0755u);
}

TEST_F(PellanInstallTest, ReinstallReplacesARunningProgramAndALink) {
    fs::create_directories(apps());
    fs::path program = apps() / "Run.AppImage";
    // A real binary is needed here: the system refuses to open a running program for writing, so
    // the install succeeds only if it puts a new file in its place.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
    pid_t running = ::fork();
    // The child leaves with _exit if exec fails, so that it never runs the test program's own
    // cleanup.
    if (running == 0) {
        ::execl(program.c_str(), program.c_str(), "30", nullptr);
        ::_exit(127);
    }
    std::this_thread::sleep_for(100ms);
    auto result = install_package_file(download("Run.AppImage", "replacement"), "", home().string());
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
    // Checked only after the child is killed and reaped, because a failed ASSERT leaves the test
    // at once and would let it run on.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read_file(program), "replacement");

    // A link at the target is replaced, not written through.
    fs::path outside = temp_.path() / "outside";
    write_file(outside, "untouched");
    fs::remove(program);
    fs::create_symlink(outside, program);
    ASSERT_TRUE(install_package_file(download("Run.AppImage", "again"), "", home().string()));
    EXPECT_EQ(read_file(outside), "untouched");
    EXPECT_FALSE(fs::is_symlink(program));
    EXPECT_EQ(read_file(program), "again");
}

TEST_F(PellanInstallTest, AFailedCopyLeavesTheInstalledProgramWhole) {
    fs::create_directories(apps());
    write_file(apps() / "Tool.AppImage", "old program", fs::perms(0755));
    // 64 KiB against a cap of 4096 bytes makes the copy fail partway. The old program survives
    // only if the copy goes to another name and is renamed when whole.
    std::string path = download("Tool.AppImage", std::string(64 * 1024, 'n'));
    {
        ScopedFileSizeLimit limit(4096);
        EXPECT_EQ(install_package_file(path, "", home().string()).error(), "File too large (os error 27)");
    }
    EXPECT_EQ(read_file(apps() / "Tool.AppImage"), "old program");
    EXPECT_EQ(mode_of(apps() / "Tool.AppImage"), 0755u);
    // No half copy is left beside it, and the download stays.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(path));

    // A folder in the way of the rename: its text, and no copy left behind.
    fs::create_directories(apps() / "Dir.AppImage" / "inside");
    std::string blocked = download("Dir.AppImage", "program");
    EXPECT_EQ(install_package_file(blocked, "", home().string()).error(), common::os_error_text(EISDIR));
    EXPECT_TRUE(fs::exists(apps() / "Dir.AppImage" / "inside"));
    // The two entries are Tool.AppImage from above and the blocking folder; a third would be a
    // copy left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps()), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::exists(blocked));
}

TEST(HomeVariable, SetAndValidUtf8Only) {
    {
        ScopedEnv home("HOME", "/home/kelvo");
        EXPECT_EQ(common::home_variable(), "/home/kelvo");
    }
    {
        ScopedEnv home("HOME", "/home/\xff");
        // A value that is not valid UTF-8 is treated like a missing one, not repaired or passed
        // on.
        EXPECT_EQ(common::home_variable(), std::nullopt);
    }
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(common::home_variable(), std::nullopt);
}

TEST_F(PellanInstallTest, FailuresKeepTheDownload) {
    std::string appimage = download("A.AppImage", "x");
    EXPECT_EQ(install_package_file(appimage, "", std::nullopt).error(), "no home");
    EXPECT_TRUE(fs::exists(appimage));

    std::string exe = download("setup.exe", "x");
    EXPECT_EQ(install_package_file(exe, "", home().string()).error(), "unknown package kind");
    // Naming the kind "deb" doesn't make an .exe installable, although "AppImage" is accepted for
    // a .deb file.
    EXPECT_EQ(install_package_file(exe, "deb", home().string()).error(), "unknown package kind");
    EXPECT_TRUE(fs::exists(exe));

    // Applications cannot be made: a file is in the way.
    fs::create_directories(home());
    write_file(apps(), "not a folder");
    EXPECT_EQ(install_package_file(appimage, "", home().string()).error(), "File exists (os error 17)");
    EXPECT_TRUE(fs::exists(appimage));
}

TEST_F(PellanInstallTest, DebianPackageThroughPkexec) {
    // A script named pkexec stands first on PATH, so no real package manager is run. The system
    // folders follow because the scripts are started from there.
    fs::path bin = temp_.path() / "bin";
    fs::create_directory(bin);
    fs::path argv_file = temp_.path() / "argv";
    ScopedEnv path_variable("PATH", bin.string() + ":/usr/bin:/bin");
    // The answer carries the exit code of the program, and -1 when a signal ended it, as in the
    // last row.
    struct Case {
        std::string body;
        int exit;
    } cases[] = {
        {"printf '%s\\n' \"$@\" > " + argv_file.string() + "\nexit 0", 0},
        {"exit 100", 100},
        {"kill -9 $$", -1},
    };
    for (const Case& c : cases) {
        write_file(bin / "pkexec", "#!/bin/sh\n" + c.body + "\n", fs::perms(0755));
        std::string path = download("pkg.deb", "debian");
        auto result = install_package_file(path, "", home().string());
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, (nlohmann::json{{"exit", c.exit}})) << c.body;
        // The download is gone in all three cases: once pkexec has been started the file is used
        // up, even if the installation failed.
        EXPECT_FALSE(fs::exists(path));
    }
    // Only the first script writes its arguments, so this still shows that run. The package path
    // is the fourth argument.
    EXPECT_EQ(read_file(argv_file), "apt-get\ninstall\n-y\n" + (downloads() / "pkg.deb").string() + "\n");

    fs::remove(bin / "pkexec");
    // Now PATH holds only the emptied folder, so starting pkexec itself fails. That is an error,
    // not an exit code, and the download is kept. The name also shows that ".DEB" is matched
    // without regard to case.
    ScopedEnv no_pkexec("PATH", bin.string());
    std::string path = download("pkg.DEB", "debian");
    EXPECT_EQ(install_package_file(path, "", home().string()).error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(path));
}

// ---------------------------------------------------------------- an install owns its file

// The package slot in a temporary TMPDIR, with a `pkexec` first on PATH
// that writes its file argument to "argv" and that file's bytes to
// "record", after `sleep` seconds ("started" is made before the sleep).
class PellanTakenTest : public PellanSlotTest {
protected:
    // The base class is built first, so temp_ exists when PATH is formed from it, and TMPDIR
    // already points there.
    PellanTakenTest() : path_variable_("PATH", (temp_.path() / "bin").string() + ":/usr/bin:/bin") {
        fs::create_directory(temp_.path() / "bin");
        fake_pkexec(0);
    }
    // "$4" is the package path, after apt-get, install and -y. It is written without a line end,
    // so a test can use the content of "argv" directly as a path.
    void fake_pkexec(int sleep) {
        fs::path out = temp_.path();
        write_file(temp_.path() / "bin" / "pkexec",
                   "#!/bin/sh\ntouch " + (out / "started").string() + "\nsleep " + std::to_string(sleep) +
                       "\nprintf '%s' \"$4\" > " + (out / "argv").string() + "\ncat \"$4\" > " +
                       (out / "record").string() + "\n",
                   fs::perms(0755));
    }
    std::string recorded() const { return read_file(temp_.path() / "record"); }
    // The command's two steps: the take, then the install.
    common::Expected<nlohmann::json> install(const std::string& kind = "",
                                             std::optional<std::string> home = std::nullopt) {
        // TRY leaves with the error of the take, so nothing is installed then. A missing home
        // argument means the fixture's home, so a test of "no home" has to call the two steps
        // itself.
        TakenPackage taken = TRY(take_package_download(slot_, kind));
        return install_taken_package(slot_, taken, kind, home ? home : (temp_.path() / "home").string());
    }
    void send(const std::string& bytes) {
        // GLib allocates this text, and it is freed before the ASSERT, which would return early on
        // failure.
        gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        auto sent = append_chunk(slot_, text);
        g_free(text);
        ASSERT_TRUE(sent) << sent.error();
    }
    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        // The walk is recursive, so a subfolder and the file in it count as two entries. Sorting
        // follows because directories are listed in no fixed order.
        for (const auto& entry : fs::recursive_directory_iterator(folder())) {
            names.push_back(fs::relative(entry.path(), folder()).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    ScopedEnv path_variable_;
};

TEST_F(PellanTakenTest, ABeginDuringASlowInstallIsADownloadOfItsOwn) {
    fake_pkexec(1);
    const std::string first = "FIRST download, checked";
    const std::string second = "NEW1";
    std::string path = begin("p.deb", first.size());
    send(first);
    // Filled by the thread and read only after the join. It is an optional because the result has
    // no value until then.
    std::optional<common::Expected<nlohmann::json>> first_result;
    std::thread installing([&] { first_result.emplace(install()); });
    ASSERT_TRUE(appears(temp_.path() / "started"));
    // The page begins the next download under the same name meanwhile.
    EXPECT_EQ(begin("p.deb", second.size()), path);
    send(second);
    installing.join();
    ASSERT_TRUE(first_result && *first_result) << first_result->error();
    EXPECT_EQ(**first_result, (nlohmann::json{{"exit", 0}}));
    EXPECT_EQ(recorded(), first);
    // pkexec was given the file in the install's own subfolder.
    fs::path argv(read_file(temp_.path() / "argv"));
    EXPECT_EQ(argv.filename(), "p.deb");
    EXPECT_EQ(argv.parent_path().parent_path(), folder());
    EXPECT_EQ(argv.parent_path().filename().string().rfind("install-", 0), 0u) << argv;
    // The second download is whole and still in the slot.
    EXPECT_EQ(read_file(path), second);
    // The subfolder of the finished install is gone too; only the second download is left.
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"p.deb"});

    fake_pkexec(0);
    auto again = install();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(recorded(), second);
    EXPECT_TRUE(folder_entries().empty());
}

TEST_F(PellanTakenTest, AnswersAndWhereTheFileEnds) {
    const std::string exe_bytes = "MZ";
    // Two bytes are sent in each row, so a total of 3 makes the download incomplete. A row without
    // a home tests its absence, and an empty string stands for the fixture's home.
    struct Case {
        std::string name;
        std::uint64_t total;  // announced
        std::optional<std::string> home;
        bool no_pkexec;
        std::string answer;                  // error text, or empty for success
        std::vector<std::string> left;       // the slot folder's entries afterwards
    } cases[] = {
        // Kept downloads go back to their own name.
        {"a.AppImage", 2, std::nullopt, false, "no home", {"a.AppImage"}},
        {"p.deb", 2, "", true, common::os_error_text(ENOENT), {"p.deb"}},
        // Incomplete comes first, and is deleted, whatever the kind.
        {"a.AppImage", 3, std::nullopt, false, "incomplete download", {}},
        {"setup.exe", 3, "", false, "incomplete download", {}},
        // A refused kind stays where it is.
        {"setup.exe", 2, "", false, "unknown package kind", {"setup.exe"}},
        {"p.deb", 2, "", false, "", {}},
    };
    for (const Case& c : cases) {
        begin(c.name, c.total);
        send(exe_bytes);
        // Built only for the rows without pkexec and destroyed at the end of each round, so PATH
        // is back for the next row.
        std::optional<ScopedEnv> path_variable;
        if (c.no_pkexec) path_variable.emplace("PATH", "/nonexistent");
        std::optional<std::string> home = c.home;
        if (home && home->empty()) home = (temp_.path() / "home").string();
        TakenPackage taken;
        // Wrapped in a lambda called at once, so that TRY returns from it and not from the test.
        auto result = [&]() -> common::Expected<nlohmann::json> {
            taken = TRY(take_package_download(slot_, ""));
            return install_taken_package(slot_, taken, "", home);
        }();
        EXPECT_EQ(result ? "" : result.error(), c.answer) << c.name;
        EXPECT_EQ(folder_entries(), c.left) << c.name << " " << c.answer;
        if (!c.left.empty()) {
            EXPECT_EQ(read_file(folder() / c.left[0]), exe_bytes);
        }
        // The slot is empty after every outcome, even when the file is left in the folder. A
        // second attempt needs a new begin.
        EXPECT_FALSE(slot_.copy()) << c.name;
        for (const auto& name : c.left) fs::remove(folder() / name);
    }
    EXPECT_EQ(install().error(), "no download in progress");
}

TEST_F(PellanTakenTest, AKeptDownloadWhoseNameIsTakenStaysInItsSubfolder) {
    begin("a.AppImage");
    send("old");
    TakenPackage taken = take_package_download(slot_, "").value();
    begin("a.AppImage");
    send("newer");
    // A kept download normally goes back to its own name. Here a newer one holds that name, and
    // the older file must not replace it.
    EXPECT_EQ(install_taken_package(slot_, taken, "", std::nullopt).error(), "no home");
    EXPECT_EQ(read_file(folder() / "a.AppImage"), "newer");
    EXPECT_EQ(read_file(taken.download.path), "old");
    // The three entries are the newer file, the install's subfolder and the old file in it.
    EXPECT_EQ(folder_entries().size(), 3u);
    // The newer one installs its own bytes.
    auto installed = install("", (temp_.path() / "home").string());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_file((*installed)["path"].get<std::string>()), "newer");
}

// ---------------------------------------------------------------- files and folders of another user

// Runs `script` with sh as uid and gid 65534, without groups.
std::string as_other_user(const std::string& script) {
    // The script is put between single quotes, so it must not contain one itself.
    return "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + script + "'";
}

bool can_be_other_user() { return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0; }

// Lets the other user reach the folders below `folder`.
void open_the_way(const fs::path& folder) { ::chmod(folder.c_str(), 0711); }

// A regular file of ours with one link, not the inode `planted` (which
// another user keeps open, so it cannot have been reused).
void expect_fresh_file(const std::string& path, std::optional<ino_t> planted = std::nullopt) {
    // lstat looks at the name itself, so a link to a good file would fail the regular file check.
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << path;
    EXPECT_EQ(info.st_uid, ::geteuid()) << path;
    EXPECT_EQ(info.st_nlink, 1u) << path;
    if (planted) {
        EXPECT_NE(info.st_ino, *planted) << path;
    }
}

TEST_F(PellanTakenTest, AFilePlantedAndKeptOpenByAnotherUserIsReplaced) {
    if (!can_be_other_user()) GTEST_SKIP() << "needs root and setpriv to act as another user";
    open_the_way(temp_.path());
    UpdateDownloadSlot update_slot;
    // Both kinds of slot must replace the planted file; only the package slot goes on to an
    // install.
    for (const char* leaf : {kPackageFolderName, kUpdateFolderName}) {
        bool package = std::string(leaf) == kPackageFolderName;
        fs::path folder = temp_.path() / leaf;
        // A folder that an earlier build left open to everyone.
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0777);
        fs::path planted = folder / "tool.deb";
        // The shell writes the file, keeps it open as descriptor 3 and waits at read for a line
        // from this test. Its later write goes to the file it opened, whatever the name stands for
        // by then.
        FILE* other = ::popen(as_other_user("printf OLD > " + planted.string() + "; exec 3<> " + planted.string() +
                                            "; read line; printf EVIL >&3")
                                  .c_str(),
                              "w");
        ASSERT_NE(other, nullptr);
        auto until = std::chrono::steady_clock::now() + 5s;
        while (read_file(planted) != "OLD" && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        struct stat before {};
        ASSERT_EQ(::stat(planted.c_str(), &before), 0);
        ASSERT_EQ(before.st_uid, 65534u);

        // The two slots have different types, so they are used through their common base; the cast
        // gives both branches of the choice one type.
        DownloadSlot& slot = package ? static_cast<DownloadSlot&>(slot_) : update_slot;
        auto path = begin_download(slot, download_folder(leaf), "tool.deb", 4);
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, planted.string());
        expect_fresh_file(*path, before.st_ino);
        ASSERT_TRUE(append_chunk(slot, "R09PRA=="));
        // The other user writes through what it kept open, after the last chunk.
        std::fputs("go\n", other);
        // pclose waits for the shell to end, so its write has happened before the file is read.
        // Had begin reused the planted file, those four bytes would have overwritten the four of
        // "GOOD".
        EXPECT_EQ(::pclose(other), 0);
        EXPECT_EQ(read_file(*path), "GOOD") << leaf;
        if (!package) continue;
        auto installed = install();
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(*installed, (nlohmann::json{{"exit", 0}}));
        EXPECT_EQ(recorded(), "GOOD");
    }
}

TEST_F(PellanTakenTest, AFifoPlantedAtTheNameNeverHoldsBegin) {
    if (!can_be_other_user()) GTEST_SKIP() << "needs root and setpriv to act as another user";
    open_the_way(temp_.path());
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0777);
    fs::path fifo = folder() / "tool.deb";
    ASSERT_EQ(std::system(as_other_user("mkfifo " + fifo.string()).c_str()), 0);
    // Should begin open the FIFO, a reader comes after a second, so that the
    // test fails instead of hanging.
    std::thread reader([&] {
        std::this_thread::sleep_for(1s);
        // Non-blocking, so that the helper thread itself can't hang when nobody writes to the
        // FIFO.
        int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    });
    auto started = std::chrono::steady_clock::now();
    std::string path = begin("tool.deb", 4);
    auto took = std::chrono::steady_clock::now() - started;
    reader.join();
    // A begin that opened the FIFO for writing would wait for the reader, which comes after one
    // second. Half a second tells the two apart with room for a slow machine.
    EXPECT_LT(took, 500ms);
    expect_fresh_file(path);
    struct stat now {};
    ASSERT_EQ(::lstat(path.c_str(), &now), 0);
    ASSERT_TRUE(S_ISREG(now.st_mode));
    send("GOOD");
    auto installed = install();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(recorded(), "GOOD");
}

TEST_F(PellanSlotTest, AFolderAnotherUserTookFirstGivesAFolderOfOurOwn) {
    if (!can_be_other_user()) GTEST_SKIP() << "needs root and setpriv to act as another user";
    ::chmod(temp_.path().c_str(), 01777);
    ASSERT_EQ(std::system(as_other_user("mkdir -m 0755 " + folder().string()).c_str()), 0);
    struct stat foreign {};
    ASSERT_EQ(::stat(folder().c_str(), &foreign), 0);

    std::string path = begin("x.deb");
    fs::path used = fs::path(path).parent_path();
    EXPECT_EQ(used.parent_path(), temp_.path());
    EXPECT_EQ(used.filename().string().rfind(std::string(kPackageFolderName) + "-", 0), 0u) << used;
    // The 7 extra characters are the hyphen and a suffix of six.
    EXPECT_EQ(used.filename().string().size(), std::string(kPackageFolderName).size() + 7) << used;
    EXPECT_EQ(mode_of(used), 0700u);
    struct stat ours {};
    ASSERT_EQ(::stat(used.c_str(), &ours), 0);
    EXPECT_EQ(ours.st_uid, ::geteuid());
    ASSERT_TRUE(append_chunk(slot_, "QUJD"));
    EXPECT_EQ(read_file(path), "ABC");

    // The same folder for the life of the process, made again when it went.
    EXPECT_EQ(begin("y.deb"), (used / "y.deb").string());
    fs::remove_all(used);
    EXPECT_EQ(begin("y.deb"), (used / "y.deb").string());
    EXPECT_EQ(mode_of(used), 0700u);

    // The other user's folder is untouched.
    struct stat after {};
    ASSERT_EQ(::stat(folder().c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, 65534u);
    // Mode and inode are compared with those taken before begin, so neither a chmod nor a
    // replacement of the folder would pass.
    EXPECT_EQ(after.st_mode, foreign.st_mode);
    EXPECT_EQ(after.st_ino, foreign.st_ino);
    EXPECT_TRUE(fs::is_empty(folder()));
}

// ---------------------------------------------------------------- listing

TEST(PellanInstalled, NamesAndVersions) {
    // An empty version means that none was found. The digits of "x86_64" are not taken for one,
    // even at the front of the name, and "_v10" gives "10". The ending is cut repeatedly and only
    // in its exact spelling: "A.AppImage.AppImage" is shown as "A", but "app.appimage" keeps its
    // name.
    struct Case {
        std::string file, name, version;
    } cases[] = {
        {"KelvoNotes-2.4.1-x86_64.AppImage", "KelvoNotes-2.4.1-x86_64", "2.4.1"},
        {"tool-1.2.AppImage", "tool-1.2", "1.2"},
        {"tool_v10.AppImage", "tool_v10", "10"},
        {"x86_64-tool.AppImage", "x86_64-tool", ""},
        {"app.appimage", "app.appimage", ""},
        {"A.AppImage.AppImage", "A", ""},
        {".AppImage", "", ""},
        {"v.1.3-x.AppImage", "v.1.3-x", ""},
        {"a-..2.5..-b.AppImage", "a-..2.5..-b", ""},
        {"a-2..5-b.AppImage", "a-2..5-b", "2..5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(package_display_name(c.file), c.name) << c.file;
        EXPECT_EQ(package_version(c.file), c.version) << c.file;
    }
}

TEST(PellanInstalled, ScanOfAFixtureFolder) {
    TempFolder home;
    // Neither a missing Applications folder nor a missing home is an error; both give an empty
    // list.
    EXPECT_EQ(scan_installed_packages(home.path().string()), nlohmann::json::array());
    EXPECT_EQ(scan_installed_packages(std::nullopt), nlohmann::json::array());
    fs::path apps = home.path() / "Applications";
    fs::create_directory(apps);
    for (const char* name : {"Tool-1.0.AppImage", "tool.deb", "tool.AppImage.zip", "lower.appimage"}) {
        write_file(apps / name, "x");
    }
    // A folder with the right ending is listed like a file: entries are chosen by name.
    fs::create_directory(apps / "x.AppImage");
    write_file(apps / "bad\xff.AppImage", "x");

    nlohmann::json listed = scan_installed_packages(home.path().string());
    std::map<std::string, nlohmann::json> by_key;
    // The folder is read in no fixed order, so the entries are looked up by key. Four of the six
    // match: the ending is accepted in lower case, but not in the middle of a name.
    for (const auto& entry : listed) by_key[entry["key"]] = entry;
    ASSERT_EQ(by_key.size(), 4u) << listed.dump();
    EXPECT_EQ(by_key["Tool-1.0.AppImage"], (nlohmann::json{{"key", "Tool-1.0.AppImage"},
                                                           {"location", (apps / "Tool-1.0.AppImage").string()},
                                                           {"name", "Tool-1.0"},
                                                           {"version", "1.0"}}));
    EXPECT_EQ(by_key["lower.appimage"]["name"], "lower.appimage");
    EXPECT_EQ(by_key["x.AppImage"]["name"], "x");
    // The byte that is not UTF-8 appears as the three-byte replacement character, since JSON text
    // must be valid. This location is therefore not the exact name on disk.
    EXPECT_EQ(by_key["bad\xef\xbf\xbd.AppImage"]["location"], (apps / "bad\xef\xbf\xbd.AppImage").string());
    // The keys come in ascending order, as the page expects them written.
    EXPECT_EQ(listed[0].dump().find("{\"key\":"), 0u);
}

// ---------------------------------------------------------------- launch

TEST(PellanLaunch, Table) {
    TempFolder temp;
    fs::path marker = temp.path() / "started";
    fs::path program = temp.path() / "kelvo-tool";
    write_file(program, "#!/bin/sh\ntouch " + marker.string() + "\n", fs::perms(0755));
    fs::path persian = temp.path() / "کلوو";
    // Writes a marker of its own, so the two successful starts can be told apart.
    write_file(persian, "#!/bin/sh\ntouch " + marker.string() + "-fa\n", fs::perms(0755));
    write_file(temp.path() / "kelvo-plain", "#!/bin/sh\n", fs::perms(0644));
    fs::create_directory(temp.path() / "kelvo-folder");
    // Executable, but refused for its path. This works because the temporary folder's name doesn't
    // contain "kelvo" either, so keep it that way when changing TempFolder's pattern.
    write_file(temp.path() / "editor", "#!/bin/sh\n", fs::perms(0755));
    const std::string denied = "Permission denied (os error 13)";

    // Quotes around the path are stripped first, even uneven ones. The name check comes before the
    // search for the file and covers the whole path in either case: "/opt/KELVO/bin/editor" passes
    // it and is then "not installed". The row with a zero byte gives its length, as the literal
    // would otherwise end there; it must not start the program named before that byte.
    struct Case {
        std::string path;
        std::string error;  // empty: started
    } cases[] = {
        {"\"\"" + program.string() + "\"", ""},
        {persian.string(), ""},
        {(temp.path() / "editor").string(), "not a Kelvo program"},
        {"/usr/bin/editor", "not a Kelvo program"},
        {"/opt/KELVO/bin/editor", "not installed"},
        {program.string() + std::string("\0x", 2), "not installed"},
        {(temp.path() / "kelvo-plain").string(), denied},
        {(temp.path() / "kelvo-folder").string(), denied},
        {"\"\"", "not a Kelvo program"},
    };
    for (const Case& c : cases) {
        auto launched = launch_program(c.path);
        EXPECT_EQ(launched ? "" : launched.error(), c.error) << c.path;
    }
    // The programs run on their own after the launch, so their markers are waited for.
    EXPECT_TRUE(appears(marker));
    EXPECT_TRUE(appears(marker.string() + "-fa"));
}

TEST(PellanLaunch, RelativeNameIsNotLookedUpOnPath) {
    TempFolder temp;
    fs::path bin = temp.path() / "bin";
    fs::create_directory(bin);
    write_file(bin / "kelvo-rel", "#!/bin/sh\ntouch " + (temp.path() / "from-path").string() + "\n", fs::perms(0755));
    write_file(temp.path() / "kelvo-rel", "#!/bin/sh\ntouch " + (temp.path() / "from-cwd").string() + "\n",
               fs::perms(0755));
    ScopedEnv path_variable("PATH", bin.string() + ":/usr/bin:/bin");
    fs::path old = fs::current_path();
    // Both folders hold a "kelvo-rel", each leaving a different mark, so the mark tells which one
    // was started. The current directory is put back before the ASSERT, which could leave the
    // test.
    fs::current_path(temp.path());
    auto launched = launch_program("kelvo-rel");
    fs::current_path(old);
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_TRUE(appears(temp.path() / "from-cwd"));
    // The right mark is there already; the pause gives a wrongly started second program time to
    // leave its own before its absence is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(temp.path() / "from-path"));
}

}  // namespace
