#include <gtest/gtest.h>

#include "common/utf8.h"

namespace {

constexpr const char* R = "\xef\xbf\xbd";

TEST(Utf8Lossy, OneReplacementPerMaximalSubpart) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xd9\x85\xdb\x8c", "\xd9\x85\xdb\x8c"},                       // valid two-byte letters
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                       // valid four-byte
        {"a\x80" "b", std::string("a") + R + "b"},                      // lone continuation
        {"\xe2\x82", R},                                                // truncated three-byte: one subpart
        {"\xe2\x82" "A", std::string(R) + "A"},
        {"\xf0\x9f\x98", R},                                            // truncated four-byte
        {"\xc0\xaf", std::string(R) + R},                               // overlong lead never valid
        {"\xed\xa0\x80", std::string(R) + R + R},                       // surrogate: E0..9F bound
        {"\xf4\x90\x80\x80", std::string(R) + R + R + R},               // above U+10FFFF
        {"\xff\xfe", std::string(R) + R},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(common::utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

}  // namespace
