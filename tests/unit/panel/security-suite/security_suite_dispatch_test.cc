// The security suite's commands as the page calls them: through the
// dispatcher, from the panel's own page, several sent before the first is
// answered.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/build_settings.h"
#include "main/dispatch.h"
#include "security_suite/state.h"
#include "webframe/command.h"
#include "webframe/runtime.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Answer {
    bool ok = false;
    std::string text;
};

// The answers of a burst of calls, by the order they were sent in.
class Burst {
public:
    explicit Burst(webframe::StateRegistry& registry) : registry_(registry) {}

    // Sends `command` as the panel's own page does, without waiting; false
    // when the dispatcher does not serve the name.
    bool send(const std::string& command, Json args = Json::object()) {
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            index = answers_.size();
            answers_.emplace_back();
        }
        webframe::Invoke call;
        call.command = command;
        call.window_label = "main";
        call.webview_label = "main";
        call.page_url = kelvo::DEFAULT_PANEL_URL;
        call.state = &registry_;
        call.args = std::make_shared<const Json>(std::move(args));
        call.resolver = webframe::Resolver::to_function([this, index](bool ok, std::string text) {
            std::lock_guard lock(mutex_);
            answers_[index] = Answer{ok, std::move(text)};
            changed_.notify_all();
        });
        return kelvo::dispatch_command(std::move(call));
    }

    // Every answer, once all have come (the test fails after `limit`).
    std::vector<Answer> wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        bool all = changed_.wait_for(lock, limit, [this] {
            for (const auto& answer : answers_) {
                if (!answer) return false;
            }
            return true;
        });
        EXPECT_TRUE(all) << "not every call was answered";
        std::vector<Answer> got;
        for (const auto& answer : answers_) got.push_back(answer.value_or(Answer{false, "no answer"}));
        return got;
    }

private:
    webframe::StateRegistry& registry_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<Answer>> answers_;
};

struct Suite {
    Suite() { registry.manage(std::make_shared<kelvo::security_suite::SecuritySuiteState>()); }
    webframe::StateRegistry registry;
};

// Fake programs first on PATH for the life of the object.
class FakePrograms {
public:
    FakePrograms() {
        char pattern[] = "/tmp/suite-fakes-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        ::setenv("PATH", (folder_ + ":/usr/bin:/bin").c_str(), 1);
    }
    ~FakePrograms() {
        ::setenv("PATH", saved_path_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }
    void add(const std::string& name, const std::string& script) {
        std::string path = folder_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << script;
        ::chmod(path.c_str(), 0755);
    }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::string saved_path_;
};

Json folders(int count) {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) list.push_back("/f" + std::to_string(i));
    return list;
}

TEST(SecuritySuiteQueue, ShieldFoldersComeBackInPageOrderEveryTime) {
    constexpr int kRuns = 20;
    int in_order = 0;
    for (int run = 0; run < kRuns; ++run) {
        Suite suite;
        Burst burst(suite.registry);
        for (int i = 1; i <= 20; ++i) ASSERT_TRUE(burst.send("shield_add", {{"folder", "/f" + std::to_string(i)}}));
        ASSERT_TRUE(burst.send("shield_folders"));
        auto answers = burst.wait();
        bool ordered = true;
        // Each add sees exactly the adds sent before it.
        for (int i = 1; i <= 20; ++i) {
            ordered = ordered && answers[i - 1].ok && Json::parse(answers[i - 1].text) == Json{{"folders", folders(i)}};
        }
        ordered = ordered && answers[20].ok && Json::parse(answers[20].text) == Json{{"folders", folders(20)}};
        in_order += ordered;
    }
    EXPECT_EQ(in_order, kRuns) << "bursts answered in page order";
}

TEST(SecuritySuiteQueue, ASlowUpdateLeavesTheBlockingPoolFree) {
    FakePrograms fakes;
    fakes.add("curl", "sleep 3\nprintf 200\n");
    Suite suite;
    Burst burst(suite.registry);
    ASSERT_TRUE(burst.send("av_update"));
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(burst.send("status"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the update's curl is running

    auto sent = Clock::now();
    std::promise<Clock::duration> started;
    webframe::blocking_pool().submit([&started, sent] { started.set_value(Clock::now() - sent); });
    auto waited = started.get_future().get();
    EXPECT_LT(waited, std::chrono::milliseconds(500)) << "the pool's task waited for the suite";

    auto answers = burst.wait();
    ASSERT_TRUE(answers[0].ok) << answers[0].text;
    EXPECT_EQ(Json::parse(answers[0].text)["online"], true);
    for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_TRUE(answers[i].ok) << answers[i].text;
}

TEST(SecuritySuiteQueue, EveryCommandOfTheSuiteIsServed) {
    FakePrograms fakes;
    for (const char* program : {"curl", "ufw", "ss"}) fakes.add(program, "exit 0\n");
    const std::string folder = fakes.folder();
    const std::string missing = folder + "/missing.txt";
    struct Case {
        const char* name;
        Json args;
        const char* error;  // the command's own failure, or null for an answer
    };
    // The access table's list of the suite's commands, in its order.
    const std::vector<Case> cases = {
        {"av_scan", {{"mode", "custom"}, {"path", folder}}, nullptr},
        {"av_quarantine", {{"path", missing}}, "cannot read file"},
        {"av_quarantine_delete", {{"name", "missing.txt"}}, "not quarantined"},
        {"av_quarantine_list", Json::object(), nullptr},
        {"av_quarantine_restore", {{"name", "missing.txt"}}, "not quarantined"},
        {"av_update", Json::object(), nullptr},
        {"status", Json::object(), nullptr},
        {"usb_scan", {{"path", folder}}, nullptr},
        {"schedule", Json::object(), nullptr},
        {"schedule_add", {{"mode", "quick"}, {"time", "12:00"}}, nullptr},
        {"schedule_remove", {{"id", "1"}}, nullptr},
        {"exclusions", Json::object(), nullptr},
        {"exclusion_add", {{"path", folder}}, nullptr},
        {"exclusion_remove", {{"path", folder}}, nullptr},
        {"history", Json::object(), nullptr},
        {"download_check", {{"path", missing}}, nullptr},
        {"net_inspect", Json::object(), nullptr},
        {"shield_folders", Json::object(), nullptr},
        {"shield_add", {{"folder", folder}}, nullptr},
        {"shield_remove", {{"folder", folder}}, nullptr},
        {"rt_protect", {{"on", true}}, nullptr},
        {"fw_rules", Json::object(), nullptr},
        {"fw_set_rule", {{"name", "web"}, {"action", "allow"}, {"port", 443}}, nullptr},
    };
    Suite suite;
    Burst burst(suite.registry);
    for (const auto& each : cases) EXPECT_TRUE(burst.send(each.name, each.args)) << "Command " << each.name << " not found";
    auto answers = burst.wait();
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].error) {
            EXPECT_EQ(answers[i].text, cases[i].error) << cases[i].name;
            EXPECT_FALSE(answers[i].ok) << cases[i].name;
        } else {
            EXPECT_TRUE(answers[i].ok) << cases[i].name << ": " << answers[i].text;
        }
    }
}

// ufw and ss run as long as they take: one killed part-way through a rule
// change could leave the firewall half changed.
TEST(SecuritySuitePrograms, FirewallAndConnectionProgramsAreWaitedFor) {
    FakePrograms fakes;
    const std::string log = fakes.folder() + "/log";
    const std::string slow_then = "sleep 11\necho \"done $*\" >> " + log + "\n";
    fakes.add("ufw", slow_then + "echo '22/tcp ALLOW IN Anywhere'\n");
    fakes.add("ss", slow_then + "echo 'tcp ESTAB 0 0 1.2.3.4:5 6.7.8.9:10 users'\n");
    struct Case {
        const char* command;
        Json args;
        const char* logged;
        Json answer;
    };
    const std::vector<Case> cases = {
        {"fw_set_rule", {{"name", "web"}, {"action", "allow"}, {"port", 443}}, "done allow from any to any port 443",
         {{"action", "allow"}, {"engine", "ufw"}, {"set", "web"}}},
        {"fw_rules", Json::object(), "done status verbose",
         {{"engine", "ufw"}, {"rules", {{{"rule", "22/tcp ALLOW IN Anywhere"}}}}}},
        {"net_inspect", Json::object(), "done -tunp",
         {{"connections", {{{"local", "1.2.3.4:5"}, {"pid", "users"}, {"remote", "6.7.8.9:10"}}}}, {"engine", "ss"}}},
    };
    Suite suite;
    for (const auto& each : cases) {
        std::filesystem::remove(log);
        Burst burst(suite.registry);
        auto sent = Clock::now();
        ASSERT_TRUE(burst.send(each.command, each.args));
        auto answers = burst.wait(std::chrono::seconds(30));
        EXPECT_GE(Clock::now() - sent, std::chrono::seconds(11)) << each.command;
        std::string logged;
        std::getline(std::ifstream(log), logged);
        EXPECT_EQ(logged, each.logged) << each.command << " answered before its program ended";
        ASSERT_TRUE(answers[0].ok) << answers[0].text;
        EXPECT_EQ(Json::parse(answers[0].text), each.answer) << each.command;
    }
}

}  // namespace
