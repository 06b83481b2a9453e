// The sign-in folder, the device lock and the sign-out marker, on real files
// in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "internal.h"
#include "shared_signin/shared_signin.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shared_signin::detail::LockTiming;

// A fresh folder for one test, removed with its content when the object goes out of scope.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "signin-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer. The folder it
        // makes belongs to this user with mode 0700.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, which would end
        // the program if it left a destructor.
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

// A file that cannot be opened reads as the empty text.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next call looks at it.
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Only the modification time, the second entry, is moved back. A negative age puts it in the
// future.
void set_mtime_ago(const std::string& path, std::chrono::seconds age) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {now, now};
    times[1].tv_sec -= age.count();
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

double seconds_since_modified(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return -1;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The nanosecond part may be negative and then lowers the whole seconds: 5 s and -0.5 s give
    // 4.5 s.
    return (now.tv_sec - info.st_mtim.tv_sec) + (now.tv_nsec - info.st_mtim.tv_nsec) / 1e9;
}

// The steady clock is not moved by changes to the system time. The cast cuts off fractions, so
// 299.9 ms counts as 299 and does not pass for 300.
std::chrono::milliseconds elapsed_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

using Env = std::map<std::string, std::string>;
// The result refers to `env` without copying it, so the map must outlive the returned function.
shared_signin::detail::EnvLookup lookup(const Env& env) {
    return [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

// KELVO_SIGNIN_DIR is used as it stands. Otherwise the base is XDG_RUNTIME_DIR, then TMPDIR, then
// /tmp, with an empty value treated as unset, and the folder name ends in a hash of HOME. An
// unset, empty or non-UTF-8 HOME adds no bytes to the hash, so these cases share the ending
// 84222325. A base that is not UTF-8 keeps its raw bytes.
TEST(SigninFolder, WhereItIs) {
    struct Case {
        Env env;
        std::string folder;
    } cases[] = {
        {{{"KELVO_SIGNIN_DIR", "/x/y"}, {"XDG_RUNTIME_DIR", "/run/user/1"}}, "/x/y"},
        {{{"KELVO_SIGNIN_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/user/1"}, {"HOME", "/home/user"}},
         "/run/user/1/kelvo-signin-09ba673d"},
        {{{"XDG_RUNTIME_DIR", "/run/user/1/"}, {"HOME", "/home/user"}}, "/run/user/1/kelvo-signin-09ba673d"},
        {{{"XDG_RUNTIME_DIR", "/run/user/1"}}, "/run/user/1/kelvo-signin-84222325"},
        {{{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp"}}, "/var/tmp/kelvo-signin-84222325"},
        {{{"TMPDIR", ""}}, "/tmp/kelvo-signin-84222325"},
        {{}, "/tmp/kelvo-signin-84222325"},
        {{{"HOME", "/home/\xff"}}, "/tmp/kelvo-signin-84222325"},  // not UTF-8: no bytes
        {{{"XDG_RUNTIME_DIR", "/run/\xff"}, {"HOME", ""}}, "/run/\xff/kelvo-signin-84222325"},
    };
    for (const auto& c : cases) EXPECT_EQ(shared_signin::detail::signin_dir_from(lookup(c.env)), c.folder);
    // The 32-bit form of the hash gives the same digits.
    std::uint32_t state = 0x84222325;
    // The low 32 bits of an exclusive or and of a product depend only on the low 32 bits of the
    // operands, so wrapping 32-bit arithmetic is enough. The cast stops bytes from 0x80 up from
    // being sign-extended where char is signed.
    for (char c : std::string("/home/user")) state = (state ^ static_cast<unsigned char>(c)) * 0x1b3u;
    EXPECT_EQ(state, shared_signin::detail::home_hash("/home/user"));
}

// White space around the value is ignored, including the Unicode kind, and what is left must be
// exactly "0". "00", "false", an empty value and text that is not UTF-8 leave sharing on.
TEST(SigninFolder, SwitchOffOnlyByAZero) {
    struct Case {
        const char* value;
        bool enabled;
    } cases[] = {{nullptr, true}, {"0", false}, {" 0\t\n", false}, {"\u00a00\u3000", false}, {"00", true},
                 {"false", true}, {"", true},   {"1", true},       {"\xff", true},           {"0\xff", true}};
    for (const auto& c : cases) {
        auto env = [&c](const char* name) -> const char* {
            return std::string_view(name) == "KELVO_SHARED_SIGNIN" ? c.value : nullptr;
        };
        EXPECT_EQ(shared_signin::detail::shared_signin_enabled_from(env), c.enabled) << (c.value ? c.value : "unset");
    }
}

// The text is trimmed, may have one sign, and must then consist of ASCII digits only. A number out
// of range gives 0 instead of the nearest limit: 9223372036854775807 is kept, but one more reads
// as 0.
TEST(SignoutMarker, ReadingItsText) {
    struct Case {
        std::string text;
        std::int64_t value;
    } cases[] = {
        {"  123\n", 123},
        {"+5", 5},
        {"-7", -7},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"12345678901234567890", 0},
        {"12a", 0},
        {"", 0},
        {"-", 0},
        {"+", 0},
        {"1 2", 0},
        {"--1", 0},
        {"\u00a042\u2003", 42},
        {"٣", 0},  // only ASCII digits
    };
    for (const auto& c : cases) EXPECT_EQ(shared_signin::detail::parse_signed_out_at(c.text), c.value) << c.text;
}

// The result is the current time or the previous value plus one, whichever is larger: 5000 at time
// 1000 gives 5001. The largest value cannot be raised, so there the marker starts again from the
// current time.
TEST(SignoutMarker, AlwaysRisesAndStaysInRange) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(shared_signin::detail::next_signed_out_at(0, 1000), 1000);
    EXPECT_EQ(shared_signin::detail::next_signed_out_at(5000, 1000), 5001);
    EXPECT_EQ(shared_signin::detail::next_signed_out_at(1000, 1000), 1001);
    EXPECT_EQ(shared_signin::detail::next_signed_out_at(kMax, 1000), 1000);
    EXPECT_EQ(shared_signin::detail::next_signed_out_at(-5, 0), 0);
}

TEST(SignoutMarker, FilesOnDisk) {
    TempFolder temp;
    std::string folder = temp / "a/b";
    EXPECT_EQ(shared_signin::read_signed_out_at(folder), 0);  // no folder yet
    std::int64_t before = shared_signin::now_unix_ms();
    // The write also has to create the missing folder and its parent.
    shared_signin::write_signed_out_at(folder);
    std::string text = read_file(folder + "/signed-out-at");
    // Calling back() on an empty string is undefined, so the test must stop here if nothing was
    // written.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::int64_t first = shared_signin::read_signed_out_at(folder);
    EXPECT_GE(first, before);
    EXPECT_EQ(std::to_string(first) + "\n", text);
    shared_signin::write_signed_out_at(folder);
    // Both writes may fall in the same millisecond, yet the second value must still be larger.
    EXPECT_GT(shared_signin::read_signed_out_at(folder), first);
    EXPECT_TRUE(fs::is_empty(folder) == false);
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename(), "signed-out-at") << "no temporary file is left";
    }

    // The marker lies 10,000 seconds ahead, as after a clock set back. The next write must go one
    // above it and not return to the current time.
    std::int64_t ahead = shared_signin::now_unix_ms() + 10'000'000;
    write_file(folder + "/signed-out-at", std::to_string(ahead) + "\n");
    shared_signin::write_signed_out_at(folder);
    EXPECT_EQ(shared_signin::read_signed_out_at(folder), ahead + 1);

    write_file(folder + "/signed-out-at", "9223372036854775807\n");
    shared_signin::write_signed_out_at(folder);
    std::int64_t reset = shared_signin::read_signed_out_at(folder);
    EXPECT_GE(reset, before);
    EXPECT_LE(reset, shared_signin::now_unix_ms());
}

TEST(SignoutMarker, GarbledOrHostileFilesReadAsZero) {
    TempFolder temp;
    std::string marker = temp / "signed-out-at";
    write_file(marker, "12\xff\n");
    EXPECT_EQ(shared_signin::read_signed_out_at(temp.str()), 0) << "not UTF-8";
    fs::remove(marker);
    // Trimming would leave a valid "5" here, so the 0 shows that the length alone rules the file
    // out.
    write_file(marker, std::string(5000, ' ') + "5");
    EXPECT_EQ(shared_signin::read_signed_out_at(temp.str()), 0) << "far longer than any marker";
    fs::remove(marker);
    ASSERT_EQ(mkfifo(marker.c_str(), 0600), 0);
    EXPECT_EQ(shared_signin::read_signed_out_at(temp.str()), 0) << "a FIFO is neither waited on nor read";
    fs::remove(marker);
    fs::create_directory(marker);
    EXPECT_EQ(shared_signin::read_signed_out_at(temp.str()), 0);
    fs::remove(marker);

    // A link planted under the marker's name is neither read nor written through.
    std::string elsewhere = temp / "elsewhere";
    write_file(elsewhere, "777\n");
    fs::create_symlink(elsewhere, marker);
    EXPECT_EQ(shared_signin::read_signed_out_at(temp.str()), 0);
    shared_signin::write_signed_out_at(temp.str());
    EXPECT_EQ(read_file(elsewhere), "777\n");
    // The write leaves a regular file in the link's place, and the link's former target keeps its
    // text.
    EXPECT_FALSE(fs::is_symlink(marker));
    EXPECT_GT(shared_signin::read_signed_out_at(temp.str()), 777);
}

// The folder itself is checked, not just the files in it. Behind a link, a plain file or another
// user's folder, reading gives 0, writing changes nothing and the lock is refused.
TEST(SigninFolder, OnlyARealFolderOfThisUserIsUsed) {
    TempFolder temp;
    fs::create_directory(temp / "real");
    write_file(temp / "real/signed-out-at", "55\n");
    fs::create_symlink(temp / "real", temp / "link");
    EXPECT_EQ(shared_signin::read_signed_out_at(temp / "link"), 0);
    shared_signin::write_signed_out_at(temp / "link");
    EXPECT_EQ(read_file(temp / "real/signed-out-at"), "55\n");
    auto lock = shared_signin::acquire_device_lock(temp / "link", 100ms);
    EXPECT_FALSE(lock);
    EXPECT_FALSE(fs::exists(temp / "real/device.lock"));

    write_file(temp / "file", "");
    EXPECT_FALSE(shared_signin::acquire_device_lock(temp / "file", 100ms));

    // Changing a folder's owner needs root, so other users stop here, after the checks on links
    // and files have run.
    if (geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to make";
    fs::create_directory(temp / "foreign");
    write_file(temp / "foreign/signed-out-at", "66\n");
    // Root can read and write this folder whatever its mode, so the refusals below come from the
    // check of the owner and not from file permissions.
    ASSERT_EQ(chown((temp / "foreign").c_str(), 65534, 65534), 0);
    EXPECT_EQ(shared_signin::read_signed_out_at(temp / "foreign"), 0);
    shared_signin::write_signed_out_at(temp / "foreign");
    EXPECT_EQ(read_file(temp / "foreign/signed-out-at"), "66\n");
    EXPECT_FALSE(shared_signin::acquire_device_lock(temp / "foreign", 100ms));
    EXPECT_FALSE(fs::exists(temp / "foreign/device.lock"));
}

TEST(DeviceLock, TakenByExclusiveCreationAndReleased) {
    TempFolder temp;
    std::string folder = temp / "x/y";
    fs::create_directories(folder);
    // The folder is opened to everyone on purpose: taking the lock must narrow it to its owner, as
    // checked below.
    fs::permissions(folder, fs::perms::all);
    {
        auto lock = shared_signin::acquire_device_lock(folder, 1s);
        ASSERT_TRUE(lock) << lock.error();
        EXPECT_TRUE(lock->held());
        EXPECT_EQ(lock->path(), folder + "/device.lock");
        EXPECT_EQ(read_file(folder + "/device.lock"), std::to_string(getpid()) + "\n");
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

        // Not re-entrant: a second acquisition waits its timeout out.
        auto start = std::chrono::steady_clock::now();
        auto again = shared_signin::acquire_device_lock(folder, 300ms);
        EXPECT_FALSE(again);
        EXPECT_EQ(again.error(), "timed out waiting for the device lock");
        EXPECT_GE(elapsed_since(start), 300ms);
        EXPECT_LT(elapsed_since(start), 600ms);

        // Moving hands over the duty to release. The source no longer holds the lock, but the file
        // stays until the new object is released.
        shared_signin::DeviceLock moved = std::move(*lock);
        EXPECT_FALSE(lock->held());
        EXPECT_TRUE(moved.held());
        EXPECT_TRUE(fs::exists(folder + "/device.lock"));
        shared_signin::release_device_lock(moved);
        EXPECT_FALSE(moved.held());
        EXPECT_FALSE(fs::exists(folder + "/device.lock"));
    }
    {
        auto lock = shared_signin::acquire_device_lock(temp / "new/parents", 1s);
        ASSERT_TRUE(lock) << lock.error();
    }
    EXPECT_FALSE(fs::exists(temp / "new/parents/device.lock")) << "released when discarded";
}

// The age is read from the file's modification time, and a time in the future counts as fresh. The
// 19 s case stays below the limit even after the wait of 250 ms, at about 19.25 s.
TEST(DeviceLock, StaleAfterTwentySecondsOnly) {
    TempFolder temp;
    std::string lock_file = temp / "device.lock";
    struct Case {
        std::chrono::seconds age;
        bool taken_at_once;
    } cases[] = {{21s, true}, {3600s, true}, {19s, false}, {0s, false}, {-3600s, false}};
    for (const auto& c : cases) {
        write_file(lock_file, "1\n");
        set_mtime_ago(lock_file, c.age);
        auto start = std::chrono::steady_clock::now();
        auto lock = shared_signin::acquire_device_lock(temp.str(), 250ms);
        EXPECT_EQ(lock.ok(), c.taken_at_once) << c.age.count() << " s old";
        if (c.taken_at_once) {
            EXPECT_LT(elapsed_since(start), 100ms);
        } else {
            EXPECT_GE(elapsed_since(start), 250ms);
            // A refused lock leaves the file in place, so the test removes it. When the lock was
            // taken, its release at the end of the round does that.
            fs::remove(lock_file);
        }
    }
}

// The file is touched every 50 ms for 400 ms. Aged at the start, it must be fresh again after 150
// ms. At about 550 ms the bound has passed, so the file aged then must stay old through a wait of
// four more periods.
TEST(DeviceLock, KeptFreshWhileHeldForABoundedTime) {
    TempFolder temp;
    LockTiming timing;
    timing.refresh_every = 50ms;
    timing.refresh_for = 400ms;
    // This form takes the timing as an argument, so the test need not wait for the usual
    // intervals.
    auto lock = shared_signin::detail::acquire_device_lock(temp.str(), 1s, timing);
    ASSERT_TRUE(lock);
    std::string lock_file = lock->path();
    set_mtime_ago(lock_file, 100s);
    std::this_thread::sleep_for(150ms);
    EXPECT_LT(seconds_since_modified(lock_file), 1.0) << "touched while held";
    std::this_thread::sleep_for(400ms);
    set_mtime_ago(lock_file, 100s);
    std::this_thread::sleep_for(200ms);
    EXPECT_GT(seconds_since_modified(lock_file), 99.0) << "no longer touched after the bound";
}

TEST(DeviceLock, ReleaseRemovesOnlyItsOwnFile) {
    TempFolder temp;
    auto lock = shared_signin::acquire_device_lock(temp.str(), 1s);
    ASSERT_TRUE(lock);
    // Another process took the lock as stale and holds it now.
    fs::remove(lock->path());
    write_file(lock->path(), "424242\n");
    // The file now names another process, so the release must leave it alone. Removing it would
    // let a third process in beside the new holder.
    shared_signin::release_device_lock(*lock);
    EXPECT_EQ(read_file(temp / "device.lock"), "424242\n");
}

// Four threads take the lock three times each, 12 in all. At 20 ms per hold that is about 240 ms
// of holding, far below the 5 s timeout, so a missing acquisition is a failure. The threads only
// record what they see in atomics, and the checks follow once they have ended.
TEST(DeviceLock, OneHolderAtATimeAcrossThreads) {
    TempFolder temp;
    std::atomic<int> holders{0}, taken{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round) {
                auto lock = shared_signin::acquire_device_lock(temp.str(), 5s);
                if (!lock) continue;
                ++taken;
                // The increment and the reading of the new value are one atomic step, so two
                // holders at once cannot both see 1.
                if (++holders > 1) overlapped = true;
                std::this_thread::sleep_for(20ms);
                // The count must drop before the lock is released at the end of the round.
                // Otherwise the next holder could be counted as an overlap.
                --holders;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(taken, 12);
    EXPECT_FALSE(overlapped);
}

}  // namespace
