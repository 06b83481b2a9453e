#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "../../webframe/src/reload_pacing.h"

namespace {

using std::chrono::milliseconds;

// A page's process that ends soon after the page was loaded again is
// followed by a pause; a first end, or one long after, by a load at once.
TEST(ReloadPacing, PausesOnlyWhenTheProcessEndsSoonAfterAReload) {
    const auto reloaded = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    struct Case {
        std::optional<milliseconds> since_reload;  // none: never reloaded
        milliseconds expected;
    } cases[] = {
        {std::nullopt, milliseconds(0)},
        {milliseconds(0), milliseconds(5'000)},
        {milliseconds(1), milliseconds(5'000)},
        {milliseconds(9'999), milliseconds(5'000)},
        {milliseconds(10'000), milliseconds(0)},
        {milliseconds(60'000), milliseconds(0)},
    };
    for (const auto& c : cases) {
        std::optional<std::chrono::steady_clock::time_point> last;
        auto ended = reloaded;
        if (c.since_reload) {
            last = reloaded;
            ended = reloaded + *c.since_reload;
        }
        EXPECT_EQ(webframe::reload_delay(last, ended), c.expected)
            << (c.since_reload ? c.since_reload->count() : -1) << " ms after the reload";
    }
}

}  // namespace
