#include "main/dispatch.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "main/own_page.h"
#include "main/speech.h"
#include "main/window_commands.h"
#include "signin/commands.h"
#include "terminal/commands.h"
#include "webframe/runtime.h"

namespace kelvo {
namespace {

enum class Mode {
    Sync,     // answers before the dispatcher returns (or later, on its own)
    Spawned,  // the dispatcher moves the call into a task on the async runtime
};

struct Row {
    std::string_view name;
    void (*run)(webframe::Invoke&&);
    Mode mode;
};

// One row per served command; each subsystem adds its rows here. Arguments
// and state are read by the command itself, in its documented order.
constexpr auto kRows = std::to_array<Row>({
    {"kelvo_app_ready", kelvo_app_ready, Mode::Sync},
    {"kelvo_gate_open", kelvo_gate_open, Mode::Sync},
    {"kelvo_gate_show", kelvo_gate_open, Mode::Sync},
    {"kelvo_open_app_window", kelvo_open_app_window, Mode::Sync},
    {"kelvo_open_window", run_kelvo_open_window, Mode::Spawned},
    // The sign-in commands but the state query move themselves to the runtime.
    {"kelvo_signin_forget", signin::kelvo_signin_forget, Mode::Sync},
    {"kelvo_signin_forget_here", signin::kelvo_signin_forget_here, Mode::Sync},
    {"kelvo_signin_mint", signin::kelvo_signin_mint, Mode::Sync},
    {"kelvo_signin_share", signin::kelvo_signin_share, Mode::Sync},
    {"kelvo_signin_state", signin::kelvo_signin_state, Mode::Sync},
    {"kelvo_window_ctl", run_kelvo_window_ctl, Mode::Spawned},
    {"pty_kill", pty_kill, Mode::Sync},
    {"pty_resize", pty_resize, Mode::Sync},
    {"pty_shells", pty_shells, Mode::Sync},
    {"pty_spawn", pty_spawn, Mode::Sync},
    {"pty_write", pty_write, Mode::Sync},
    {"tts_available", tts_available, Mode::Sync},
    {"tts_speak", tts_speak, Mode::Sync},
    {"tts_stop", tts_stop, Mode::Sync},
});

constexpr bool sorted_and_unique() {
    for (std::size_t i = 1; i < kRows.size(); ++i) {
        if (!(kRows[i - 1].name < kRows[i].name)) return false;
    }
    return true;
}
static_assert(sorted_and_unique(), "dispatcher rows must be sorted by name, each name once");

}  // namespace

bool dispatch_command(webframe::Invoke&& call) {
    // Exact, case-sensitive match over the whole name.
    auto row = std::lower_bound(kRows.begin(), kRows.end(), std::string_view(call.command),
                                [](const Row& r, std::string_view name) { return r.name < name; });
    if (row == kRows.end() || row->name != call.command) return false;
    if (row->mode == Mode::Spawned) {
        webframe::async_runtime().submit([run = row->run, call = std::make_shared<webframe::Invoke>(std::move(call))] {
            webframe::Resolver resolver = call->resolver;
            try {
                run(std::move(*call));
            } catch (const std::exception& error) {
                resolver.reject(std::string("command failed: ") + error.what());
            }
        });
        return true;
    }
    row->run(std::move(call));
    return true;
}

}  // namespace kelvo
