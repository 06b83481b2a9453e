#include "terminal/commands.h"

#include <cstdlib>

#include "checks/panel.h"
#include "common/utf8.h"
#include "terminal/page_events.h"
#include "terminal/sessions.h"
#include "terminal/shells.h"

namespace kelvo::terminal {
namespace {

constexpr const char* kShellsFile = "/etc/shells";

std::optional<std::string> user_shell_variable() {
    const char* value = std::getenv("SHELL");
    if (!value) return std::nullopt;
    std::string text(value);
    if (!common::is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace

common::Status check_terminal_app(const webframe::Request& request) {
    return check_feature_call(Feature::Terminal, request.call.window_label, request.call.page_url);
}

void register_terminal_sessions(webframe::Application& app) {
    if (!check_feature_panel(Feature::Terminal)) return;
    (void)app.state().manage(std::make_shared<TerminalSessions>(page_session_sinks(app)));
}

webframe::Reply pty_shells(const webframe::Request& request) {
    TRY(check_terminal_app(request));
    nlohmann::json shells = nlohmann::json::array();
    for (const auto& entry : list_shells(user_shell_variable(), kShellsFile)) {
        shells.push_back({{"id", entry.id}, {"name", entry.name}, {"path", entry.path}});
    }
    return nlohmann::json{{"shells", std::move(shells)}};
}

webframe::Reply pty_spawn(const webframe::Request& request) {
    auto sessions = TRY(request.state<TerminalSessions>("state"));
    SpawnRequest spawn;
    spawn.shell = TRY(request.optional_arg<std::string>("shell"));
    spawn.cwd = TRY(request.optional_arg<std::string>("cwd"));
    spawn.cols = TRY(request.optional_arg<std::uint16_t>("cols"));
    spawn.rows = TRY(request.optional_arg<std::uint16_t>("rows"));
    TRY(check_terminal_app(request));
    auto spawned = TRY(spawn_pty_session(*sessions, spawn, current_environment()));
    return nlohmann::json{{"id", spawned.id}, {"shell", spawned.shell}};
}

webframe::Reply pty_write(const webframe::Request& request) {
    auto sessions = TRY(request.state<TerminalSessions>("state"));
    auto id = TRY(request.arg<std::uint32_t>("id"));
    auto data = TRY(request.arg<std::string>("data"));
    TRY(check_terminal_app(request));
    TRY(write_pty_session(*sessions, id, data));
    return nullptr;
}

webframe::Reply pty_resize(const webframe::Request& request) {
    auto sessions = TRY(request.state<TerminalSessions>("state"));
    auto id = TRY(request.arg<std::uint32_t>("id"));
    auto cols = TRY(request.arg<std::uint16_t>("cols"));
    auto rows = TRY(request.arg<std::uint16_t>("rows"));
    TRY(check_terminal_app(request));
    TRY(resize_pty_session(*sessions, id, cols, rows));
    return nullptr;
}

webframe::Reply pty_kill(const webframe::Request& request) {
    auto sessions = TRY(request.state<TerminalSessions>("state"));
    auto id = TRY(request.arg<std::uint32_t>("id"));
    TRY(check_terminal_app(request));
    kill_pty_session(*sessions, id);
    return nullptr;
}

}  // namespace kelvo::terminal
