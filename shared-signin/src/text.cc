#include "shared_signin/text.h"

namespace shared_signin {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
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

}  // namespace shared_signin
