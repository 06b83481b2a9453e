#include "common/utf8.h"

#include <algorithm>
#include <cstdint>

#include <unicode/utf8.h>

namespace common {

Utf8Char read_utf8_char(std::string_view bytes) {
    // ICU's reader follows the standard's maximal subparts; it is given at
    // most one sequence's worth of bytes so that its 32-bit offsets always
    // suffice.
    const auto* window = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), 4));
    std::int32_t read = 0;
    UChar32 value = 0;
    U8_NEXT(window, read, length, value);
    auto taken = static_cast<std::size_t>(read);
    if (value >= 0) return {Utf8Char::Kind::Valid, static_cast<char32_t>(value), taken};
    // Every byte left was a valid part of a sequence begun by a valid lead.
    bool cut_off = read == length && U8_IS_LEAD(window[0]);
    return {cut_off ? Utf8Char::Kind::CutOff : Utf8Char::Kind::Invalid, U'\uFFFD', taken};
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        Utf8Char next = read_utf8_char(bytes.substr(at));
        if (next.kind != Utf8Char::Kind::Valid) return false;
        at += next.length;
    }
    return true;
}

std::size_t utf8_complete_prefix(std::string_view bytes) {
    // A cut-off character is at most three bytes long: look back for its lead.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80) break;     // ASCII: nothing is cut off
        if (byte < 0xC0) continue;  // a continuation byte: keep looking for the lead
        bool cut_off = read_utf8_char(bytes.substr(bytes.size() - back)).kind == Utf8Char::Kind::CutOff;
        return cut_off ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            out.push_back(bytes[at++]);
            continue;
        }
        Utf8Char next = read_utf8_char(bytes.substr(at));
        out.append(next.kind == Utf8Char::Kind::Valid ? bytes.substr(at, next.length) : kReplacement);
        at += next.length;
    }
    return out;
}

}  // namespace common
