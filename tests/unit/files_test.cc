// The shared file readers: regular files only, never waiting on a pipe or a
// device, never holding more than the whole-file limit.
#include "common/files.h"

#include <gtest/gtest.h>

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

}  // namespace
