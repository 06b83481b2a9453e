// When a page whose web process has ended is loaded again: at once, unless
// the process ended within kQuickEnd of the page's last such reload; then
// only after kReloadPause, so a page that ends its process as soon as it
// loads is reloaded every few seconds, not in a hot loop.
#pragma once

#include <chrono>
#include <optional>

namespace webframe {

inline constexpr std::chrono::milliseconds kQuickEnd{10'000};
inline constexpr std::chrono::milliseconds kReloadPause{5'000};

inline std::chrono::milliseconds reload_delay(std::optional<std::chrono::steady_clock::time_point> last_reload,
                                              std::chrono::steady_clock::time_point ended) {
    if (last_reload && ended - *last_reload < kQuickEnd) return kReloadPause;
    return std::chrono::milliseconds(0);
}

}  // namespace webframe
