/*
 * Checks the rules that settle the window title, the start address, which pages count as the app's
 * own, which permissions are granted and which commands a page may reach. Most tests walk a table
 * of rows, pass each row to one function and compare the result, naming the row when it fails. The
 * dispatcher tests build a call, attach a resolver that fills a promise, and compare the text that
 * comes back. Refusals also arrive through that resolver, so a true result from the dispatcher
 * only says that the command name was known.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "main/dispatch.h"
#include "checks/panel.h"
#include "main/own_page.h"
#include "main/permission_policy.h"
#include "main/start_address.h"
#include "main/title.h"
#include "panel_page_call.h"
#include "webframe/acl.h"

namespace {

using Env = std::map<std::string, std::string>;

// Stands in for the process environment. A missing name gives null, as getenv does, while a name
// set to nothing gives an empty text. The pointer refers into `env`, which outlives the call.
std::string title_for(const Env& env) {
    return kelvo::detect_locale_title([&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

// The rows fix the order of precedence: LC_ALL=C beats a Persian LANG, and a blank LC_ALL is
// passed over for LC_MESSAGES. LANGUAGE overrides LANG, but not when the locale is C or nothing
// else is set, so LANGUAGE=fa alone keeps the English title.
TEST(LocaleTitle, PersianOnlyWhenTheMessageLanguageIsPersian) {
    // The zero-width non-joiner is written as an escape because it cannot be seen in an editor,
    // yet the comparison is byte for byte and needs it.
    const std::string persian = "میروال\u200cهایِ کلوو";
    struct Case {
        Env env;
        std::string title;
    } cases[] = {
        {{}, "Mirvals"},
        {{{"LANG", "fa_IR.UTF-8"}}, persian},
        {{{"LANG", "fa_IR.UTF-8"}, {"LC_ALL", "C"}}, "Mirvals"},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa:en"}}, persian},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, "Mirvals"},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", ": :en"}}, "Mirvals"},
        {{{"LANGUAGE", "fa"}}, "Mirvals"},
        {{{"LANG", "  fa_IR  "}}, persian},
        {{{"LC_ALL", " "}, {"LC_MESSAGES", "pes_IR"}}, persian},
        {{{"LANG", "c.UTF-8"}}, "Mirvals"},  // lower-case c is a locale name, not C
        {{{"LANG", "posix"}, {"LANGUAGE", "fa"}}, persian},
    };
    for (const auto& c : cases) EXPECT_EQ(title_for(c.env), c.title) << testing::PrintToString(c.env);
}

TEST(StartAddress, OnlyHttpsOnThePanelHostReplacesTheBuiltInAddress) {
    const std::string builtin = kelvo::DEFAULT_PANEL_URL;
    struct Case {
        std::vector<std::string> argv;
        std::string expected;
    } cases[] = {
        {{"kelvo-mirvals"}, builtin},
        {{"kelvo-mirvals", "https://app.kelvo.io/app/x?y=1"}, "https://app.kelvo.io/app/x?y=1"},
        {{"kelvo-mirvals", "https://APP.KELVO.IO/x"}, "https://APP.KELVO.IO/x"},  // kept as typed
        {{"kelvo-mirvals", "https://app.kelvo.io:8443/x"}, "https://app.kelvo.io:8443/x"},
        {{"kelvo-mirvals", "http://app.kelvo.io/x"}, builtin},
        {{"kelvo-mirvals", "https://globe.kelvo.io/x"}, builtin},
        {{"kelvo-mirvals", "https://app.kelvo.io@evil.test/"}, builtin},
        {{"kelvo-mirvals", "https://evil.test\\@app.kelvo.io/"}, builtin},
        {{"kelvo-mirvals", "https://app.kelvo.io.evil.test/"}, builtin},
        {{"kelvo-mirvals", "--kelvo-signout"}, builtin},
        {{"kelvo-mirvals", "app.kelvo.io/x"}, builtin},
        {{"kelvo-mirvals", "--unknown", "https://app.kelvo.io/x"}, builtin},  // only the first argument counts
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::choose_start_address(c.argv), c.expected) << c.argv.back();
}

// The label is compared exactly, so `Main` is not `main`, while the host ignores letter case.
// Scheme and host must both fit; path, query, fragment and port are free.
TEST(OwnPage, MainWindowOnAnHttpsPageOfThePanelHost) {
    struct Case {
        std::string label, address;
        bool own;
    } cases[] = {
        {"main", "https://app.kelvo.io/app/mirvals?standalone=1&sv=1.0.0.15", true},
        {"main", "https://app.kelvo.io/other/path#x", true},
        {"main", "https://app.kelvo.io:8443/", true},  // the port does not count
        {"main", "https://APP.kelvo.io/", true},
        {"main", "http://app.kelvo.io/", false},
        {"main", "https://globe.kelvo.io/", false},
        {"main", "https://deep.sub.kelvo.io/", false},
        {"main", "app://localhost/index.html", false},
        {"main", "", false},
        {"kelvo-battle-1", "https://app.kelvo.io/", false},
        {"private-x", "https://app.kelvo.io/", false},
        {"Main", "https://app.kelvo.io/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(kelvo::is_own_panel_page(c.label, c.address), c.own) << c.label << " " << c.address;
}

// An unknown panel host, nullopt, denies even a page that would otherwise fit, and the kind Other
// is denied on the panel host too.
TEST(PermissionPolicy, LocationAndMediaOnlyOnThePanelHost) {
    using kelvo::PermissionKind;
    const std::optional<std::string> host = "app.kelvo.io";
    struct Case {
        std::string address;
        std::optional<std::string> host;
        PermissionKind kind;
        bool allowed;
    } cases[] = {
        {"https://app.kelvo.io/app/mirvals", host, PermissionKind::Geolocation, true},
        {"https://app.kelvo.io/app/mirvals", host, PermissionKind::UserMedia, true},
        {"https://app.kelvo.io/app/mirvals", host, PermissionKind::Other, false},
        {"http://app.kelvo.io:81/x", host, PermissionKind::Geolocation, true},  // only the host is compared
        {"https://foreign.test/", host, PermissionKind::Geolocation, false},
        {"about:blank", host, PermissionKind::UserMedia, false},
        {"", host, PermissionKind::Geolocation, false},
        {"https://app.kelvo.io/", std::nullopt, PermissionKind::Geolocation, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvo::permission_allowed(c.address, c.host, c.kind), c.allowed) << c.address;
    }
}

// Near misses differ by case, a trailing blank or one letter, so trimming, case folding or prefix
// matching would each make a row fail.
TEST(Dispatcher, MatchesWholeNamesExactly) {
    for (const char* name : {"KELVO_APP_READY", "kelvo_app_ready ", "kelvo_app_read", "kelvo_app_readyx", "",
                             "quba_devtools", "av_sca", "av_scanx"}) {
        webframe::Invoke call;
        call.command = name;
        EXPECT_FALSE(kelvo::dispatch_command(std::move(call))) << name;
    }
}

// What one call was answered, waited for: Deferred rows answer from a worker.
struct Answered {
    // Shared with the resolver's lambda, so the promise is still alive if a worker answers after
    // the test has stopped waiting.
    std::shared_ptr<std::promise<std::string>> promise = std::make_shared<std::promise<std::string>>();
    // Must stay below `promise`: members are initialised in declaration order, and this one is
    // taken from it.
    std::future<std::string> text = promise->get_future();
    // Drops the success flag, so only the text is compared. A second answer would throw, since a
    // promise takes one value.
    webframe::Resolver resolver() {
        return webframe::Resolver::to_function([p = promise](bool, std::string answer) { p->set_value(answer); });
    }
    // Call it once per object, because get() uses the future up. The bound turns a lost answer
    // into a failed comparison instead of a hang.
    std::string wait() {
        if (text.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "(no answer)";
        return text.get();
    }
};

// The package and update commands start what a page downloaded: only https
// pages of the panel host reach them, in any window (the package bridge
// also runs in windows opened there). Every other page gets the access
// table's words before anything is read.
TEST(Dispatcher, PackageAndUpdateCommandsOnlyForPanelHostPages) {
    const std::vector<std::string> commands = {
        "kelvo_pellan_begin",   "kelvo_pellan_cancel",    "kelvo_pellan_chunk",
        "kelvo_pellan_install", "kelvo_pellan_installed", "kelvo_pellan_launch",
        "kelvo_update_begin",   "kelvo_update_chunk",     "kelvo_update_install",
    };
    for (const auto& command : commands) {
        for (const char* page : {"https://globe.kelvo.io/app/pellan-desktop", "https://deep.sub.kelvo.io/u/page.html",
                                 "http://app.kelvo.io/app/pellan-desktop", "https://app.kelvo.io.evil.test/",
                                 "app://localhost/index.html", ""}) {
            webframe::Invoke call = kelvo::test::panel_page_call(command, R"({"path": "/bin/true"})");
            call.page_url = page;
            Answered answered;
            call.resolver = answered.resolver();
            // Stops the test here on an unknown name; nobody would answer, and wait() would then
            // run to its full bound.
            ASSERT_TRUE(kelvo::dispatch_command(std::move(call))) << command;
            EXPECT_EQ(answered.wait(), webframe::not_allowed_text(command)) << command << " from " << page;
        }
    }
    // Served on the panel host whatever the window: here they go on to read
    // their slot, which this test never registered.
    for (const auto& command : commands) {
        if (command == "kelvo_pellan_installed" || command == "kelvo_pellan_launch") continue;  // they take no slot
        for (const char* label : {"main", "kelvo-battle-1", "kelvo-game"}) {
            webframe::Invoke call = kelvo::test::panel_page_call(command);
            call.window_label = label;
            call.page_url = "https://app.kelvo.io/app/pellan-desktop";
            Answered answered;
            call.resolver = answered.resolver();
            ASSERT_TRUE(kelvo::dispatch_command(std::move(call))) << command;
            // Getting one of these texts instead of the access refusal shows that the page passed
            // the gate and the command body ran.
            std::string expected = command == "kelvo_update_install"
                                       ? "no window"
                                       : webframe::StateRegistry::not_managed_text("slot", command);
            EXPECT_EQ(answered.wait(), expected) << command << " in " << label;
        }
    }
}

}  // namespace
