// The pages' event sink: budgets per producer and in total, and the bytes
// given back when the pages can never take an event. No window here: what a
// web view has run is covered end to end (tests/e2e/test_terminal.py).
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "webframe/app.h"
#include "webframe/event_sink.h"
#include "webframe/gui_thread.h"

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kKiB = 1024;

webframe::AppContext bare_context() { return webframe::AppContext{{}, webframe::AssetStore({}), nullptr}; }

// A producer thread that sends `count` events of `size` bytes and counts
// those its sink has let through.
struct Producer {
    Producer(std::shared_ptr<webframe::EventSink> sink, int count, std::size_t size)
        : thread([this, sink = std::move(sink), count, size] {
              for (int i = 0; i < count; ++i) {
                  sink->send("test-event", std::string(size, 'x'));
                  ++sent;
              }
          }) {}
    ~Producer() {
        if (thread.joinable()) thread.join();
    }
    std::atomic<int> sent{0};
    std::thread thread;
};

// Waits until `value` has stayed the same for a while: the producers are
// held back, or done.
int settled(const std::atomic<int>& value) {
    int seen = value.load();
    for (;;) {
        std::this_thread::sleep_for(100ms);
        int now = value.load();
        if (now == seen) return now;
        seen = now;
    }
}

void run_gui_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// While the GUI thread has not run the events (its loop is not iterated),
// each producer stops at its own budget and all of them at the total; once
// the GUI thread hands them over to no window at all, every byte comes back.
TEST(PageEvents, ProducersWaitAtTheirBudgetAndAtTheTotalThenResume) {
    webframe::detail::bind_gui_thread();
    webframe::Application app(bare_context());
    webframe::PageEvents events(app, {300 * kKiB, 500 * kKiB});

    Producer first(events.producer(), 10, 100 * kKiB);
    EXPECT_EQ(settled(first.sent), 3);
    EXPECT_EQ(events.in_flight(), 300 * kKiB);

    // A second producer has a budget of its own, but only 200 KiB are left
    // of the total.
    Producer second(events.producer(), 10, 100 * kKiB);
    EXPECT_EQ(settled(second.sent), 2);
    EXPECT_EQ(settled(first.sent), 3);
    EXPECT_EQ(events.in_flight(), 500 * kKiB);

    run_gui_until([&] { return first.sent == 10 && second.sent == 10 && events.in_flight() == 0; });
    EXPECT_EQ(first.sent, 10);
    EXPECT_EQ(second.sent, 10);
    EXPECT_EQ(events.in_flight(), 0u);
}

// An event larger than a budget is not held back for ever: it goes once
// nothing else of that budget is in flight.
TEST(PageEvents, AnEventLargerThanTheBudgetGoesAlone) {
    webframe::detail::bind_gui_thread();
    webframe::Application app(bare_context());
    webframe::PageEvents events(app, {64 * kKiB, 128 * kKiB});

    Producer big(events.producer(), 3, 200 * kKiB);
    EXPECT_EQ(settled(big.sent), 1);
    EXPECT_EQ(events.in_flight(), 200 * kKiB);
    run_gui_until([&] { return big.sent == 3 && events.in_flight() == 0; });
    EXPECT_EQ(big.sent, 3);
    EXPECT_EQ(events.in_flight(), 0u);
}

// Each event is charged a fixed cost besides its payload: a flood of tiny
// events stops at as few events as a budget's size allows, and goes on whole
// once the GUI thread hands them over. The last column is what the producer
// gets through before it waits: 64 KiB / (4 KiB + payload), or one event
// larger than the budget alone.
TEST(PageEvents, EachEventIsChargedAFixedCostBesidesItsPayload) {
    webframe::detail::bind_gui_thread();
    struct Case {
        webframe::EventBudget budget;
        std::size_t payload;
        int held_at;
    };
    const Case cases[] = {
        {{64 * kKiB, 1024 * kKiB, 4 * kKiB}, 0, 16},
        {{64 * kKiB, 1024 * kKiB, 4 * kKiB}, 1, 15},
        {{64 * kKiB, 1024 * kKiB, 4 * kKiB}, 60, 15},
        {{64 * kKiB, 1024 * kKiB, 4 * kKiB}, 4 * kKiB, 8},
        {{64 * kKiB, 1024 * kKiB, 4 * kKiB}, 16 * kKiB, 3},
        {{64 * kKiB, 1024 * kKiB, 4 * kKiB}, 60 * kKiB, 1},
        {{64 * kKiB, 1024 * kKiB, 4 * kKiB}, 64 * kKiB, 1},
        // The total is charged alike.
        {{1024 * kKiB, 64 * kKiB, 4 * kKiB}, 1, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("payload " + std::to_string(c.payload) + ", budgets " + std::to_string(c.budget.per_producer) +
                     "/" + std::to_string(c.budget.total));
        webframe::Application app(bare_context());
        webframe::PageEvents events(app, c.budget);
        Producer flood(events.producer(), 100, c.payload);
        EXPECT_EQ(settled(flood.sent), c.held_at);
        EXPECT_EQ(events.in_flight(), static_cast<std::size_t>(c.held_at) * (c.payload + 4 * kKiB));
        run_gui_until([&] { return flood.sent == 100 && events.in_flight() == 0; });
        EXPECT_EQ(flood.sent, 100);
        EXPECT_EQ(events.in_flight(), 0u);
    }
}

// At shutdown the GUI thread's queue drops the events unrun: their bytes
// come back and a held-back producer finishes instead of waiting for ever.
// In a child process, because the queue stays closed.
TEST(PageEventsDeathTest, ShutdownGivesTheBytesBack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            webframe::detail::bind_gui_thread();
            webframe::Application app(bare_context());
            webframe::PageEvents events(app, {100 * kKiB, 100 * kKiB});
            {
                Producer held(events.producer(), 5, 50 * kKiB);
                if (settled(held.sent) != 2) std::_Exit(2);
                webframe::detail::close_gui_queue();
            }
            std::_Exit(events.in_flight() == 0 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
