// The permission manifests of the framework's own commands.
//
// Each core plugin has a manifest "core:{plugin}" with an "allow-" and a
// "deny-" permission per command (command "set_title" gives
// "allow-set-title"), and a default set of the commands that only read state
// or are harmless to a page; the manifest "core" has no permissions of its
// own and a default set naming every plugin's default set. Command keys are
// "plugin:{plugin}|{command}", as pages send them.
#pragma once

#include <vector>

#include "webframe/acl.h"

namespace webframe {

std::vector<Manifest> core_manifests();

}  // namespace webframe
