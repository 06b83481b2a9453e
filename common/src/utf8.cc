#include "common/utf8.h"

#include <cstdint>

namespace common {
namespace {

// Length of the longest prefix of `s` (at most 4 bytes) that is a valid
// UTF-8 sequence or a valid start of one; `complete` tells which.
std::size_t scan_sequence(std::string_view s, bool& complete) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t lead = byte(0);
    complete = false;
    std::size_t need;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) {
        complete = true;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;  // never a valid first byte
    }
    std::size_t i = 1;
    for (; i < need && i < s.size(); ++i) {
        std::uint8_t b = byte(i);
        std::uint8_t lo = i == 1 ? low : 0x80;
        std::uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi) return i;
    }
    complete = i == need;
    return i;
}

}  // namespace

std::size_t utf8_complete_prefix(std::string_view bytes) {
    // A cut-off character is at most three bytes long: look back for its lead.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80) break;  // ASCII: nothing is cut off
        if (byte < 0xC0) continue;  // a continuation byte: keep looking for the lead
        bool complete = false;
        std::size_t valid = scan_sequence(bytes.substr(bytes.size() - back), complete);
        bool cut_off = !complete && valid == back;
        return cut_off ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        bool complete = false;
        std::size_t length = scan_sequence(bytes.substr(i), complete);
        if (complete) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        out.append(kReplacement);
        i += length == 0 ? 1 : length;
    }
    return out;
}

}  // namespace common
