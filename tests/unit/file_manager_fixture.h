// Fixture trees for the file-manager tests: a temporary folder per test,
// small helpers that make files, links and special files in it, and a
// time limit for calls that must never wait.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace file_manager_test {

namespace fs = std::filesystem;

class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fm-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
        // Trees deeper than a path may be long (a chain of thousands of
        // folders) are left to rm, which walks with descriptors.
        if (fs::exists(root_, ignored)) std::system(("rm -rf '" + root_ + "'").c_str());
    }

    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    std::string write(const std::string& relative, const std::string& content = "") const {
        std::string full = path(relative);
        fs::create_directories(fs::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }
    std::string folder(const std::string& relative) const {
        std::string full = path(relative);
        fs::create_directories(full);
        return full;
    }
    std::string link(const std::string& relative, const std::string& target) const {
        std::string full = path(relative);
        fs::create_directories(fs::path(full).parent_path());
        fs::create_symlink(target, full);
        return full;
    }
    std::string sparse(const std::string& relative, off_t size) const {
        std::string full = write(relative);
        EXPECT_EQ(::truncate(full.c_str(), size), 0);
        return full;
    }
    std::string pipe(const std::string& relative) const {
        std::string full = path(relative);
        EXPECT_EQ(::mkfifo(full.c_str(), 0644), 0);
        return full;
    }
    static std::string read(const std::string& full) {
        std::ifstream file(full, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    // Ends a test's child process (a death test's) with `status`, its own
    // fixture folders removed first.
    [[noreturn]] void end_child(int status) {
        TearDown();
        std::_Exit(status);
    }

    std::string root_;
};

// In a child process of a TempTree test: ends it with status 1 when the
// condition fails, naming the condition; end_child(0) ends it well.
#define CHILD_CHECK(condition)                                \
    do {                                                      \
        if (!(condition)) {                                   \
            std::fprintf(stderr, "failed: %s\n", #condition); \
            end_child(1);                                     \
        }                                                     \
    } while (0)

// Runs `work` and fails the test when it takes longer than `limit` (the
// thread is then left behind: the call it runs is the fault).
template <typename Work>
auto within_limit(Work work, std::chrono::seconds limit = std::chrono::seconds(10)) {
    using Result = decltype(work());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto future = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "a file-manager call did not finish within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::abort();
    }
    return future.get();
}

// Makes the system call `number` answer `error` in this process from now on
// (a filter as container runtimes install); call it in a child process.
// False when the kernel refuses the filter.
inline bool refuse_system_call(long number, int error) {
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

}  // namespace file_manager_test
