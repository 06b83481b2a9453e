// Worker threads for command work that must not run on the GUI thread.
//
// Two pools, each created on first use and living until the process exits:
// the asynchronous runtime, a few workers for short tasks that mostly wait on
// the GUI thread or on the network, and the blocking pool, for tasks that may
// sit in a system call (keyring, files, installers) without starving the
// runtime. Tasks run in submission order per worker; nothing is cancelled.
//
// A command that waits for a program, the keyring or the network runs on the
// runtime and hands that wait to the blocking pool with
// `answer_after_checks` (its checks first, then the work), or
// `answer_from_blocking_pool` / `run_on_blocking_pool` when it has no checks
// or more work follows, so no runtime worker sits blocked and calls overlap.
// A command on the GUI thread must be quick; the few that wait there for a
// short local program do so by their design, and their own headers say for
// how long.
//
// A subsystem whose calls must be served in the order the page sent them
// has a command queue of its own instead (`command_queue`): one thread that
// runs the subsystem's calls one at a time, beside the GUI thread and the
// pools, so its waits hold neither.
//
// At exit: the pools and the queues live until the process ends, and the
// program ends it with std::_Exit, which joins no thread and runs no task
// left waiting (its page is gone with the process); an answer given after
// the event loop has ended is dropped by the GUI queue, and a call record
// dropped unanswered answers an error (webframe/invoke.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "webframe/command.h"

namespace webframe {

class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> task);
    std::size_t size() const { return threads_.size(); }

private:
    void work();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

ThreadPool& async_runtime();
// Sixteen threads, shared by every command that waits in a system call.
ThreadPool& blocking_pool();

// The command queue named `name` (its thread's name too, cut to 15 bytes):
// one thread that runs the queue's tasks one at a time, in the order they
// were submitted. It is made, and its thread started, when it is first
// asked for, so a program starts only the queues its calls reach.
ThreadPool& command_queue(std::string_view name);

// Runs `work` once on the blocking pool and hands its result (an R) to
// `then`, on the pool's thread. When `work` throws, or its task is dropped
// without running, `then` gets `on_failure` instead; `then` is called
// exactly once, and an exception escaping it is swallowed.
template <typename R, typename Work, typename Then>
void run_on_blocking_pool(Work work, Then then, R on_failure) {
    struct Job {
        Job(Work w, Then t, R f) : work(std::move(w)), then(std::move(t)), failure(std::move(f)) {}
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        Work work;
        Then then;
        std::optional<R> failure;
        void finish(R result) {
            failure.reset();
            try {
                then(std::move(result));
            } catch (...) {
            }
        }
        ~Job() {
            if (failure) finish(std::move(*failure));
        }
    };
    auto job = std::make_shared<Job>(std::move(work), std::move(then), std::move(on_failure));
    blocking_pool().submit([job] {
        std::optional<R> result;
        try {
            result.emplace(job->work());
        } catch (...) {
        }
        if (result) job->finish(std::move(*result));
    });
}

// What a call answers when the task that was to give its reply throws or is
// dropped without running.
inline constexpr const char* kWorkerFailureText = "worker";

// Runs `work` (a function answering a Reply) on the blocking pool and
// answers `resolver` with its reply. Work that throws or never runs answers
// `failure_text` (never "command failed: ...": the caller names its failure).
template <typename Work>
void answer_from_blocking_pool(Resolver resolver, Work work, std::string failure_text) {
    run_on_blocking_pool<Reply>(std::move(work), [resolver](Reply reply) { answer(resolver, reply); },
                                make_error(std::move(failure_text)));
}

// The work a deferred command hands to the blocking pool once its checks
// have passed.
using BlockingWork = std::function<Reply()>;

// The one shape of a Deferred body that waits: `prepare` runs here, on the
// async runtime, and reads the state and the arguments and passes the gate
// in the command's order (with TRY; its error text answers the call), then
// gives the work, which runs on the blocking pool and answers with its reply
// (`failure_text` when it throws or never runs).
template <typename Prepare>
void answer_after_checks(Invoke& call, Prepare prepare, std::string failure_text = kWorkerFailureText) {
    common::Expected<BlockingWork> work = prepare(Request(call));
    if (!work) return call.resolver.reject(work.error());
    answer_from_blocking_pool(call.resolver, work.release_value(), std::move(failure_text));
}

}  // namespace webframe
