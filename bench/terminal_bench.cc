// The two floors of the terminal benchmark (bench/run_terminal_bench.py),
// measured in the same run as the shell itself:
//   terminal_bench reader FILE    a bare reader: `cat FILE` on a pseudo-terminal,
//                                 read to the end in 16 KiB reads and dropped;
//                                 prints {"bytes":N,"seconds":S}
//   terminal_bench floor URL N    the bare event push: a plain WebKit window on
//                                 URL, and N bytes of text pushed to the page in
//                                 16 KiB chunks with evaluate_javascript, none
//                                 waited for; the page times and reports it.
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminal/pty.h"
#include "terminal/reader.h"
#include "terminal/sessions.h"

namespace {

int run_reader(const std::string& file) {
    auto pair = kelvo::terminal::open_pty({30, 100});
    if (!pair) {
        std::fprintf(stderr, "terminal_bench: %s\n", pair.error().c_str());
        return 1;
    }
    auto started = std::chrono::steady_clock::now();
    auto child = kelvo::terminal::start_on_terminal({"/bin/cat", {file}, kelvo::terminal::current_environment(), {}}, pair->terminal);
    if (!child) {
        std::fprintf(stderr, "terminal_bench: %s\n", child.error().c_str());
        return 1;
    }
    pair->terminal.reset();
    static char buffer[16384];
    std::size_t total = 0;
    while (true) {
        ssize_t n = read(pair->controller.get(), buffer, sizeof buffer);
        if (n > 0) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd ready{pair->controller.get(), POLLIN, 0};
            poll(&ready, 1, -1);
            continue;
        }
        break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("{\"bytes\":%zu,\"seconds\":%.6f}\n", total, seconds);
    return 0;
}

// The session's own reader loop with a sink that drops every event: what
// the reader costs, without the page.
int run_loop(const std::string& file) {
    struct Drop final : webframe::EventSink {
        std::size_t bytes = 0;
        void send(std::string_view, std::string payload) override { bytes += payload.size(); }
    };
    auto pair = kelvo::terminal::open_pty({30, 100});
    if (!pair) return 1;
    auto started = std::chrono::steady_clock::now();
    auto child = kelvo::terminal::start_on_terminal({"/bin/cat", {file}, kelvo::terminal::current_environment(), {}}, pair->terminal);
    if (!child) return 1;
    pair->terminal.reset();
    auto drop = std::make_shared<Drop>();
    kelvo::terminal::pty_reader_loop(drop, std::move(pair->controller), 1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("{\"bytes\":%zu,\"seconds\":%.6f}\n", drop->bytes, seconds);
    return 0;
}

struct Floor {
    WebKitWebView* view = nullptr;
    std::size_t total = 0;
};

void push_chunks(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* floor = static_cast<Floor*>(data);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string chunk(16384, 'A');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = kAlphabet[(i * 7) % 64];
    std::string script = "__floorChunk(\"" + chunk + "\");";
    for (std::size_t sent = 0; sent < floor->total; sent += chunk.size()) {
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
}

int run_floor(const std::string& address, std::size_t total) {
    gtk_init(nullptr, nullptr);
    Floor floor;
    floor.total = total;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    floor.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(floor.view));
    g_signal_connect(floor.view, "load-changed", G_CALLBACK(push_chunks), &floor);
    webkit_web_view_load_uri(floor.view, address.c_str());
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "reader" && argc == 3) return run_reader(argv[2]);
    if (mode == "loop" && argc == 3) return run_loop(argv[2]);
    if (mode == "floor" && argc == 4) return run_floor(argv[2], std::strtoull(argv[3], nullptr, 10));
    std::fprintf(stderr, "usage: terminal_bench reader FILE | floor URL BYTES\n");
    return 2;
}
