/*
 * Appends strings and numbers to a growing output as JSON text. A table built at compile time
 * sorts the bytes of a string, so runs that need no change are copied whole and just the bytes
 * between them are rewritten. Neither function clears the output, so calls can be chained.
 */
#include "common/json_text.h"

#include <array>
#include <charconv>

namespace common {
namespace {

enum : unsigned char { kPlain, kEscape, kMaybeSeparator };

// Bytes not set here stay kPlain, because kPlain is the enum's zero value.
constexpr std::array<unsigned char, 256> kClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = kEscape;
    table['"'] = kEscape;
    table['\\'] = kEscape;
    table[0xE2] = kMaybeSeparator;  // first byte of U+2028 and U+2029
    return table;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text, LineSeparators separators) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    // Start of the run not yet copied; everything before it is already in out.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned char kind = kClass[c];
        if (kind == kPlain) continue;
        if (kind == kMaybeSeparator) {
            // The length test keeps a 0xE2 near the end from reading past text. Other characters
            // with that first byte, such as the euro sign (E2 82 AC), stay in the run.
            bool separator = separators == LineSeparators::Escape && i + 2 < text.size() && text[i + 1] == '\x80' &&
                             (text[i + 2] == '\xA8' || text[i + 2] == '\xA9');
            if (!separator) continue;
            out.append(text, start, i - start);
            out.append(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
            i += 2;
            start = i + 1;
            continue;
        }
        out.append(text, start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text, start, std::string_view::npos);
    out.push_back('"');
}

void append_json_number(std::string& out, std::uint64_t value) {
    // A 64-bit value has at most 20 digits, so to_chars cannot run out of room.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

}  // namespace common
