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

namespace {

using Kind = common::Utf8Char::Kind;

TEST(ReadUtf8Char, KindValueAndLengthOfTheFirstCharacter) {
    struct Case {
        std::string in;
        Kind kind;
        char32_t value;
        std::size_t length;
    } cases[] = {
        {"Ab", Kind::Valid, U'A', 1},
        {"\xc3\xa9x", Kind::Valid, U'\u00e9', 2},
        {"\xf0\x9f\x98\x80", Kind::Valid, U'\U0001F600', 4},
        {"\xf4\x8f\xbf\xbf", Kind::Valid, U'\U0010FFFF', 4},
        {"\xe2\x82", Kind::CutOff, U'\uFFFD', 2},                 // the text ends inside it
        {"\xf0", Kind::CutOff, U'\uFFFD', 1},
        {"\xe2\x82" "A", Kind::Invalid, U'\uFFFD', 2},            // the maximal subpart
        {"\xe0\x80\x80", Kind::Invalid, U'\uFFFD', 1},            // overlong
        {"\xc0\xaf", Kind::Invalid, U'\uFFFD', 1},
        {"\xed\xa0\x80", Kind::Invalid, U'\uFFFD', 1},            // surrogate
        {"\xf4\x90", Kind::Invalid, U'\uFFFD', 1},                // above U+10FFFF, though cut off
        {"\x80", Kind::Invalid, U'\uFFFD', 1},
        {"\xc1", Kind::Invalid, U'\uFFFD', 1},                    // never a lead, even at the end
        {"\xf5", Kind::Invalid, U'\uFFFD', 1},
    };
    for (const auto& c : cases) {
        common::Utf8Char read = common::read_utf8_char(c.in);
        EXPECT_EQ(read.kind, c.kind) << testing::PrintToString(c.in);
        EXPECT_EQ(read.value, c.value) << testing::PrintToString(c.in);
        EXPECT_EQ(read.length, c.length) << testing::PrintToString(c.in);
    }
}

TEST(IsValidUtf8, StrictRules) {
    for (std::string valid : {"", "plain", "\xd9\x85\xdb\x8c", "\xef\xbf\xbd", "\xf4\x8f\xbf\xbf"}) {
        EXPECT_TRUE(common::is_valid_utf8(valid)) << testing::PrintToString(valid);
    }
    EXPECT_TRUE(common::is_valid_utf8(std::string("a\0b", 3)));
    for (std::string invalid : {"a\xe2\x82", "\xed\xa0\x80", "\xc0\x80", "a\xff", "\xf4\x90\x80\x80", "\x80"}) {
        EXPECT_FALSE(common::is_valid_utf8(invalid)) << testing::PrintToString(invalid);
    }
}

TEST(Utf8CompletePrefix, HoldsBackOnlyAValidStart) {
    struct Case {
        std::string in;
        std::size_t length;
    } cases[] = {
        {"ab", 2},
        {"a\xe2\x82", 1},
        {"a\xf0\x9f\x98", 1},
        {"a\xc3", 1},
        {"a\xc3\xa9", 3},
        {"a\xc1", 2},      // never a lead: nothing more can complete it
        {"a\xe0\x80", 3},  // already ill-formed
        {"\x80\x80\x80", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(common::utf8_complete_prefix(c.in), c.length) << testing::PrintToString(c.in);
}

}  // namespace
