// The shared sign-in at start: decides the main window's first address.
#pragma once

#include <memory>
#include <string>

#include "webframe/window.h"

namespace kelvo {

// When another of the maker's applications left a shared session, renews
// it, stores the rotated token and answers the platform's hand-off address,
// which signs the page in and goes on to the start address. Otherwise, and on
// every failure, answers the start address. Prints one outcome line; never
// prints the ticket or the hand-off address. Also records the current
// sign-out marker as already seen. Blocks for the lock wait (3 s at most) and
// two HTTPS calls.
std::string startup_signin(const std::string& start_address);

// While shared sign-in is on: checks for a sign-out made elsewhere whenever
// the main window gains focus, and every 1.5 s on a thread of its own until
// the window is gone. Either reaction clears the web view's data and loads
// `start_address` (the start address, never the hand-off address).
void start_signin_watch(const std::shared_ptr<webframe::Window>& main_window, const std::string& start_address);

}  // namespace kelvo
