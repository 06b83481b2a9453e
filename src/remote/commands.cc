#include "remote/commands.h"

#include <utility>

#include "checks/panel.h"
#include "common/process.h"
#include "remote/engine.h"
#include "webframe/runtime.h"

namespace kelvo::remote {
namespace {

// Runs a program that talks to the user itself (the service manager, the
// authentication dialog) with our standard streams, waiting for it; only
// whether it could start counts.
webframe::Reply run_sharing_our_streams(std::vector<std::string> argv) {
    common::Command command;
    command.argv = std::move(argv);
    command.input = common::Command::Input::Inherit;
    TRY(common::run_attached(command));
    return nullptr;
}

}  // namespace

common::Status check_remote_desktop_app() { return check_feature_panel(Feature::RemoteDesktop); }

webframe::Reply start_engine_service() {
    return run_sharing_our_streams({"systemctl", "--user", "start", "kelvo-remote-desktop.service"});
}

webframe::Reply set_engine_password(const std::vector<std::string>& places, const std::string& password) {
    auto engine = find_remote_engine(places);
    if (!engine) return webframe::make_error(kEngineNotInstalled);
    // A password holding a NUL byte is refused here by the program starter
    // (a C string would pass a shorter, different password), so nothing runs.
    return run_sharing_our_streams({"pkexec", *engine, "--password", password});
}

webframe::Reply make_engine_password(const std::vector<std::string>& places) {
    auto engine = find_remote_engine(places);
    if (!engine) return webframe::make_error(kEngineNotInstalled);
    TRY(run_remote_engine(*engine, "--kelvo-new-password"));
    return nullptr;
}

webframe::Reply engine_info(const std::vector<std::string>& places) {
    auto engine = find_remote_engine(places);
    if (!engine) return nlohmann::json{{"installed", false}};
    auto output = TRY(run_remote_engine(*engine, "--kelvo-info"));
    return engine_report(output);
}

void kelvo_rd_start(webframe::Invoke&& call) {
    if (auto gate = check_remote_desktop_app(); !gate) return call.resolver.reject(gate.error());
    webframe::answer_from_blocking_pool(
        call.resolver, [] { return start_engine_service(); }, webframe::kWorkerFailureText);
}

void kelvo_rd_set_password(webframe::Invoke&& call) {
    auto password = webframe::Request(call).arg<std::string>("password");
    if (!password) return call.resolver.reject(password.error());
    if (auto gate = check_remote_desktop_app(); !gate) return call.resolver.reject(gate.error());
    if (!password_form_ok(*password)) return call.resolver.reject(kBadPassword);
    webframe::answer_from_blocking_pool(
        call.resolver,
        [password = password.release_value()] { return set_engine_password(remote_engine_places(), password); },
        webframe::kWorkerFailureText);
}

void kelvo_rd_new_password(webframe::Invoke&& call) {
    if (auto gate = check_remote_desktop_app(); !gate) return call.resolver.reject(gate.error());
    webframe::answer_from_blocking_pool(
        call.resolver, [] { return make_engine_password(remote_engine_places()); }, webframe::kWorkerFailureText);
}

void kelvo_rd_info(webframe::Invoke&& call) {
    if (auto gate = check_remote_desktop_app(); !gate) return call.resolver.reject(gate.error());
    webframe::answer_from_blocking_pool(
        call.resolver, [] { return engine_info(remote_engine_places()); }, webframe::kWorkerFailureText);
}

}  // namespace kelvo::remote
