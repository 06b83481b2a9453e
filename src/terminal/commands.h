// The terminal commands of the page (`pty_shells`, `pty_spawn`,
// `pty_write`, `pty_resize`, `pty_kill`) and the terminal panel's gate.
//
// Each reads its `state` first and then its arguments in order, answering
// the framework's own text at the first that fails; then it runs the gate,
// then its body. All of them answer before they return, on the GUI thread,
// and none of them waits on a shell.
#pragma once

#include <string_view>

#include "webframe/app.h"
#include "webframe/command.h"
#include "webframe/result.h"

namespace kelvo {

// Succeeds when `panel_address` contains "app/terminal"; otherwise fails
// with "terminal commands are only available in the Terminal app".
webframe::Status check_terminal_app(std::string_view panel_address);
// The same for this build's `DEFAULT_PANEL_URL`.
webframe::Status check_terminal_app();

// Registers `TerminalSessions` when this build serves the terminal panel;
// its sessions send their events to every window of `app`.
void register_terminal_sessions(webframe::Application& app);

void pty_shells(webframe::Invoke&& call);
void pty_spawn(webframe::Invoke&& call);
void pty_write(webframe::Invoke&& call);
void pty_resize(webframe::Invoke&& call);
void pty_kill(webframe::Invoke&& call);

}  // namespace kelvo
