// The security suite at the edges one-byte slips miss: the signature read
// across the first block boundary, and item names while files cannot move.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "security_suite/quarantine.h"
#include "security_suite/signature.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::security_suite;

fs::path make_temp_folder(const fs::path& under) {
    std::string pattern = (under / "kelvo-suite-edges-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// A signature that starts anywhere before the first 64 KiB block ends is
// found: the bytes carried into the next block must be the whole signature
// less one byte, not one fewer.
TEST(SecuritySuiteSignatureCarry, FoundAtEveryOffsetAcrossTheFirstBlockEnd) {
    constexpr std::size_t kBlock = 64 * 1024;
    const std::string& sig = test_signature();
    ASSERT_EQ(sig.size(), 68u);
    fs::path folder = make_temp_folder(fs::temp_directory_path());
    ASSERT_FALSE(folder.empty());
    std::string path = (folder / "file").string();
    const std::string filler(kBlock * 2 + 200, 'a');
    for (std::size_t offset = kBlock - 68; offset <= kBlock; ++offset) {
        std::string content = filler;
        content.replace(offset, sig.size(), sig);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        EXPECT_TRUE(matches_test_signature(path)) << "signature at 64 KiB - " << kBlock - offset;
    }
    // And across the second block's end, after a carry.
    std::string content = filler;
    content.replace(2 * kBlock - 67, sig.size(), sig);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    EXPECT_TRUE(matches_test_signature(path)) << "signature at 128 KiB - 67";
    fs::remove_all(folder);
}

// Names already held count whether or not the files moved: two files named
// "report" are held as "report" and "report.1", never one over the other.
TEST(SecuritySuiteQuarantineNames, HeldNamesCountWhenTheMoveFails) {
    fs::path base = make_temp_folder("/var/tmp");
    fs::path other = make_temp_folder("/dev/shm");  // another file system than /var/tmp
    ASSERT_FALSE(base.empty() || other.empty());
    std::ofstream(base / "a-file") << "x";
    struct Case {
        const char* why;
        fs::path folder;  // where the files would move
        fs::path files;   // where the two "report" files are
    } cases[] = {
        {"the folder cannot be made", base / "a-file" / "quarantine", base},
        {"the move crosses file systems", base / "quarantine", other},
    };
    for (const auto& c : cases) {
        QuarantineMap items;
        std::string paths[2];
        for (int i = 0; i < 2; ++i) {
            fs::create_directories(c.files / std::to_string(i));
            paths[i] = (c.files / std::to_string(i) / "report").string();
            std::ofstream(paths[i]) << "copy " << i;
        }
        auto first = quarantine_file(items, paths[0], c.folder.string(), (base / "spill").string());
        auto second = quarantine_file(items, paths[1], c.folder.string(), (base / "spill").string());
        ASSERT_TRUE(first && second) << c.why;
        EXPECT_EQ(first->quarantined, "report") << c.why;
        EXPECT_EQ(second->quarantined, "report.1") << c.why;
        ASSERT_EQ(items.size(), 2u) << c.why;
        EXPECT_EQ(items.at("report").original, paths[0]) << c.why;
        EXPECT_EQ(items.at("report.1").original, paths[1]) << c.why;
        EXPECT_TRUE(fs::exists(paths[0]) && fs::exists(paths[1])) << c.why << ": the files stay";
    }
    fs::remove_all(base);
    fs::remove_all(other);
}

}  // namespace
