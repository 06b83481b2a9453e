// Keeping a window above others, with the request remembered (private).
//
// GTK 3 passes the request to the window manager and keeps no state of its
// own that can be read back; GDK's state flag follows only requests made
// while the window is not mapped. The request is therefore recorded on the
// GTK window, for reading back while the window manager holds no state for
// it (before it is first shown, or while it is hidden).
#pragma once

#include <gtk/gtk.h>

namespace webframe {

inline constexpr const char* kKeepAboveKey = "webframe-keep-above";

inline void set_keep_above(GtkWindow* window, bool on) {
    g_object_set_data(G_OBJECT(window), kKeepAboveKey, GINT_TO_POINTER(on ? 1 : 0));
    gtk_window_set_keep_above(window, on);
}

// The last request made through set_keep_above; false when none was.
inline bool keep_above_requested(GtkWindow* window) {
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kKeepAboveKey)) != 0;
}

}  // namespace webframe
