// Addresses from pages, the platform and the command line: the reader must
// never crash, and what it writes back must read back as itself, since
// checks compare addresses by their written form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/url.h"
#include "common/utf8.h"
#include "fuzz_require.h"

namespace {

bool has_upper_case(std::string_view text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = common::parse_url(text);
    if (!url) return 0;
    fuzz_require(common::is_valid_utf8(text));
    fuzz_require(!url->scheme.empty() && !has_upper_case(url->scheme));
    if (url->host) fuzz_require(!has_upper_case(*url->host));

    std::string written = url->serialize();
    auto again = common::parse_url(written);
    fuzz_require(again.has_value());
    fuzz_require(again->serialize() == written);
    fuzz_require(again->host == url->host && again->port == url->port && again->path == url->path);
    fuzz_require(again->origin() == url->origin());
    return 0;
}
