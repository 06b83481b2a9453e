// Folders that only their owner may enter (private to the framework): where
// the web views keep cookies, storage and caches.
#pragma once

#include <string>

#include "webframe/result.h"

namespace webframe {

// Makes `path` a folder of mode 0700. A missing folder is made, with its
// missing parents, 0700 as the XDG Base Directory Specification asks; an
// existing one is tightened to 0700 (its parents are left as they are). The
// process's umask is never changed, so other files keep the modes it gives:
// the mode is set on the folder itself after it is made.
//
// Fails with the system's error text when the folder cannot be made, is not
// a folder, or cannot be changed (another user's folder).
Status make_private_folder(const std::string& path);

}  // namespace webframe
