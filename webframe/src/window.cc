/*
 * Carries out a window's operations on its GTK window and WebKit view, on the GUI thread, and
 * answers with a Status or a value. Most operations pass through one helper that refuses once the
 * native window is gone, so a Window object may outlive its widgets. Waits for page scripts sit in
 * a numbered table: an answer from the page ends one wait, while a new document, the end of the
 * page's process or the loss of the widgets ends them all. Reloads after a crash run from a
 * main-loop timer. Handlers left with GLib hold weak references, so a Window must be owned by a
 * shared_ptr.
 */
#include "webframe/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "keep_above.h"
#include "reload_pacing.h"
#include "webframe/app.h"
#include "webframe/gui_thread.h"
#include "x11_time.h"

namespace webframe {

// The calls of after_scripts_run still waiting for their page, by number.
struct Window::ScriptFences {
    // Counts up and is not reset when the waits are released, so a late answer for an old wait
    // cannot match a newer one.
    std::uint64_t last_id = 0;
    // Ordered by id, so a release runs the callbacks in the order they were asked for.
    std::map<std::uint64_t, std::function<void()>> waiting;
};

Window::Window(Application& app, std::string label) : app_(app), label_(std::move(label)) {}

// Defined here, where ScriptFences is a complete type, because destroying the pointer to it needs
// that.
Window::~Window() = default;

// Runs `work` on the GUI thread with this window. The captured shared_ptr keeps the object alive
// until the call has run, and window_ is tested there, not at the time of asking, so a window
// closed in between answers kClosed and `work` is not run.
template <typename Work>
Status Window::request(Work&& work) {
    return call_on_gui([self = shared_from_this(), work = std::forward<Work>(work)]() mutable -> Status {
        if (!self->window_) return make_error(kClosed);
        return work(*self);
    });
}

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 799.5 gives 800, 0.4 gives 0.
int logical_pixels(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

Status Window::show() {
    return request([](Window& w) -> Status {
        gtk_widget_show(GTK_WIDGET(w.window_));
        return {};
    });
}

Status Window::hide() {
    return request([](Window& w) -> Status {
        gtk_widget_hide(GTK_WIDGET(w.window_));
        return {};
    });
}

// Raises the window and then gives the view the keyboard focus, so that keys reach the page. The
// timestamp matters because window managers may refuse focus to a request that looks older than
// the user's last action.
Status Window::focus() {
    return request([](Window& w) -> Status {
        gtk_window_present_with_time(w.window_, focus_timestamp(w.window_));
        gtk_widget_grab_focus(GTK_WIDGET(w.webview_));
        return {};
    });
}

// Asks as the title bar's close button does: a delete-event handler may still refuse, so success
// does not mean that the window is gone.
Status Window::close() {
    return request([](Window& w) -> Status {
        gtk_window_close(w.window_);
        return {};
    });
}

// Centres within the monitor's work area, which leaves out panels. With an area of 1920x1053 at
// (0, 27) and a window of 800x600, the window moves to x = 0 + 1120 / 2 = 560 and y = 27 + 453 / 2
// = 253.
Status Window::center() {
    return request([](Window& w) -> Status {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window_));
        // Null until the window is realized; the primary monitor stands in then, and the first
        // monitor where no primary one is set.
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w.window_));
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                         : gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return make_error("no monitor to centre on");
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0;
        int height = 0;
        gtk_window_get_size(w.window_, &width, &height);
        // After a resize GTK may still report the old size, so a size that is still pending takes
        // precedence.
        if (w.pending_size_) {
            width = logical_pixels(w.pending_size_->width);
            height = logical_pixels(w.pending_size_->height);
        }
        gtk_window_move(w.window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return {};
    });
}

// A request to the window manager, which may act later or not at all; success says that the window
// was there to ask. The same holds for the other state changes below.
Status Window::maximize() {
    return request([](Window& w) -> Status {
        gtk_window_maximize(w.window_);
        return {};
    });
}

Status Window::unmaximize() {
    return request([](Window& w) -> Status {
        gtk_window_unmaximize(w.window_);
        return {};
    });
}

Status Window::minimize() {
    return request([](Window& w) -> Status {
        gtk_window_iconify(w.window_);
        return {};
    });
}

Status Window::set_fullscreen(bool on) {
    return request([on](Window& w) -> Status {
        if (on) {
            gtk_window_fullscreen(w.window_);
        } else {
            gtk_window_unfullscreen(w.window_);
        }
        return {};
    });
}

Status Window::set_decorations(bool on) {
    return request([on](Window& w) -> Status {
        gtk_window_set_decorated(w.window_, on);
        return {};
    });
}

Status Window::set_always_on_top(bool on) {
    return request([on](Window& w) -> Status {
        set_keep_above(w.window_, on);
        return {};
    });
}

Status Window::set_inner_size(Size size) {
    return request([size](Window& w) -> Status {
        int width = logical_pixels(size.width);
        int height = logical_pixels(size.height);
        // Tested after rounding, so a width of 0.4 is refused as 0.
        if (width <= 0 || height <= 0) return make_error("window size must be positive");
        // A window that the user may not resize takes its size from its
        // content's request, so the request has to move with it.
        if (!gtk_window_get_resizable(w.window_)) gtk_widget_set_size_request(GTK_WIDGET(w.webview_), width, height);
        gtk_window_resize(w.window_, width, height);
        // GTK holds the request to the minimum size; the next configure
        // event from the window manager settles it (see the app's handler).
        Size pending{static_cast<double>(width), static_cast<double>(height)};
        // Raises each side separately: 300x200 asked with a minimum of 400x150 is recorded as
        // 400x200. Without this, center() would reckon with a size that the window will not take.
        if (w.min_size_) {
            pending.width = std::max(pending.width, std::round(w.min_size_->width));
            pending.height = std::max(pending.height, std::round(w.min_size_->height));
        }
        w.pending_size_ = pending;
        return {};
    });
}

Status Window::set_title(const std::string& title) {
    return request([title](Window& w) -> Status {
        gtk_window_set_title(w.window_, title.c_str());
        return {};
    });
}

// Answers GTK's current size and does not look at pending_size_, so right after set_inner_size it
// may still be the old one.
Result<Size> Window::inner_size() {
    return call_on_gui([self = shared_from_this()]() -> Result<Size> {
        if (!self->window_) return make_error(kClosed);
        int width = 0;
        int height = 0;
        gtk_window_get_size(self->window_, &width, &height);
        return Size{static_cast<double>(width), static_cast<double>(height)};
    });
}

// Tells whether the widget is shown, not whether the user can see it: a minimized window still
// answers true.
Result<bool> Window::is_visible() {
    return call_on_gui([self = shared_from_this()]() -> Result<bool> {
        if (!self->window_) return make_error(kClosed);
        return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(self->window_)));
    });
}

Result<std::string> Window::url() {
    return call_on_gui([self = shared_from_this()]() -> Result<std::string> {
        if (!self->webview_) return make_error(kClosed);
        const char* uri = webkit_web_view_get_uri(self->webview_);
        // The address is null before anything is loaded, and a std::string may not be built from
        // null.
        return std::string(uri ? uri : "");
    });
}

Status Window::navigate(const std::string& address) {
    return request([address](Window& w) -> Status {
        webkit_web_view_load_uri(w.webview_, address.c_str());
        return {};
    });
}

// Success means that the script was handed over. With no callback given, its result and any
// exception it throws are dropped.
Status Window::evaluate_script(const std::string& script) {
    return request([script](Window& w) -> Status {
        webkit_web_view_evaluate_javascript(w.webview_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    });
}

namespace {

struct ClearCall {
    std::function<void(Status)> then;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the ClearCall allocated in clear_website_data, so it is freed on every path out.
    std::unique_ptr<ClearCall> call(static_cast<ClearCall*>(data));
    GError* error = nullptr;
    gboolean ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    Status status;
    if (!ok) {
        status = make_error(error ? error->message : "clearing website data failed");
        g_clear_error(&error);
    }
    if (call->then) call->then(std::move(status));
}

}  // namespace

// Returns without waiting. `then` may be empty; otherwise it gets the outcome on the GUI thread,
// or on the caller's thread when the work could not be posted.
void Window::clear_website_data(std::function<void(Status)> then) {
    auto self = shared_from_this();
    // `then` is captured by copy because the refusal after a failed post still needs it.
    bool posted = post_to_gui([self, then]() mutable {
        if (!self->webview_) {
            if (then) then(make_error(kClosed));
            return;
        }
        WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(self->webview_);
        // The time span of 0 clears data of any age.
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared,
                                          new ClearCall{std::move(then)});
    });
    if (!posted && then) then(make_error(kShuttingDown));
}

Status Window::with_webview(std::function<void(WebKitWebView*)> work) {
    return request([work = std::move(work)](Window& w) -> Status {
        work(w.webview_);
        return {};
    });
}

namespace {

// A script with nothing to do: the web process runs the scripts of one view
// in the order they were handed over, so when its answer comes back the
// page has run every script handed to the view before it.
constexpr char kFenceScript[] = "0";

// Holds the window weakly, so an unanswered script does not keep a closed window alive.
struct FenceCall {
    std::weak_ptr<Window> window;
    std::uint64_t id;
};

using WindowRef = std::weak_ptr<Window>;

// GLib calls this when a handler is disconnected or its view is destroyed, which frees the
// heap-allocated reference given at connection.
void forget_window_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

}  // namespace

// Calls `done` once the page has run the scripts handed over so far, or can no longer run them. It
// reads webview_ and the table directly, without request(), so it belongs on the GUI thread.
// `done` must hold a callable, and without a view it runs before this returns.
void Window::after_scripts_run(std::function<void()> done) {
    if (!webview_) {
        done();
        return;
    }
    // The table is made on the first wait and then kept, so the signal handlers are connected just
    // once.
    if (!fences_) {
        fences_ = std::make_unique<ScriptFences>();
        watch_document_changes();
    }
    std::uint64_t id = ++fences_->last_id;
    fences_->waiting.emplace(id, std::move(done));
    auto finished = +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<FenceCall> call(static_cast<FenceCall*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        g_clear_error(&error);
        // Failed or not, this page will take nothing more of what it was handed.
        if (auto window = call->window.lock()) window->finish_fence(call->id);
    };
    // The size less one leaves out the closing NUL: 1 byte of 2 is sent.
    webkit_web_view_evaluate_javascript(webview_, kFenceScript, sizeof kFenceScript - 1, nullptr, nullptr, nullptr,
                                        finished, new FenceCall{weak_from_this(), id});
}

// A new document, or the end of the page's process, ends every wait: what
// the old page had not run it never will.
void Window::watch_document_changes() {
    auto committed = +[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // Until the commit the old document is still in place and may yet run its scripts, so
        // earlier load events release nothing.
        if (event != WEBKIT_LOAD_COMMITTED) return;
        if (auto window = static_cast<WindowRef*>(data)->lock()) window->release_fences();
    };
    auto terminated = +[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        if (auto window = static_cast<WindowRef*>(data)->lock()) window->release_fences();
    };
    g_signal_connect_data(webview_, "load-changed", G_CALLBACK(committed), new WindowRef(weak_from_this()),
                          forget_window_ref, GConnectFlags(0));
    g_signal_connect_data(webview_, "web-process-terminated", G_CALLBACK(terminated),
                          new WindowRef(weak_from_this()), forget_window_ref, GConnectFlags(0));
}

// A page whose web process crashed or was ended for its memory comes back:
// its address is loaded again in a new process, and the page announces
// itself to the channel as a new document. A process this program ended
// on purpose stays ended.
void Window::watch_web_process() {
    auto terminated = +[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        if (reason != WEBKIT_WEB_PROCESS_CRASHED && reason != WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) return;
        // The view forgets its address once this signal has run.
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || !*uri) return;
        // The address belongs to the view; the std::string parameter takes a copy that outlives
        // the signal.
        if (auto window = static_cast<WindowRef*>(data)->lock()) window->reload_after_process_end(uri);
    };
    g_signal_connect_data(webview_, "web-process-terminated", G_CALLBACK(terminated),
                          new WindowRef(weak_from_this()), forget_window_ref, GConnectFlags(0));
}

namespace {

struct Reload {
    std::weak_ptr<Window> window;
    std::string address;
};

}  // namespace

// Loads the page again from a timer, even with a delay of 0, so the load begins after the signal
// has finished. A first end reloads at once; an end 3 s after that reload waits 5 s; one 12 s
// after it is again reloaded at once.
void Window::reload_after_process_end(std::string address) {
    // One reload at a time: further ends while one is waiting add no second timer.
    if (reload_pending_) return;
    auto delay = reload_delay(last_reload_, std::chrono::steady_clock::now());
    reload_pending_ = true;
    auto reload = +[](gpointer data) -> gboolean {
        auto* reload = static_cast<Reload*>(data);
        auto window = reload->window.lock();
        if (!window) return G_SOURCE_REMOVE;
        // Cleared before the early returns below, or a skipped reload would block all later ones.
        window->reload_pending_ = false;
        if (!window->webview_) return G_SOURCE_REMOVE;
        // Something else loaded a page into the view meanwhile: that one stays.
        const char* now_showing = webkit_web_view_get_uri(window->webview_);
        if (now_showing && *now_showing) return G_SOURCE_REMOVE;
        // Taken when the load starts, not when it was scheduled, so a pause does not count towards
        // the time the new process has lasted.
        window->last_reload_ = std::chrono::steady_clock::now();
        webkit_web_view_load_uri(window->webview_, reload->address.c_str());
        return G_SOURCE_REMOVE;
    };
    // The last argument frees the Reload when the source is removed, whichever return the callback
    // took.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), reload,
                       new Reload{weak_from_this(), std::move(address)},
                       +[](gpointer data) { delete static_cast<Reload*>(data); });
}

// An id that is no longer waiting is ignored. If waits 1 and 2 were released by a new document,
// the late answer for 1 finds nothing, so its callback does not run twice.
void Window::finish_fence(std::uint64_t id) {
    if (!fences_) return;
    auto found = fences_->waiting.find(id);
    if (found == fences_->waiting.end()) return;
    // Moved out and erased before the call, since `done` may itself change the table.
    std::function<void()> done = std::move(found->second);
    fences_->waiting.erase(found);
    done();
}

void Window::release_fences() {
    if (!fences_) return;
    // Taken out first: a `done` may ask for the next wait.
    auto waiting = std::move(fences_->waiting);
    // A moved-from map is valid but need not be empty; clearing it makes sure that no callback
    // stays behind.
    fences_->waiting.clear();
    for (auto& [id, done] : waiting) done();
}

void Window::add_event_hook(EventHook hook) {
    std::lock_guard lock(hooks_mutex_);
    hooks_.push_back(std::move(hook));
}

// Calls the hooks in the order they were added, on the calling thread. They run from a copy with
// the mutex released, so a hook may add another without deadlock; the new one is first called for
// the next event.
void Window::emit(WindowEvent event) {
    std::vector<EventHook> hooks;
    {
        std::lock_guard lock(hooks_mutex_);
        hooks = hooks_;
    }
    for (auto& hook : hooks) hook(*this, event);
}

// Both pointers are cleared before the waits are released: a callback that calls after_scripts_run
// again then finds no view and is answered at once, instead of reaching a dead widget. Later
// requests answer kClosed.
void Window::forget_native() {
    window_ = nullptr;
    webview_ = nullptr;
    release_fences();
}

}  // namespace webframe
