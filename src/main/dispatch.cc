#include "main/dispatch.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <string_view>

#include "main/own_page.h"
#include "main/speech.h"
#include "main/window_commands.h"
#include "signin/commands.h"
#include "terminal/commands.h"
#include "webframe/command.h"
#include "webframe/runtime.h"

namespace kelvo {
namespace {

enum class Mode {
    Sync,      // the body runs on the GUI thread; the dispatcher answers with its reply
    Spawned,   // the body runs in a task on the async runtime; the dispatcher answers with its reply
    Deferred,  // the body takes the invoke record on the async runtime and answers later, from a worker
};

// What a row runs: a body answering a reply (Sync, Spawned), or one keeping
// the record (Deferred). Which one a row holds is fixed by its function's
// type, and checked against its mode at compile time.
struct Body {
    constexpr Body(webframe::CommandBody body) : reply(body) {}
    constexpr Body(void (*body)(webframe::Invoke&&)) : deferred(body) {}
    webframe::CommandBody reply = nullptr;
    void (*deferred)(webframe::Invoke&&) = nullptr;
};

struct Row {
    std::string_view name;
    Body body;
    Mode mode;
};

// The error text of a deferred body that throws on the runtime.
constexpr const char* kWorkerFailed = "worker";

// One row per served command; each subsystem adds its rows here. Arguments
// and state are read by the body itself, in its documented order.
constexpr auto kRows = std::to_array<Row>({
    {"kelvo_app_ready", kelvo_app_ready, Mode::Sync},
    {"kelvo_gate_open", kelvo_gate_open, Mode::Sync},
    {"kelvo_gate_show", kelvo_gate_open, Mode::Sync},
    {"kelvo_open_app_window", kelvo_open_app_window, Mode::Sync},
    {"kelvo_open_window", kelvo_open_window, Mode::Spawned},
    {"kelvo_signin_forget", signin::kelvo_signin_forget, Mode::Deferred},
    {"kelvo_signin_forget_here", signin::kelvo_signin_forget_here, Mode::Deferred},
    {"kelvo_signin_mint", signin::kelvo_signin_mint, Mode::Deferred},
    {"kelvo_signin_share", signin::kelvo_signin_share, Mode::Deferred},
    {"kelvo_signin_state", signin::kelvo_signin_state, Mode::Sync},
    {"kelvo_window_ctl", kelvo_window_ctl, Mode::Spawned},
    {"pty_kill", terminal::pty_kill, Mode::Sync},
    {"pty_resize", terminal::pty_resize, Mode::Sync},
    {"pty_shells", terminal::pty_shells, Mode::Sync},
    {"pty_spawn", terminal::pty_spawn, Mode::Sync},
    {"pty_write", terminal::pty_write, Mode::Sync},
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

constexpr bool modes_match_bodies() {
    for (const Row& row : kRows) {
        bool deferred = row.mode == Mode::Deferred;
        if (deferred != (row.body.deferred != nullptr) || deferred == (row.body.reply != nullptr)) return false;
    }
    return true;
}
static_assert(modes_match_bodies(), "a Deferred row takes the invoke record; Sync and Spawned rows answer a reply");

}  // namespace

bool dispatch_command(webframe::Invoke&& call) {
    // Exact, case-sensitive match over the whole name.
    auto row = std::lower_bound(kRows.begin(), kRows.end(), std::string_view(call.command),
                                [](const Row& r, std::string_view name) { return r.name < name; });
    if (row == kRows.end() || row->name != call.command) return false;
    switch (row->mode) {
        case Mode::Sync:
            webframe::run_and_answer(row->body.reply, webframe::Request(call));
            return true;
        case Mode::Spawned:
            webframe::async_runtime().submit(
                [body = row->body.reply, call = std::make_shared<webframe::Invoke>(std::move(call))] {
                    webframe::run_and_answer(body, webframe::Request(*call));
                });
            return true;
        case Mode::Deferred:
            webframe::async_runtime().submit(
                [body = row->body.deferred, call = std::make_shared<webframe::Invoke>(std::move(call))] {
                    webframe::Resolver resolver = call->resolver;
                    try {
                        body(std::move(*call));
                    } catch (...) {
                        resolver.reject(kWorkerFailed);
                    }
                });
            return true;
    }
    return false;
}

}  // namespace kelvo
