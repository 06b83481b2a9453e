// The sign-in folder, the device lock and the sign-out marker (protocol in
// shared_signin.h).
//
// The folder is opened once per operation without following a link and
// checked to be this user's own; the files in it are then reached relative to
// that open folder, so the folder cannot be swapped for a link halfway.
//
// Limits: lock files are judged by their modification time, so the lock is
// only as good as the clocks of the processes that share it (one machine,
// one clock). Between judging a lock stale and removing it, or between
// checking that a lock file is still ours and removing it, another process
// could replace the file; both windows are a few system calls wide and are
// narrowed by checking the inode again just before the removal.
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "common/files.h"
#include "common/os_error.h"
#include "common/unique_fd.h"
#include "internal.h"
#include "shared_signin/shared_signin.h"

namespace shared_signin {

constexpr const char* kLockName = "device.lock";
constexpr const char* kMarkerName = "signed-out-at";
constexpr std::size_t kMarkerLimit = 4096;  // a marker is at most 21 bytes and a line feed

// ---------------------------------------------------------------- the folder

namespace {

bool is_utf8(std::string_view text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

const char* non_empty(const char* value) { return value && *value ? value : nullptr; }

Expected<void, std::string> make_folders(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(common::os_error_text(error.value()));
    return {};
}

// An open descriptor of the folder, when it is a real folder owned by this user.
Expected<int, std::string> open_private_folder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(common::os_error_text(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        close(fd);
        return fail(std::string("the sign-in folder is not a folder of this user"));
    }
    return fd;
}

}  // namespace

namespace detail {

std::uint32_t home_hash(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return static_cast<std::uint32_t>(hash);
}

std::string signin_dir_from(const EnvLookup& env) {
    if (const char* explicit_folder = non_empty(env("KELVO_SIGNIN_DIR"))) return explicit_folder;
    std::string base;
    if (const char* runtime = non_empty(env("XDG_RUNTIME_DIR"))) {
        base = runtime;
    } else if (const char* temporary = non_empty(env("TMPDIR"))) {
        base = temporary;
    } else {
        base = "/tmp";
    }
    const char* home = env("HOME");
    std::string_view home_bytes = home && is_utf8(home) ? std::string_view(home) : std::string_view();
    char name[32];
    std::snprintf(name, sizeof name, "kelvo-signin-%08x", static_cast<unsigned>(home_hash(home_bytes)));
    if (base.back() != '/') base.push_back('/');
    return base + name;
}

bool shared_signin_enabled_from(const EnvLookup& env) {
    const char* value = env("KELVO_SHARED_SIGNIN");
    if (!value || !is_utf8(value)) return true;
    return trim(value) != "0";
}

std::int64_t parse_signed_out_at(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    // Accumulated as a negative number, whose range holds the smallest value.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        int digit = c - '0';
        if (value < (kMin + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == kMin) return 0;
    return -value;
}

std::int64_t next_signed_out_at(std::int64_t current, std::int64_t now) {
    if (current == std::numeric_limits<std::int64_t>::max()) return now;
    return std::max(now, current + 1);
}

}  // namespace detail

std::string signin_dir() {
    return detail::signin_dir_from([](const char* name) { return std::getenv(name); });
}

bool shared_signin_enabled() {
    return detail::shared_signin_enabled_from([](const char* name) { return std::getenv(name); });
}

// ---------------------------------------------------------------- the lock

// Touches the lock file while its holder works, for a bounded time.
struct DeviceLock::Keeper {
    Keeper(int file_fd, detail::LockTiming timing) : thread([this, file_fd, timing] { run(file_fd, timing); }) {}
    ~Keeper() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void run(int file_fd, detail::LockTiming timing) {
        auto until = std::chrono::steady_clock::now() + timing.refresh_for;
        std::unique_lock lock(mutex);
        for (;;) {
            auto next = std::min(std::chrono::steady_clock::now() + timing.refresh_every, until);
            if (wake.wait_until(lock, next, [this] { return stopping; })) return;
            if (std::chrono::steady_clock::now() >= until) return;
            futimens(file_fd, nullptr);
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;  // last: starts once the rest is ready
};

struct LockAccess {
    static DeviceLock make(std::string path, int folder_fd, int file_fd, const detail::LockTiming& timing) {
        DeviceLock lock;
        lock.path_ = std::move(path);
        lock.held_ = true;
        lock.folder_fd_ = folder_fd;
        lock.file_fd_ = file_fd;
        try {
            lock.keeper_ = std::make_unique<DeviceLock::Keeper>(file_fd, timing);
        } catch (const std::system_error&) {
            // Without a thread the lock still works; it only goes stale sooner.
        }
        return lock;
    }

    static void release(DeviceLock& lock) {
        if (!lock.held_) return;
        lock.keeper_.reset();
        struct stat ours {
        }, present{};
        bool same = fstat(lock.file_fd_, &ours) == 0 &&
                    fstatat(lock.folder_fd_, kLockName, &present, AT_SYMLINK_NOFOLLOW) == 0 &&
                    ours.st_dev == present.st_dev && ours.st_ino == present.st_ino;
        if (same) unlinkat(lock.folder_fd_, kLockName, 0);
        close(lock.file_fd_);
        close(lock.folder_fd_);
        lock.file_fd_ = lock.folder_fd_ = -1;
        lock.held_ = false;
    }
};

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      held_(std::exchange(other.held_, false)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      file_fd_(std::exchange(other.file_fd_, -1)),
      keeper_(std::move(other.keeper_)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this == &other) return *this;
    LockAccess::release(*this);
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    file_fd_ = std::exchange(other.file_fd_, -1);
    keeper_ = std::move(other.keeper_);
    return *this;
}

DeviceLock::~DeviceLock() { LockAccess::release(*this); }

void release_device_lock(DeviceLock& lock) { LockAccess::release(lock); }

namespace {

bool older_than(const struct stat& info, std::chrono::milliseconds age) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto as_ns = [](const timespec& t) {
        return static_cast<__int128>(t.tv_sec) * 1'000'000'000 + static_cast<__int128>(t.tv_nsec);
    };
    __int128 limit = static_cast<__int128>(age.count()) * 1'000'000;
    return as_ns(now) - as_ns(info.st_mtim) > limit;
}

enum class Stale { Removed, Gone, Kept };

// Removes the lock file when it is stale and still the same file.
Stale remove_if_stale(int folder_fd, std::chrono::milliseconds stale_after) {
    struct stat first {};
    if (fstatat(folder_fd, kLockName, &first, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Stale::Gone : Stale::Kept;
    if (!older_than(first, stale_after)) return Stale::Kept;
    struct stat again {};
    if (fstatat(folder_fd, kLockName, &again, AT_SYMLINK_NOFOLLOW) != 0) return Stale::Kept;
    bool same = again.st_dev == first.st_dev && again.st_ino == first.st_ino &&
                again.st_mtim.tv_sec == first.st_mtim.tv_sec && again.st_mtim.tv_nsec == first.st_mtim.tv_nsec;
    if (!same || unlinkat(folder_fd, kLockName, 0) != 0) return Stale::Kept;
    return Stale::Removed;
}

}  // namespace

namespace detail {

Expected<DeviceLock, std::string> acquire_device_lock(const std::string& folder, std::chrono::milliseconds timeout,
                                                      const LockTiming& timing) {
    if (auto made = make_folders(folder); !made) return fail(made.error());
    auto opened = open_private_folder(folder);
    if (!opened) return fail(opened.error());
    common::UniqueFd folder_fd(*opened);
    fchmod(folder_fd.get(), 0700);
    const auto start = std::chrono::steady_clock::now();
    std::string path = (std::filesystem::path(folder) / kLockName).string();
    for (;;) {
        int fd = openat(folder_fd.get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::string pid = std::to_string(getpid()) + "\n";
            (void)!write(fd, pid.data(), pid.size());
            return LockAccess::make(std::move(path), folder_fd.release(), fd, timing);
        }
        int error = errno;
        if (error == EINTR) continue;
        if (error != EEXIST) return fail(common::os_error_text(error));
        Stale stale = remove_if_stale(folder_fd.get(), timing.stale_after);
        if (stale != Stale::Kept) continue;
        if (std::chrono::steady_clock::now() - start >= timeout) {
            return fail(std::string("timed out waiting for the device lock"));
        }
        std::this_thread::sleep_for(timing.poll);
    }
}

}  // namespace detail

Expected<DeviceLock, std::string> acquire_device_lock(const std::string& folder, std::chrono::milliseconds timeout) {
    return detail::acquire_device_lock(folder, timeout, detail::LockTiming{});
}

// ---------------------------------------------------------------- the marker

namespace {

std::int64_t read_marker_in(int folder_fd) {
    int fd = openat(folder_fd, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    common::UniqueFd file(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    std::string text(kMarkerLimit + 1, '\0');
    std::size_t length = 0;
    while (length < text.size()) {
        ssize_t got = read(fd, text.data() + length, text.size() - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 0;
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    if (length > kMarkerLimit) return 0;
    text.resize(length);
    if (!is_utf8(text)) return 0;
    return detail::parse_signed_out_at(text);
}

}  // namespace

std::int64_t read_signed_out_at(const std::string& folder) {
    auto opened = open_private_folder(folder);
    if (!opened) return 0;
    common::UniqueFd folder_fd(*opened);
    return read_marker_in(folder_fd.get());
}

void write_signed_out_at(const std::string& folder) {
    (void)make_folders(folder);
    auto opened = open_private_folder(folder);
    if (!opened) return;
    common::UniqueFd folder_fd(*opened);
    std::int64_t value = detail::next_signed_out_at(read_marker_in(folder_fd.get()), now_unix_ms());
    // A new file renamed into place: readers see the old value or the new
    // one, and a link planted under the marker's name is replaced, not followed.
    static std::atomic<unsigned> sequence{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = std::string(kMarkerName) + "." + std::to_string(getpid()) + "." +
                    std::to_string(sequence.fetch_add(1)) + ".tmp";
        fd = openat(folder_fd.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return;
    }
    if (fd < 0) return;
    bool written = common::write_all(fd, std::to_string(value) + "\n").ok();
    written = close(fd) == 0 && written;
    if (!written || renameat(folder_fd.get(), temporary.c_str(), folder_fd.get(), kMarkerName) != 0) {
        unlinkat(folder_fd.get(), temporary.c_str(), 0);
    }
}

}  // namespace shared_signin
