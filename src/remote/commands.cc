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

common::Status check_remote_desktop_app(const webframe::Request& request) {
    return check_feature_call(Feature::RemoteDesktop, request.call.window_label, request.call.page_url);
}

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

namespace {

// Each command's checks, in its order, and then the work it answers.
common::Expected<webframe::BlockingWork> prepare_start(const webframe::Request& request) {
    TRY(check_remote_desktop_app(request));
    return [] { return start_engine_service(); };
}

common::Expected<webframe::BlockingWork> prepare_set_password(const webframe::Request& request) {
    auto password = TRY(request.arg<std::string>("password"));
    TRY(check_remote_desktop_app(request));
    if (!password_form_ok(password)) return common::make_error(kBadPassword);
    return [password] { return set_engine_password(remote_engine_places(), password); };
}

common::Expected<webframe::BlockingWork> prepare_new_password(const webframe::Request& request) {
    TRY(check_remote_desktop_app(request));
    return [] { return make_engine_password(remote_engine_places()); };
}

common::Expected<webframe::BlockingWork> prepare_info(const webframe::Request& request) {
    TRY(check_remote_desktop_app(request));
    return [] { return engine_info(remote_engine_places()); };
}

}  // namespace

void kelvo_rd_start(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_start); }
void kelvo_rd_set_password(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_set_password); }
void kelvo_rd_new_password(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_new_password); }
void kelvo_rd_info(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_info); }

}  // namespace kelvo::remote
