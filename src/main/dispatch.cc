#include "main/dispatch.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "main/own_page.h"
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
