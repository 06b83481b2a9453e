// The application's own address scheme. Pages under it come from the
// embedded asset store, never from the network, which is why the access
// table trusts them as local pages. Kept apart from app.h so code that only
// needs the name does not pull in the GUI toolkit.
#pragma once

namespace webframe {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAppOrigin = "app://localhost";

}  // namespace webframe
