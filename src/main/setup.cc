#include "main/setup.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/url.h"
#include "common/utf8.h"
#include "main/bridge_script.h"
#include "main/permission_policy.h"
#include "main/script_literal.h"
#include "main/splash.h"
#include "main/startup_signin.h"
#include "pellan/commands.h"
#include "shared_signin/shared_signin.h"
#include "system_monitor/commands.h"
#include "terminal/commands.h"
#include "webframe/window.h"

namespace kelvo {

const char* text_variable(const EnvReader& env, const char* name) {
    const char* value = env(name);
    return value && common::is_valid_utf8(value) ? value : nullptr;
}

std::string splash_language(const EnvReader& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = text_variable(env, name);
        if (!value) continue;
        std::string_view text(value);
        text = text.substr(0, text.find_first_of("_.-@"));
        if (text.size() != 2) continue;
        std::string language(text);
        for (char& c : language) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return language;
    }
    return "";
}

std::string splash_language() {
    return splash_language([](const char* name) -> const char* { return std::getenv(name); });
}

namespace {

// At least four bytes beginning "http": an outside address to load from
// the network rather than a page of the embedded assets.
bool looks_like_web_address(const std::string& address) {
    return address.size() >= 4 && address.compare(0, 4, "http") == 0;
}

}  // namespace

webframe::WindowSettings splash_window_settings(const SetupArgs& args, const std::string& language) {
    webframe::WindowSettings s;
    s.label = "splash";
    s.content = webframe::WindowContent::app_page("splash.html");
    s.title = args.title;
    s.inner_size = {640, 400};
    s.resizable = false;
    s.decorations = false;
    s.always_on_top = true;
    s.skip_taskbar = true;
    s.centered = true;
    s.visible = true;
    s.background = webframe::Color{0, 0, 0, 255};
    s.init_scripts = {"window.__KL_LANG=" + js_string_literal(language) + ";"};
    return s;
}

webframe::WindowSettings main_window_settings(const SetupArgs& args, const std::string& language,
                                              const std::string& window_address) {
    webframe::WindowSettings s;
    s.label = "main";
    bool outside = looks_like_web_address(window_address);
    s.content = outside ? webframe::WindowContent::external(window_address)
                        : webframe::WindowContent::app_page("index.html");
    s.title = args.title;
    s.inner_size = {1280, 800};
    s.min_inner_size = webframe::Size{480, 360};
    s.resizable = true;
    s.decorations = true;
    s.maximized = true;
    s.visible = false;
    s.init_scripts = {"window.__KL_PANEL_URL=" + js_string_literal(args.start_address) +
                      ";\nwindow.__KL_BOOT_LANG=" + js_string_literal(language) + ";\nwindow.__KL_SHELL_GATE=false;\n" +
                      BRIDGE_SCRIPT};
    return s;
}

webframe::Status setup_app(webframe::Application& app, const SetupArgs& args) {
    // Managed state is registered first, before any page can call a
    // command; each subsystem registers the objects its commands take.
    pellan::register_download_slots(app);
    system_monitor::register_sysmon_state(app);
    terminal::register_terminal_sessions(app);

    // The window address: the start address, or a ticket hand-off address on
    // the panel host when the shared sign-in at start has a session to hand on.
    const std::string window_address = startup_signin(args.start_address);
    if (looks_like_web_address(window_address) && !common::parse_url(window_address)) fatal_stop("invalid start address");

    std::string language = splash_language();
    (void)app.create_window(splash_window_settings(args, language));
    auto created = app.create_window(main_window_settings(args, language, window_address));
    if (!created) return std::move(created).take_error();
    std::shared_ptr<webframe::Window> main_window = *created;

    std::optional<std::string> policy_host;
    if (auto start = common::parse_url(args.start_address)) policy_host = start->host;
    bool with_policy = looks_like_web_address(args.start_address);
    (void)main_window->with_webview([with_policy, policy_host](WebKitWebView* view) {
        enable_media_features(view);
        if (with_policy) connect_permission_policy(view, policy_host);
    });

    if (shared_signin::shared_signin_enabled()) start_signin_watch(main_window, args.start_address);

    try {
        std::thread(splash_thread, std::ref(app), main_window).detach();
    } catch (const std::system_error&) {
        fatal_stop("failed to spawn thread");
    }
    return {};
}

}  // namespace kelvo
