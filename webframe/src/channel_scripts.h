// The channel's two page scripts, embedded byte for byte at build time from
// webframe/scripts/page-api.js and webframe/scripts/channel.js (private).
#pragma once

#include <cstddef>

namespace webframe::scripts {

extern const unsigned char page_api[];
extern const std::size_t page_api_size;
extern const unsigned char channel_world[];
extern const std::size_t channel_world_size;

}  // namespace webframe::scripts
