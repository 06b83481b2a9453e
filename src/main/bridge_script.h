// `BRIDGE_SCRIPT`: the JavaScript that the shell injects into the top frame of
// the main window and of every window `kelvo_open_window` opens, after the
// lines that set that window's globals and before any script of the page.
//
// Its source is scripts/bridge.js; the build fills in the maker's domain and
// embeds the text, NUL-terminated, so the program carries it as it was
// reviewed. What it does for the page (speech bridge, launcher scope guard,
// package installs, page-ready report) is described in that file.
#pragma once

namespace kelvo {

extern const char BRIDGE_SCRIPT[];

}  // namespace kelvo
