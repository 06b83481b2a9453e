#include "terminal/commands.h"

#include <cstdlib>

#include "build_settings.h"
#include "common/utf8.h"
#include "terminal/page_events.h"
#include "terminal/sessions.h"
#include "terminal/shells.h"
#include "webframe/args.h"

namespace kelvo {
namespace {

constexpr const char* kNotTerminalApp = "terminal commands are only available in the Terminal app";
constexpr const char* kShellsFile = "/etc/shells";

void answer(webframe::Invoke& call, const webframe::Status& status) {
    if (status) {
        call.resolver.resolve_null();
        return;
    }
    call.resolver.reject(status.error());
}

// Reads the managed `state`, answering the framework's text when it is not
// registered in this build.
std::shared_ptr<TerminalSessions> read_sessions(webframe::Invoke& call) {
    auto state = call.read_state<TerminalSessions>("state");
    if (!state) {
        call.resolver.reject(state.error());
        return nullptr;
    }
    return *state;
}

// Reads one argument into `out`, or answers the framework's text.
template <typename T>
bool read_into(webframe::Invoke& call, std::string_view key, T& out) {
    auto value = webframe::read_arg<T>(*call.args, call.command, key);
    if (!value) {
        call.resolver.reject(value.error());
        return false;
    }
    out = std::move(*value);
    return true;
}

template <typename T>
bool read_into(webframe::Invoke& call, std::string_view key, std::optional<T>& out) {
    auto value = webframe::read_optional_arg<T>(*call.args, call.command, key);
    if (!value) {
        call.resolver.reject(value.error());
        return false;
    }
    out = std::move(*value);
    return true;
}

bool gate_passes(webframe::Invoke& call) {
    auto gate = check_terminal_app();
    if (!gate) call.resolver.reject(gate.error());
    return gate.ok();
}

std::optional<std::string> user_shell_variable() {
    const char* value = std::getenv("SHELL");
    if (!value) return std::nullopt;
    std::string text(value);
    if (common::utf8_lossy(text) != text) return std::nullopt;
    return text;
}

}  // namespace

webframe::Status check_terminal_app(std::string_view panel_address) {
    if (panel_address.find("app/terminal") != std::string_view::npos) return {};
    return webframe::make_error(kNotTerminalApp);
}

webframe::Status check_terminal_app() { return check_terminal_app(DEFAULT_PANEL_URL); }

void register_terminal_sessions(webframe::Application& app) {
    if (!check_terminal_app()) return;
    (void)app.state().manage(std::make_shared<TerminalSessions>(page_event_sink(app)));
}

void pty_shells(webframe::Invoke&& call) {
    if (!gate_passes(call)) return;
    nlohmann::json shells = nlohmann::json::array();
    for (const auto& entry : list_shells(user_shell_variable(), kShellsFile)) {
        shells.push_back({{"id", entry.id}, {"name", entry.name}, {"path", entry.path}});
    }
    call.resolver.resolve(nlohmann::json{{"shells", std::move(shells)}});
}

void pty_spawn(webframe::Invoke&& call) {
    auto sessions = read_sessions(call);
    SpawnRequest request;
    if (!sessions || !read_into(call, "shell", request.shell) || !read_into(call, "cwd", request.cwd) ||
        !read_into(call, "cols", request.cols) || !read_into(call, "rows", request.rows) || !gate_passes(call)) {
        return;
    }
    auto spawned = spawn_pty_session(*sessions, request, current_environment());
    if (!spawned) {
        call.resolver.reject(spawned.error());
        return;
    }
    call.resolver.resolve(nlohmann::json{{"id", spawned->id}, {"shell", spawned->shell}});
}

void pty_write(webframe::Invoke&& call) {
    auto sessions = read_sessions(call);
    std::uint32_t id = 0;
    std::string data;
    if (!sessions || !read_into(call, "id", id) || !read_into(call, "data", data) || !gate_passes(call)) return;
    answer(call, write_pty_session(*sessions, id, data));
}

void pty_resize(webframe::Invoke&& call) {
    auto sessions = read_sessions(call);
    std::uint32_t id = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    if (!sessions || !read_into(call, "id", id) || !read_into(call, "cols", cols) || !read_into(call, "rows", rows) ||
        !gate_passes(call)) {
        return;
    }
    answer(call, resize_pty_session(*sessions, id, cols, rows));
}

void pty_kill(webframe::Invoke&& call) {
    auto sessions = read_sessions(call);
    std::uint32_t id = 0;
    if (!sessions || !read_into(call, "id", id) || !gate_passes(call)) return;
    kill_pty_session(*sessions, id);
    call.resolver.resolve_null();
}

}  // namespace kelvo
