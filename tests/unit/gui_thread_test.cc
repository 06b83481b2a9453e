/*
 * Plays the GUI thread on the test's own thread and checks the hand-over of work from other
 * threads. A worker's calls are answered only while this thread turns the GLib loop, so the first
 * test spins until the worker is done. The second never turns the loop and closes the queue
 * instead. The last test covers the thread pool by itself.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <thread>

#include "webframe/gui_thread.h"
#include "webframe/runtime.h"

namespace {

// Runs a GLib loop on this thread as the GUI thread until `done` is set.
void spin_until(const std::atomic<bool>& done) {
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
}

TEST(GuiThread, WorkFromOtherThreadsRunsOnTheGuiThreadAndAnswers) {
    webframe::detail::bind_gui_thread();
    std::atomic<bool> done{false};
    std::thread::id gui = std::this_thread::get_id();
    std::vector<int> answers;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            auto result = webframe::call_on_gui([&, i]() -> webframe::Result<int> {
                EXPECT_EQ(std::this_thread::get_id(), gui);
                return i * 2;
            });
            // A failed call is stored as -1, which equals no i * 2, so the comparison after the
            // join catches it.
            answers.push_back(result.ok() ? *result : -1);
        }
        done = true;
        // The loop may be blocked waiting for an event; waking it after the flag is set makes it
        // look at the flag again.
        g_main_context_wakeup(nullptr);
    });
    spin_until(done);
    worker.join();
    ASSERT_EQ(answers.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(answers[i], i * 2);

    // On the GUI thread the work runs at once instead of waiting for itself.
    auto inline_result = webframe::call_on_gui([]() -> webframe::Result<int> { return 7; });
    EXPECT_EQ(*inline_result, 7);
    EXPECT_TRUE(webframe::on_gui_thread());
}

TEST(GuiThread, WaitersAreAnsweredWhenTheLoopHasEnded) {
    webframe::detail::bind_gui_thread();
    std::atomic<int> answered{0};
    // Sized beforehand, so each waiter writes its own slot without a lock.
    std::vector<std::string> errors(4);
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            auto status = webframe::call_on_gui([]() -> webframe::Status { return {}; });
            errors[i] = status.ok() ? "ran" : status.error();
            ++answered;
        });
    }
    // The loop never runs again: closing the queue must release every waiter.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    webframe::detail::close_gui_queue();
    for (auto& t : waiters) t.join();
    for (const auto& e : errors) EXPECT_EQ(e, webframe::kShuttingDown);
    // Later calls fail at once.
    std::thread late([&] {
        auto status = webframe::call_on_gui([]() -> webframe::Status { return {}; });
        EXPECT_EQ(status.error(), webframe::kShuttingDown);
    });
    late.join();
    EXPECT_FALSE(webframe::post_to_gui([] {}));
}

TEST(ThreadPool, RunsEverySubmittedTask) {
    std::atomic<int> count{0};
    {
        // The pool's destructor runs before the count is read, so tasks still queued must finish
        // there.
        webframe::ThreadPool pool("test-pool", 4);
        for (int i = 0; i < 1000; ++i) pool.submit([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 1000);
}

}  // namespace
