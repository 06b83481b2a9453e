/*
 * Creates the core plugins through their factory functions, handing each the same application, and
 * returns them in a fixed order; the caller owns them.
 */
#include "core_plugins.h"

namespace webframe {

std::vector<std::unique_ptr<CorePlugin>> make_core_plugins(Application& app) {
    std::vector<std::unique_ptr<CorePlugin>> plugins;
    plugins.push_back(make_path_plugin(app));
    plugins.push_back(make_event_plugin(app));
    plugins.push_back(make_window_plugin(app));
    plugins.push_back(make_webview_plugin(app));
    plugins.push_back(make_app_plugin(app));
    plugins.push_back(make_image_plugin(app));
    plugins.push_back(make_resources_plugin(app));
    plugins.push_back(make_menu_plugin(app));
    return plugins;
}

}  // namespace webframe
