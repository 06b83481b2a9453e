// The remote-desktop commands: start the engine's user service, read its
// information, and have it make or set the access password.
//
// All four are deferred: the dispatcher hands each call to the asynchronous
// runtime, where the body reads its argument and runs the gate, then hands
// the program run to the blocking pool and answers when the program has
// ended. So neither the GUI thread nor a runtime worker waits for a program,
// and calls overlap; each one holds a thread of the blocking pool (sixteen,
// shared with the sign-in and the package installs) for as long as its
// program runs, which for the password includes the time the user spends in
// the authentication dialog. A task that cannot give its result answers
// "worker".
//
// The password is handed to the engine on `pkexec`'s command line, because
// that is the engine's interface; it is never written to a log or an error
// text.
#pragma once

#include <string>
#include <vector>

#include "common/expected.h"
#include "webframe/command.h"

namespace kelvo::remote {

// Succeeds only in the remote-desktop panel's build, for a call from the
// panel's own page (`check_feature_call`); otherwise fails with "not the
// remote-desktop app".
common::Status check_remote_desktop_app(const webframe::Request& request);

// The deferred bodies the dispatcher names.
void kelvo_rd_start(webframe::Invoke&& call);
// `password`: the new access password.
void kelvo_rd_set_password(webframe::Invoke&& call);
void kelvo_rd_new_password(webframe::Invoke&& call);
void kelvo_rd_info(webframe::Invoke&& call);

// The work each body hands to the blocking pool, with the places to look for
// the engine given (the bodies pass `remote_engine_places()`).

// `systemctl --user start` of the engine's service, sharing our standard
// streams; null whatever its exit status.
webframe::Reply start_engine_service();
// `pkexec ENGINE --password PASSWORD`, sharing our standard streams; null
// whatever its exit status. The password's form is checked before.
webframe::Reply set_engine_password(const std::vector<std::string>& places, const std::string& password);
// The engine's "--kelvo-new-password"; its output is dropped.
webframe::Reply make_engine_password(const std::vector<std::string>& places);
// The engine's "--kelvo-info" report, or {"installed": false} without an engine.
webframe::Reply engine_info(const std::vector<std::string>& places);

}  // namespace kelvo::remote
