// The framework's core plugins (private): the commands every page of the
// framework may be granted under "plugin:{name}|{command}".
#pragma once

#include <memory>
#include <vector>

#include "webframe/invoke.h"

namespace webframe {

class Application;

std::vector<std::unique_ptr<CorePlugin>> make_core_plugins(Application& app);

std::unique_ptr<CorePlugin> make_event_plugin(Application& app);
std::unique_ptr<CorePlugin> make_path_plugin(Application& app);
std::unique_ptr<CorePlugin> make_window_plugin(Application& app);
std::unique_ptr<CorePlugin> make_webview_plugin(Application& app);
std::unique_ptr<CorePlugin> make_app_plugin(Application& app);
std::unique_ptr<CorePlugin> make_resources_plugin(Application& app);
std::unique_ptr<CorePlugin> make_image_plugin(Application& app);
std::unique_ptr<CorePlugin> make_menu_plugin(Application& app);

}  // namespace webframe
