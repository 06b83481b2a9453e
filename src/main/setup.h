// The setup hook: opens the splash and main windows once the event loop runs.
#pragma once

#include <functional>
#include <string>

#include "main/app_main.h"
#include "webframe/app.h"

namespace kelvo {

webframe::Status setup_app(webframe::Application& app, const SetupArgs& args);

// The two-letter splash language from LC_ALL, LC_MESSAGES and LANG, in that
// order: the part before the first "_", ".", "-" or "@", lower-cased, taken
// only when exactly two bytes long; "" when none qualifies.
using EnvReader = std::function<const char*(const char*)>;
std::string splash_language(const EnvReader& env);

// The value of the variable `name`, or null when it is unset or not valid
// UTF-8: a value that is not text counts as absent, so that no byte of it
// can reach a page's start-up script (WebKit drops a script that is not
// valid UTF-8 whole, and the page would start without its globals).
const char* text_variable(const EnvReader& env, const char* name);
std::string splash_language();

webframe::WindowSettings splash_window_settings(const SetupArgs& args, const std::string& language);
webframe::WindowSettings main_window_settings(const SetupArgs& args, const std::string& language,
                                              const std::string& window_address);

}  // namespace kelvo
