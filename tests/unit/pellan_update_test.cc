// The self-update install with its starter and exit request injected.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/process.h"
#include "main/update_commands.h"
#include "webframe/app.h"
#include "webframe/gui_thread.h"

namespace {

namespace fs = std::filesystem;
using kelvo::pellan::ActiveDownload;

// What one install did through its injected callbacks. The table tests declare a fresh one per
// case, so counts from an earlier case cannot hide a missing or extra call.
struct Recorded {
    std::vector<common::Command> started;
    int quits = 0;
};

// Both callbacks hold `recorded` by reference, so it must outlive the starter. The start callback
// makes no process and answers pid 1, which the install takes as a successful start.
kelvo::UpdateStarter recording_starter(Recorded& recorded) {
    return {[&recorded](const common::Command& command) -> common::Expected<pid_t> {
                recorded.started.push_back(command);
                return 1;
            },
            [&recorded] { ++recorded.quits; }};
}

class PellanUpdateInstallTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X's, so it needs a writable string. The name is
    // unique, so runs side by side do not share files.
    PellanUpdateInstallTest() {
        std::string pattern = (fs::temp_directory_path() / "pellan-update-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
    }
    ~PellanUpdateInstallTest() override { fs::remove_all(folder_); }

    // An existing file is truncated, so a name can be used again with a smaller size. The
    // temporary stream closes at the end of its statement, so all bytes are on disk before the
    // path is returned. The mode is set explicitly because the creation mode depends on the umask.
    std::string file(const std::string& name, std::size_t size, fs::perms mode = fs::perms(0644)) {
        fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        fs::permissions(path, mode);
        return path.string();
    }

    fs::path folder_;
    kelvo::pellan::UpdateDownloadSlot slot_;
};

TEST_F(PellanUpdateInstallTest, ArgvPerKind) {
    // The kind comes from the extension, whatever its case: `Setup.MSI` gets the same switches as
    // `setup.exe`. With `opener` set, the file is handed to xdg-open instead of being run itself.
    struct Case {
        std::string name;
        std::vector<std::string> tail;  // after the program
        bool opener;
    } cases[] = {
        {"Setup.MSI", {"/S", "/UPDATE", "/R"}, false},
        {"setup.exe", {"/S", "/UPDATE", "/R"}, false},
        {"Kelvo.AppImage", {}, false},
        {"kelvo.deb", {}, true},
    };
    for (const Case& c : cases) {
        std::string path = file(c.name, 10);
        // A total of 0 does not count as a mismatch: 10 bytes received and 10 on disk are enough
        // to pass.
        slot_.replace(ActiveDownload{path, 0, 10});
        Recorded recorded;
        auto answer = kelvo::install_update(slot_, recording_starter(recorded));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->json(), path);
        ASSERT_EQ(recorded.started.size(), 1u);
        const common::Command& command = recorded.started[0];
        std::vector<std::string> expected =
            c.opener ? std::vector<std::string>{"xdg-open", path} : std::vector<std::string>{path};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(command.argv, expected) << c.name;
        // Only the bare name xdg-open needs a PATH lookup; the other kinds are started by their
        // full path.
        EXPECT_EQ(command.search_path, c.opener) << c.name;
        EXPECT_EQ(command.input, common::Command::Input::Inherit);
        EXPECT_EQ(command.output, common::Command::Output::Null);
        EXPECT_EQ(recorded.quits, 1);
        // The record stays in the slot.
        EXPECT_TRUE(slot_.copy());
    }
    // Every file was created 0644. The install made the AppImage executable but left the .exe as
    // it was. The mask drops the file type bits that st_mode also carries.
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / "Kelvo.AppImage").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((folder_ / "setup.exe").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(PellanUpdateInstallTest, ChecksComeInOrderAndStartNothing) {
    // An empty file is incomplete even when 0 bytes were received. Once size and received agree, a
    // nonzero total must equal them too: 900 of 1000 fails, and so does 1000 of 900.
    struct Case {
        std::size_t size;
        std::uint64_t total, received;
        const char* error;
    } cases[] = {
        {0, 0, 0, "incomplete download"},
        // Longer than received: the size test comes first.
        {950, 1000, 900, "incomplete download"},
        {900, 1000, 900, "size mismatch"},
        {1000, 1200, 1000, "size mismatch"},
        {1000, 900, 1000, "size mismatch"},
    };
    for (const Case& c : cases) {
        std::string path = file("u.exe", c.size);
        slot_.replace(ActiveDownload{path, c.total, c.received});
        Recorded recorded;
        auto answer = kelvo::install_update(slot_, recording_starter(recorded));
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error) << c.size << " " << c.total << " " << c.received;
        EXPECT_TRUE(recorded.started.empty());
        EXPECT_EQ(recorded.quits, 0);
    }
    // A file that has vanished gets the same answer as an incomplete one, and a slot that was
    // never filled has its own error.
    slot_.replace(ActiveDownload{(folder_ / "gone.exe").string(), 0, 5});
    Recorded recorded;
    EXPECT_EQ(kelvo::install_update(slot_, recording_starter(recorded)).error(), "incomplete download");
    kelvo::pellan::UpdateDownloadSlot idle;
    EXPECT_EQ(kelvo::install_update(idle, recording_starter(recorded)).error(), "no download in progress");
}

TEST_F(PellanUpdateInstallTest, RealStartOfANewExeIsDenied) {
    // A downloaded .exe keeps its creation mode, without execute permission.
    std::string path = file("new.exe", 4);
    // Size, total and received are all 4, so the checks pass and the real start is reached. Its
    // failure must come back as the answer, without a quit request. Root is refused as well, since
    // running a file needs at least one execute bit.
    slot_.replace(ActiveDownload{path, 4, 4});
    int quits = 0;
    kelvo::UpdateStarter starter{common::start_detached, [&quits] { ++quits; }};
    auto answer = kelvo::install_update(slot_, starter);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Failed to start installer: Permission denied (os error 13)");
    EXPECT_EQ(quits, 0);
}

// When the event loop has ended already, the quit thread ends the process
// itself, with status 0, after its delay, and what is buffered on the
// process's streams is written first (here a fully buffered stderr). In a
// child process, because the GUI queue stays closed.
TEST(PellanUpdateQuitDeathTest, AfterTheLoopHasEndedTheProcessEndsWithZero) {
    // The threadsafe style runs the test binary again for the child instead of only forking, which
    // suits a statement that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto started = std::chrono::steady_clock::now();
    // The application is never freed and the buffer is static, because the detached thread and the
    // final flush use them until the process ends. If the quit thread failed to end the process,
    // _Exit(3) would give the wrong status and drop the buffered text.
    EXPECT_EXIT(
        {
            webframe::detail::bind_gui_thread();
            webframe::detail::close_gui_queue();
            auto* app = new webframe::Application(webframe::AppContext{{}, webframe::AssetStore({}), nullptr});
            static char buffer[4096];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            std::fputs("still buffered", stderr);
            std::thread(kelvo::quit_after_update_start, std::ref(*app)).detach();
            std::this_thread::sleep_for(std::chrono::seconds(10));
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "still buffered");
    // The time includes the child's startup, so this is only a loose lower bound on the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

}  // namespace
