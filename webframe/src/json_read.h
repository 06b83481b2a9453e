// Reading the JSON text of a call's arguments (private to the framework).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace webframe {

// Parses `text` into a JSON value; a discarded value when it is not JSON,
// nests deeper than 1024 levels, or holds an escaped lone surrogate (call
// replace_lone_surrogate_escapes first to keep those as U+FFFD).
//
// Arguments can be megabytes of text (package chunks), and the JSON
// library's own parser reads about 60 MB/s; simdjson reads the text and we
// build the value from its tree, falling back to the JSON library only for
// what simdjson refuses but JSON allows (integers beyond 64 bits). The depth
// limit holds on both roads, so every value made here may be copied, compared
// and dumped recursively.
nlohmann::json parse_arguments(std::string_view text);

}  // namespace webframe
