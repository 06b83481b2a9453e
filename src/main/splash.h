// The splash hand-over: shows the main window once its page reports ready
// (at the earliest after 1.5 s) or after 8 s, then closes the splash.
#pragma once

#include <atomic>
#include <memory>

#include "webframe/app.h"

namespace kelvo {

// Raised once by the page-ready command, never cleared.
extern std::atomic<bool> PAGE_READY;

void splash_thread(webframe::Application& app, std::shared_ptr<webframe::Window> main_window);

}  // namespace kelvo
