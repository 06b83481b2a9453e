// The commands only the panel's own page may call (the own-page test itself
// is in checks/panel.h).
#pragma once

#include "webframe/command.h"

namespace kelvo {

// `kelvo_gate_open` and `kelvo_gate_show`: show the calling window.
webframe::Reply kelvo_gate_open(const webframe::Request& request);
// `kelvo_app_ready`: raise `PAGE_READY` for the splash hand-over.
webframe::Reply kelvo_app_ready(const webframe::Request& request);

}  // namespace kelvo
