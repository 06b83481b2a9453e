#include "signin/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "checks/panel.h"
#include "shared_signin/shared_signin.h"
#include "signin/tasks.h"
#include "signin/web_view.h"
#include "webframe/command.h"
#include "webframe/runtime.h"
#include "webframe/window.h"

namespace kelvo::signin {
namespace {

constexpr const char* kNotOwnPage = "no";

bool from_own_page(const webframe::Invoke& call) { return is_own_panel_page(call.window_label, call.page_url); }

void answer(const webframe::Resolver& resolver, const TaskResult& result) {
    if (!result) {
        resolver.reject(result.error());
        return;
    }
    resolver.resolve_json(*result ? "true" : "false");
}

// Runs `work` on the blocking pool and answers its result; work that throws
// or never runs answers the worker failure text.
template <typename Work>
void answer_task(const webframe::Resolver& resolver, Work work) {
    webframe::run_on_blocking_pool<TaskResult>(
        std::move(work), [resolver](TaskResult result) { answer(resolver, result); },
        TaskResult(shared_signin::fail(std::string(webframe::kWorkerFailureText))));
}

// mint and share: the page's own session or ticket becomes the shared record.
template <TaskResult (*task)(const std::string&, const std::string&)>
void start_record_task(const webframe::Invoke& call, const char* argument) {
    auto text = webframe::Request(call).arg<std::string>(argument);
    if (!text) return call.resolver.reject(text.error());
    if (!from_own_page(call)) return call.resolver.reject(kNotOwnPage);
    if (!shared_signin::shared_signin_enabled()) return call.resolver.resolve_json("false");
    answer_task(call.resolver, [folder = shared_signin::signin_dir(), text = text.release_value()] {
        return task(folder, text);
    });
}

// What `kelvo_signin_forget_here` learns on the blocking pool: the sign-out's
// result and, after a successful one, the marker as it then stands.
struct ForgetHere {
    ForgetHere(TaskResult sign_out, std::int64_t marker_then = 0) : result(std::move(sign_out)), marker(marker_then) {}
    TaskResult result;
    std::int64_t marker;
};

}  // namespace

webframe::Reply kelvo_signin_state(const webframe::Request& request) {
    if (!from_own_page(request.call)) return webframe::make_error(kNotOwnPage);
    bool signed_in = false;
    if (shared_signin::shared_signin_enabled()) {
        // No record, an invalid one and a keyring failure all read as signed out.
        auto stored = shared_signin::read_shared_record(shared_signin::vault_identity());
        signed_in = stored && stored->has_value();
    }
    return nlohmann::json{{"signed_in", signed_in}};
}

void kelvo_signin_mint(webframe::Invoke&& call) { start_record_task<mint_shared_record_task>(call, "access"); }

void kelvo_signin_share(webframe::Invoke&& call) { start_record_task<adopt_shared_record_task>(call, "ticket"); }

void kelvo_signin_forget(webframe::Invoke&& call) {
    if (!shared_signin::shared_signin_enabled()) return call.resolver.resolve_json("false");
    answer_task(call.resolver, [folder = shared_signin::signin_dir()] { return forget_shared_record_task(folder); });
}

void kelvo_signin_forget_here(webframe::Invoke&& call) {
    if (!from_own_page(call) || !call.window) return call.resolver.reject(kNotOwnPage);
    bool enabled = shared_signin::shared_signin_enabled();
    std::string folder = shared_signin::signin_dir();
    auto work = [enabled, folder]() -> ForgetHere {
        TaskResult result = enabled ? forget_shared_record_task(folder) : TaskResult(false);
        if (!result) return {result};
        return {result, shared_signin::read_signed_out_at(folder)};
    };
    auto view = web_view_of(call.window);
    auto then = [view, resolver = call.resolver](ForgetHere done) {
        // A failed sign-out leaves this web view as it was.
        if (!done.result) return resolver.reject(done.result.error());
        // This process's own sign-out is no news to its watcher.
        shared_signin::last_seen_signed_out_at.exchange(done.marker);
        shared_signin::signin_log("forget: this app clears its cookies now");
        bool signed_out = *done.result;
        view->clear_website_data([view, resolver, signed_out](bool) {
            if (const auto& panel = panel_address()) view->load(panel->serialize());
            resolver.resolve_json(signed_out ? "true" : "false");
        });
    };
    webframe::run_on_blocking_pool<ForgetHere>(
        std::move(work), std::move(then), ForgetHere(shared_signin::fail(std::string(webframe::kWorkerFailureText))));
}

}  // namespace kelvo::signin
