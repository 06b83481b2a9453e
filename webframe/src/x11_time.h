// Kept apart because the X11 headers define macros (Status, None, Bool) that
// clash with ordinary C++ names.
#pragma once

#include <gtk/gtk.h>

namespace webframe {

// A timestamp the window manager accepts for a focus change. GDK_CURRENT_TIME
// is refused by focus-stealing prevention when no user event is at hand, so
// on X11 this asks the server for its current time.
guint32 focus_timestamp(GtkWindow* window);

}  // namespace webframe
