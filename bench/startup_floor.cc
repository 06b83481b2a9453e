// The floor of the start-up benchmark (bench/run_startup_bench.py): what a
// bare GTK window with one WebKit view takes to paint, started and timed
// exactly as the shell is: the splash's window (floor_window.h), with the
// two rendering variables the shell sets.
//   startup_floor
#include <cstdlib>

#include "floor_window.h"

int main(int argc, char** argv) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    gtk_init(&argc, &argv);
    bench::show_floor_window();
    gtk_main();
    return 0;
}
