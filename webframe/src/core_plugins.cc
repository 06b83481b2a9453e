#include "core_plugins.h"

namespace webframe {

std::vector<std::unique_ptr<CorePlugin>> make_core_plugins(Application& app) {
    std::vector<std::unique_ptr<CorePlugin>> plugins;
    plugins.push_back(make_event_plugin(app));
    return plugins;
}

}  // namespace webframe
