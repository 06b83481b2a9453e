// The shared sign-in answers with the shell-wide result type
// (common/expected.h); its HTTP calls name their own failure type.
#pragma once

#include "common/expected.h"

namespace shared_signin {

using common::Expected;
using common::fail;
using common::Unexpected;

}  // namespace shared_signin
