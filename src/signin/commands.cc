#include "signin/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "build_settings.h"
#include "common/url.h"
#include "main/own_page.h"
#include "shared_signin/shared_signin.h"
#include "signin/tasks.h"
#include "signin/web_view.h"
#include "webframe/args.h"
#include "webframe/runtime.h"
#include "webframe/window.h"

namespace kelvo::signin {
namespace {

constexpr const char* kNotOwnPage = "no";
constexpr const char* kWorker = "worker";

using Call = std::shared_ptr<webframe::Invoke>;

bool from_own_page(const webframe::Invoke& call) { return is_own_panel_page(call.window_label, call.page_url); }

void answer(const webframe::Resolver& resolver, const TaskResult& result) {
    if (!result) {
        resolver.reject(result.error());
        return;
    }
    resolver.resolve_json(*result ? "true" : "false");
}

// Runs `body` as a task on the asynchronous runtime. A body that throws
// answers "worker", as a blocking task that cannot be joined does.
template <typename Body>
void on_runtime(webframe::Invoke&& invoke, Body body) {
    auto call = std::make_shared<webframe::Invoke>(std::move(invoke));
    webframe::async_runtime().submit([call, body = std::move(body)]() mutable {
        try {
            body(call);
        } catch (...) {
            call->resolver.reject(kWorker);
        }
    });
}

// Runs `work` once on the blocking pool and hands its result to `then`, on
// the pool's thread. When the work throws, or is dropped without running,
// `then` gets the failure "worker".
template <typename Result, typename Work, typename Then>
void on_blocking_pool(Work work, Then then) {
    struct Job {
        Job(Work w, Then t) : work(std::move(w)), then(std::move(t)) {}
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        Work work;
        Then then;
        bool answered = false;
        void finish(Result result) {
            answered = true;
            try {
                then(std::move(result));
            } catch (...) {
            }
        }
        ~Job() {
            if (!answered) finish(Result(shared_signin::fail(std::string(kWorker))));
        }
    };
    auto job = std::make_shared<Job>(std::move(work), std::move(then));
    webframe::blocking_pool().submit([job] {
        std::optional<Result> result;
        try {
            result.emplace(job->work());
        } catch (...) {
        }
        if (result) job->finish(std::move(*result));
    });
}

// mint and share: the page's own session or ticket becomes the shared record.
template <TaskResult (*task)(const std::string&, const std::string&)>
void start_record_task(webframe::Invoke&& invoke, const char* argument) {
    auto value = webframe::read_arg<std::string>(*invoke.args, invoke.command, argument);
    if (!value) {
        invoke.resolver.reject(value.error());
        return;
    }
    on_runtime(std::move(invoke), [text = std::move(value).value()](const Call& call) {
        if (!from_own_page(*call)) return call->resolver.reject(kNotOwnPage);
        if (!shared_signin::shared_signin_enabled()) return call->resolver.resolve_json("false");
        std::string folder = shared_signin::signin_dir();
        on_blocking_pool<TaskResult>([folder, text] { return task(folder, text); },
                                     [resolver = call->resolver](TaskResult result) { answer(resolver, result); });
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

void kelvo_signin_state(webframe::Invoke&& call) {
    if (!from_own_page(call)) return call.resolver.reject(kNotOwnPage);
    bool signed_in = false;
    if (shared_signin::shared_signin_enabled()) {
        // No record, an invalid one and a keyring failure all read as signed out.
        auto stored = shared_signin::read_shared_record(shared_signin::vault_identity());
        signed_in = stored && stored->has_value();
    }
    call.resolver.resolve_json(signed_in ? R"({"signed_in":true})" : R"({"signed_in":false})");
}

void kelvo_signin_mint(webframe::Invoke&& call) {
    start_record_task<mint_shared_record_task>(std::move(call), "access");
}

void kelvo_signin_share(webframe::Invoke&& call) {
    start_record_task<adopt_shared_record_task>(std::move(call), "ticket");
}

void kelvo_signin_forget(webframe::Invoke&& invoke) {
    on_runtime(std::move(invoke), [](const Call& call) {
        if (!shared_signin::shared_signin_enabled()) return call->resolver.resolve_json("false");
        std::string folder = shared_signin::signin_dir();
        on_blocking_pool<TaskResult>([folder] { return forget_shared_record_task(folder); },
                                     [resolver = call->resolver](TaskResult result) { answer(resolver, result); });
    });
}

void kelvo_signin_forget_here(webframe::Invoke&& invoke) {
    on_runtime(std::move(invoke), [](const Call& call) {
        if (!from_own_page(*call) || !call->window) return call->resolver.reject(kNotOwnPage);
        bool enabled = shared_signin::shared_signin_enabled();
        std::string folder = shared_signin::signin_dir();
        auto work = [enabled, folder]() -> ForgetHere {
            TaskResult result = enabled ? forget_shared_record_task(folder) : TaskResult(false);
            if (!result) return {result};
            return {result, shared_signin::read_signed_out_at(folder)};
        };
        auto view = web_view_of(call->window);
        auto then = [view, resolver = call->resolver](ForgetHere done) {
            // A failed sign-out leaves this web view as it was.
            if (!done.result) return resolver.reject(done.result.error());
            // This process's own sign-out is no news to its watcher.
            shared_signin::last_seen_signed_out_at.exchange(done.marker);
            shared_signin::signin_log("forget: this app clears its cookies now");
            bool signed_out = *done.result;
            view->clear_website_data([view, resolver, signed_out](bool) {
                if (auto panel = common::parse_url(DEFAULT_PANEL_URL)) view->load(panel->serialize());
                resolver.resolve_json(signed_out ? "true" : "false");
            });
        };
        on_blocking_pool<ForgetHere>(std::move(work), std::move(then));
    });
}

}  // namespace kelvo::signin
