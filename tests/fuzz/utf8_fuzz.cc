// The UTF-8 helpers against an independent validator (simdjson's), and the
// text rules built on them: lossy text is always valid and leaves valid text
// as it is, a cut-off character is only ever a valid start, and trimming and
// lower-casing never fail.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "common/utf8.h"
#include "fuzz_require.h"

namespace {

bool independently_valid(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool valid = common::is_valid_utf8(bytes);
    fuzz_require(valid == independently_valid(bytes));

    for (std::size_t at = 0; at < bytes.size();) {
        common::Utf8Char next = common::read_utf8_char(bytes.substr(at));
        fuzz_require(next.length >= 1 && next.length <= 4 && at + next.length <= bytes.size());
        fuzz_require((next.kind == common::Utf8Char::Kind::Valid) ==
                     independently_valid(bytes.substr(at, next.length)));
        if (next.kind == common::Utf8Char::Kind::CutOff) fuzz_require(at + next.length == bytes.size());
        at += next.length;
    }

    std::string lossy = common::utf8_lossy(bytes);
    fuzz_require(independently_valid(lossy));
    if (valid) fuzz_require(lossy == bytes);
    fuzz_require(common::utf8_lossy(lossy) == lossy);

    std::size_t complete = common::utf8_complete_prefix(bytes);
    fuzz_require(complete <= bytes.size() && bytes.size() - complete <= 3);
    if (valid) fuzz_require(complete == bytes.size());
    // What is held back is a valid start that more bytes could complete.
    if (complete < bytes.size()) {
        auto held = common::read_utf8_char(bytes.substr(complete));
        fuzz_require(held.kind == common::Utf8Char::Kind::CutOff);
    }

    // Trimming takes only whole white-space characters, never a byte that is not UTF-8.
    std::string_view trimmed = common::trim_white_space(bytes);
    fuzz_require(trimmed.data() >= bytes.data() && trimmed.data() + trimmed.size() <= bytes.data() + bytes.size());
    auto removed_front = bytes.substr(0, static_cast<std::size_t>(trimmed.data() - bytes.data()));
    auto removed_back = bytes.substr(removed_front.size() + trimmed.size());
    for (std::string_view removed : {removed_front, removed_back}) {
        fuzz_require(independently_valid(removed));
        fuzz_require(common::trim_white_space(removed).empty());
    }
    fuzz_require(independently_valid(common::lower_case(bytes)));
    return 0;
}
