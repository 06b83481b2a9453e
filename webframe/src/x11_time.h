// Kept apart because the X11 headers define macros (Status, None, Bool) that
// clash with ordinary C++ names.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace webframe {

// A timestamp the window manager accepts for a focus change. GDK_CURRENT_TIME
// is refused by focus-stealing prevention when no user event is at hand, so
// on X11 this asks the server for its current time.
guint32 focus_timestamp(GtkWindow* window);

// Whether the window manager keeps the window above others, as it says in
// the window's _NET_WM_STATE (EWMH): nothing when the window is not a mapped
// X11 window. GDK 3 stops following that state once the window is mapped.
std::optional<bool> x11_kept_above(GtkWindow* window);

}  // namespace webframe
