// The command-line sign-in modes, answered before anything of GTK or WebKit
// starts, so they need no display.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvo {

// "--kelvo-signin-state" (it wins when both are given) prints whether a valid
// shared record is stored and gives 0; "--kelvo-signout" signs out of the
// shared session and gives 0, or 2 on failure. Each prints one line. Only an
// argument equal to a switch as a whole counts, wherever it stands. Nothing
// when neither is given: the shell then starts.
std::optional<int> run_signin_switches(const std::vector<std::string>& arguments);

}  // namespace kelvo
