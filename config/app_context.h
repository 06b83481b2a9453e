// The application context: the configuration, embedded assets and default
// window icon that the build fixes, as the window framework takes them.
#pragma once

#include "webframe/app.h"

namespace kelvo {

// File names of the packaging icons, in the order the package lists them.
inline constexpr const char* kBundleIcons[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};

// Fails only when the access table cannot be built (a pattern that does not parse).
webframe::Result<webframe::AppContext> build_app_context();

// The embedded files, keyed "/index.html", "/splash.html", "/icon.png",
// "/vazirmatn.woff2".
webframe::AssetStore embedded_assets();

}  // namespace kelvo
