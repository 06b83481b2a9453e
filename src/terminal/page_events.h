// The sink that hands terminal events to the application's windows.
//
// Output can come faster than the page takes it in. So that it never piles
// up in memory or in front of the page's other work, the readers of all
// sessions share one budget: a reader waits while more than
// `kEventsInFlight` bytes of events have not yet been handed to the web
// views by the GUI thread, so a command's answer waits behind at most that
// much output. The budget does not reach into the web process: what WebKit
// has taken but the page has not yet run is not counted.
#pragma once

#include <cstddef>
#include <memory>

#include "terminal/reader.h"
#include "webframe/app.h"

namespace kelvo::terminal {

inline constexpr std::size_t kEventsInFlight = 1024 * 1024;

std::shared_ptr<EventSink> page_event_sink(webframe::Application& app);

}  // namespace kelvo::terminal
