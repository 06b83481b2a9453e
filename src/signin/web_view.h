// The shell's side of what the sign-in watcher needs of a web view.
#pragma once

#include <memory>

#include "shared_signin/shared_signin.h"
#include "webframe/window.h"

namespace kelvo::signin {

// The window's web view as the shared sign-in sees it. Holds the window's
// handle, which keeps no native object alive; every request fails once the
// window is gone.
std::shared_ptr<shared_signin::WebView> web_view_of(std::shared_ptr<webframe::Window> window);

}  // namespace kelvo::signin
