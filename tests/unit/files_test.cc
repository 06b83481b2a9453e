// The shared file readers: regular files only, never waiting on a pipe or a
// device, never holding more than the whole-file limit.
#include "common/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "file_manager_fixture.h"

namespace {

using file_manager_test::TempTree;
using file_manager_test::within_limit;
using namespace std::string_literals;

class SharedFileReaders : public TempTree {};

TEST_F(SharedFileReaders, ReadOnlyRegularFilesUpToTheLimit) {
    struct Case {
        std::string path;
        std::optional<std::size_t> whole_size;  // nothing: the whole-file read answers nothing
    };
    const Case cases[] = {
        {write("plain", "text\n"), 5},
        {write("empty"), 0},
        {sparse("at-limit", common::kWholeFileLimit), common::kWholeFileLimit},
        {sparse("over-limit", common::kWholeFileLimit + 1), std::nullopt},
        {pipe("fifo"), std::nullopt},
        {link("zeros", "/dev/zero"), std::nullopt},
        {folder("folder"), std::nullopt},
        {path("missing"), std::nullopt},
        {path("plain") + "\0x"s, std::nullopt},  // a NUL byte names no file
    };
    for (const Case& c : cases) {
        auto whole = within_limit([&] { return common::read_whole_file(c.path); });
        EXPECT_EQ(whole ? std::optional(whole->size()) : std::nullopt, c.whole_size) << c.path;
    }
    // Files of /proc claim a size of 0 and are read to their end all the same.
    EXPECT_FALSE(common::read_whole_file("/proc/self/stat").value_or("").empty());
    EXPECT_EQ(common::read_file_start(path("over-limit"), 4), std::string(4, '\0'));
    EXPECT_EQ(common::read_file_start(path("plain"), 100), "text\n");
    EXPECT_EQ(within_limit([&] { return common::read_file_start(path("fifo"), 4); }), std::nullopt);
}

TEST_F(SharedFileReaders, TextFilesMustBeUtf8) {
    EXPECT_EQ(common::read_text_file(write("good", "caf\xC3\xA9")), "caf\xC3\xA9");
    EXPECT_EQ(common::read_text_file(write("bad", "caf\xE9")), std::nullopt);
    EXPECT_EQ(common::read_text_file(path("missing")), std::nullopt);
}

TEST_F(SharedFileReaders, OpeningAnswersTheSystemsText) {
    EXPECT_EQ(common::open_for_reading(path("missing").c_str()).error(), "No such file or directory (os error 2)");
    auto fifo = within_limit([&] { return common::open_for_reading(pipe("fifo").c_str()); });
    EXPECT_TRUE(fifo.ok());
}

// Stand-ins for the kernel copy call, answering as some kernels and file
// systems do.
int kernel_calls = 0;
ssize_t copies_nothing(int, loff_t*, int, loff_t*, std::size_t, unsigned) {
    ++kernel_calls;
    return 0;
}
ssize_t crosses_devices(int, loff_t*, int, loff_t*, std::size_t, unsigned) {
    ++kernel_calls;
    errno = EXDEV;
    return -1;
}
ssize_t fails_to_read(int, loff_t*, int, loff_t*, std::size_t, unsigned) {
    ++kernel_calls;
    errno = EIO;
    return -1;
}

class SharedFileCopy : public TempTree {
protected:
    // Copies the file at `from` into a new file through `copy`; answers the
    // status, the copy's bytes stay in "copy".
    common::Status copy_file(const std::string& from, common::CopyRangeCall copy) {
        common::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        common::UniqueFd out(::open(path("copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(in && out);
        kernel_calls = 0;
        return copy ? common::copy_contents(in.get(), out.get(), copy) : common::copy_contents(in.get(), out.get());
    }
};

TEST_F(SharedFileCopy, AFirstZeroFromTheKernelIsNoEnd) {
    // Larger than one buffer, so the buffered road runs more than once.
    std::string content;
    for (int i = 0; content.size() < 200'000; ++i) content += std::to_string(i) + ",";
    std::string source = write("source", content);
    struct Case {
        const char* what;
        common::CopyRangeCall copy;
        std::string error;  // empty: the copy holds every byte
    };
    const Case cases[] = {
        {"the real kernel call", nullptr, ""},
        {"a kernel call that copies nothing", copies_nothing, ""},
        {"a kernel call refused across devices", crosses_devices, ""},
        {"a kernel call that fails to read", fails_to_read, "Input/output error (os error 5)"},
    };
    for (const Case& c : cases) {
        auto copied = copy_file(source, c.copy);
        EXPECT_EQ(copied ? std::string() : copied.error(), c.error) << c.what;
        if (c.error.empty()) {
            EXPECT_EQ(read(path("copy")), content) << c.what;
        }
        if (c.copy) {
            EXPECT_EQ(kernel_calls, 1) << c.what;
        }
    }
    EXPECT_TRUE(copy_file(write("empty"), copies_nothing));
    EXPECT_EQ(read(path("copy")), "");
}

TEST_F(SharedFileCopy, TheBufferedCopyStopsAtItsLimit) {
    struct Case {
        std::size_t size;
        std::size_t limit;
        bool whole;
    };
    // Around the buffer's own size too, where an off-by-one in the read
    // size would show.
    const Case cases[] = {
        {0, 0, true},          {1, 0, false},           {10, 10, true},
        {11, 10, false},       {65536, 65536, true},    {65537, 65536, false},
        {65536, 65535, false}, {200'000, 65536, false}, {200'000, 1 << 20, true},
    };
    for (const Case& c : cases) {
        std::string content(c.size, 'x');
        for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>('a' + i % 26);
        std::string source = write("bounded", content);
        common::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        common::UniqueFd out(::open(path("copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        auto copied = common::copy_through_buffer(in.get(), out.get(), c.limit);
        EXPECT_EQ(copied ? std::string() : copied.error(), c.whole ? "" : "File too large (os error 27)")
            << c.size << " bytes, limit " << c.limit;
        // The partial copy holds exactly the first `limit` bytes.
        EXPECT_EQ(read(path("copy")), content.substr(0, std::min(c.size, c.limit))) << c.size << "/" << c.limit;
    }
}

}  // namespace
