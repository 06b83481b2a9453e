// Runs security-suite commands without a window, through the shell's own
// dispatcher as it runs them once the access table has let a call through:
// the same rows and handlers on the same worker pools, the same argument
// readers and texts, one `SecuritySuiteState` for the whole run. For tests;
// built with the security-suite panel's unit, so the suite's gate passes.
//
// Input: one JSON object a line, {"command": NAME, "args": {...}}. Each call
// comes from the window "main" on the panel's page (`DEFAULT_PANEL_URL`), as
// the suite's gate asks; "window" and "page" (strings) give another label
// and address.
// Output: one line per input line, {"ok": VALUE} or {"error": TEXT}, flushed
// at once. Nothing else is written to standard output.
//
// A line that also holds "id" is sent without waiting for its answer, as a
// page sends calls before the first is answered; its answer line comes when
// the call is answered, with that "id" added. At the end of the input the
// probe waits for every such answer before it exits.
#include <condition_variable>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "config/build_settings.h"
#include "main/dispatch.h"
#include "security_suite/state.h"
#include "webframe/command.h"

namespace {

std::string error_line(const std::string& text) {
    return nlohmann::json{{"error", text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Answer lines of calls sent without waiting, written as they come.
struct Unwaited {
    std::mutex mutex;
    std::condition_variable changed;
    int pending = 0;

    void write(const std::string& line) {
        std::lock_guard lock(mutex);
        std::cout << line << '\n' << std::flush;
    }
    void wait_for_all() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return pending == 0; });
    }
};

webframe::Invoke invoke_of(const nlohmann::json& request, webframe::StateRegistry& registry) {
    webframe::Invoke invoke;
    invoke.command = request["command"].get<std::string>();
    invoke.window_label = request.value("window", std::string("main"));
    invoke.page_url = request.value("page", std::string(kelvo::DEFAULT_PANEL_URL));
    invoke.args = std::make_shared<const nlohmann::json>(request.value("args", nlohmann::json::object()));
    invoke.state = &registry;
    return invoke;
}

// Sends the call and writes its answer, with `id`, when it comes.
void send_unwaited(const nlohmann::json& request, webframe::StateRegistry& registry, Unwaited& unwaited) {
    webframe::Invoke invoke = invoke_of(request, registry);
    nlohmann::json id = request["id"];
    {
        std::lock_guard lock(unwaited.mutex);
        ++unwaited.pending;
    }
    auto answer_line = [id](bool ok, const std::string& text) {
        nlohmann::json line = ok ? nlohmann::json{{"ok", nlohmann::json::parse(text)}} : nlohmann::json{{"error", text}};
        line["id"] = id;
        return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    auto done = [&unwaited] {
        std::lock_guard lock(unwaited.mutex);
        --unwaited.pending;
        unwaited.changed.notify_all();
    };
    invoke.resolver = webframe::Resolver::to_function([&unwaited, answer_line, done](bool ok, std::string text) {
        unwaited.write(answer_line(ok, text));
        done();
    });
    webframe::Resolver resolver = invoke.resolver;
    std::string command = invoke.command;
    if (!kelvo::dispatch_command(std::move(invoke))) resolver.reject("Command " + command + " not found");
}

std::string run_line(const std::string& line, webframe::StateRegistry& registry, Unwaited& unwaited) {
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
        return error_line("probe: expected {\"command\": NAME, \"args\": {...}}");
    }
    for (const char* key : {"window", "page"}) {
        if (request.contains(key) && !request[key].is_string()) return error_line("probe: window and page are strings");
    }
    if (request.contains("id")) {
        send_unwaited(request, registry, unwaited);
        return {};
    }
    webframe::Invoke invoke = invoke_of(request, registry);
    // The answer may come from a worker thread, later; an unanswered call
    // is answered with an error when its record is dropped.
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answered = answer->get_future();
    invoke.resolver = webframe::Resolver::to_function(
        [answer](bool ok, std::string text) { answer->set_value(ok ? "{\"ok\":" + text + "}" : error_line(text)); });
    std::string command = invoke.command;
    if (!kelvo::dispatch_command(std::move(invoke))) return error_line("Command " + command + " not found");
    return answered.get();
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    webframe::StateRegistry registry;
    registry.manage(std::make_shared<kelvo::security_suite::SecuritySuiteState>());
    Unwaited unwaited;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::string answer = run_line(line, registry, unwaited);
        if (!answer.empty()) unwaited.write(answer);
    }
    unwaited.wait_for_all();
    return 0;
}
