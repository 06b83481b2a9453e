// The framework's spelling of the shell-wide result type (common/expected.h):
// a value or an error sentence meant to reach a page or a log unchanged.
#pragma once

#include "common/expected.h"

namespace webframe {

template <typename T>
using Result = common::Expected<T>;
using Status = common::Status;
using Error = common::Unexpected<std::string>;
using common::make_error;

}  // namespace webframe
