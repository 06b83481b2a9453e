// The GUI thread and the way other threads reach it.
//
// Only the GUI thread (the thread that runs the application's event loop)
// touches GTK and WebKit. Any other thread hands work to it with
// `post_to_gui` (fire and forget) or `call_on_gui` (wait for the answer).
// Work posted after the loop has ended is never run: a waiting caller then gets
// the error "the application is shutting down" instead of hanging. The GUI
// thread itself never waits: `call_on_gui` there runs the work at once.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "webframe/result.h"

namespace webframe {

// True on the thread that runs (or will run) the event loop.
bool on_gui_thread();

// Queues `task` for the GUI thread. Returns false (and drops the task) when
// the loop has already ended.
bool post_to_gui(std::function<void()> task);

inline constexpr const char* kShuttingDown = "the application is shutting down";

// Runs `work` on the GUI thread and returns its result; `work` must return a
// Result<T> or Status. Runs inline on the GUI thread.
template <typename Work>
auto call_on_gui(Work&& work) -> decltype(work()) {
    using R = decltype(work());
    if (on_gui_thread()) return work();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    // The resolver answers the caller even when the queue drops the task at
    // shutdown: its destructor then runs without the task having run.
    struct Resolver {
        explicit Resolver(std::shared_ptr<std::promise<R>> p) : promise(std::move(p)) {}
        Resolver(const Resolver&) = delete;
        Resolver& operator=(const Resolver&) = delete;
        ~Resolver() {
            if (!done) promise->set_value(R(make_error(kShuttingDown)));
        }
        std::shared_ptr<std::promise<R>> promise;
        bool done = false;
    };
    auto resolver = std::make_shared<Resolver>(promise);
    post_to_gui([resolver, work = std::forward<Work>(work)]() mutable {
        resolver->done = true;
        resolver->promise->set_value(work());
    });
    resolver.reset();
    return future.get();
}

namespace detail {
// Called by the application: marks the calling thread as the GUI thread,
// and later closes the queue once the loop has ended.
void bind_gui_thread();
void close_gui_queue();
}  // namespace detail

}  // namespace webframe
