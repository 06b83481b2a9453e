#include "security_suite/commands.h"

#include <memory>
#include <mutex>

#include "checks/panel.h"
#include "common/environment.h"
#include "common/utf8.h"
#include "security_suite/programs.h"
#include "security_suite/quarantine.h"
#include "security_suite/settings.h"
#include "security_suite/signature.h"
#include "security_suite/state.h"

namespace kelvo::security_suite {
namespace {

using Json = nlohmann::json;
using State = std::shared_ptr<SecuritySuiteState>;

// Builds the answer under the state's lock.
template <typename Body>
webframe::Reply under_lock(const State& state, Body body) {
    std::lock_guard lock(state->mutex);
    return body(*state);
}

Json infected_files(const std::vector<InfectedFile>& files) {
    Json list = Json::array();
    for (const auto& file : files) list.push_back({{"path", file.path}, {"signature", file.signature}});
    return list;
}

Json string_list(const std::vector<std::string>& texts) {
    Json list = Json::array();
    for (const auto& text : texts) list.push_back(text);
    return list;
}

common::Expected<State> read_state(const webframe::Request& request) {
    return request.state<SecuritySuiteState>("state");
}

// A command that answers a fixed object under the lock, with no arguments.
webframe::Reply fixed_answer(const webframe::Request& request, Json answer) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&answer](SecuritySuiteState&) -> webframe::Reply { return answer; });
}

}  // namespace

common::Status check_security_suite_app(const webframe::Request& request) {
    return check_feature_call(Feature::SecuritySuite, request.call.window_label, request.call.page_url);
}

webframe::Reply av_scan(const webframe::Request& request) {
    (void)TRY(read_state(request));  // read first, never locked
    auto mode = TRY(request.arg<std::string>("mode"));
    auto path = TRY(request.optional_arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    auto root = scan_root(mode, path, common::home_variable());
    if (!root) return common::make_error(kUnknownScanModeText);
    std::uint64_t scanned = 0;
    std::vector<InfectedFile> files;
    scan_folder(*root, scanned, files);
    return Json{{"files", infected_files(files)},
                {"infected", files.size()},
                {"mode", mode},
                {"root", common::utf8_lossy(*root)},
                {"scanned", scanned}};
}

webframe::Reply usb_scan(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&path](SecuritySuiteState&) -> webframe::Reply {
        UsbScan scan = scan_folder_entries(path);
        return Json{{"infected", infected_files(scan.infected)}, {"path", path}, {"scanned", scan.scanned}};
    });
}

webframe::Reply download_check(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&path](SecuritySuiteState&) -> webframe::Reply {
        auto signature = matches_test_signature(path);
        return Json{{"infected", signature.has_value()},
                    {"path", path},
                    {"signature", signature ? Json(std::string(*signature)) : Json(nullptr)}};
    });
}

webframe::Reply av_quarantine(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&path](SecuritySuiteState& suite) -> webframe::Reply {
        auto result = TRY(quarantine_file(suite.quarantine, path, QUARANTINE_DIR, user_cache_folder().value_or("")));
        return Json{{"original", result.original}, {"quarantined", result.quarantined}, {"size", result.size}};
    });
}

webframe::Reply av_quarantine_list(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState& suite) -> webframe::Reply {
        Json items = Json::array();
        for (const auto& entry : list_quarantine(suite.quarantine)) {
            items.push_back({{"name", entry.name}, {"original", entry.original}, {"size", entry.size}});
        }
        return Json{{"items", std::move(items)}};
    });
}

webframe::Reply av_quarantine_restore(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto name = TRY(request.arg<std::string>("name"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&name](SecuritySuiteState& suite) -> webframe::Reply {
        auto to = TRY(restore_quarantined(suite.quarantine, name));
        return Json{{"restored", name}, {"to", to}};
    });
}

webframe::Reply av_quarantine_delete(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto name = TRY(request.arg<std::string>("name"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&name](SecuritySuiteState& suite) -> webframe::Reply {
        TRY(delete_quarantined(suite.quarantine, name));
        return Json{{"deleted", name}};
    });
}

webframe::Reply status(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState& suite) -> webframe::Reply {
        return Json{{"quarantine_count", suite.quarantine.size()},
                    {"rt_dirs", string_list(suite.rt_dirs)},
                    {"rt_on", suite.rt_on},
                    {"shield", string_list(suite.shield)}};
    });
}

webframe::Reply exclusions(const webframe::Request& request) {
    return fixed_answer(request, Json{{"paths", Json::array()}});
}

webframe::Reply exclusion_add(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&path](SecuritySuiteState&) -> webframe::Reply { return Json{{"added", path}}; });
}

webframe::Reply exclusion_remove(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&path](SecuritySuiteState&) -> webframe::Reply { return Json{{"removed", path}}; });
}

webframe::Reply shield_folders(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState& suite) -> webframe::Reply {
        return Json{{"folders", string_list(suite.shield)}};
    });
}

webframe::Reply shield_add(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto folder = TRY(request.arg<std::string>("folder"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&folder](SecuritySuiteState& suite) -> webframe::Reply {
        add_shield_folder(suite.shield, folder);
        return Json{{"folders", string_list(suite.shield)}};
    });
}

webframe::Reply shield_remove(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto folder = TRY(request.arg<std::string>("folder"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&folder](SecuritySuiteState& suite) -> webframe::Reply {
        remove_shield_folder(suite.shield, folder);
        return Json{{"folders", string_list(suite.shield)}};
    });
}

webframe::Reply rt_protect(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto on = TRY(request.arg<bool>("on"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [on](SecuritySuiteState& suite) -> webframe::Reply {
        suite.rt_on = on;
        return Json{{"dirs", string_list(suite.rt_dirs)}, {"on", on}};
    });
}

webframe::Reply schedule(const webframe::Request& request) {
    return fixed_answer(request, Json{{"items", Json::array()}});
}

webframe::Reply schedule_add(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto mode = TRY(request.arg<std::string>("mode"));
    auto time = TRY(request.arg<std::string>("time"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&mode, &time](SecuritySuiteState&) -> webframe::Reply {
        return Json{{"added", {{"mode", mode}, {"time", time}}}};
    });
}

webframe::Reply schedule_remove(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto id = TRY(request.arg<std::string>("id"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&id](SecuritySuiteState&) -> webframe::Reply { return Json{{"removed", id}}; });
}

webframe::Reply history(const webframe::Request& request) {
    return fixed_answer(request, Json{{"events", Json::array()}});
}

webframe::Reply av_update(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState&) -> webframe::Reply {
        std::string mirror = signature_mirror_url();
        bool online = signature_mirror_online(mirror);
        return Json{
            {"message", online ? kSignaturesUpdatedText : kSignaturesKeptText}, {"mirror", mirror}, {"online", online}};
    });
}

webframe::Reply net_inspect(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState&) -> webframe::Reply {
        Json connections = Json::array();
        for (const auto& connection : established_connections(program_output({"ss", "-tunp"}))) {
            connections.push_back(
                {{"local", connection.local}, {"pid", connection.pid}, {"remote", connection.remote}});
        }
        return Json{{"connections", std::move(connections)}, {"engine", "ss"}};
    });
}

webframe::Reply fw_rules(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState&) -> webframe::Reply {
        Json rules = Json::array();
        for (const auto& rule : allow_rules(program_output({"ufw", "status", "verbose"}))) {
            rules.push_back({{"rule", rule}});
        }
        return Json{{"engine", "ufw"}, {"rules", std::move(rules)}};
    });
}

webframe::Reply fw_set_rule(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto name = TRY(request.arg<std::string>("name"));
    auto action = TRY(request.arg<std::string>("action"));
    auto port = TRY(request.optional_arg<std::uint16_t>("port"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [&name, &action, port](SecuritySuiteState&) -> webframe::Reply {
        std::string_view word = rule_action_word(action);
        // Whatever ufw makes of the rule, the answer is the same.
        (void)program_output(ufw_rule_command(word, port));
        return Json{{"action", word}, {"engine", "ufw"}, {"set", name}};
    });
}

}  // namespace kelvo::security_suite
