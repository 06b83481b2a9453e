// Core plugin "app": what the application is, from its configuration.
#include <set>
#include <tuple>

#include "core_plugins.h"
#include "framework_version.h"
#include "plugin_support.h"
#include "webframe/app.h"

namespace webframe {
namespace {

class AppPlugin : public CorePlugin {
public:
    explicit AppPlugin(Application& app) : app_(app) {}
    std::string_view name() const override { return "app"; }

    bool handle(std::string_view command, Invoke&& call) override {
        static const CommandTable<AppPlugin> commands = {
            {"version", &AppPlugin::version},
            {"name", &AppPlugin::product_name},
            {"identifier", &AppPlugin::identifier},
            {"bundle_type", &AppPlugin::bundle_type},
            {"framework_version", &AppPlugin::framework_version},
            {"register_listener", &AppPlugin::register_listener},
            {"remove_listener", &AppPlugin::remove_listener},
            {"supports_multiple_windows", &AppPlugin::supports_multiple_windows},
        };
        return dispatch(*this, commands, command, call);
    }

private:
    Reply version(const Request&) { return nlohmann::json(app_.context().config.version); }
    Reply product_name(const Request&) { return nlohmann::json(app_.context().config.product_name); }
    Reply identifier(const Request&) { return nlohmann::json(app_.context().config.identifier); }
    // How the program was packaged (a Debian package, an AppImage, ...) is
    // not known to the program itself.
    Reply bundle_type(const Request&) { return nlohmann::json(nullptr); }
    Reply framework_version(const Request&) { return nlohmann::json(kFrameworkVersion); }
    Reply supports_multiple_windows(const Request&) { return nlohmann::json(true); }

    // Listeners for application events of mobile systems (the back button,
    // ...). They are kept so that a page may remove them again; on the
    // desktop none of those events ever happens.
    Reply register_listener(const Request& request) {
        auto listener = read_listener(request);
        if (!listener) return error_of(listener);
        listeners_.insert(*listener);
        return nlohmann::json(nullptr);
    }

    Reply remove_listener(const Request& request) {
        auto listener = read_listener(request);
        if (!listener) return error_of(listener);
        listeners_.erase(*listener);
        return nlohmann::json(nullptr);
    }

    using Listener = std::tuple<std::string, std::string, std::uint32_t>;  // window label, event, handler

    Result<Listener> read_listener(const Request& request) {
        auto event = request.arg<std::string>("event");
        if (!event) return error_of(event);
        auto handler = request.arg<std::uint32_t>("handler");
        if (!handler) return error_of(handler);
        return Listener{request.call.window_label, *event, *handler};
    }

    Application& app_;
    std::set<Listener> listeners_;  // GUI thread only
};

}  // namespace

std::unique_ptr<CorePlugin> make_app_plugin(Application& app) { return std::make_unique<AppPlugin>(app); }

}  // namespace webframe
