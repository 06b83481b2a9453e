// The window title in the user's language: Persian when the message
// language names Persian, English otherwise.
#pragma once

#include <string>

#include "main/setup.h"

namespace kelvo {

// Reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG (each trimmed; empty, and not
// valid UTF-8, count as absent). The locale is the first of LC_ALL, LC_MESSAGES, LANG that is
// set; "C", "POSIX" and "C.*" mean English without looking further; else
// the first non-empty piece of LANGUAGE, split at ":", is tested if there
// is one, and the locale itself otherwise.
std::string detect_locale_title(const EnvReader& env);
std::string detect_locale_title();

}  // namespace kelvo
