// What pages of the shell may call: the shell's own permission manifest and
// the one capability that grants it, with the framework's defaults, to the
// shell's windows, for its own pages and the platform's sites.
#pragma once

#include <span>
#include <string_view>

#include "webframe/acl.h"

namespace kelvo {

// The shell's own commands that pages may be granted, in the order the
// manifest is generated from. The security suite's commands are not among
// them: no permission names them, so every call to them is refused.
std::span<const std::string_view> granted_commands();

// "__app-acl__": "allow-{command}" and "deny-{command}" for every command
// above, with "_" written "-"; no default set.
webframe::Manifest app_manifest();

// Every "allow-" permission of the shell's manifest and "core:default", to
// the windows "main", "kelvo-battle-*" and "private-*", for local pages and
// for https pages of the panel host, the globe host and any subdomain of the
// maker's domain.
webframe::Capability main_capability();

// The framework's core manifests, the shell's manifest and the capability.
webframe::Result<webframe::AccessTable> build_access_table();

}  // namespace kelvo
