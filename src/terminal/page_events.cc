#include "terminal/page_events.h"

#include <cstdlib>
#include <memory>

namespace kelvo::terminal {

SessionSinks page_session_sinks(webframe::Application& app) {
    auto budget = kTerminalEvents;
    if (const char* b = std::getenv("TMP_BUDGET")) budget.per_producer = std::strtoull(b, nullptr, 10) * 1024;
    if (const char* b = std::getenv("TMP_TOTAL")) budget.total = std::strtoull(b, nullptr, 10) * 1024;
    auto events = std::make_shared<webframe::PageEvents>(app, budget);
    return [events] { return events->producer(); };
}

}  // namespace kelvo::terminal
