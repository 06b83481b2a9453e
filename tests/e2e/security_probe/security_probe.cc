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
#include <future>
#include <iostream>
#include <memory>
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

std::string run_line(const std::string& line, webframe::StateRegistry& registry) {
    nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) {
        return error_line("probe: expected {\"command\": NAME, \"args\": {...}}");
    }
    for (const char* key : {"window", "page"}) {
        if (request.contains(key) && !request[key].is_string()) return error_line("probe: window and page are strings");
    }
    webframe::Invoke invoke;
    invoke.command = request["command"].get<std::string>();
    invoke.window_label = request.value("window", std::string("main"));
    invoke.page_url = request.value("page", std::string(kelvo::DEFAULT_PANEL_URL));
    invoke.args = std::make_shared<const nlohmann::json>(request.value("args", nlohmann::json::object()));
    invoke.state = &registry;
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
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::cout << run_line(line, registry) << '\n' << std::flush;
    }
    return 0;
}
