// The command dispatcher: every command of the shell's own that the access
// table lets through comes here, by exact name.
#pragma once

#include <string_view>

#include "webframe/invoke.h"
#include "webframe/result.h"

namespace webframe {
class Answer;
class Request;
}  // namespace webframe

namespace kelvo {

// Hands the call to its command and answers true, or answers false for a
// name this build does not serve (the channel then says "Command {} not
// found"). Runs on the GUI thread.
bool dispatch_command(webframe::Invoke&& call);

// The body of the `Mode::Sync` row named `name`, or nullptr for any other
// name: for tools that run a command on their own thread exactly as the
// dispatcher would once the access table has let it through.
webframe::Result<webframe::Answer> (*find_command_body(std::string_view name))(const webframe::Request&);

}  // namespace kelvo
