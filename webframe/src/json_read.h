// Reading the JSON text of a call's arguments (private to the framework),
// with the common depth-bounded reader.
#pragma once

#include <string_view>

#include "common/json_read.h"

namespace webframe {

// See common::read_json_within_depth: a discarded value when `text` is not
// JSON, nests deeper than 1024 levels, or holds an escaped lone surrogate
// (call replace_lone_surrogate_escapes first to keep those as U+FFFD).
inline nlohmann::json parse_arguments(std::string_view text) { return common::read_json_within_depth(text); }

}  // namespace webframe
