#include <gtest/gtest.h>

#include "main/script_literal.h"

namespace {

TEST(JsStringLiteral, EscapesWhatWouldEndOrBreakTheLiteral) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", R"("")"},
        {"https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15",
         R"("https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15")"},
        {R"(a"b\c)", R"("a\"b\\c")"},
        {"</script>", R"("</script>")"},
        {"line\nfeed\ttab\r", R"("line\nfeed\ttab\r")"},
        {std::string("nul\0bell\a", 9), R"("nul\u0000bell\u0007")"},
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
        {"فا", "\"فا\""},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::js_string_literal(c.in), c.out);
}

}  // namespace
