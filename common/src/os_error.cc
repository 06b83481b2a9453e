#include "common/os_error.h"

#include <locale.h>
#include <string.h>

namespace common {

std::string os_error_text(int error_number) {
    // The "C" locale's messages are the English ones; strerror_l is
    // thread-safe, unlike strerror.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* description = c_locale ? strerror_l(error_number, c_locale) : "Unknown error";
    return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace common
