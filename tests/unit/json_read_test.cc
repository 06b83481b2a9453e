#include <gtest/gtest.h>

#include <string>

#include "../../webframe/src/json_read.h"

namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// `inner` inside `containers` arrays, or objects when `objects`.
std::string nested(std::size_t containers, std::string_view inner, bool objects = false) {
    if (objects) return repeat("{\"k\":", containers) + std::string(inner) + repeat("}", containers);
    return repeat("[", containers) + std::string(inner) + repeat("]", containers);
}

constexpr const char* kHuge = "18446744073709551616";  // 2^64: simdjson refuses it, JSON allows it

// The limit is the same whether simdjson reads the text or, because of a
// number beyond 64 bits, the JSON library does: 1,024 levels, a value
// counting one level below its container.
TEST(ParseArguments, DepthLimitHoldsOnBothRoads) {
    struct Case {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"1,024 empty arrays", nested(1024, ""), true},
        {"1,025 empty arrays", nested(1025, ""), false},
        {"a number in 1,023 arrays", nested(1023, "1"), true},
        {"a number in 1,024 arrays", nested(1024, "1"), false},
        {"a string in 1,023 objects", nested(1023, "\"x\"", true), true},
        {"a string in 1,024 objects", nested(1024, "\"x\"", true), false},
        {"a huge number in 1,023 arrays", nested(1023, kHuge), true},
        {"a huge number in 1,024 arrays", nested(1024, kHuge), false},
        {"a huge number beside 1,023 empty arrays", "[" + std::string(kHuge) + "," + nested(1023, "") + "]", true},
        {"a huge number beside 1,024 empty arrays", "[" + std::string(kHuge) + "," + nested(1024, "") + "]", false},
        {"a huge number in 1,023 objects", nested(1023, kHuge, true), true},
        {"a huge number in 1,024 objects", nested(1024, kHuge, true), false},
        // Brackets inside strings are text, not nesting.
        {"brackets in a string", "[" + std::string(kHuge) + ",\"" + repeat("[", 5000) + "\\\"\"]", true},
    };
    for (const auto& c : cases) {
        auto value = webframe::parse_arguments(c.text);
        EXPECT_EQ(!value.is_discarded(), c.parses) << c.what;
    }
}

// A number above 2^64 followed by 200,000 open arrays once took the JSON
// library's road and crashed the program when the value was copied or dumped.
TEST(ParseArguments, DeepTextBehindAHugeNumberIsRefused) {
    for (std::string_view opener : {"[", "{\"k\":"}) {
        std::string text = "[" + std::string(kHuge) + "," + repeat(opener, 200000);
        EXPECT_TRUE(webframe::parse_arguments(text).is_discarded()) << opener;
        std::string closed = text + repeat(opener == "[" ? "]" : "}", 200000) + "]";
        EXPECT_TRUE(webframe::parse_arguments(closed).is_discarded()) << opener;
    }
}

TEST(ParseArguments, HugeIntegersReadAsTheJsonLibraryReadsThem) {
    auto value = webframe::parse_arguments(R"({"n": 18446744073709551616, "m": [-9223372036854775809], "s": "ok"})");
    ASSERT_FALSE(value.is_discarded());
    EXPECT_TRUE(value["n"].is_number_float());
    EXPECT_DOUBLE_EQ(value["n"].get<double>(), 18446744073709551616.0);
    EXPECT_TRUE(value["m"][0].is_number_float());
    EXPECT_EQ(value["s"], "ok");
    // Whatever the road, a text that is not JSON is refused.
    EXPECT_TRUE(webframe::parse_arguments("[18446744073709551616,").is_discarded());
    EXPECT_TRUE(webframe::parse_arguments("[18446744073709551616]]").is_discarded());
    EXPECT_TRUE(webframe::parse_arguments("{\"a\":1} x").is_discarded());
    EXPECT_EQ(webframe::parse_arguments(R"({"a":[1,-2,2.5,true,null]})").dump(), R"({"a":[1,-2,2.5,true,null]})");
}

}  // namespace
