// The shared record's rules and its strict reader, and the text helpers of
// the shared sign-in.
#include <gtest/gtest.h>

#include <string>

#include "shared_signin/shared_signin.h"

namespace {

using shared_signin::new_shared_record;
using shared_signin::parse_shared_record;

// Exactly 16 bytes, the shortest token the rules accept, so it doubles as the lower limit wherever
// it is used.
const std::string kToken16 = "abcdefghijklmnop";

// A user id has 1 to 64 bytes out of letters, digits, "-" and "_"; a token has 16 to 4096 bytes
// and may also hold "+", ".", "/", "=" and "~". Both sides of each limit are tried, such as 64 and
// 65 bytes for the id. The token ending in "é" is 17 bytes long, so it fails for its bytes and not
// for its length.
TEST(SharedRecord, ConstructorKeepsOnlyValuesWithinTheRules) {
    struct Case {
        std::string user_id, token;
        bool made;
    } cases[] = {
        {"u", kToken16, true},
        {std::string(64, 'a'), kToken16, true},
        {std::string(65, 'a'), kToken16, false},
        {"", kToken16, false},
        {"A-z_09", kToken16, true},
        {"user.1", kToken16, false},
        {"user 1", kToken16, false},
        {"u", std::string(4096, 'x'), true},
        {"u", std::string(15, 'x'), false},
        {"u", std::string(4097, 'x'), false},
        {"u", "+-./=_~0123456789aZ", true},
        {"u", "abcdefghijklmno p", false},
        {"u", "abcdefghijklmno%", false},
        {"u", "abcdefghijklmnoé", false},
        {"u", std::string("abcdefghijklmnop\0", 17), false},
    };
    for (const auto& c : cases) {
        auto record = new_shared_record(c.user_id, c.token);
        // The token's size is printed instead of its text, which can be over 4000 bytes long.
        EXPECT_EQ(record.has_value(), c.made) << c.user_id << " / " << c.token.size() << " bytes";
        if (!record) continue;
        EXPECT_EQ(record->v, 1);
        EXPECT_EQ(record->user_id, c.user_id);
        EXPECT_EQ(record->refresh_token, c.token);
    }
}

TEST(SharedRecord, StampedWithTheSigninClockInMilliseconds) {
    // The stamp is bracketed by two readings of the same clock. The comparisons allow equality
    // because all three readings can fall within one millisecond.
    std::int64_t before = shared_signin::now_unix_ms();
    auto record = new_shared_record("u", kToken16);
    std::int64_t after = shared_signin::now_unix_ms();
    ASSERT_TRUE(record);
    EXPECT_LE(before, record->updated_at);
    EXPECT_LE(record->updated_at, after);
    EXPECT_GT(before, 1'600'000'000'000);  // milliseconds, not seconds
}

TEST(SharedRecord, WrittenCompactInTheFixedKeyOrder) {
    // Filled in directly and not through new_shared_record, so the writer can be tried with a
    // negative time that the constructor would not stamp.
    shared_signin::SharedRecord record{1, "user-1", "tok/en+value=_~.", -42};
    // The whole text is compared, which fixes the key order, the absence of spaces and the
    // unescaped slash.
    EXPECT_EQ(shared_signin::shared_record_to_json(record),
              R"({"v":1,"user_id":"user-1","refresh_token":"tok/en+value=_~.","updated_at":-42})");
    // Texts outside the rules are still written as valid JSON.
    shared_signin::SharedRecord odd{1, "a\"b\\c\n", "x", 0};
    EXPECT_EQ(shared_signin::shared_record_to_json(odd),
              R"({"v":1,"user_id":"a\"b\\c\u000a","refresh_token":"x","updated_at":0})");
}

TEST(SharedRecord, WhatIsWrittenReadsBackAsTheSameRecord) {
    // Both values are at their upper limits, so the test fails if the reader is any stricter about
    // length than the constructor.
    auto record = new_shared_record(std::string(64, 'Z'), std::string(4096, '~'));
    ASSERT_TRUE(record);
    auto read = parse_shared_record(shared_signin::shared_record_to_json(*record));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->user_id, record->user_id);
    EXPECT_EQ(read->refresh_token, record->refresh_token);
    EXPECT_EQ(read->updated_at, record->updated_at);
}

// Keys may come in any order, with white space around the object, but all four must be there and
// none may appear twice, not even an unknown one. "v" must be the integer 1, so 1.0, true and "1"
// are refused. "updated_at" must be written as an integer that fits 64 signed bits:
// 9223372036854775807 passes, one more fails, and 1e3 fails although it equals 1000.
TEST(SharedRecord, StrictReading) {
    // The token with its JSON quotes already on, so the cases can splice it in as a complete
    // value.
    const std::string t = "\"" + kToken16 + "\"";
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", true},
        {R"({"updated_at":5,"refresh_token":)" + t + R"(,"user_id":"u","v":1})", true},
        {" \n\t{\"v\":1,\"user_id\":\"u\",\"refresh_token\":" + t + ",\"updated_at\":5}\r\n ", true},
        // Unknown keys are skipped with whatever value they hold.
        {R"({"v":1,"x":{"v":2,"a":[1,{"b":null}]},"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5,"y":[]})",
         true},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":0})", true},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":-9223372036854775808})", true},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":9223372036854775807})", true},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":9223372036854775808})", false},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":1.5})", false},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":1e3})", false},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":"5"})", false},
        {R"({"v":2,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":"1","user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":1.0,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":true,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":null,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":256,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":-1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":[1],"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":1,"user_id":7,"refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":1,"user_id":{"id":"u"},"refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":1,"user_id":"u","refresh_token":"short","updated_at":5})", false},
        {R"({"v":1,"user_id":")" + std::string(65, 'a') + R"(","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + "}", false},
        {R"({"v":1,"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"x":1,"x":2,"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5})", false},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5}x)", false},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5}{})", false},
        {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5)", false},
        {R"([{"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":5}])", false},
        {"", false},
        {"null", false},
        {"\"text\"", false},
    };
    // The text is printed on failure because the cases carry no names.
    for (const auto& c : cases) EXPECT_EQ(parse_shared_record(c.text).has_value(), c.valid) << c.text;
}

TEST(SharedRecord, DeepNestingInAnUnknownKeyNeitherCrashesNorCounts) {
    std::string deep = R"({"v":1,"user_id":"u","refresh_token":")" + kToken16 + R"(","updated_at":5,"x":)";
    // 200,000 open arrays followed by as many closing brackets. A reader that called itself once
    // per level to skip the value could run out of stack here.
    deep += std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_TRUE(parse_shared_record(deep));
    // Drops only the final brace: the deep value stays balanced but the record is left open, so
    // the reader must still be checking the structure once the skipping is done.
    deep.pop_back();
    EXPECT_FALSE(parse_shared_record(deep));
}

// Encoding goes byte by byte with uppercase hex digits, so "é", two bytes in UTF-8, becomes
// %C3%A9. The last case needs its explicit length to keep the NUL.
TEST(TextHelpers, PercentEncodeKeepsOnlyUnreservedBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" ", "%20"},
        {"/", "%2F"},
        {"+", "%2B"},
        {"é", "%C3%A9"},
        {"a-b.c_d~e", "a-b.c_d~e"},
        {"", ""},
        {"?&=#%", "%3F%26%3D%23%25"},
        {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const auto& c : cases) EXPECT_EQ(shared_signin::percent_encode(c.in), c.out) << c.in;
}

TEST(TextHelpers, NormalizeUrlPathNeverNamesAnotherHost) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15", "/app/mirvals?standalone=1&sv=1.0.0.15"},
        {"https://app.kelvo.io", "/"},
        {"https://app.kelvo.io?x=1", "/?x=1"},
        {"https://app.kelvo.io#top", "/#top"},
        {"https://app.kelvo.io///a//b", "/a//b"},
        {"https://evil.test//app.kelvo.io/x", "/app.kelvo.io/x"},
        {"app/x", "/x"},
        {"/already/a/path", "/already/a/path"},
        {"//evil.test/x", "/evil.test/x"},
        {"  https://app.kelvo.io/x \n", "/x"},
        {"", "/"},
        {"https://a/b://c", "/b://c"},
    };
    for (const auto& c : cases) EXPECT_EQ(shared_signin::normalize_url_path(c.in), c.out) << c.in;
}

TEST(TextHelpers, HandoffAddressOnTheSigninApi) {
    // The next path is encoded whole, so its own "?" and "=" cannot be taken for parts of the
    // outer query. A bare "+" in the ticket could be decoded as a space, hence %2B.
    EXPECT_EQ(shared_signin::session_handoff_url("t+1", "/app/x?y=1"),
              std::string(shared_signin::SIGNIN_API_BASE) + "/api/sso/session?ticket=t%2B1&next=%2Fapp%2Fx%3Fy%3D1");
    // Empty values still leave both parameters in the address.
    EXPECT_EQ(shared_signin::session_handoff_url("", ""),
              std::string(shared_signin::SIGNIN_API_BASE) + "/api/sso/session?ticket=&next=");
    EXPECT_EQ(std::string(shared_signin::SIGNIN_API_BASE), "https://app.kelvo.io");
}

TEST(TextHelpers, PersianLocales) {
    // The text is trimmed, cut at "_", "-", "." or "@", and compared without regard to case.
    // "prs-AF" thus counts by its "prs", and the no-break space before "fa" does no harm.
    for (std::string yes : {"fa_IR.UTF-8", "FA", "Fas", "pes_IR", "prs-AF", "per", "fa@latin", " fa ", "\u00a0fa"}) {
        EXPECT_TRUE(shared_signin::is_persian_locale(yes)) << yes;
    }
    // The language part must match as a whole, so "far" and "f" fail. A colon does not end it, and
    // the stray byte after "fa" is not trimmed away.
    for (std::string no : {"far", "en_US.UTF-8", "", "_IR", "fa:en", "  ", "f", "fa\xC2"}) {
        EXPECT_FALSE(shared_signin::is_persian_locale(no)) << no;
    }
}

// White space is recognised as whole UTF-8 characters. The bytes C2 and A0 together are a no-break
// space, but here they stand apart at the two ends; each stops the trimming, so the spaces inside
// them stay. The lone E2 80 is the start of a longer character and must be kept without reading
// past the end.
TEST(TextHelpers, TrimTakesUnicodeWhiteSpaceAndLeavesBrokenBytes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {" \t\r\n\v\fx y\n", "x y"},
        {"\u00a0\u2003x\u3000\u0085", "x"},
        {"\u2028\u2029\u202f\u205f\u1680x", "x"},
        {"\u200bx", "\u200bx"},  // zero-width space is no white space
        {"\xC2 x \xA0", "\xC2 x \xA0"},
        {"\xE2\x80", "\xE2\x80"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shared_signin::trim(c.in), c.out) << c.in;
}

}  // namespace
