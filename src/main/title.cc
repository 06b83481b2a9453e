#include "main/title.h"

#include <cstdlib>

#include "config/build_settings.h"
#include "shared_signin/text.h"

namespace kelvo {

std::string detect_locale_title(const EnvReader& env) {
    auto read = [&](const char* name) -> std::string_view {
        const char* value = text_variable(env, name);
        return value ? shared_signin::trim(value) : std::string_view();
    };
    const std::string english(build_settings().title_english);
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = read(name);
        if (!locale.empty()) break;
    }
    if (locale.empty()) return english;
    if (locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.") return english;
    std::string_view candidate = locale;
    std::string_view languages = read("LANGUAGE");
    while (!languages.empty()) {
        std::size_t colon = languages.find(':');
        std::string_view piece = shared_signin::trim(languages.substr(0, colon));
        if (!piece.empty()) {
            candidate = piece;
            break;
        }
        if (colon == std::string_view::npos) break;
        languages.remove_prefix(colon + 1);
    }
    if (shared_signin::is_persian_locale(candidate)) return std::string(build_settings().title_persian);
    return english;
}

std::string detect_locale_title() {
    return detect_locale_title([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace kelvo
