// The watcher's reaction to a sign-out made elsewhere, against a web view
// that records what it was asked to do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shared_signin/shared_signin.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The calls lock a mutex because one test uses a single view from four threads at once.
class RecordingView : public shared_signin::WebView {
public:
    std::optional<std::string> address() override {
        std::lock_guard lock(mutex);
        ++address_calls;
        if (gone) return std::nullopt;
        // A fixed address that no test passes in, so a load of this one instead of the caller's
        // would show in the events.
        return std::string("https://app.kelvo.io/now");
    }
    void clear_website_data(std::function<void(bool)> then) override {
        {
            std::lock_guard lock(mutex);
            events.push_back("clear");
        }
        // Called after the lock is released: a callback that goes on to load() takes the same
        // mutex, which is not recursive, and would deadlock inside the block above.
        then(!gone);
    }
    bool load(const std::string& address) override {
        std::lock_guard lock(mutex);
        events.push_back("load " + address);
        return !gone;
    }

    std::mutex mutex;
    bool gone = false;
    int address_calls = 0;
    std::vector<std::string> events;
};

class Watcher : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into its argument, so the pattern has to be a string that
        // can be changed.
        std::string pattern = (fs::temp_directory_path() / "signin-watch-XXXXXX").string();
        folder_ = mkdtemp(pattern.data());
        setenv("KELVO_SIGNIN_DIR", folder_.c_str(), 1);
        // This value outlives a single test in the process. Without the reset, a 101 left by one
        // test would make the marker 5 of another look old.
        shared_signin::last_seen_signed_out_at = 0;
    }
    void TearDown() override {
        unsetenv("KELVO_SIGNIN_DIR");
        fs::remove_all(folder_);
    }
    // The temporary stream closes at the end of the statement, so the marker is on disk before the
    // next check reads it.
    void set_marker(std::int64_t value) { std::ofstream(folder_ + "/signed-out-at") << value << "\n"; }

    std::string folder_;
};

TEST_F(Watcher, ReactsOnceToANewerMarkerThenReloads) {
    auto view = std::make_shared<RecordingView>();
    set_marker(100);
    shared_signin::last_seen_signed_out_at = 100;
    // True means that watching goes on, whether or not there was anything to react to.
    EXPECT_TRUE(shared_signin::check_signed_out_elsewhere(view, "https://app.kelvo.io/app/x?y=1"));
    EXPECT_TRUE(view->events.empty()) << "an equal marker is no news";

    set_marker(99);
    EXPECT_TRUE(shared_signin::check_signed_out_elsewhere(view, "https://app.kelvo.io/app/x?y=1"));
    EXPECT_TRUE(view->events.empty());
    EXPECT_EQ(shared_signin::last_seen_signed_out_at, 100) << "never lowered";

    set_marker(101);
    // The host is given in capitals but loaded in lower case, so the address is parsed and rebuilt
    // before it is used.
    EXPECT_TRUE(shared_signin::check_signed_out_elsewhere(view, "https://APP.kelvo.io/app/x?y=1"));
    EXPECT_EQ(view->events, (std::vector<std::string>{"clear", "load https://app.kelvo.io/app/x?y=1"}));
    EXPECT_EQ(shared_signin::last_seen_signed_out_at, 101);
    EXPECT_TRUE(shared_signin::check_signed_out_elsewhere(view, "https://app.kelvo.io/app/x?y=1"));
    EXPECT_EQ(view->events.size(), 2u) << "one reaction per sign-out";
}

TEST_F(Watcher, AnAddressThatDoesNotParseStillClears) {
    auto view = std::make_shared<RecordingView>();
    set_marker(5);
    // The marker 5 is newer than 0, so the data is cleared; only the reload is left out.
    EXPECT_TRUE(shared_signin::check_signed_out_elsewhere(view, "not an address"));
    EXPECT_EQ(view->events, std::vector<std::string>{"clear"});
}

TEST_F(Watcher, GarbledOrMissingMarkersTriggerNothing) {
    auto view = std::make_shared<RecordingView>();
    EXPECT_TRUE(shared_signin::check_signed_out_elsewhere(view, "https://app.kelvo.io/"));
    std::ofstream(folder_ + "/signed-out-at") << "soon\n";
    EXPECT_TRUE(shared_signin::check_signed_out_elsewhere(view, "https://app.kelvo.io/"));
    EXPECT_TRUE(view->events.empty());
}

TEST_F(Watcher, AGoneWindowEndsTheWatching) {
    auto view = std::make_shared<RecordingView>();
    view->gone = true;
    // A closed window is noticed even with no marker there, and the newer marker below does not
    // change the answer.
    EXPECT_FALSE(shared_signin::check_signed_out_elsewhere(view, "https://app.kelvo.io/"));
    set_marker(7);
    EXPECT_FALSE(shared_signin::check_signed_out_elsewhere(view, "https://app.kelvo.io/"));

    auto watcher = std::async(std::launch::async, shared_signin::signin_watch_thread, view, "https://app.kelvo.io/");
    // The future's destructor waits for the thread, so a watcher that never ended would hang the
    // test after this failure is recorded.
    EXPECT_EQ(watcher.wait_for(2500ms), std::future_status::ready) << "the thread ends after its next check";
}

TEST_F(Watcher, OverlappingChecksReactOnce) {
    for (int round = 1; round <= 30; ++round) {
        auto view = std::make_shared<RecordingView>();
        // The marker rises each round, from 1001 to 1030, so it is newer than the value the round
        // before left behind.
        set_marker(1000 + round);
        std::vector<std::thread> checks;
        for (int i = 0; i < 4; ++i) {
            checks.emplace_back([&] { shared_signin::check_signed_out_elsewhere(view, "https://app.kelvo.io/"); });
        }
        for (auto& t : checks) t.join();
        // If comparing and raising the last seen value were separate steps, two checks could both
        // find the marker new and clear twice. Thirty rounds give such a race more chances to
        // show. The events are read without the lock because all checks have been joined.
        EXPECT_EQ(std::count(view->events.begin(), view->events.end(), "clear"), 1) << "round " << round;
    }
}

}  // namespace
