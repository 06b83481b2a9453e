// The package commands of the page (`kelvo_pellan_begin`, `_chunk`,
// `_cancel`, `_install`, `_installed`, `_launch`), the update chunk
// (`kelvo_update_chunk`) and the registration of both download slots.
//
// Begin, chunk, cancel and launch run on the GUI thread and hold the slot's
// lock only around their record, begin's removal and creation of its file
// and one chunk's write. The install holds it while it takes the record and
// moves the file into a subfolder of its own (and again to move a kept
// download back under its name). The install and the listing are
// deferred: their file work and the wait for pkexec run on the blocking
// pool, so neither the GUI thread nor a runtime worker waits. They answer
// "worker" when that task cannot give its result. These commands have no
// feature gate: every build serves them, to pages of the panel host only
// (the dispatcher refuses every other page, in the access table's words).
#pragma once

#include "webframe/app.h"
#include "webframe/command.h"

namespace kelvo::pellan {

// Registers a fresh `UpdateDownloadSlot`, then a fresh `PackageDownloadSlot`.
void register_download_slots(webframe::Application& app);

webframe::Reply kelvo_pellan_begin(const webframe::Request& request);
webframe::Reply kelvo_pellan_chunk(const webframe::Request& request);
webframe::Reply kelvo_pellan_cancel(const webframe::Request& request);
void kelvo_pellan_install(webframe::Invoke&& call);
void kelvo_pellan_installed(webframe::Invoke&& call);
webframe::Reply kelvo_pellan_launch(const webframe::Request& request);

// Appends to the update slot and sends "kelvo://update-progress" to every
// window, after the lock is released, for empty data too.
webframe::Reply kelvo_update_chunk(const webframe::Request& request);

}  // namespace kelvo::pellan
