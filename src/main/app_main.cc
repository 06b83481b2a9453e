#include "main/app_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "config/build_settings.h"
#include "main/dispatch.h"
#include "main/setup.h"
#include "main/signin_switches.h"
#include "main/start_address.h"
#include "main/title.h"

namespace kelvo {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Threads the setup hook started (a terminal session's reader among them,
// busy while its program floods) may still run when the loop has ended. The
// process ends without the static destructors, which would destroy shared
// objects under them (a reader then fails with "pure virtual method
// called"); what is buffered on the standard streams is written first.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

// The context is built on a thread of its own only for the sake of its
// stack size.
webframe::AppContext build_context_on_large_stack() {
    struct Job {
        std::optional<webframe::Result<webframe::AppContext>> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread;
    auto body = +[](void* data) -> void* {
        static_cast<Job*>(data)->context = build_app_context();
        return nullptr;
    };
    int failed = pthread_create(&thread, &attributes, body, &job);
    pthread_attr_destroy(&attributes);
    if (failed) fatal_stop("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context || !*job.context) {
        std::fprintf(stderr, "the application context failed during creation: %s\n",
                     job.context ? job.context->error().c_str() : "no context");
        std::exit(101);
    }
    return std::move(**job.context);
}

void fatal_stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);
}

void set_rendering_defaults() {
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
        if (!std::getenv(name)) setenv(name, "1", 0);
    }
}

int app_main(int argc, char** argv) {
    webframe::AppContext context = build_context_on_large_stack();
    // The sign-in switches are answered here, before any GTK or WebKit start.
    std::vector<std::string> arguments(argv, argv + argc);
    if (auto exit_status = run_signin_switches(arguments)) return *exit_status;
    set_rendering_defaults();
    SetupArgs args{detect_locale_title(), choose_start_address(arguments)};

    // The application lives until the process exits: threads started by the
    // setup hook may still hold it while the process ends.
    auto* app = new webframe::Application(std::move(context));
    app->set_command_handler(dispatch_command);
    app->set_setup_hook([args = std::move(args)](webframe::Application& running) { return setup_app(running, args); });
    auto status = app->run(argc, argv);
    if (!status) {
        std::fprintf(stderr, "error while running kelvo desktop shell: %s\n", status.error().c_str());
        end_process(1);
    }
    end_process(*status);
}

}  // namespace kelvo
