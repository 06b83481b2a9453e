#include "common/base64.h"

#include <array>
#include <cstdint>

namespace common {
namespace {

// Written by hand: GLib's decoder skips bytes outside the alphabet, where a
// chunk with one must fail.
constexpr std::uint8_t kSkip = 0x40;
constexpr std::uint8_t kEnd = 0x41;
constexpr std::uint8_t kBad = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) entry = kBad;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    for (unsigned char blank : {'\t', '\n', '\r', ' '}) table[blank] = kSkip;
    table['='] = kEnd;
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

}  // namespace

Status decode_base64_into(std::string_view text, std::string& output) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    // Six bits per letter: never more than size / 4 * 3 + 2 bytes come out.
    output.resize(size / 4 * 3 + 3);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    std::size_t written = 0;
    std::uint32_t accumulator = 0;
    unsigned pending = 0;
    std::size_t i = 0;
    while (i < size) {
        // Whole groups of four letters at a group boundary, the common case.
        if (pending == 0) {
            while (i + 4 <= size) {
                std::uint32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
                if ((a | b | c | d) >= 64) break;
                std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
                out[written] = static_cast<unsigned char>(group >> 16);
                out[written + 1] = static_cast<unsigned char>(group >> 8);
                out[written + 2] = static_cast<unsigned char>(group);
                written += 3;
                i += 4;
            }
            if (i >= size) break;
        }
        std::uint8_t value = kTable[in[i++]];
        if (value == kSkip) continue;
        if (value == kEnd) break;
        if (value == kBad) {
            output.clear();
            return make_error(kBadBase64Text);
        }
        accumulator = ((accumulator << 6) | value) & 0xffffff;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out[written++] = static_cast<unsigned char>(accumulator >> pending);
        }
    }
    output.resize(written);
    return {};
}

Expected<std::string> decode_base64(std::string_view text) {
    std::string output;
    TRY(decode_base64_into(text, output));
    return output;
}

}  // namespace common
