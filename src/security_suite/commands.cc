#include "security_suite/commands.h"

#include <functional>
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
#include "webframe/runtime.h"

namespace kelvo::security_suite {
namespace {

using Json = nlohmann::json;
using State = std::shared_ptr<SecuritySuiteState>;

// Every command reads its state and arguments and passes the gate on the
// async runtime, in the commands' fixed order (its `prepare_` function); the
// work it gives runs on the blocking pool. Every command ends up there: the
// scans and the quarantine read whole files, the update check and the
// firewall commands wait for a program, and the quick ones wait for the lock
// that those hold meanwhile.
using Work = webframe::BlockingWork;

// Work that holds the state's lock while `body` builds its answer.
template <typename Body>
Work under_lock(State state, Body body) {
    return [state = std::move(state), body = std::move(body)]() -> webframe::Reply {
        std::lock_guard lock(state->mutex);
        return body(*state);
    };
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
common::Expected<Work> fixed_answer(const webframe::Request& request, Json answer) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [answer = std::move(answer)](SecuritySuiteState&) -> webframe::Reply { return answer; });
}

common::Expected<Work> prepare_av_scan(const webframe::Request& request) {
    (void)TRY(read_state(request));  // read first, never locked
    auto mode = TRY(request.arg<std::string>("mode"));
    auto path = TRY(request.optional_arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    auto root = scan_root(mode, path, common::home_variable());
    if (!root) return common::make_error(kUnknownScanModeText);
    return Work([mode = std::move(mode), root = std::move(*root)]() -> webframe::Reply {
        std::uint64_t scanned = 0;
        std::vector<InfectedFile> files;
        scan_folder(root, scanned, files);
        return Json{{"files", infected_files(files)},
                    {"infected", files.size()},
                    {"mode", mode},
                    {"root", common::utf8_lossy(root)},
                    {"scanned", scanned}};
    });
}

common::Expected<Work> prepare_usb_scan(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [path](SecuritySuiteState&) -> webframe::Reply {
        UsbScan scan = scan_folder_entries(path);
        return Json{{"infected", infected_files(scan.infected)}, {"path", path}, {"scanned", scan.scanned}};
    });
}

common::Expected<Work> prepare_download_check(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [path](SecuritySuiteState&) -> webframe::Reply {
        auto signature = matches_test_signature(path);
        return Json{{"infected", signature.has_value()},
                    {"path", path},
                    {"signature", signature ? Json(std::string(*signature)) : Json(nullptr)}};
    });
}

common::Expected<Work> prepare_av_quarantine(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [path](SecuritySuiteState& suite) -> webframe::Reply {
        auto result = TRY(quarantine_file(suite.quarantine, path, QUARANTINE_DIR, user_cache_folder().value_or("")));
        return Json{{"original", result.original}, {"quarantined", result.quarantined}, {"size", result.size}};
    });
}

common::Expected<Work> prepare_av_quarantine_list(const webframe::Request& request) {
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

common::Expected<Work> prepare_av_quarantine_restore(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto name = TRY(request.arg<std::string>("name"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [name](SecuritySuiteState& suite) -> webframe::Reply {
        auto to = TRY(restore_quarantined(suite.quarantine, name));
        return Json{{"restored", name}, {"to", to}};
    });
}

common::Expected<Work> prepare_av_quarantine_delete(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto name = TRY(request.arg<std::string>("name"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [name](SecuritySuiteState& suite) -> webframe::Reply {
        TRY(delete_quarantined(suite.quarantine, name));
        return Json{{"deleted", name}};
    });
}

common::Expected<Work> prepare_status(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState& suite) -> webframe::Reply {
        return Json{{"quarantine_count", suite.quarantine.size()},
                    {"rt_dirs", string_list(suite.rt_dirs)},
                    {"rt_on", suite.rt_on},
                    {"shield", string_list(suite.shield)}};
    });
}

common::Expected<Work> prepare_exclusions(const webframe::Request& request) {
    return fixed_answer(request, Json{{"paths", Json::array()}});
}

common::Expected<Work> prepare_exclusion_add(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [path](SecuritySuiteState&) -> webframe::Reply { return Json{{"added", path}}; });
}

common::Expected<Work> prepare_exclusion_remove(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto path = TRY(request.arg<std::string>("path"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [path](SecuritySuiteState&) -> webframe::Reply { return Json{{"removed", path}}; });
}

common::Expected<Work> prepare_shield_folders(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState& suite) -> webframe::Reply {
        return Json{{"folders", string_list(suite.shield)}};
    });
}

common::Expected<Work> prepare_shield_add(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto folder = TRY(request.arg<std::string>("folder"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [folder](SecuritySuiteState& suite) -> webframe::Reply {
        add_shield_folder(suite.shield, folder);
        return Json{{"folders", string_list(suite.shield)}};
    });
}

common::Expected<Work> prepare_shield_remove(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto folder = TRY(request.arg<std::string>("folder"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [folder](SecuritySuiteState& suite) -> webframe::Reply {
        remove_shield_folder(suite.shield, folder);
        return Json{{"folders", string_list(suite.shield)}};
    });
}

common::Expected<Work> prepare_rt_protect(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto on = TRY(request.arg<bool>("on"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [on](SecuritySuiteState& suite) -> webframe::Reply {
        suite.rt_on = on;
        return Json{{"dirs", string_list(suite.rt_dirs)}, {"on", on}};
    });
}

common::Expected<Work> prepare_schedule(const webframe::Request& request) {
    return fixed_answer(request, Json{{"items", Json::array()}});
}

common::Expected<Work> prepare_schedule_add(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto mode = TRY(request.arg<std::string>("mode"));
    auto time = TRY(request.arg<std::string>("time"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [mode, time](SecuritySuiteState&) -> webframe::Reply {
        return Json{{"added", {{"mode", mode}, {"time", time}}}};
    });
}

common::Expected<Work> prepare_schedule_remove(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto id = TRY(request.arg<std::string>("id"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [id](SecuritySuiteState&) -> webframe::Reply { return Json{{"removed", id}}; });
}

common::Expected<Work> prepare_history(const webframe::Request& request) {
    return fixed_answer(request, Json{{"events", Json::array()}});
}

common::Expected<Work> prepare_av_update(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    TRY(check_security_suite_app(request));
    return under_lock(state, [](SecuritySuiteState&) -> webframe::Reply {
        std::string mirror = signature_mirror_url();
        bool online = signature_mirror_online(mirror);
        return Json{
            {"message", online ? kSignaturesUpdatedText : kSignaturesKeptText}, {"mirror", mirror}, {"online", online}};
    });
}

common::Expected<Work> prepare_net_inspect(const webframe::Request& request) {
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

common::Expected<Work> prepare_fw_rules(const webframe::Request& request) {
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

common::Expected<Work> prepare_fw_set_rule(const webframe::Request& request) {
    auto state = TRY(read_state(request));
    auto name = TRY(request.arg<std::string>("name"));
    auto action = TRY(request.arg<std::string>("action"));
    auto port = TRY(request.optional_arg<std::uint16_t>("port"));
    TRY(check_security_suite_app(request));
    return under_lock(state, [name, action, port](SecuritySuiteState&) -> webframe::Reply {
        std::string_view word = rule_action_word(action);
        // Whatever ufw makes of the rule, the answer is the same.
        (void)program_output(ufw_rule_command(word, port));
        return Json{{"action", word}, {"engine", "ufw"}, {"set", name}};
    });
}

}  // namespace

common::Status check_security_suite_app(const webframe::Request& request) {
    return check_feature_call(Feature::SecuritySuite, request.call.window_label, request.call.page_url);
}

void av_scan(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_av_scan); }
void usb_scan(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_usb_scan); }
void download_check(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_download_check); }

void av_quarantine(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_av_quarantine); }
void av_quarantine_list(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_av_quarantine_list); }
void av_quarantine_restore(webframe::Invoke&& call) {
    webframe::answer_after_checks(call, prepare_av_quarantine_restore);
}
void av_quarantine_delete(webframe::Invoke&& call) {
    webframe::answer_after_checks(call, prepare_av_quarantine_delete);
}
void status(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_status); }

void exclusions(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_exclusions); }
void exclusion_add(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_exclusion_add); }
void exclusion_remove(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_exclusion_remove); }
void shield_folders(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_shield_folders); }
void shield_add(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_shield_add); }
void shield_remove(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_shield_remove); }
void rt_protect(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_rt_protect); }
void schedule(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_schedule); }
void schedule_add(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_schedule_add); }
void schedule_remove(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_schedule_remove); }
void history(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_history); }

void av_update(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_av_update); }

void net_inspect(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_net_inspect); }
void fw_rules(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_fw_rules); }
void fw_set_rule(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_fw_set_rule); }

}  // namespace kelvo::security_suite
