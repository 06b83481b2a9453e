// Base64 decoding of download chunks: the standard alphabet of RFC 4648
// (section 4), read leniently as the page's chunks need it.
//
// Tab, line feed, carriage return and space are skipped anywhere; the first
// "=" ends the text and everything after it is ignored; padding is neither
// required nor checked, and leftover bits (fewer than 8) are dropped. Any
// other byte before the first "=" fails the whole text with "bad base64",
// and nothing of it is answered.
#pragma once

#include <string>
#include <string_view>

#include "common/expected.h"

namespace common {

inline constexpr const char* kBadBase64Text = "bad base64";

// One pass over `text`, with the output reserved once from its length.
Expected<std::string> decode_base64(std::string_view text);

// The same into `output`, whose storage is reused when it is large enough;
// `output` is left empty on failure.
Status decode_base64_into(std::string_view text, std::string& output);

}  // namespace common
