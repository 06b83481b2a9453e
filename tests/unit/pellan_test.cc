// Download slots, package install, the installed list and launch, on real
// files in temporary folders, with shell scripts standing in for programs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/environment.h"
#include "common/os_error.h"
#include "pellan/install.h"
#include "pellan/installed.h"
#include "pellan/slots.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace kelvo::pellan;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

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
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Caps the size of files this process writes, for one test: a write past the
// cap fails with "File too large" (SIGXFSZ is ignored meanwhile).
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit cap = old_;
        cap.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    sighandler_t old_handler_ = SIG_DFL;
};

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "pellan-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// ---------------------------------------------------------------- names

TEST(PellanNames, Table) {
    const std::string kept128 = std::string(124, 'a') + ".exe";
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
    PellanSlotTest() : tmpdir_("TMPDIR", temp_.path().string()) {}
    fs::path folder() const { return temp_.path() / kPackageFolderName; }
    std::string begin(const std::string& name, std::uint64_t total = 0) {
        auto path = begin_download(slot_, download_folder(kPackageFolderName), name, total);
        EXPECT_TRUE(path) << path.error();
        return path ? *path : "";
    }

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
    EXPECT_EQ(append_chunk(slot_, "").value().received, 3u);
    EXPECT_EQ(append_chunk(slot_, "QU*D").error(), "bad base64");
    EXPECT_EQ(append_chunk(slot_, "QUI=QUJD").value().received, 5u);
    EXPECT_EQ(read_file(path), "ABCAB");

    EXPECT_EQ(begin("Tool.AppImage"), path);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(slot_.copy()->received, 0u);
    EXPECT_EQ(slot_.copy()->total, 0u);
}

TEST_F(PellanSlotTest, ChunkAfterOutsideDeleteAndCancel) {
    std::string path = begin("a.deb");
    ASSERT_TRUE(append_chunk(slot_, "QUJD"));
    fs::remove(path);
    EXPECT_EQ(append_chunk(slot_, "QUJD").error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(slot_.copy()->received, 3u);

    write_file(path, "x");
    cancel_download(slot_);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(append_chunk(slot_, "QUJD").error(), "no download in progress");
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
    EXPECT_EQ(slot_.copy()->received, 3u);
    EXPECT_EQ(read_file(path), "ABCAB");
    // The install then sees a file longer than what was received.
    EXPECT_FALSE(download_complete(*slot_.copy()));
}

TEST_F(PellanSlotTest, FolderIsPrivate) {
    // Parents are made with the mask, the last folder 0700.
    ScopedEnv nested("TMPDIR", (temp_.path() / "a" / "b").string());
    mode_t old_mask = ::umask(022);
    ASSERT_TRUE(begin_download(slot_, download_folder(kUpdateFolderName), "x.exe", 0));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(temp_.path() / "a" / "b"), 0755u);
    EXPECT_EQ(mode_of(temp_.path() / "a" / "b" / kUpdateFolderName), 0700u);
}

TEST_F(PellanSlotTest, OpenFolderOfOursIsTightened) {
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0777);
    begin("x.deb");
    EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(PellanSlotTest, ForeignFolderAndLinksAreRefused) {
    const std::string denied = common::os_error_text(EACCES);
    // A folder of another owner.
    fs::create_directory(folder());
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
        EXPECT_EQ(begin_download(slot_, folder().string(), "x.deb", 0).error(), denied);
        EXPECT_FALSE(slot_.copy());
    }
    fs::remove_all(folder());

    // The folder itself a link to a folder of ours.
    fs::create_directory(temp_.path() / "elsewhere");
    fs::create_directory_symlink(temp_.path() / "elsewhere", folder());
    EXPECT_EQ(begin_download(slot_, folder().string(), "x.deb", 0).error(), denied);
    EXPECT_FALSE(fs::exists(temp_.path() / "elsewhere" / "x.deb"));
    fs::remove(folder());

    // A link planted at the file's name: refused, its target untouched.
    begin("x.deb");
    fs::path target = temp_.path() / "precious";
    write_file(target, "keep me");
    fs::remove(folder() / "x.deb");
    fs::create_symlink(target, folder() / "x.deb");
    EXPECT_EQ(begin_download(slot_, folder().string(), "x.deb", 0).error(), common::os_error_text(ELOOP));
    // A chunk to a download whose file was swapped for a link.
    EXPECT_EQ(append_chunk(slot_, "QUJD").error(), common::os_error_text(ELOOP));
    EXPECT_EQ(read_file(target), "keep me");
    EXPECT_EQ(common::os_error_text(ELOOP), "Too many levels of symbolic links (os error 40)");
}

TEST_F(PellanSlotTest, EmptyAndRelativeTmpdir) {
    TempFolder cwd;
    fs::path old = fs::current_path();
    fs::current_path(cwd.path());
    {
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
    auto result = install_package_file(download("tool.deb", "x"), "AppImage", home().string());
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ((*result)["path"], (apps() / "tool.deb").string());
    EXPECT_EQ(mode_of(apps() / "tool.deb"), 0755u);
}

TEST_F(PellanInstallTest, ReinstallReplacesARunningProgramAndALink) {
    fs::create_directories(apps());
    fs::path program = apps() / "Run.AppImage";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms(0755));
    pid_t running = ::fork();
    if (running == 0) {
        ::execl(program.c_str(), program.c_str(), "30", nullptr);
        ::_exit(127);
    }
    std::this_thread::sleep_for(100ms);
    auto result = install_package_file(download("Run.AppImage", "replacement"), "", home().string());
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);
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
    EXPECT_EQ(install_package_file(exe, "deb", home().string()).error(), "unknown package kind");
    EXPECT_TRUE(fs::exists(exe));

    // Applications cannot be made: a file is in the way.
    fs::create_directories(home());
    write_file(apps(), "not a folder");
    EXPECT_EQ(install_package_file(appimage, "", home().string()).error(), "File exists (os error 17)");
    EXPECT_TRUE(fs::exists(appimage));
}

TEST_F(PellanInstallTest, DebianPackageThroughPkexec) {
    fs::path bin = temp_.path() / "bin";
    fs::create_directory(bin);
    fs::path argv_file = temp_.path() / "argv";
    ScopedEnv path_variable("PATH", bin.string() + ":/usr/bin:/bin");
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
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(read_file(argv_file), "apt-get\ninstall\n-y\n" + (downloads() / "pkg.deb").string() + "\n");

    fs::remove(bin / "pkexec");
    ScopedEnv no_pkexec("PATH", bin.string());
    std::string path = download("pkg.DEB", "debian");
    EXPECT_EQ(install_package_file(path, "", home().string()).error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(path));
}

// ---------------------------------------------------------------- listing

TEST(PellanInstalled, NamesAndVersions) {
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
    EXPECT_EQ(scan_installed_packages(home.path().string()), nlohmann::json::array());
    EXPECT_EQ(scan_installed_packages(std::nullopt), nlohmann::json::array());
    fs::path apps = home.path() / "Applications";
    fs::create_directory(apps);
    for (const char* name : {"Tool-1.0.AppImage", "tool.deb", "tool.AppImage.zip", "lower.appimage"}) {
        write_file(apps / name, "x");
    }
    fs::create_directory(apps / "x.AppImage");
    write_file(apps / "bad\xff.AppImage", "x");

    nlohmann::json listed = scan_installed_packages(home.path().string());
    std::map<std::string, nlohmann::json> by_key;
    for (const auto& entry : listed) by_key[entry["key"]] = entry;
    ASSERT_EQ(by_key.size(), 4u) << listed.dump();
    EXPECT_EQ(by_key["Tool-1.0.AppImage"], (nlohmann::json{{"key", "Tool-1.0.AppImage"},
                                                           {"location", (apps / "Tool-1.0.AppImage").string()},
                                                           {"name", "Tool-1.0"},
                                                           {"version", "1.0"}}));
    EXPECT_EQ(by_key["lower.appimage"]["name"], "lower.appimage");
    EXPECT_EQ(by_key["x.AppImage"]["name"], "x");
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
    write_file(persian, "#!/bin/sh\ntouch " + marker.string() + "-fa\n", fs::perms(0755));
    write_file(temp.path() / "kelvo-plain", "#!/bin/sh\n", fs::perms(0644));
    fs::create_directory(temp.path() / "kelvo-folder");
    write_file(temp.path() / "editor", "#!/bin/sh\n", fs::perms(0755));
    const std::string denied = "Permission denied (os error 13)";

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
    fs::current_path(temp.path());
    auto launched = launch_program("kelvo-rel");
    fs::current_path(old);
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_TRUE(appears(temp.path() / "from-cwd"));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(temp.path() / "from-path"));
}

}  // namespace
