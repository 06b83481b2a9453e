// Waits until a screen pixel shows a colour and prints when, in
// milliseconds after a start instant: how start-up is timed from outside
// the program, as a user would see it.
//
//   pixel_watch START_NS X Y RRGGBB TOLERANCE TIMEOUT_MS
//
// START_NS is a CLOCK_MONOTONIC reading in nanoseconds taken just before the
// program under test was started. Prints the milliseconds, or exits 1 on
// time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: pixel_watch START_NS X Y RRGGBB TOLERANCE TIMEOUT_MS\n");
        return 2;
    }
    long long start = std::atoll(argv[1]);
    int x = std::atoi(argv[2]);
    int y = std::atoi(argv[3]);
    unsigned long want = std::strtoul(argv[4], nullptr, 16);
    int tolerance = std::atoi(argv[5]);
    long long deadline = start + std::atoll(argv[6]) * 1000000LL;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    Window root = DefaultRootWindow(display);
    int wr = (want >> 16) & 0xff, wg = (want >> 8) & 0xff, wb = want & 0xff;
    while (now_ns() < deadline) {
        XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image) {
            unsigned long p = XGetPixel(image, 0, 0);
            XDestroyImage(image);
            int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
            if (std::abs(r - wr) <= tolerance && std::abs(g - wg) <= tolerance && std::abs(b - wb) <= tolerance) {
                std::printf("%.1f\n", (now_ns() - start) / 1e6);
                return 0;
            }
        }
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return 1;
}
