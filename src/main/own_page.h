// The own-page test and the commands only the panel's own page may call.
#pragma once

#include <string_view>

#include "webframe/command.h"

namespace kelvo {

// True only for the window labelled "main" whose document is an https page
// of the panel host (the host of `DEFAULT_PANEL_URL`). Port, path, query and
// fragment do not count. The address is the calling document's own, as the
// command channel established it.
bool is_own_panel_page(std::string_view window_label, std::string_view page_address);

// `kelvo_gate_open` and `kelvo_gate_show`: show the calling window.
void kelvo_gate_open(webframe::Invoke&& call);
// `kelvo_app_ready`: raise `PAGE_READY` for the splash hand-over.
void kelvo_app_ready(webframe::Invoke&& call);

}  // namespace kelvo
