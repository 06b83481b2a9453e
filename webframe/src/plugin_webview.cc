// Core plugin "webview": the web views, one in each window and labelled as
// its window. Commands name a web view by an optional argument `label`, the
// calling one by default; sizes and positions are physical pixels.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core_plugins.h"
#include "plugin_support.h"
#include "webframe/app.h"
#include "webframe/window.h"

namespace webframe {
namespace {

class WebviewPlugin : public CorePlugin {
public:
    explicit WebviewPlugin(Application& app) : app_(app) {}
    std::string_view name() const override { return "webview"; }

    bool handle(std::string_view command, Invoke&& call) override {
        static const CommandTable<WebviewPlugin> commands = {
            {"get_all_webviews", &WebviewPlugin::get_all_webviews},
            {"webview_position", &WebviewPlugin::webview_position},
            {"webview_size", &WebviewPlugin::webview_size},
            {"internal_toggle_devtools", &WebviewPlugin::internal_toggle_devtools},
        };
        return dispatch(*this, commands, command, call);
    }

private:
    // Settles which web view a command means. An unknown label and a window whose web view is gone
    // give different errors. On success native_webview() was non-null, which is why the handlers
    // use it without a test, and the shared pointer keeps the Window object alive while they work.
    Result<std::shared_ptr<Window>> target(const Request& request) {
        auto label = request.optional_arg<std::string>("label");
        if (!label) return error_of(label);
        auto window = app_.find_window(label->value_or(request.call.webview_label));
        if (!window) return make_error("webview not found");
        if (!window->native_webview()) return make_error(Window::kClosed);
        return window;
    }

    Reply get_all_webviews(const Request&) {
        nlohmann::json webviews = nlohmann::json::array();
        for (const auto& window : app_.windows()) {
            // Both keys carry the same text, since a web view has no label apart from its
            // window's.
            webviews.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
        }
        return webviews;
    }

    Reply webview_position(const Request& request) {
        auto window = target(request);
        if (!window) return error_of(window);
        GtkWidget* webview = GTK_WIDGET((*window)->native_webview());
        GtkWidget* toplevel = GTK_WIDGET((*window)->native_window());
        int scale = gtk_widget_get_scale_factor(webview);
        int x = 0;
        int y = 0;
        // Maps the web view's top left corner into the top-level window, so the answer is an
        // offset within the window and not a place on the screen. The call fails when, for
        // instance, a widget is not realized yet; the answer is then 0, 0. An offset of 0, 40 at
        // scale 2 is reported as 0, 80.
        if (!gtk_widget_translate_coordinates(webview, toplevel, 0, 0, &x, &y)) {
            x = 0;
            y = 0;
        }
        return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
    }

    Reply webview_size(const Request& request) {
        auto window = target(request);
        if (!window) return error_of(window);
        GtkWidget* webview = GTK_WIDGET((*window)->native_webview());
        int scale = gtk_widget_get_scale_factor(webview);
        // The allocation is what GTK's last layout gave the widget, in logical pixels: 800 by 600
        // at scale 2 becomes 1600 by 1200.
        return nlohmann::json{{"width", gtk_widget_get_allocated_width(webview) * scale},
                              {"height", gtk_widget_get_allocated_height(webview) * scale}};
    }

    // Opens WebKit's inspector for the web view, or closes it when it is open.
    Reply internal_toggle_devtools(const Request& request) {
        auto window = target(request);
        if (!window) return error_of(window);
        WebKitWebView* webview = (*window)->native_webview();
        // WebKit offers the inspector only with developer extras on, so this comes before the
        // inspector is shown. The setting stays on after the inspector is closed.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webview), TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview);
        // This is the view that draws the inspector itself, not the inspected page; it is null
        // while no inspector exists, and so tells open from closed.
        if (webkit_web_inspector_get_web_view(inspector)) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        return nlohmann::json(nullptr);
    }

    Application& app_;
};

}  // namespace

std::unique_ptr<CorePlugin> make_webview_plugin(Application& app) { return std::make_unique<WebviewPlugin>(app); }

}  // namespace webframe
