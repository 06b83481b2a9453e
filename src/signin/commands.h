// The sign-in commands: the panel page's way to the shared sign-in.
//
// `kelvo_signin_state` answers at once, on the GUI thread. The other four are
// deferred: the dispatcher hands them the call on the asynchronous runtime,
// where they read their arguments and hand all keyring, file and network
// work to the blocking pool, one task per call, answering when that task
// ends; no runtime worker waits for it. A task that cannot give its result
// answers "worker". The calling window's label and page
// address are those the command channel captured when the call arrived.
#pragma once

#include "webframe/command.h"

namespace kelvo::signin {

// {"signed_in": bool}: whether a valid shared record is stored.
webframe::Reply kelvo_signin_state(const webframe::Request& request);
// `access`: the page's access token. Makes the page's session the shared one.
void kelvo_signin_mint(webframe::Invoke&& call);
// `ticket`: a hand-off ticket. Adopts the session another application shared.
void kelvo_signin_share(webframe::Invoke&& call);
// Shared sign-out, from any page that may call it.
void kelvo_signin_forget(webframe::Invoke&& call);
// Shared sign-out, then this web view's data is cleared and the panel reloaded.
void kelvo_signin_forget_here(webframe::Invoke&& call);

}  // namespace kelvo::signin
