#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/expected.h"
#include "webframe/command.h"
#include "webframe/runtime.h"

namespace {

common::Expected<int> parse_digit(char c) {
    if (c < '0' || c > '9') return common::make_error(std::string("not a digit: ") + c);
    return c - '0';
}

common::Expected<int> sum_of_two(const char* text) {
    int first = TRY(parse_digit(text[0]));
    int second = TRY(parse_digit(text[1]));
    return first + second;
}

TEST(Try, YieldsValuesAndLeavesWithTheFirstError) {
    EXPECT_EQ(sum_of_two("34").value(), 7);
    EXPECT_EQ(sum_of_two("x4").error(), "not a digit: x");
    EXPECT_EQ(sum_of_two("3y").error(), "not a digit: y");
}

// What a resolver handed to a function received.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool ok = false;
    std::string text;

    webframe::Resolver resolver() {
        return webframe::Resolver::to_function([this](bool answered_ok, std::string answer) {
            std::lock_guard lock(mutex);
            done = true;
            ok = answered_ok;
            text = std::move(answer);
            changed.notify_all();
        });
    }
    void wait() {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [this] { return done; }));
    }
};

webframe::Reply echo_count(const webframe::Request& request) {
    auto count = TRY(request.arg<std::uint32_t>("count"));
    if (count == 13) throw std::runtime_error("unlucky");
    if (count == 7) return webframe::Answer::json_text(R"({"written":true})");
    return nlohmann::json{{"count", count}};
}

TEST(CommandKit, TheRunnerAnswersRepliesErrorsAndExceptions) {
    struct Case {
        const char* args;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {R"({"count":2})", true, R"({"count":2})"},
        {R"({"count":7})", true, R"({"written":true})"},
        {R"({})", false, "invalid args `count` for command `echo_count`: command echo_count missing required key count"},
        {R"({"count":13})", false, "command failed: unlucky"},
    };
    for (const auto& c : cases) {
        Received received;
        {
            webframe::Invoke call;
            call.command = "echo_count";
            call.args = std::make_shared<const nlohmann::json>(nlohmann::json::parse(c.args));
            call.resolver = received.resolver();
            webframe::run_and_answer(echo_count, webframe::Request(call));
        }
        ASSERT_TRUE(received.done) << c.args;
        EXPECT_EQ(received.ok, c.ok) << c.args;
        EXPECT_EQ(received.text, c.text) << c.args;
    }
}

TEST(CommandKit, StateNotManagedAndDroppedCalls) {
    Received received;
    {
        webframe::StateRegistry registry;
        webframe::Invoke call;
        call.command = "needs_state";
        call.state = &registry;
        call.resolver = received.resolver();
        auto state = webframe::Request(call).state<int>("state");
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error(), webframe::StateRegistry::not_managed_text("state", "needs_state"));
    }
    // Nobody answered: the record answers for itself when it goes.
    ASSERT_TRUE(received.done);
    EXPECT_FALSE(received.ok);
    EXPECT_EQ(received.text, "the command ended without an answer");
}

TEST(BlockingPool, AnswersTheWorksReplyOrTheCallersFailureText) {
    Received worked;
    webframe::answer_from_blocking_pool(worked.resolver(), []() -> webframe::Reply { return nlohmann::json(5); },
                                        "worker");
    worked.wait();
    EXPECT_TRUE(worked.ok);
    EXPECT_EQ(worked.text, "5");

    Received threw;
    webframe::answer_from_blocking_pool(
        threw.resolver(), []() -> webframe::Reply { throw std::runtime_error("boom"); }, "worker");
    threw.wait();
    EXPECT_FALSE(threw.ok);
    EXPECT_EQ(threw.text, "worker");  // never "command failed: ..." here
}

TEST(BlockingPool, ChecksFirstThenTheWork) {
    auto prepare = [](const webframe::Request& request) -> common::Expected<webframe::BlockingWork> {
        auto n = TRY(request.arg<int>("n"));
        return [n]() -> webframe::Reply { return nlohmann::json(n * 2); };
    };
    struct Case {
        const char* args;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {R"({"n":4})", true, "8"},
        {R"({})", false, "invalid args `n` for command `twice`: command twice missing required key n"},
    };
    for (const auto& c : cases) {
        Received received;
        webframe::Invoke call;
        call.command = "twice";
        call.args = std::make_shared<const nlohmann::json>(nlohmann::json::parse(c.args));
        call.resolver = received.resolver();
        webframe::answer_after_checks(call, prepare);
        received.wait();
        EXPECT_EQ(received.ok, c.ok) << c.args;
        EXPECT_EQ(received.text, c.text) << c.args;
    }
}

// The threads of this process named `name`.
int threads_named(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        count += comm == name;
    }
    return count;
}

TEST(CommandQueue, OneThreadStartedOnFirstUseServesTasksInOrder) {
    EXPECT_EQ(threads_named("kit-queue"), 0) << "no thread before the queue is asked for";
    webframe::ThreadPool& queue = webframe::command_queue("kit-queue");
    EXPECT_EQ(&webframe::command_queue("kit-queue"), &queue) << "one queue per name";
    EXPECT_NE(&webframe::command_queue("kit-queue-2"), &queue);
    EXPECT_EQ(threads_named("kit-queue"), 1);

    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::promise<void> done;
    for (int i = 0; i < 200; ++i) {
        queue.submit([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            if (i == 199) done.set_value();
        });
    }
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
    for (auto id : threads) EXPECT_EQ(id, threads.front()) << "one thread serves the queue";
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

}  // namespace
