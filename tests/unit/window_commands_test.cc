#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "main/bridge_script.h"
#include "main/window_commands.h"

namespace {

using kelvo::AddressRefusal;
using kelvo::WindowCtlOp;

TEST(WindowCtl, OpWordsMatchExactly) {
    struct Case {
        const char* word;
        std::optional<WindowCtlOp> op;
    } cases[] = {
        {"size", WindowCtlOp::Size},
        {"close", WindowCtlOp::Close},
        {"front", WindowCtlOp::Front},
        {"ontop", WindowCtlOp::OnTop},
        {"notontop", WindowCtlOp::NotOnTop},
        {"framed", WindowCtlOp::Framed},
        {"frameless", WindowCtlOp::Frameless},
        {"maximize", WindowCtlOp::Maximize},
        {"minimize", WindowCtlOp::Minimize},
        {"fullscreen", WindowCtlOp::Fullscreen},
        {"SIZE", std::nullopt},
        {"Close", std::nullopt},
        {"full-screen", std::nullopt},
        {"not-on-top", std::nullopt},
        {"frame-less", std::nullopt},
        {"size ", std::nullopt},
        {"", std::nullopt},
        {"maximise", std::nullopt},
        {"unmaximize", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::parse_window_ctl_op(c.word), c.op) << c.word;
}

TEST(WindowSizes, DefaultsThenClamps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const kelvo::SizeLimits* limits;
        std::optional<double> width, height;
        double expected_width, expected_height;
    } cases[] = {
        {&kelvo::kWindowCtlSize, std::nullopt, std::nullopt, 1280, 800},
        {&kelvo::kWindowCtlSize, 100, 100, 320, 240},
        {&kelvo::kWindowCtlSize, 10000, 10000, 7680, 4320},
        {&kelvo::kWindowCtlSize, -5, 300, 320, 300},
        {&kelvo::kWindowCtlSize, 500.5, std::nullopt, 500.5, 800},
        {&kelvo::kWindowCtlSize, inf, -inf, 7680, 240},
        {&kelvo::kWindowCtlSize, nan, nan, 320, 240},
        {&kelvo::kOpenWindowSize, std::nullopt, std::nullopt, 1280, 800},
        {&kelvo::kOpenWindowSize, 100, 100, 480, 360},
        {&kelvo::kOpenWindowSize, 320, 240, 480, 360},
        {&kelvo::kOpenWindowSize, 1e9, 1e9, 7680, 4320},
    };
    for (const auto& c : cases) {
        auto size = kelvo::clamp_window_size(c.width, c.height, *c.limits);
        EXPECT_EQ(size.width, c.expected_width) << testing::PrintToString(c.width);
        EXPECT_EQ(size.height, c.expected_height) << testing::PrintToString(c.height);
    }
}

TEST(OpenWindow, LabelIsReducedThenCut) {
    struct Case {
        std::optional<std::string> requested;
        std::string label;
    } cases[] = {
        {std::nullopt, "kelvo-game"},
        {"", "kelvo-game"},
        {"!!! ... ?? ", "kelvo-game"},
        {"ab c!d", "abcd"},
        {"kelvo-battle-7_x", "kelvo-battle-7_x"},
        {"main", "main"},
        {"Kelvo.Battle/1", "KelvoBattle1"},
        {"جنگ-1", "-1"},
        {"ñandú", "and"},
        {std::string("a\0b", 3), "ab"},
        {std::string(60, 'q'), std::string(48, 'q')},
        // The cut counts what is kept, not what was given.
        {std::string(50, '!') + "abc", "abc"},
        {std::string(47, 'a') + " " + "bcd", std::string(47, 'a') + "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::reduced_window_label(c.requested), c.label);
}

TEST(OpenWindow, OnlyHttpsOnThePanelHostIsAccepted) {
    struct Case {
        const char* address;
        std::variant<std::string, AddressRefusal> expected;  // the normalised address, or why not
    } cases[] = {
        {"https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15",
         "https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15"},
        {"https://APP.Kelvo.IO/a/./b/../c?x=1#top", "https://app.kelvo.io/a/c?x=1#top"},
        {"https://app.kelvo.io:8443/game", "https://app.kelvo.io:8443/game"},
        {"https://app.kelvo.io:443/game", "https://app.kelvo.io/game"},
        {"http://app.kelvo.io/game", AddressRefusal::ForeignHost},
        {"wss://app.kelvo.io/game", AddressRefusal::ForeignHost},
        {"https://globe.kelvo.io/", AddressRefusal::ForeignHost},
        {"https://kelvo.io/", AddressRefusal::ForeignHost},
        {"https://app.kelvo.io.evil.test/", AddressRefusal::ForeignHost},
        {"https://app.kelvo.io./", AddressRefusal::ForeignHost},
        {"javascript:alert(1)", AddressRefusal::ForeignHost},
        {"data:text/html,hi", AddressRefusal::ForeignHost},
        {"file:///etc/passwd", AddressRefusal::ForeignHost},
        {"/app/mirvals", AddressRefusal::BadAddress},
        {"app.kelvo.io/app/mirvals", AddressRefusal::BadAddress},
        {"", AddressRefusal::BadAddress},
        {"https://user@app.kelvo.io/", AddressRefusal::BadAddress},
        {"https://app.kelvo.io@evil.test/", AddressRefusal::BadAddress},
        {"https://evil.test\\@app.kelvo.io/", AddressRefusal::BadAddress},
        {"https:\\\\app.kelvo.io\\x", AddressRefusal::BadAddress},
        {" https://app.kelvo.io/", AddressRefusal::BadAddress},
        {"https://app.kelvo.io/\n", AddressRefusal::BadAddress},
    };
    for (const auto& c : cases) {
        auto checked = kelvo::check_panel_host_address(c.address);
        if (auto* url = std::get_if<common::Url>(&checked)) {
            ASSERT_TRUE(std::holds_alternative<std::string>(c.expected)) << c.address << " was accepted";
            EXPECT_EQ(url->serialize(), std::get<std::string>(c.expected));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<AddressRefusal>(c.expected)) << c.address << " was refused";
        EXPECT_EQ(std::get<AddressRefusal>(checked), std::get<AddressRefusal>(c.expected)) << c.address;
    }
}

TEST(OpenWindow, InitScriptSetsOnlyThePanelAddressThenRunsTheBridge) {
    EXPECT_EQ(kelvo::opened_window_init_script(),
              "window.__KL_PANEL_URL=\"https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15\";\n" +
                  std::string(kelvo::BRIDGE_SCRIPT));
    EXPECT_EQ(kelvo::default_window_title(), "کلوو");
}

}  // namespace
