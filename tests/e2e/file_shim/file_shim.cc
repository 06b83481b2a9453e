// Loaded with LD_PRELOAD into the shell by end-to-end tests of the file
// commands, to make the file system answer as slow disks and odd kernels do:
//   KELVO_SHIM_SLOW=PATH        read and copy_file_range on the file PATH
//                               sleep 20 ms per call and move at most 64 KiB
//   KELVO_SHIM_ZERO_COPY=1      copy_file_range copies nothing and answers 0
//   KELVO_SHIM_LIST_FAIL=PATH   a listing of the folder PATH fails with EIO
//                               after two entries
// Everything else passes through to the C library.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <mutex>

namespace {

constexpr size_t kSlowStep = 64 * 1024;
constexpr useconds_t kSlowSleep = 20 * 1000;

bool fd_is(int fd, const char* wanted) {
    if (!wanted || !*wanted || fd < 0) return false;
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    return strcmp(target, wanted) == 0;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Entries handed out per failing listing, by stream.
std::mutex listings_lock;
struct Counted {
    DIR* dir;
    int entries;
};
Counted listings[64];

// True when the listing `dir` must fail now; counts the entry otherwise.
bool listing_fails(DIR* dir, const char* name) {
    if (!fd_is(dirfd(dir), getenv("KELVO_SHIM_LIST_FAIL"))) return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    std::lock_guard<std::mutex> hold(listings_lock);
    Counted* free_slot = nullptr;
    for (Counted& slot : listings) {
        if (slot.dir == dir) return ++slot.entries > 2;
        if (!slot.dir && !free_slot) free_slot = &slot;
    }
    if (free_slot) *free_slot = {dir, 1};
    return false;
}

template <typename Entry, typename Read>
Entry* read_entry(DIR* dir, Read real) {
    Entry* entry = real(dir);
    if (entry && listing_fails(dir, entry->d_name)) {
        errno = EIO;
        return nullptr;
    }
    return entry;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (fd_is(fd, getenv("KELVO_SHIM_SLOW"))) {
        usleep(kSlowSleep);
        if (count > kSlowStep) count = kSlowStep;
    }
    return real(fd, buffer, count);
}

ssize_t copy_file_range(int from, loff_t* from_offset, int to, loff_t* to_offset, size_t length, unsigned flags) {
    static auto real = next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned)>("copy_file_range");
    const char* zero = getenv("KELVO_SHIM_ZERO_COPY");
    if (zero && strcmp(zero, "1") == 0) return 0;
    if (fd_is(from, getenv("KELVO_SHIM_SLOW"))) {
        usleep(kSlowSleep);
        if (length > kSlowStep) length = kSlowStep;
    }
    return real(from, from_offset, to, to_offset, length, flags);
}

struct dirent* readdir(DIR* dir) {
    static auto real = next<struct dirent* (*)(DIR*)>("readdir");
    return read_entry<struct dirent>(dir, real);
}

struct dirent64* readdir64(DIR* dir) {
    static auto real = next<struct dirent64* (*)(DIR*)>("readdir64");
    return read_entry<struct dirent64>(dir, real);
}

int closedir(DIR* dir) {
    static auto real = next<int (*)(DIR*)>("closedir");
    {
        std::lock_guard<std::mutex> hold(listings_lock);
        for (Counted& slot : listings) {
            if (slot.dir == dir) slot = {nullptr, 0};
        }
    }
    return real(dir);
}

}  // extern "C"
