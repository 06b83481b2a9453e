// The terminal commands of the page (`pty_shells`, `pty_spawn`,
// `pty_write`, `pty_resize`, `pty_kill`) and the terminal panel's gate.
//
// Each reads its `state` first and then its arguments in order, answering
// the framework's own text at the first that fails; then it runs the gate,
// then its body. All of them run on the GUI thread, and none of them waits
// on a shell.
#pragma once

#include <string_view>

#include "webframe/app.h"
#include "webframe/command.h"

namespace kelvo::terminal {

// Succeeds when this build's `DEFAULT_PANEL_URL` contains "app/terminal"
// and the call comes from the panel's own page (`check_feature_call`);
// otherwise fails with "terminal commands are only available in the
// Terminal app".
common::Status check_terminal_app(const webframe::Request& request);

// Registers `TerminalSessions` when this build serves the terminal panel;
// its sessions send their events to every window of `app`.
void register_terminal_sessions(webframe::Application& app);

webframe::Reply pty_shells(const webframe::Request& request);
webframe::Reply pty_spawn(const webframe::Request& request);
webframe::Reply pty_write(const webframe::Request& request);
webframe::Reply pty_resize(const webframe::Request& request);
webframe::Reply pty_kill(const webframe::Request& request);

}  // namespace kelvo::terminal
