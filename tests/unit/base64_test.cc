// The download chunks' base64 decoder.
#include "common/base64.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using common::decode_base64;

struct Case {
    std::string text;
    std::string bytes;  // empty with `bad` set: "bad base64"
    bool bad = false;
};

TEST(DecodeBase64, Table) {
    const Case cases[] = {
        {"", ""},
        {"QUJD", "ABC"},
        {"QUJ", "AB"},
        {"QQ==", "A"},
        {"Q", ""},
        {"QU JD\n", "ABC"},
        {" Q\tU\rJ\nD ", "ABC"},
        {"QUI=QUJD", "AB"},
        {"QQ==!!garbage\xff", "A"},
        {"=QUJD", ""},
        {"QU*D", "", true},
        {"QUJD!", "", true},
        {"!QUJD", "", true},
        {"QU-D", "", true},
        {"QU_D", "", true},
        {"QU.D", "", true},
        {"QU\xc3\xa9D", "", true},
        {std::string("QU\0D", 4), "", true},
        {"/+/+", "\xff\xef\xfe"},
        {"AAAA", std::string(3, '\0')},
        // Blanks inside groups, across the fast path's boundaries.
        {"QUJDQUJD QUJD\nQUJDQQ", "ABCABCABCABCA"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_base64(c.text);
        if (c.bad) {
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_EQ(decoded.error(), "bad base64");
        } else {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
            EXPECT_EQ(*decoded, c.bytes) << c.text;
        }
    }
}

TEST(DecodeBase64, IntoAReusedBuffer) {
    std::string buffer(5000, 'x');
    ASSERT_TRUE(common::decode_base64_into("QUJD", buffer));
    EXPECT_EQ(buffer, "ABC");
    ASSERT_TRUE(common::decode_base64_into("", buffer));
    EXPECT_EQ(buffer, "");
    buffer = "left over";
    EXPECT_EQ(common::decode_base64_into("QU*D", buffer).error(), "bad base64");
    EXPECT_EQ(buffer, "");
}

TEST(DecodeBase64, RoundTripsAgainstGlibEncoder) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(random() % 700, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        std::string text(encoded);
        g_free(encoded);
        // Blanks at random places change nothing.
        if (round % 2 == 1) {
            for (int i = 0; i < 5 && !text.empty(); ++i)
                text.insert(random() % text.size(), 1, " \t\r\n"[random() % 4]);
        }
        auto decoded = decode_base64(text);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, bytes) << text;
    }
}

}  // namespace
