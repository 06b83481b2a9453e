#include <gtest/gtest.h>

#include <map>

#include "common/utf8.h"
#include "config/build_settings.h"
#include "main/setup.h"
#include "main/title.h"

// Locale variables whose bytes are not valid UTF-8 count as absent, for the
// title and for the splash language alike, and never reach a start-up script.
namespace {

using Env = std::map<std::string, std::string>;

kelvo::EnvReader reader(const Env& env) {
    return [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

const std::string kPersian = "میروال\u200cهایِ کلوو";

TEST(LocaleVariables, NotValidUtf8CountsAsAbsent) {
    struct Case {
        Env env;
        std::string language;
        std::string title;
    } cases[] = {
        {{{"LANG", "\xe9x_YY"}}, "", "Mirvals"},
        {{{"LC_ALL", "\xe9x_YY"}, {"LANG", "fa_IR.UTF-8"}}, "fa", kPersian},
        {{{"LC_MESSAGES", "fa\xff"}, {"LANG", "de_DE"}}, "de", "Mirvals"},
        // LANGUAGE is one value: not text as a whole, so no piece of it counts.
        {{{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "\xff" "en:en"}}, "fa", kPersian},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:\xc0\xaf"}}, "en", "Mirvals"},
        // Overlong forms and surrogates are not valid UTF-8 either.
        {{{"LC_ALL", "\xc1\xa1\xc1\xa1"}, {"LANG", "ru_RU"}}, "ru", "Mirvals"},
        {{{"LC_ALL", "\xed\xa0\x80"}, {"LANG", "fa"}}, "fa", kPersian},
        // Valid text outside ASCII is text.
        {{{"LANG", "fa\u200c_IR"}}, "", "Mirvals"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvo::splash_language(reader(c.env)), c.language) << testing::PrintToString(c.env);
        EXPECT_EQ(kelvo::detect_locale_title(reader(c.env)), c.title) << testing::PrintToString(c.env);
    }
}

TEST(LocaleVariables, StartUpScriptsStayValidUtf8) {
    Env env{{"LANG", "\xe9x_YY"}};
    std::string language = kelvo::splash_language(reader(env));
    kelvo::SetupArgs args{kelvo::detect_locale_title(reader(env)), kelvo::DEFAULT_PANEL_URL};
    auto splash = kelvo::splash_window_settings(args, language);
    auto main = kelvo::main_window_settings(args, language, args.start_address);
    ASSERT_EQ(splash.init_scripts.size(), 1u);
    ASSERT_EQ(main.init_scripts.size(), 1u);
    EXPECT_EQ(splash.init_scripts[0], "window.__KL_LANG=\"\";");
    EXPECT_TRUE(main.init_scripts[0].find("\nwindow.__KL_BOOT_LANG=\"\";\n") != std::string::npos);
    for (const auto& script : {splash.init_scripts[0], main.init_scripts[0]}) {
        EXPECT_TRUE(common::is_valid_utf8(script));
    }
}

}  // namespace
