/*
 * Joins a name to a base path, adding a slash where needed; an absolute name replaces the base.
 */
#include "common/path_text.h"

namespace common {

std::string join_path(std::string_view base, std::string_view name) {
    if (!name.empty() && name[0] == '/') return std::string(name);
    std::string joined(base);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

}  // namespace common
