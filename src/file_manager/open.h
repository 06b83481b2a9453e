// Opening a path with the desktop's default application through
// "xdg-open", which is started and not waited for.
#pragma once

#include <string>

#include "common/expected.h"

namespace kelvo::file_manager {

// Starts "xdg-open" (looked up on PATH) with `path` as its one argument,
// sharing our environment, working folder and standard streams; the child
// is reaped in the background. Only a failure to start it is answered.
common::Status open_with_default_application(const std::string& path);

}  // namespace kelvo::file_manager
