#include "pellan/commands.h"

#include "common/environment.h"
#include "pellan/install.h"
#include "pellan/installed.h"
#include "pellan/slots.h"
#include "webframe/runtime.h"
#include "webframe/window.h"

namespace kelvo::pellan {
void register_download_slots(webframe::Application& app) {
    (void)app.state().manage(std::make_shared<UpdateDownloadSlot>());
    (void)app.state().manage(std::make_shared<PackageDownloadSlot>());
}

webframe::Reply kelvo_pellan_begin(const webframe::Request& request) {
    auto slot = TRY(request.state<PackageDownloadSlot>("slot"));
    auto filename = TRY(request.arg<std::string>("filename"));
    auto total = TRY(request.optional_arg<std::uint64_t>("total"));
    return TRY(begin_download(*slot, download_folder(kPackageFolderName), filename, total.value_or(0)));
}

webframe::Reply kelvo_pellan_chunk(const webframe::Request& request) {
    auto slot = TRY(request.state<PackageDownloadSlot>("slot"));
    auto data = TRY(request.arg<std::string>("data"));
    return TRY(append_chunk(*slot, data)).received;
}

webframe::Reply kelvo_pellan_cancel(const webframe::Request& request) {
    auto slot = TRY(request.state<PackageDownloadSlot>("slot"));
    cancel_download(*slot);
    return nullptr;
}

namespace {

// The slot is idle in every outcome: the download is taken out, and its
// file moved into the install's own subfolder, before anything is checked.
common::Expected<webframe::BlockingWork> prepare_install(const webframe::Request& request) {
    auto slot = TRY(request.state<PackageDownloadSlot>("slot"));
    std::string kind = TRY(request.optional_arg<std::string>("kind")).value_or("");
    TakenPackage taken = TRY(take_package_download(*slot, kind));
    return [slot, taken = std::move(taken), kind = std::move(kind),
            home = common::home_variable()]() -> webframe::Reply {
        return TRY(install_taken_package(*slot, taken, kind, home));
    };
}

}  // namespace

void kelvo_pellan_install(webframe::Invoke&& call) { webframe::answer_after_checks(call, prepare_install); }

void kelvo_pellan_installed(webframe::Invoke&& call) {
    webframe::answer_from_blocking_pool(
        call.resolver, []() -> webframe::Reply { return scan_installed_packages(common::home_variable()); },
        webframe::kWorkerFailureText);
}

webframe::Reply kelvo_pellan_launch(const webframe::Request& request) {
    auto path = TRY(request.arg<std::string>("path"));
    TRY(launch_program(path));
    return nullptr;
}

webframe::Reply kelvo_update_chunk(const webframe::Request& request) {
    auto slot = TRY(request.state<UpdateDownloadSlot>("slot"));
    auto data = TRY(request.arg<std::string>("data"));
    ChunkOutcome outcome = TRY(append_chunk(*slot, data));
    if (request.call.window) {
        request.call.window->application().emit(kUpdateProgressEvent,
                                                update_progress_json(outcome.received, outcome.total));
    }
    return outcome.received;
}

}  // namespace kelvo::pellan
