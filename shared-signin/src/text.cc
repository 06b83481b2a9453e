#include "shared_signin/text.h"

#include "common/text.h"
#include "shared_signin/shared_signin.h"

namespace shared_signin {

std::string_view trim(std::string_view text) { return common::trim_white_space(text); }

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
