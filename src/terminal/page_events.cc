#include "terminal/page_events.h"

#include <memory>

namespace kelvo::terminal {

SessionSinks page_session_sinks(webframe::Application& app) {
    auto events = std::make_shared<webframe::PageEvents>(app, kTerminalEvents);
    return [events] { return events->producer(); };
}

}  // namespace kelvo::terminal
