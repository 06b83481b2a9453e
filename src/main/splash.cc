#include "main/splash.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace kelvo {

std::atomic<bool> PAGE_READY{false};

void splash_thread(webframe::Application& app, std::shared_ptr<webframe::Window> main_window) {
    using namespace std::chrono;
    auto start = steady_clock::now();
    std::this_thread::sleep_for(milliseconds(1500));
    while (!PAGE_READY.load() && duration_cast<seconds>(steady_clock::now() - start).count() < 8) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    auto elapsed = steady_clock::now() - start;
    auto whole_seconds = duration_cast<seconds>(elapsed);
    long long ms = whole_seconds.count() * 1000 + duration_cast<nanoseconds>(elapsed - whole_seconds).count() / 1000000;
    const char* reason = PAGE_READY.load() ? "page ready" : "timeout";
    std::fprintf(stderr, "splash: closed after %lld ms (%s)\n", ms, reason);

    (void)main_window->show();
    (void)main_window->focus();
    if (auto splash = app.find_window("splash")) (void)splash->close();
}

}  // namespace kelvo
