#include "common/environment.h"

#include <cstdlib>

#include "common/utf8.h"

namespace common {

std::optional<std::string> home_variable() {
    const char* value = std::getenv("HOME");
    if (!value) return std::nullopt;
    std::string home(value);
    if (!is_valid_utf8(home)) return std::nullopt;
    return home;
}

}  // namespace common
