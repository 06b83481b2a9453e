// Fixture trees for the file-manager tests: a temporary folder per test,
// small helpers that make files, links and special files in it, and a
// time limit for calls that must never wait.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

    std::string root_;
};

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

}  // namespace file_manager_test
