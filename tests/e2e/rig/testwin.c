/* A plain GTK 3 window for checking the rig's window queries against the
 * real window manager, with the toolkit the shell itself uses.
 *
 *   testwin TITLE WIDTH HEIGHT [undecorated] [above]
 *
 * Prints "mapped 0x<xid>" on stdout once the window is on screen, then runs
 * until it is closed or signalled. The self-test builds it into the world
 * (gcc + pkg-config gtk+-3.0, about half a second).
 */
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static gboolean on_map(GtkWidget *w, GdkEvent *ev, gpointer data) {
    (void)ev;
    (void)data;
    printf("mapped 0x%lx\n", (unsigned long)GDK_WINDOW_XID(gtk_widget_get_window(w)));
    fflush(stdout);
    return FALSE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: testwin TITLE WIDTH HEIGHT [undecorated] [above]\n");
        return 2;
    }
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(win), atoi(argv[2]), atoi(argv[3]));
    for (int i = 4; i < argc; i++) {
        if (strcmp(argv[i], "undecorated") == 0)
            gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
        else if (strcmp(argv[i], "above") == 0)
            gtk_window_set_keep_above(GTK_WINDOW(win), TRUE);
    }
    g_signal_connect(win, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
