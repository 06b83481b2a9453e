// Core plugin "window": what a window is and where, read from GTK and GDK.
//
// Every command names its window by an optional argument `label`, the
// calling window by default. Sizes and positions are physical pixels:
// GTK's logical pixels times the window's scale factor. Positions are on the
// screen; "inner" is the client area, "outer" includes the window manager's
// frame.
#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "core_plugins.h"
#include "keep_above.h"
#include "plugin_support.h"
#include "x11_time.h"
#include "webframe/app.h"
#include "webframe/window.h"

namespace webframe {
namespace {

constexpr const char* kWindowNotFound = "window not found";

// The double parameters make these numbers floating point in the JSON, even though the callers
// pass whole pixels: 800 is written as 800.0. The same holds for position_json.
nlohmann::json size_json(double width, double height) { return {{"width", width}, {"height", height}}; }
nlohmann::json position_json(double x, double y) { return {{"x", x}, {"y", y}}; }

// Scales by the monitor's own factor, not by that of a window. A monitor at logical x 1920, 1920
// by 1080 in size and with scale 2, is reported at x 3840 with a size of 3840 by 2160. The work
// area is the part left free by panels and docks.
nlohmann::json monitor_json(GdkMonitor* monitor) {
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    GdkRectangle work;
    gdk_monitor_get_workarea(monitor, &work);
    // The string belongs to the monitor and may be null; it then becomes a JSON null, as a
    // std::string could not be made from it.
    const char* model = gdk_monitor_get_model(monitor);
    return {
        {"name", model ? nlohmann::json(model) : nlohmann::json(nullptr)},
        {"size", size_json(area.width * scale, area.height * scale)},
        {"position", position_json(area.x * scale, area.y * scale)},
        {"workArea",
         {{"position", position_json(work.x * scale, work.y * scale)},
          {"size", size_json(work.width * scale, work.height * scale)}}},
        {"scaleFactor", scale},
    };
}

// GDK answers null when it knows no fitting monitor, and monitor_json needs a real one, so the
// null is turned into a JSON null here.
nlohmann::json optional_monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    return monitor_json(monitor);
}

// Takes the name by value because it lowers the letters in place. "Adwaita-dark" and
// "Adwaita:dark" both match, "Adwaita" does not; the colon form is how GTK_THEME names a variant.
bool ends_with_dark(std::string name) {
    // The cast to unsigned char matters for bytes above 127: std::tolower is undefined for
    // negative values other than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.ends_with("-dark") || name.ends_with(":dark");
}

// The window's state as GDK last heard it from the window manager; nothing
// before the window is first shown.
GdkWindowState window_state(GtkWindow* window) {
    // The GdkWindow exists once the widget is realized. Until then the zero state has no flag set,
    // so is_fullscreen and is_minimized answer false.
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
}

// The GTK window of one command, and its scale factor.
struct Target {
    // Both pointers are borrowed from the Window and nothing here keeps them alive, so a Target
    // should not be stored beyond its command.
    GtkWindow* window;
    // Unlike the window, this one is not tested for null by target().
    WebKitWebView* webview;
    // GTK's factor is a whole number, so the products with it are exact in int.
    int scale;
};

// Most handlers hand read() a small function that gets a Target and returns one value; read()
// finds the window, deals with the errors and makes the JSON. These functions call GTK directly
// and so belong on the thread that runs GTK. The reference to the application must stay valid as
// long as the plugin does.
class WindowPlugin : public CorePlugin {
public:
    explicit WindowPlugin(Application& app) : app_(app) {}
    std::string_view name() const override { return "window"; }

    bool handle(std::string_view command, Invoke&& call) override {
        static const CommandTable<WindowPlugin> commands = {
            {"title", &WindowPlugin::title},
            {"inner_size", &WindowPlugin::inner_size},
            {"outer_size", &WindowPlugin::outer_size},
            {"inner_position", &WindowPlugin::inner_position},
            {"outer_position", &WindowPlugin::outer_position},
            {"scale_factor", &WindowPlugin::scale_factor},
            {"is_fullscreen", &WindowPlugin::is_fullscreen},
            {"is_maximized", &WindowPlugin::is_maximized},
            {"is_minimized", &WindowPlugin::is_minimized},
            {"is_focused", &WindowPlugin::is_focused},
            {"is_decorated", &WindowPlugin::is_decorated},
            {"is_resizable", &WindowPlugin::is_resizable},
            {"is_maximizable", &WindowPlugin::is_maximizable},
            {"is_minimizable", &WindowPlugin::is_minimizable},
            {"is_closable", &WindowPlugin::is_closable},
            {"is_visible", &WindowPlugin::is_visible},
            {"is_enabled", &WindowPlugin::is_enabled},
            {"is_always_on_top", &WindowPlugin::is_always_on_top},
            {"theme", &WindowPlugin::theme},
            {"current_monitor", &WindowPlugin::current_monitor},
            {"primary_monitor", &WindowPlugin::primary_monitor},
            {"monitor_from_point", &WindowPlugin::monitor_from_point},
            {"available_monitors", &WindowPlugin::available_monitors},
            {"cursor_position", &WindowPlugin::cursor_position},
            {"get_all_windows", &WindowPlugin::get_all_windows},
            {"internal_toggle_maximize", &WindowPlugin::internal_toggle_maximize},
            {"activity_name", &WindowPlugin::mobile_only},
            {"scene_identifier", &WindowPlugin::mobile_only},
        };
        return dispatch(*this, commands, command, call);
    }

private:
    // An unreadable label, an unknown window and a window already closed end here with an error,
    // so a Target holds a non-null GTK window. The scale factor is read afresh for each command,
    // since it can change when the window moves to another monitor.
    Result<Target> target(const Request& request) {
        auto label = request.optional_arg<std::string>("label");
        if (!label) return error_of(label);
        auto window = app_.find_window(label->value_or(request.call.window_label));
        if (!window) return make_error(kWindowNotFound);
        GtkWindow* native = window->native_window();
        if (!native) return make_error(Window::kClosed);
        return Target{native, window->native_webview(), gtk_widget_get_scale_factor(GTK_WIDGET(native))};
    }

    // A command that answers one fact of the window.
    template <typename Read>
    Reply read(const Request& request, Read&& fact) {
        // The window is settled first, and fact runs only when that worked. Its return value may
        // be anything nlohmann::json can be built from, such as a bool, an int, a string or a
        // finished JSON value.
        auto found = target(request);
        if (!found) return error_of(found);
        return nlohmann::json(fact(*found));
    }

    Reply title(const Request& request) {
        return read(request, [](const Target& t) {
            // GTK returns null while no title has been set; pages then get an empty string. The
            // text is owned by the window, hence the copy.
            const char* text = gtk_window_get_title(t.window);
            return std::string(text ? text : "");
        });
    }

    Reply inner_size(const Request& request) {
        return read(request, [](const Target& t) {
            int width = 0;
            int height = 0;
            // GTK leaves the window manager's frame out of this size. 800 by 600 at scale 2 is
            // answered as 1600 by 1200.
            gtk_window_get_size(t.window, &width, &height);
            return size_json(width * t.scale, height * t.scale);
        });
    }

    Reply outer_size(const Request& request) {
        return read(request, [](const Target& t) {
            GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(t.window));
            // Without a GdkWindow there is no frame to measure, so the outer size equals the one
            // inner_size gives.
            if (!gdk_window) {
                int width = 0;
                int height = 0;
                gtk_window_get_size(t.window, &width, &height);
                return size_json(width * t.scale, height * t.scale);
            }
            GdkRectangle frame;
            // The extents cover the title bar and borders the window manager adds. They are
            // logical pixels in root window coordinates, and outer_position reads its corner from
            // the same rectangle.
            gdk_window_get_frame_extents(gdk_window, &frame);
            return size_json(frame.width * t.scale, frame.height * t.scale);
        });
    }

    Reply inner_position(const Request& request) {
        return read(request, [](const Target& t) {
            GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(t.window));
            int x = 0;
            int y = 0;
            if (gdk_window) {
                // The origin is the client area's corner in root coordinates, so it differs from
                // outer_position by the frame's left and top edges.
                gdk_window_get_origin(gdk_window, &x, &y);
            } else {
                // The same fallback as in outer_position, so both commands agree until the window
                // is realized.
                gtk_window_get_position(t.window, &x, &y);
            }
            return position_json(x * t.scale, y * t.scale);
        });
    }

    Reply outer_position(const Request& request) {
        return read(request, [](const Target& t) {
            GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(t.window));
            if (!gdk_window) {
                int x = 0;
                int y = 0;
                gtk_window_get_position(t.window, &x, &y);
                return position_json(x * t.scale, y * t.scale);
            }
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk_window, &frame);
            return position_json(frame.x * t.scale, frame.y * t.scale);
        });
    }

    Reply scale_factor(const Request& request) {
        return read(request, [](const Target& t) { return t.scale; });
    }

    // The state follows the window manager's reports, so a request for full screen shows here only
    // once it has been carried out.
    Reply is_fullscreen(const Request& request) {
        return read(request,
                    [](const Target& t) { return (window_state(t.window) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
    }

    Reply is_maximized(const Request& request) {
        // gboolean is an int; the comparison makes it a bool, so that the JSON says true or false
        // and not 1 or 0. The other yes-or-no commands do the same.
        return read(request, [](const Target& t) { return gtk_window_is_maximized(t.window) != FALSE; });
    }

    Reply is_minimized(const Request& request) {
        return read(request,
                    [](const Target& t) { return (window_state(t.window) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
    }

    Reply is_focused(const Request& request) {
        return read(request, [](const Target& t) { return gtk_window_is_active(t.window) != FALSE; });
    }

    Reply is_decorated(const Request& request) {
        // This is what the window asks for, not a measure of what the window manager draws.
        return read(request, [](const Target& t) { return gtk_window_get_decorated(t.window) != FALSE; });
    }

    Reply is_resizable(const Request& request) {
        return read(request, [](const Target& t) { return gtk_window_get_resizable(t.window) != FALSE; });
    }

    // GTK has no switch of its own for these two: a window that may be
    // resized may be maximised, and a normal top-level window may always be
    // minimised.
    Reply is_maximizable(const Request& request) { return is_resizable(request); }

    Reply is_minimizable(const Request& request) {
        // Windows hinted as something else, such as dialogs or utility windows, answer false.
        return read(request,
                    [](const Target& t) { return gtk_window_get_type_hint(t.window) == GDK_WINDOW_TYPE_HINT_NORMAL; });
    }

    Reply is_closable(const Request& request) {
        return read(request, [](const Target& t) { return gtk_window_get_deletable(t.window) != FALSE; });
    }

    Reply is_visible(const Request& request) {
        // Reads the widget's own visible flag, not whether the user can see it: a minimised or
        // covered window still answers true.
        return read(request, [](const Target& t) { return gtk_widget_get_visible(GTK_WIDGET(t.window)) != FALSE; });
    }

    Reply is_enabled(const Request& request) {
        return read(request, [](const Target& t) { return gtk_widget_is_sensitive(GTK_WIDGET(t.window)) != FALSE; });
    }

    // Kept above is the window manager's state (_NET_WM_STATE_ABOVE), read
    // from its property while the window is mapped; before that, while it
    // is hidden, or off X11, the last request answers (see keep_above.h).
    Reply is_always_on_top(const Request& request) {
        return read(request, [](const Target& t) {
            // The test is for an answer being present, not for its value: a present false is
            // returned as false and does not fall through to the last request.
            if (auto above = x11_kept_above(t.window)) return *above;
            return keep_above_requested(t.window);
        });
    }

    // From GTK's own settings and the GTK_THEME override only: the desktop's
    // settings portal may take half a minute to answer when none is running.
    Reply theme(const Request& request) {
        return read(request, [](const Target& t) {
            GtkSettings* settings = gtk_settings_get_for_screen(gtk_widget_get_screen(GTK_WIDGET(t.window)));
            gboolean prefer_dark = FALSE;
            gchar* theme_name = nullptr;
            // g_object_get writes through the pointers, so the variables must have the properties'
            // exact types, and the closing null ends the argument list. The theme name comes back
            // as a copy, which is freed below once it has been read.
            g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
                         nullptr);
            bool dark = prefer_dark || (theme_name && ends_with_dark(theme_name));
            g_free(theme_name);
            const char* forced = std::getenv("GTK_THEME");
            // A non-empty GTK_THEME replaces the answer from the settings, towards light as well:
            // GTK_THEME=Adwaita gives "light" even when dark is preferred, and Adwaita:dark gives
            // "dark". An empty value is ignored.
            if (forced && *forced) dark = ends_with_dark(forced);
            return std::string(dark ? "dark" : "light");
        });
    }

    Reply current_monitor(const Request& request) {
        return read(request, [](const Target& t) {
            GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(t.window));
            // The null is wrapped in a json value because every return of a lambda without a
            // declared type must have the same one.
            if (!gdk_window) return nlohmann::json(nullptr);
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(t.window));
            return optional_monitor_json(gdk_display_get_monitor_at_window(display, gdk_window));
        });
    }

    Reply primary_monitor(const Request& request) {
        return read(request, [](const Target& t) {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(t.window));
            // A display need not have a primary monitor; the answer is then null. The window
            // serves only to find the display.
            return optional_monitor_json(gdk_display_get_primary_monitor(display));
        });
    }

    // The monitor that holds the point, in physical pixels; none when the
    // point is on no monitor.
    Reply monitor_from_point(const Request& request) {
        // The coordinates are read before the window is looked up, so a missing one is reported
        // even when the label is wrong too.
        auto x = request.arg<double>("x");
        if (!x) return error_of(x);
        auto y = request.arg<double>("y");
        if (!y) return error_of(y);
        return read(request, [px = *x, py = *y](const Target& t) {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(t.window));
            int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                int scale = gdk_monitor_get_scale_factor(monitor);
                GdkRectangle area;
                gdk_monitor_get_geometry(monitor, &area);
                // The left and top edges count as inside, the right and bottom ones do not, so
                // neighbours do not both claim a shared edge. With two monitors 1920 wide at scale
                // 1, side by side from x 0, the point x 1919 is on the first and x 1920 on the
                // second.
                bool inside = px >= area.x * scale && px < (area.x + area.width) * scale && py >= area.y * scale &&
                              py < (area.y + area.height) * scale;
                if (inside) return monitor_json(monitor);
            }
            return nlohmann::json(nullptr);
        });
    }

    Reply available_monitors(const Request& request) {
        return read(request, [](const Target& t) {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(t.window));
            // Starts as an array so that a display without monitors gives an empty list and not
            // null.
            nlohmann::json monitors = nlohmann::json::array();
            int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i) monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
            return monitors;
        });
    }

    Reply cursor_position(const Request& request) {
        return read(request, [](const Target& t) {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(t.window));
            GdkSeat* seat = gdk_display_get_default_seat(display);
            // A display may have no seat, and a seat no pointer; x and y then keep their zeros.
            // Otherwise the position is in root coordinates, multiplied by the named window's
            // scale factor.
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            int x = 0;
            int y = 0;
            if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
            return position_json(x * t.scale, y * t.scale);
        });
    }

    Reply get_all_windows(const Request&) {
        nlohmann::json labels = nlohmann::json::array();
        for (const auto& window : app_.windows()) labels.push_back(window->label());
        return labels;
    }

    // What a double click on the title bar does: nothing to a window that may
    // not be resized.
    Reply internal_toggle_maximize(const Request& request) {
        return read(request, [](const Target& t) {
            // Pages get null on each path, so the answer does not tell whether anything was done.
            if (!gtk_window_get_resizable(t.window)) return nlohmann::json(nullptr);
            // Both calls below are requests to the window manager and return at once; is_maximized
            // may give the old answer until the change has been reported.
            if (gtk_window_is_maximized(t.window)) {
                gtk_window_unmaximize(t.window);
            } else {
                gtk_window_maximize(t.window);
            }
            return nlohmann::json(nullptr);
        });
    }

    // Notions of mobile systems (the window's activity, its scene): none here.
    Reply mobile_only(const Request& request) {
        // Going through read() keeps the label check, so an unknown or closed window is still an
        // error and not null.
        return read(request, [](const Target&) { return nlohmann::json(nullptr); });
    }

    Application& app_;
};

}  // namespace

std::unique_ptr<CorePlugin> make_window_plugin(Application& app) { return std::make_unique<WindowPlugin>(app); }

}  // namespace webframe
