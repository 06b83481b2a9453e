// The sign-in commands: the panel page's way to the shared sign-in.
//
// `kelvo_signin_state` answers at once, on the thread that delivers the call.
// The other four read their arguments there and then move the call to the
// asynchronous runtime, whose task hands all keyring, file and network work
// to the blocking pool, one task per call, and answers when that task ends;
// no runtime worker waits for it. The calling window's label and page
// address are those the command channel captured when the call arrived.
#pragma once

#include "webframe/command.h"

namespace kelvo::signin {

// {"signed_in": bool}: whether a valid shared record is stored.
void kelvo_signin_state(webframe::Invoke&& call);
// `access`: the page's access token. Makes the page's session the shared one.
void kelvo_signin_mint(webframe::Invoke&& call);
// `ticket`: a hand-off ticket. Adopts the session another application shared.
void kelvo_signin_share(webframe::Invoke&& call);
// Shared sign-out, from any page that may call it.
void kelvo_signin_forget(webframe::Invoke&& call);
// Shared sign-out, then this web view's data is cleared and the panel reloaded.
void kelvo_signin_forget_here(webframe::Invoke&& call);

}  // namespace kelvo::signin
