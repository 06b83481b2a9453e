// The chunk decoder against a plain letter-by-letter reading of the same
// rules, and round trips: any bytes, encoded with padding, decode back.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "fuzz_require.h"

namespace {

// A letter's position is its six-bit value, so the decoder searches this table and the encoder
// indexes it.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reading stops at the first '=', so whatever follows it is ignored, even letters outside the
// alphabet. Fewer than eight bits left at the end are dropped: "T" decodes to nothing, without an
// error.
std::optional<std::string> reference_decode(std::string_view text) {
    std::string out;
    unsigned long bits = 0;
    int pending = 0;
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        if (c == '=') break;
        std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        // At most 6 bits are left over from the step before, so 12 hold all that is needed. In
        // "TWE=", T and W (19 and 22) give 1238; shifted right by 4 that is 77, 'M', and 4 bits
        // wait for E.
        bits = (bits << 6 | value) & 0xfff;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xff));
        }
    }
    return out;
}

std::string encode(std::string_view bytes) {
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Without the unsigned casts, a byte above 0x7f could spread its sign over the other two.
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                         static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(group >> shift) & 63]);
    }
    std::size_t left = bytes.size() - i;
    // One byte left gives two letters and "==", two give three and "=": "M" becomes "TQ==" and
    // "Ma" becomes "TWE=".
    if (left > 0) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        text.push_back(kAlphabet[(group >> 18) & 63]);
        text.push_back(kAlphabet[(group >> 12) & 63]);
        text.push_back(left == 2 ? kAlphabet[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = common::decode_base64(text);
    auto expected = reference_decode(text);
    // This must come first, as `expected` is dereferenced below on the strength of the decoder's
    // success.
    fuzz_require(decoded.ok() == expected.has_value());
    if (decoded) {
        fuzz_require(*decoded == *expected);
        // Four letters make three bytes, and the extra 3 covers an unfinished group: 7 letters
        // give 5 bytes, within 6.
        fuzz_require(decoded->size() <= size / 4 * 3 + 3);
    } else {
        fuzz_require(decoded.error() == "bad base64");
    }
    auto round_trip = common::decode_base64(encode(text));
    fuzz_require(round_trip && *round_trip == text);
    // Into a reused buffer, as the chunk commands decode: the same bytes,
    // whatever the buffer held before, and nothing left after a failure.
    static std::string reused;
    auto status = common::decode_base64_into(text, reused);
    fuzz_require(status.ok() == expected.has_value());
    fuzz_require(status ? reused == *expected : reused.empty());
    return 0;
}
