// The one reader of JSON text from outside the process (a page's call
// arguments, a program's report): a value that nests no deeper than
// 1,024 levels, or nothing.
//
// The JSON library's values copy, compare and dump themselves
// recursively, so a value nested a hundred thousand levels deep ends the
// process the first time it is copied or written. Every value read here is
// shallow enough for all of that.
//
// Texts can be megabytes (package chunks), and the JSON library's own
// parser reads about 60 MB/s; simdjson reads the text and the value is
// built from its tree, falling back to the JSON library only for what
// simdjson refuses but JSON allows (integers beyond 64 bits). The depth
// limit holds on both roads.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace common {

// Levels as simdjson counts them: a value is one level, and a value inside
// a container one level deeper than the container.
inline constexpr std::size_t kMostJsonLevels = 1024;

// `text` as a JSON value; a discarded value when it is not JSON, nests
// deeper than kMostJsonLevels, or holds an escaped lone surrogate (the
// channel replaces those with U+FFFD first).
nlohmann::json read_json_within_depth(std::string_view text);

// The bytes past a text's end that read_json_within_depth_in_place may read
// (and whose values do not matter).
inline constexpr std::size_t kJsonReadAhead = 64;

// The same for a text that at least kJsonReadAhead readable bytes follow in
// memory (a string with that much capacity to spare): read where it lies,
// without the padded copy the reader otherwise makes, which for a text of
// megabytes costs as much as the reading.
nlohmann::json read_json_within_depth_in_place(std::string_view text);

}  // namespace common
