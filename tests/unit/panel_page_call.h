// Calls as the panel's own page makes them, for tests that run command
// bodies or the dispatcher without a window: the window "main" on the
// build's panel address, which the feature gates and the package commands
// ask for. A test of a refusal changes the label or the address.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "config/build_settings.h"
#include "webframe/invoke.h"

namespace kelvo::test {

inline webframe::Invoke panel_page_call(std::string command, std::string_view args_json = "{}",
                                        webframe::StateRegistry* state = nullptr) {
    webframe::Invoke call;
    call.command = std::move(command);
    call.window_label = "main";
    call.page_url = DEFAULT_PANEL_URL;
    call.args = std::make_shared<const nlohmann::json>(nlohmann::json::parse(args_json));
    call.state = state;
    call.resolver = webframe::Resolver::to_function([](bool, std::string) {});
    return call;
}

}  // namespace kelvo::test
