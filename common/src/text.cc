/*
 * Trims, splits, compares and rewrites UTF-8 text. White space is judged by decoded character,
 * never by single bytes of a longer sequence, while the case-blind comparisons cover ASCII alone.
 * Trimming and splitting return views into the caller's text, which must outlive them; replace_all
 * and lower_case build new strings.
 */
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
    Utf8Char first = read_utf8_char(text);
    return first.kind == Utf8Char::Kind::Valid && is_white_space(first.value) ? first.length : 0;
}

// The length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
    // The characters in is_white_space take one to three bytes. For U+3000 (E3 80 80), widths 1
    // and 2 start on a continuation byte and fail, and width 3 matches.
    for (std::size_t width : {1, 2, 3}) {
        if (text.size() < width) break;
        if (leading_space(text.substr(text.size() - width)) == width) return width;
    }
    return 0;
}

}  // namespace

// The code points with Unicode's White_Space property; the zero width space U+200B is not one of
// them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    while (std::size_t width = leading_space(text)) text.remove_prefix(width);
    while (std::size_t width = trailing_space(text)) text.remove_suffix(width);
    return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> parts;
    // npos while between words, otherwise the offset of the current word's first byte. Invalid
    // bytes count as part of a word.
    std::size_t start = std::string_view::npos;
    for (std::size_t at = 0; at < text.size();) {
        Utf8Char c = read_utf8_char(text.substr(at));
        bool space = c.kind == Utf8Char::Kind::Valid && is_white_space(c.value);
        if (space && start != std::string_view::npos) {
            parts.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
        at += c.length;
    }
    // A word that reaches the end of text has no space after it to close it.
    if (start != std::string_view::npos) parts.push_back(text.substr(start));
    return parts;
}

// A line feed ends a line and does not open another: "a\r\nb\n" gives "a" and "b", "a\n\n" gives
// "a" and an empty line, and empty text gives none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A carriage return at the end of an unfinished last line is kept.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool ascii_ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    // The size test must come first, or the subtraction would wrap around.
    return text.size() >= suffix.size() && ascii_equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t at = 0;;) {
        std::size_t found = text.find(from, at);
        if (found == std::string_view::npos) {
            out.append(text.substr(at));
            return out;
        }
        out.append(text.substr(at, found - at));
        out.append(to);
        // The search goes on behind the match, so inserted text is not searched again: "aaa" with
        // "aa" replaced by "b" gives "ba".
        at = found + from.size();
    }
}

std::string lower_case(std::string_view text) {
    std::string valid = utf8_lossy(text);
    std::string lowered;
    // Just a first guess, as lowering can lengthen text: U+0130 takes two bytes, its lower case
    // "i" plus U+0307 three.
    lowered.reserve(valid.size());
    icu::StringByteSink<std::string> sink(&lowered);
    icu::ErrorCode status;
    // The root locale (""): no Turkish or Lithuanian special cases.
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                              nullptr, status);
    // lowered may be incomplete after a failure, so the text is returned without lowering.
    if (status.isFailure()) return valid;
    return lowered;
}

}  // namespace common
