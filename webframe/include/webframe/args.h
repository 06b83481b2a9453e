// Reading a command's arguments by name, with the texts pages rely on.
//
//   invalid args `{key}` for command `{command}`: {reason}
//
// where the reason is "command {command} missing required key {key}" for a
// missing required argument (or arguments that are not a JSON object), and
// the JSON reader's "invalid type: {found}, expected {wanted}" or
// "invalid value: integer `{n}`, expected {wanted}" for a value of the wrong
// kind or range. `null` counts as absent for an optional argument and as the
// wrong type for a required one. Extra keys are ignored.
//
// This header pulls in the JSON library: include it only where commands
// are implemented.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webframe/result.h"

namespace webframe {

// Supported T: std::string, bool, double, float, std::int32_t, std::int64_t,
// std::uint16_t, std::uint32_t, std::uint64_t, std::vector<std::string>,
// nlohmann::json (any value but null).
template <typename T>
Result<T> read_arg(const nlohmann::json& args, std::string_view command, std::string_view key);

template <typename T>
Result<std::optional<T>> read_optional_arg(const nlohmann::json& args, std::string_view command, std::string_view key);

// The JSON reader's words for a value found: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace webframe
