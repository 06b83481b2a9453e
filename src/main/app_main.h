// Process entry of the shell.
#pragma once

#include <string>

#include "webframe/app.h"

namespace kelvo {

// What start-up hands the setup hook.
struct SetupArgs {
    std::string title;
    std::string start_address;
};

int app_main(int argc, char** argv);

// Ends the process with a one-line message on standard error: the start-up
// failures no page can cause ("invalid start address", ...).
[[noreturn]] void fatal_stop(const char* message);

// The application context, built on a thread with an 8 MiB stack that the
// calling thread waits for. Its failure ends the process (status 101).
webframe::AppContext build_context_on_large_stack();

// Sets the two WebKit rendering variables to "1" where they are absent; a
// variable that is present keeps its value, even an empty one.
void set_rendering_defaults();

}  // namespace kelvo
