#include "shared_signin/text.h"

#include "shared_signin/shared_signin.h"

namespace shared_signin {

namespace {

// The length of the white-space character that starts `text`, or 0.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(0);
    if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
    if (first == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (text.size() < 3) return 0;
    unsigned code = (first & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    if ((first & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) return 0;
    bool space = code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 || code == 0x2029 ||
                 code == 0x202F || code == 0x205F || code == 0x3000;
    return space ? 3 : 0;
}

// The length of the white-space character that ends `text`, or 0.
std::size_t trailing_space(std::string_view text) {
    for (std::size_t width : {1, 2, 3}) {
        if (text.size() < width) break;
        std::string_view tail = text.substr(text.size() - width);
        if (leading_space(tail) == width) return width;
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (std::size_t width = leading_space(text)) text.remove_prefix(width);
    while (std::size_t width = trailing_space(text)) text.remove_suffix(width);
    return text;
}

bool is_persian_locale(std::string_view locale) {
    std::string_view text = trim(locale);
    if (text.empty()) return false;
    text = text.substr(0, text.find_first_of("-.@_"));
    std::string language(text);
    for (char& c : language) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return language == "fa" || language == "fas" || language == "per" || language == "pes" || language == "prs";
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                     byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
    return out;
}

std::string normalize_url_path(std::string_view address) {
    std::string_view text = trim(address);
    std::size_t scheme_end = text.find("://");
    if (scheme_end != std::string_view::npos) text = text.substr(scheme_end + 3);
    std::size_t cut = text.find_first_of("/?#");
    if (cut == std::string_view::npos) return "/";
    std::string result = text[cut] == '/' ? std::string(text.substr(cut)) : "/" + std::string(text.substr(cut));
    std::size_t extra = 0;
    while (result.size() - extra >= 2 && result[extra] == '/' && result[extra + 1] == '/') ++extra;
    return result.substr(extra);
}

std::string session_handoff_url(std::string_view ticket, std::string_view next_path) {
    return std::string(SIGNIN_API_BASE) + "/api/sso/session?ticket=" + percent_encode(ticket) +
           "&next=" + percent_encode(next_path);
}

}  // namespace shared_signin
