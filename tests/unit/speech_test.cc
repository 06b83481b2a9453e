/*
 * Checks how a speech request is read from JSON and turned into the argument list for spd-say.
 * Reading yields text, language and rate, or the error text for the first argument that does not
 * fit. Building the list cuts the text to 400 characters, drops requests with nothing to say,
 * shortens the language and converts the rate. The two helper rules, the rate conversion and the
 * cut, are also tested alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main/speech.h"

namespace {

using Arguments = std::vector<std::string>;

// Repeats whole pieces, so a piece of several bytes is never split.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The rows follow (rate - 1) * 100, held between -90 and 100: 3.0 would give 200 and becomes 100,
// 0.0 would give -100 and becomes -90. The rates 1.125 and 0.875 are exact in binary, so 12.5 and
// -12.5 are true halves.
TEST(Speech, RateArgument) {
    struct Case {
        float rate;
        const char* argument;
    } cases[] = {
        {1.0F, "0"},   {2.0F, "100"}, {3.0F, "100"},  {1e30F, "100"},  {0.5F, "-50"},
        {1.5F, "50"},  {0.1F, "-90"}, {0.0F, "-90"},  {-1.0F, "-90"}, {-1e30F, "-90"},
        // Halves round away from zero, not to even.
        {1.125F, "13"}, {0.875F, "-13"}, {1.375F, "38"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::speech_rate_argument(c.rate), c.argument) << c.rate;
}

// The limit counts characters, so 400 of the two-byte letters keep 800 bytes. In the fourth row
// 399 letters and one emoji make 400 characters in 403 bytes, and only the `b` is cut.
TEST(Speech, TextIsCutByScalarValuesNotBytes) {
    const std::string persian_letter = "س";     // 2 bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
    struct Case {
        std::string text, expected;
    } cases[] = {
        {repeat("a", 1000), repeat("a", 400)},
        {repeat(persian_letter, 1000), repeat(persian_letter, 400)},
        {repeat(emoji, 401), repeat(emoji, 400)},
        {repeat("a", 399) + emoji + "b", repeat("a", 399) + emoji},
        {"short", "short"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::first_scalar_values(c.text, 400), c.expected) << c.text.size();
}

// The language ends at the first `-` or `_`, so `-x` leaves an empty one. An empty language still
// passes `-l`, while an absent one leaves the option out. The `--` ends the options, which keeps
// `--help` a text to speak.
TEST(Speech, ArgumentsForSpdSay) {
    struct Case {
        std::string text;
        std::optional<std::string> lang;
        float rate;
        std::optional<Arguments> expected;
    } cases[] = {
        {"salam", std::nullopt, 1.0F, Arguments{"-r", "0", "--", "salam"}},
        {"salam", "fa-IR", 1.0F, Arguments{"-r", "0", "-l", "fa", "--", "salam"}},
        {"hello", "en_GB", 2.0F, Arguments{"-r", "100", "-l", "en", "--", "hello"}},
        {"hello", "de", 0.5F, Arguments{"-r", "-50", "-l", "de", "--", "hello"}},
        {"hello", "", 1.0F, Arguments{"-r", "0", "-l", "", "--", "hello"}},
        {"hello", "-x", 1.0F, Arguments{"-r", "0", "-l", "", "--", "hello"}},
        // A text that looks like options stays the text.
        {"-5 degrees", std::nullopt, 1.0F, Arguments{"-r", "0", "--", "-5 degrees"}},
        {"--help", "en", 1.0F, Arguments{"-r", "0", "-l", "en", "--", "--help"}},
        // White space inside and around the text is kept.
        {"  two\nlines  ", std::nullopt, 1.0F, Arguments{"-r", "0", "--", "  two\nlines  "}},
        // Only white space, also Unicode's: nothing to say.
        {"", std::nullopt, 1.0F, std::nullopt},
        {" \n\t\r  ", std::nullopt, 1.0F, std::nullopt},
        {"\u00A0\u3000\u2028\u200A", "fa", 1.0F, std::nullopt},
        // The cut comes first: 400 blanks then a word is blank once cut.
        {repeat(" ", 400) + "word", std::nullopt, 1.0F, std::nullopt},
        // Not white space: a zero-width joiner is a character to hand on.
        {"\u200D", std::nullopt, 1.0F, Arguments{"-r", "0", "--", "\u200D"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvo::speech_arguments({c.text, c.lang, c.rate}), c.expected) << testing::PrintToString(c.text);
    }
}

// A null counts as absent for `lang` and `rate`, but is an error for `text`, which is required.
TEST(Speech, RequestIsReadTextLangRateWithTheChannelsTexts) {
    using nlohmann::json;
    struct Case {
        json args;
        std::string error;  // empty: read
    } cases[] = {
        {json::object(), "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        // Arguments are read in order, so the missing text is what is answered.
        {{{"rate", "fast"}}, "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
        {{{"text", nullptr}}, "invalid args `text` for command `tts_speak`: invalid type: null, expected a string"},
        {{{"text", "x"}, {"lang", 5}}, "invalid args `lang` for command `tts_speak`: invalid type: integer `5`, expected a string"},
        {{{"text", "x"}, {"rate", "1.5"}},
         "invalid args `rate` for command `tts_speak`: invalid type: string \"1.5\", expected f32"},
        {{{"text", "x"}, {"rate", true}}, "invalid args `rate` for command `tts_speak`: invalid type: boolean `true`, expected f32"},
        {{{"text", "x"}}, ""},
        {{{"text", "x"}, {"lang", nullptr}, {"rate", nullptr}}, ""},
    };
    for (const auto& c : cases) {
        auto read = kelvo::read_speech_request(c.args);
        // error() may only be asked for on failure, so a successful read is mapped to the empty
        // text.
        EXPECT_EQ(read ? std::string() : read.error(), c.error) << c.args.dump();
    }

    // An absent or null rate becomes 1.0, the normal speed, and an absent language stays unset.
    auto defaults = kelvo::read_speech_request({{"text", "x"}, {"rate", nullptr}});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->rate, 1.0F);
    EXPECT_FALSE(defaults->lang);
    // A whole number is accepted as a rate, though the text "1.5" is not. The language is kept in
    // full here; shortening it to `fa` happens when the arguments are built.
    auto integer_rate = kelvo::read_speech_request({{"text", "x"}, {"rate", 2}, {"lang", "fa-IR"}});
    ASSERT_TRUE(integer_rate);
    EXPECT_EQ(integer_rate->rate, 2.0F);
    EXPECT_EQ(integer_rate->lang, "fa-IR");
}

}  // namespace
