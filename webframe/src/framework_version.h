// The window framework's own version, which pages may read
// ("plugin:app|framework_version"). It moves with the framework, not with
// the programs built on it.
#pragma once

namespace webframe {

inline constexpr const char* kFrameworkVersion = "0.1.0";

}  // namespace webframe
