// The start-up floor's window, shared by bench/startup_floor.cc and the
// first step of bench/startup_steps.cc so that both open exactly the same
// one: the splash's (640 x 400, centred, without decorations, kept above,
// opaque black behind the page), whose page paints the colour of the splash
// page's top edge. Shown at once; closing it ends the main loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace bench {

inline constexpr const char* kTopColourPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:#16306b\"></body></html>";

inline void show_floor_window() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_widget_set_size_request(GTK_WIDGET(view), 640, 400);
    GdkRGBA black{0, 0, 0, 1};
    webkit_web_view_set_background_color(view, &black);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, kTopColourPage, "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
}

}  // namespace bench
