// The command dispatcher: every command of the shell's own that the access
// table lets through comes here, by exact name.
#pragma once

#include "webframe/invoke.h"

namespace kelvo {

// Hands the call to its command and answers true, or answers false for a
// name this build does not serve (the channel then says "Command {} not
// found"). Runs on the GUI thread.
bool dispatch_command(webframe::Invoke&& call);

}  // namespace kelvo
