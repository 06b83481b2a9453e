/*
 * Checks how the start-up language is picked from locale variables and how the settings of the
 * splash and main windows are built from the setup arguments. The language tests pass a map as the
 * environment through a lookup function, so the variables of the test process play no part. The
 * window test compares the returned values field by field and opens no window itself. Its
 * languages are given directly, so the two tests do not depend on each other.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/build_settings.h"
#include "main/bridge_script.h"
#include "main/setup.h"

namespace {

// The returned pointers point into `env`, which is a copy that lives until this call ends. A
// missing name gives null, while a name set to "" gives an empty text, so both cases can be
// tested.
std::string language_for(std::map<std::string, std::string> env) {
    return kelvo::splash_language([&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(SplashLanguage, FirstTwoLetterLocaleWins) {
    EXPECT_EQ(language_for({}), "");
    EXPECT_EQ(language_for({{"LANG", "fa_IR.UTF-8"}}), "fa");
    // A value that is no two-letter language, such as "C", is passed over and the next variable is
    // tried. An empty LC_ALL behaves the same way in the last case.
    EXPECT_EQ(language_for({{"LC_MESSAGES", "C"}, {"LANG", "fa_IR.UTF-8"}}), "fa");
    EXPECT_EQ(language_for({{"LANG", "POSIX"}}), "");
    // The language ends at "@", "_" or "-" and is put in lower case.
    EXPECT_EQ(language_for({{"LC_ALL", "DE@euro"}, {"LANG", "fa"}}), "de");
    EXPECT_EQ(language_for({{"LC_ALL", "en-GB"}}), "en");
    EXPECT_EQ(language_for({{"LANGUAGE", "fa"}}), "");
    EXPECT_EQ(language_for({{"LC_ALL", ""}, {"LANG", "ru_RU"}}), "ru");
}

TEST(WindowSettings, SplashAndMainFollowTheTable) {
    kelvo::SetupArgs args{"Mirvals", kelvo::DEFAULT_PANEL_URL};
    auto splash = kelvo::splash_window_settings(args, "fa");
    EXPECT_EQ(splash.label, "splash");
    EXPECT_EQ(splash.content.location, "splash.html");
    EXPECT_EQ(splash.inner_size.width, 640);
    EXPECT_EQ(splash.inner_size.height, 400);
    EXPECT_FALSE(splash.resizable);
    EXPECT_FALSE(splash.decorations);
    EXPECT_TRUE(splash.always_on_top && splash.skip_taskbar && splash.centered && splash.visible);
    ASSERT_TRUE(splash.background);
    EXPECT_EQ(splash.background->alpha, 255);
    EXPECT_EQ(splash.init_scripts, std::vector<std::string>{"window.__KL_LANG=\"fa\";"});

    auto main = kelvo::main_window_settings(args, "", args.start_address);
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.content.kind, webframe::WindowContent::Kind::External);
    EXPECT_EQ(main.content.location, "https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15");
    ASSERT_TRUE(main.min_inner_size);
    EXPECT_EQ(main.min_inner_size->width, 480);
    EXPECT_EQ(main.min_inner_size->height, 360);
    EXPECT_TRUE(main.maximized && main.resizable && main.decorations);
    EXPECT_FALSE(main.visible || main.always_on_top || main.skip_taskbar || main.centered);
    // One script: the three globals, then the bridge.
    EXPECT_EQ(main.init_scripts,
              std::vector<std::string>{
                  "window.__KL_PANEL_URL=\"https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15\";\n"
                  "window.__KL_BOOT_LANG=\"\";\nwindow.__KL_SHELL_GATE=false;\n" +
                  std::string(kelvo::BRIDGE_SCRIPT)});

    // An address that is not a web address falls back to the application's own page instead of
    // being loaded.
    EXPECT_EQ(kelvo::main_window_settings(args, "", "file:///x").content.location, "index.html");
    EXPECT_EQ(kelvo::main_window_settings(args, "", "htt").content.kind, webframe::WindowContent::Kind::AppPage);
}

}  // namespace
