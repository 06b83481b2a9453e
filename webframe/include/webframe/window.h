// Windows: one top-level GTK window holding one WebKit web view, named by a
// unique label.
//
// A `Window` is a handle that any thread may hold and call. Every request runs
// on the GUI thread; called from another thread it is posted there and the
// caller waits for its answer. Once the native window is gone every request
// answers the error "window closed". The handle keeps no native object alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webframe/result.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace webframe {

class Application;

struct Color {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct Size {
    double width = 0;
    double height = 0;
};

// What a window shows: an outside address loaded from the network, or a page
// of the application's own scheme, named by its path ("splash.html").
struct WindowContent {
    enum class Kind { External, AppPage };
    Kind kind = Kind::AppPage;
    std::string location = "index.html";

    static WindowContent external(std::string address) { return {Kind::External, std::move(address)}; }
    static WindowContent app_page(std::string path) { return {Kind::AppPage, std::move(path)}; }
};

// Creation settings. Sizes are logical pixels (GTK application pixels).
struct WindowSettings {
    std::string label;
    WindowContent content;
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool resizable = true;
    bool decorations = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool centered = false;
    bool maximized = false;  // applied at creation, held while the window is hidden
    bool visible = true;
    bool focused = true;
    std::optional<Color> background;  // window and web view
    // Run in the top frame only, at document start, on every load, in order.
    std::vector<std::string> init_scripts;
};

enum class WindowEvent { FocusGained, FocusLost, CloseRequested, Destroyed };

class Window : public std::enable_shared_from_this<Window> {
public:
    using EventHook = std::function<void(Window&, WindowEvent)>;
    static constexpr const char* kClosed = "window closed";

    const std::string& label() const { return label_; }
    // The application the window belongs to, which outlives it.
    Application& application() const { return app_; }

    Status show();
    Status hide();
    Status focus();
    Status close();
    Status center();
    Status maximize();
    Status unmaximize();
    Status minimize();
    Status set_fullscreen(bool on);
    Status set_decorations(bool on);
    Status set_always_on_top(bool on);
    Status set_inner_size(Size size);
    Status set_title(const std::string& title);

    // Read back from GTK, for callers and tests that must see the effect.
    Result<Size> inner_size();
    Result<bool> is_visible();

    // The web view's current address ("" before the first load).
    Result<std::string> url();
    Status navigate(const std::string& address);
    // Runs `script` in the top frame's page world; its value is discarded.
    Status evaluate_script(const std::string& script);
    // Clears every kind of website data of the shared data manager; `then` runs
    // on the GUI thread once the clearing has completed (or failed).
    void clear_website_data(std::function<void(Status)> then);
    // Runs `work` on the GUI thread with the native web view; fails when the
    // window is gone.
    Status with_webview(std::function<void(WebKitWebView*)> work);
    // GUI thread only. Runs `done` once the page has run every script handed
    // to the web view before this call (the channel's events among them), or
    // once it never will: the evaluation failed, a new document replaced the
    // page, the page's process ended, or the view is gone. `done` runs once,
    // on the GUI thread; at once when the view is gone already. A handle
    // dropped with calls still waiting drops their `done` unrun.
    void after_scripts_run(std::function<void()> done);

    // Adds a hook for focus, close and destroy events; hooks run on the GUI thread.
    void add_event_hook(EventHook hook);

    // GUI thread only: the native objects, or null once destroyed.
    GtkWindow* native_window() const { return window_; }
    WebKitWebView* native_webview() const { return webview_; }

    Window(Application& app, std::string label);
    ~Window();

private:
    friend class Application;
    template <typename Work>
    Status request(Work&& work);
    void emit(WindowEvent event);
    void forget_native();
    struct ScriptFences;
    void watch_document_changes();
    void finish_fence(std::uint64_t id);
    void release_fences();
    void watch_web_process();
    void reload_after_process_end(std::string address);

    Application& app_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* webview_ = nullptr;
    // GUI thread only. GTK reports a new size only once the window manager
    // has applied it; until then centring must use the size asked for.
    std::optional<Size> pending_size_;
    std::optional<Size> min_size_;
    std::mutex hooks_mutex_;
    std::vector<EventHook> hooks_;
    std::unique_ptr<ScriptFences> fences_;  // GUI thread only
    // GUI thread only: when the page was last loaded again after its web
    // process ended, and whether such a load is waiting.
    std::optional<std::chrono::steady_clock::time_point> last_reload_;
    bool reload_pending_ = false;
};

}  // namespace webframe
