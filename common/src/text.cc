#include "common/text.h"

#include <unicode/casemap.h>
#include <unicode/errorcode.h>
#include <unicode/bytestream.h>
#include <unicode/stringpiece.h>

#include "common/utf8.h"

namespace common {
namespace {

// The length of the white-space character that starts `text`, or 0.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(0);
    if (first < 0x80) return is_white_space(first) ? 1 : 0;
    if (first == 0xC2 && text.size() >= 2) return is_white_space(byte(1)) && byte(1) >= 0x80 ? 2 : 0;
    if ((first & 0xF0) != 0xE0 || text.size() < 3) return 0;
    if ((byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) return 0;
    char32_t code = (first & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    return is_white_space(code) ? 3 : 0;
}

// The length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
    for (std::size_t width : {1, 2, 3}) {
        if (text.size() < width) break;
        if (leading_space(text.substr(text.size() - width)) == width) return width;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t width = leading_space(text)) text.remove_prefix(width);
    while (std::size_t width = trailing_space(text)) text.remove_suffix(width);
    return text;
}

std::string lower_case(std::string_view text) {
    std::string valid = utf8_lossy(text);
    std::string lowered;
    lowered.reserve(valid.size());
    icu::StringByteSink<std::string> sink(&lowered);
    icu::ErrorCode status;
    // The root locale (""): no Turkish or Lithuanian special cases.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                              nullptr, status);
    if (status.isFailure()) return valid;
    return lowered;
}

}  // namespace common
