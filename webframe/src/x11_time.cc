#include "x11_time.h"

#include <gdk/gdkx.h>

namespace webframe {

guint32 focus_timestamp(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

std::optional<bool> x11_kept_above(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window) || !gtk_widget_get_mapped(GTK_WIDGET(window))) {
        return std::nullopt;
    }
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    // The window may be gone on the server already; that reads as not above.
    gdk_x11_display_error_trap_push(display);
    gboolean found = gdk_property_get(gdk_window, gdk_atom_intern_static_string("_NET_WM_STATE"),
                                      gdk_atom_intern_static_string("ATOM"), 0, 1024, FALSE, &type, &format, &length,
                                      &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    bool above = false;
    if (found && data && format == 32) {
        // GDK hands atoms over as its own GdkAtom values.
        const auto* atoms = reinterpret_cast<const GdkAtom*>(data);
        GdkAtom wanted = gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE");
        for (std::size_t i = 0; i < static_cast<std::size_t>(length) / sizeof(GdkAtom); ++i) {
            if (atoms[i] == wanted) above = true;
        }
    }
    g_free(data);
    return above;
}

}  // namespace webframe
