// The system's error text: the English description of an error number
// followed by " (os error N)", e.g. "No such file or directory (os error 2)".
// English whatever the user's locale (GTK sets the process locale at start).
#pragma once

#include <string>

namespace common {

std::string os_error_text(int error_number);

}  // namespace common
