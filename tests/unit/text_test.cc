#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

using namespace std::string_literals;

namespace {

TEST(LowerCase, FullUnicodeRulesWithoutTheLocale) {
    struct Case {
        std::string text;
        std::string lowered;
    };
    const Case cases[] = {
        {"ABC.TXT", "abc.txt"},
        {"ΟΔΟΣ", "οδος"},             // final sigma
        {"ÄÃ", "äã"},
        {"İ", "i\xCC\x87"},          // root locale: dotted capital I keeps its dot
        {"KELVO\0X"s.substr(0, 7), "kelvo\0x"s.substr(0, 7)},  // a NUL and what follows
        {"A\xFF", "a\xEF\xBF\xBD"},  // invalid UTF-8 becomes U+FFFD
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::lower_case(c.text), c.lowered) << c.text;
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceOnlyAtTheEnds) {
    EXPECT_EQ(common::trim_white_space(" \t\r\n x y \n"), "x y");
    EXPECT_EQ(common::trim_white_space("\xC2\xA0x\xE3\x80\x80"), "x");       // U+00A0, U+3000
    EXPECT_EQ(common::trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // U+200B is not white space
    EXPECT_EQ(common::trim_white_space("\xFF x"), "\xFF x");                  // invalid bytes stay
    // Overlong forms of U+000B and U+0020 are not UTF-8, so not white space.
    EXPECT_EQ(common::trim_white_space("\xE0\x80\x8Bx\xE0\x80\xA0"), "\xE0\x80\x8Bx\xE0\x80\xA0");
    EXPECT_EQ(common::trim_white_space("   "), "");
}

TEST(SplitWhiteSpace, FieldsBetweenRunsOfUnicodeWhiteSpace) {
    using Fields = std::vector<std::string_view>;
    struct Case {
        std::string text;
        Fields fields;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\r\n ", {}},
        {"  tcp ESTAB 0  0\t1.2.3.4:5 ", {"tcp", "ESTAB", "0", "0", "1.2.3.4:5"}},
        {"a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d", {"a", "b", "c", "d"}},  // U+00A0, U+3000, U+2028
        {"a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}},  // U+200B is not white space
        // An overlong space and a cut-off character are bytes, not white space.
        {"a\xC0\xA0" "b \xE3\x80", {"a\xC0\xA0" "b", "\xE3\x80"}},
        {"\xFF \xFF", {"\xFF", "\xFF"}},
    };
    for (const Case& c : cases) EXPECT_EQ(common::split_white_space(c.text), c.fields) << c.text;
}

TEST(SplitLines, CutAtLineFeedsDroppingACarriageReturnBeforeOne) {
    using Lines = std::vector<std::string_view>;
    struct Case {
        std::string text;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\r\nb\rc\n\nd", {"a", "b\rc", "", "d"}},  // a lone carriage return stays
        {"a\r\nb\n\nc\n", {"a", "b", "", "c"}},      // no empty line after the last line feed
        {"x\r", {"x\r"}},                            // nor is one dropped without a line feed
    };
    for (const Case& c : cases) EXPECT_EQ(common::split_lines(c.text), c.lines) << c.text;
}

TEST(ReplaceAll, LeftToRightWithoutSearchingReplacedText) {
    struct Case {
        std::string text, from, to, replaced;
    };
    const Case cases[] = {
        {"$HOME/a/$HOME", "$HOME", "/home/u", "/home/u/a//home/u"},
        {"a\\040\\040b", "\\040", " ", "a  b"},
        {"aaa", "aa", "a", "aa"},
        {"ab", "b", "bb", "abb"},
        {"", "x", "y", ""},
        {"none", "x", "y", "none"},
    };
    for (const Case& c : cases) EXPECT_EQ(common::replace_all(c.text, c.from, c.to), c.replaced) << c.text;
}

}  // namespace
