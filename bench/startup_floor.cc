// The floors of the start-up benchmark (bench/run_startup_bench.py), started
// and timed exactly as the shell is, with the two rendering variables the
// shell sets:
//   startup_floor              what a bare GTK window with one WebKit view
//                              takes to paint: the splash's window
//                              (floor_window.h);
//   startup_floor panel URL    the shell's idle window without the shell: a
//                              maximised, decorated window of the main
//                              window's default size with one WebKit view on
//                              URL (the stand-in's panel page), the floor of
//                              the idle memory. The page's one call is
//                              answered at once by a stand-in API, so that
//                              the page goes on as it does in the shell (it
//                              posts its answer to the stand-in server: the
//                              network process holds about 4 MiB more for
//                              that request, in both).
#include <cstdlib>
#include <cstring>

#include "floor_window.h"

namespace {

// What the stand-in's panel page calls, answered as the shell answers it.
constexpr const char* kPageApi =
    "window.__WEBFRAME__ = { core: { invoke: () => Promise.resolve(true) } };";

void show_panel_window(const char* address) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "startup floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    GtkWidget* view = webkit_web_view_new();
    WebKitUserScript* api = webkit_user_script_new(kPageApi, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)), api);
    webkit_user_script_unref(api);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    gtk_init(&argc, &argv);
    if (argc == 3 && std::strcmp(argv[1], "panel") == 0) {
        show_panel_window(argv[2]);
    } else {
        bench::show_floor_window();
    }
    gtk_main();
    return 0;
}
