/*
 * Runs the GTK application and keeps the registry of its windows, which share one WebKit context
 * and one channel. run creates the GtkApplication and calls the setup function on activation;
 * windows can be created only once that object exists. Each window gets a web view with the
 * channel attached, and loads an outside address or a page served from the asset store. When GTK
 * destroys a window, its handler tells the hooks, clears the native pointers, detaches the channel
 * and drops the registry's reference. A mutex guards the registry, and windows are created on the
 * GUI thread.
 */
#include "webframe/app.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "channel.h"
#include "core_plugins.h"
#include "keep_above.h"
#include "private_folder.h"
#include "webframe/gui_thread.h"

namespace webframe {
namespace {

std::string folder_for(const char* base, const std::string& identifier) {
    // The caller owns the string GLib returns, so it is copied and then freed.
    char* path = g_build_filename(base, identifier.c_str(), nullptr);
    std::string result(path);
    g_free(path);
    return result;
}

// Answers a request on the application scheme from the asset store; a path
// that names no asset gets the start page.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    // The store registered in web_context; it lives in the Application's context_.
    const auto* store = static_cast<const AssetStore*>(data);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    // Candidates are tried in order, and the first one the store has is the answer.
    for (const auto& key : asset_candidate_keys(raw_path ? raw_path : "")) {
        auto bytes = store->get(key);
        if (!bytes) continue;
        // WebKit may read the stream after this function has returned, so the bytes move into a
        // heap string. The GBytes deletes it when its last reference goes.
        auto* owned = new std::string(std::move(*bytes));
        std::string content_type = asset_content_type(key, *owned);
        GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                  [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
        webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
        // Pages read the type from the headers (fetch), WebKit from the MIME type.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
        // The response takes over the headers, so they are not released with the other objects
        // below.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_response_set_status(response, 200, nullptr);
        webkit_uri_scheme_request_finish_with_response(request, response);
        // Drops only the references made here; the request keeps what it still needs.
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(body);
        return;
    }
    // Reached when no candidate had an asset; the load fails, and WebKit does not take over the
    // error object.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

std::string css_color(const Color& c) {
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%.4f)", c.red, c.green, c.blue, c.alpha / 255.0);
    return text;
}

}  // namespace

Application::Application(AppContext context)
    : context_(std::move(context)), channel_(std::make_unique<Channel>(*this)) {
    // The channel exists from construction on, so a command handler, plugins and state can be
    // registered before run is called.
    channel_->set_access_table(context_.access_table);
    for (auto& plugin : make_core_plugins(*this)) channel_->add_plugin(std::move(plugin));
}

void Application::set_command_handler(CommandHandler handler) { channel_->set_command_handler(std::move(handler)); }

void Application::add_plugin(std::unique_ptr<CorePlugin> plugin) { channel_->add_plugin(std::move(plugin)); }

StateRegistry& Application::state() { return channel_->state(); }

void Application::emit(std::string event, std::string payload_json) {
    channel_->emit(std::move(event), std::move(payload_json));
}

void Application::emit_to(std::string label, std::string event, std::string payload_json) {
    channel_->emit_to(std::move(label), std::move(event), std::move(payload_json));
}

Application::~Application() {
    // Either pointer is null if it was never needed: the web context is made for the first window,
    // the GtkApplication by run.
    if (web_context_) g_object_unref(web_context_);
    if (gtk_app_) g_object_unref(gtk_app_);
}

std::string Application::app_page_address(const std::string& path) {
    std::string address = std::string(kAppOrigin) + "/";
    // Drops one leading slash, so "splash.html" and "/splash.html" give the same address. An empty
    // path gives the origin followed by a slash.
    address += (!path.empty() && path.front() == '/') ? path.substr(1) : path;
    return address;
}

WebKitWebContext* Application::web_context() {
    // Created on first use and then shared, so all windows see the same cookies and storage.
    if (web_context_) return web_context_;
    const std::string& id = context_.config.identifier;
    std::string data_dir = folder_for(g_get_user_data_dir(), id);
    std::string cache_dir = folder_for(g_get_user_cache_dir(), id);
    // Cookies and storage hold sessions: other local users may not read them,
    // wherever home folders are open to them. WebKit makes its files with the
    // process's umask, so the folders around them are what keeps them private.
    for (const std::string& folder : {data_dir, cache_dir}) {
        // Done before the data manager exists, so that WebKit finds the folders already made.
        Status made = make_private_folder(folder);
        if (!made) std::fprintf(stderr, "webframe: %s\n", made.error().c_str());
    }
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    // Here folder_for merely joins a folder and a file name; it creates nothing.
    std::string cookie_file = folder_for(data_dir.c_str(), "cookies.sqlite");
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_manager);
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The web context holds its own reference to the data manager. The cookie manager belongs to
    // the data manager and is not released here.
    g_object_unref(data_manager);

    // The cast only fits the gpointer parameter; serve_app_scheme turns it back into a const
    // pointer. The destructor releases the web context in its body, before context_ and the assets
    // in it go away.
    webkit_web_context_register_uri_scheme(web_context_, kAppScheme, serve_app_scheme,
                                           const_cast<AssetStore*>(&context_.assets), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    return web_context_;
}

void Application::shutdown_web_context() {
    std::map<std::string, std::shared_ptr<Window>> remaining;
    {
        std::lock_guard lock(windows_mutex_);
        // Works on a copy because destroying a window runs its destroy handler at once, and that
        // calls forget, which takes the same mutex and erases from windows_. Holding the lock
        // would deadlock, and looping over windows_ itself would break the iteration.
        remaining = windows_;
    }
    for (auto& [label, window] : remaining) {
        if (window->window_) gtk_widget_destroy(GTK_WIDGET(window->window_));
    }
}

Result<int> Application::run(int, char**) {
    detail::bind_gui_thread();
    // Several copies of the program may run side by side, each with its own
    // windows, so the application is never made unique on the session bus.
    const char* id = g_application_id_is_valid(context_.config.identifier.c_str())
                         ? context_.config.identifier.c_str()
                         : nullptr;
    // The id may be null. An identifier GLib does not accept, such as one without a dot, leaves
    // the application without an id but still names the data folders.
    gtk_app_ = gtk_application_new(id, G_APPLICATION_NON_UNIQUE);
    g_set_application_name(context_.config.product_name.c_str());

    g_signal_connect(gtk_app_, "activate", G_CALLBACK(+[](GtkApplication*, gpointer data) {
                         auto* self = static_cast<Application*>(data);
                         // GApplication can emit activate more than once. The flag is set before
                         // setup runs, so setup is never entered a second time.
                         if (self->setup_done_) return;
                         self->setup_done_ = true;
                         const Icon& icon = self->context_.config.default_window_icon;
                         if (icon.rgba) {
                             // The pixbuf does not copy the pixels, so icon.rgba must stay valid
                             // as long as GTK uses the icon. A row is width * 4 bytes without
                             // padding: 128 bytes for a width of 32.
                             GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                                          icon.width, icon.height, icon.width * 4,
                                                                          nullptr, nullptr);
                             gtk_window_set_default_icon(pixbuf);
                             g_object_unref(pixbuf);
                         }
                         if (!self->setup_) return;
                         // If setup leaves no window behind, nothing keeps the application running
                         // and the main loop ends. A hidden window counts, since it is attached to
                         // the application.
                         Status status = self->setup_(*self);
                         if (!status) {
                             // A signal handler cannot return the error to run's caller, so it is
                             // kept here and run hands it out after the loop.
                             self->setup_error_ = std::move(status).take_error();
                             g_application_quit(G_APPLICATION(self->gtk_app_));
                         }
                     }),
                     this);
    // Emitted after the main loop has ended but before g_application_run returns, so the windows
    // are destroyed while the application object still exists.
    g_signal_connect(gtk_app_, "shutdown", G_CALLBACK(+[](GApplication*, gpointer data) {
                         static_cast<Application*>(data)->shutdown_web_context();
                     }),
                     this);

    // The command line belongs to the program, not to GApplication's own
    // option parser, which would try to open the arguments as files.
    int status = g_application_run(G_APPLICATION(gtk_app_), 0, nullptr);
    // With the loop over, nothing here would run work posted to the GUI thread any more.
    detail::close_gui_queue();
    // A setup error goes before any status. Next comes a non-zero status given to exit; after
    // exit(0) the caller gets GApplication's own status.
    if (setup_error_) return *setup_error_;
    return exit_status_.load() != 0 ? exit_status_.load() : status;
}

void Application::exit(int status) {
    // Stored before the quit is posted, so run finds it when the loop ends. It is read and written
    // on different threads, hence the atomic.
    exit_status_ = status;
    post_to_gui([this] {
        if (gtk_app_) g_application_quit(G_APPLICATION(gtk_app_));
    });
}

std::shared_ptr<Window> Application::find_window(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    // Hands out a shared reference made under the lock, so the handle stays usable even if the
    // window is destroyed right afterwards.
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> Application::windows() {
    std::lock_guard lock(windows_mutex_);
    // A snapshot: windows opened or closed later do not change it, and the caller can loop over it
    // without the lock.
    std::vector<std::shared_ptr<Window>> all;
    for (auto& [label, window] : windows_) all.push_back(window);
    return all;
}

void Application::forget(const std::string& label) {
    std::lock_guard lock(windows_mutex_);
    // Drops only the registry's reference; a handle held elsewhere lives on without a native
    // window.
    windows_.erase(label);
}

Result<std::shared_ptr<Window>> Application::create_window(WindowSettings settings) {
    // The settings move into the closure, so the work on the GUI thread does not depend on the
    // caller's copy.
    return call_on_gui([this, settings = std::move(settings)]() { return create_window_on_gui(settings); });
}

namespace {

void apply_background(GtkWidget* window, WebKitWebView* webview, const Color& color) {
    GtkCssProvider* provider = gtk_css_provider_new();
    std::string css = "window { background-color: " + css_color(color) + "; }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider.
    g_object_unref(provider);
    GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0, color.alpha / 255.0};
    // The web view covers the whole window and paints its own background, so the window's colour
    // alone would not show behind a page.
    webkit_web_view_set_background_color(webview, &rgba);
}

void add_init_scripts(WebKitUserContentManager* manager, const std::vector<std::string>& scripts) {
    for (const auto& source : scripts) {
        // The two null lists set no address filter, so the script runs on whatever page the top
        // frame loads. The manager keeps a reference of its own, which is why ours is dropped.
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
    }
}

}  // namespace

Result<std::shared_ptr<Window>> Application::create_window_on_gui(const WindowSettings& settings) {
    if (!gtk_app_) return make_error("the application is not running");
    {
        // The lock covers only these checks, because the mutex is taken again further down to
        // register the window. No other creation can claim the label in between, since creations
        // run on the GUI thread.
        std::lock_guard lock(windows_mutex_);
        if (settings.label.empty()) return make_error("a window needs a label");
        if (windows_.count(settings.label)) return make_error("a window with label `" + settings.label + "` already exists");
    }
    auto window = std::make_shared<Window>(*this, settings.label);

    // The channel's scripts come first, so the window's own initialisation
    // scripts already find the page-side API.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    channel_->attach(window, content);
    add_init_scripts(content, settings.init_scripts);
    // Both properties can be set only while the view is being constructed, so the channel had to
    // be attached to the content manager beforehand.
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                                 "user-content-manager", content, nullptr));
    g_object_unref(content);
    // A page kept in the back-forward cache would come back as the document
    // it was, with its id, its listeners and its pending calls from before,
    // having missed every event sent in between. Going back loads the page
    // anew instead, and it starts as a new document of the channel.
    webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(webview), FALSE);

    GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_application(GTK_WINDOW(gtk_window), gtk_app_);
    gtk_window_set_title(GTK_WINDOW(gtk_window), settings.title.c_str());
    // The container takes over the new view's floating reference, so destroying the window
    // destroys the view too.
    gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(webview));

    // Adding 0.5 before the cut rounds a positive size to the nearest pixel: 799.6 becomes 800 and
    // 799.4 becomes 799.
    int width = static_cast<int>(settings.inner_size.width + 0.5);
    int height = static_cast<int>(settings.inner_size.height + 0.5);
    gtk_window_set_default_size(GTK_WINDOW(gtk_window), width, height);
    gtk_window_set_resizable(GTK_WINDOW(gtk_window), settings.resizable);
    // GTK sizes a window that is not resizable by what its content requests and not by the default
    // size, so the web view has to ask for the size.
    if (!settings.resizable) gtk_widget_set_size_request(GTK_WIDGET(webview), width, height);
    if (settings.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(settings.min_inner_size->width + 0.5);
        hints.min_height = static_cast<int>(settings.min_inner_size->height + 0.5);
        gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(gtk_window), settings.decorations);
    set_keep_above(GTK_WINDOW(gtk_window), settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(gtk_window), settings.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(gtk_window), settings.skip_taskbar);
    if (settings.centered) gtk_window_set_position(GTK_WINDOW(gtk_window), GTK_WIN_POS_CENTER);
    if (settings.maximized) gtk_window_maximize(GTK_WINDOW(gtk_window));
    if (settings.background) apply_background(gtk_window, webview, *settings.background);
    gtk_window_set_focus_on_map(GTK_WINDOW(gtk_window), settings.focused);

    // The native pointers are filled in before the handle enters the registry, so whoever finds it
    // there gets a complete one.
    window->window_ = GTK_WINDOW(gtk_window);
    window->webview_ = webview;
    window->min_size_ = settings.min_inner_size;
    window->watch_web_process();
    {
        std::lock_guard lock(windows_mutex_);
        windows_[settings.label] = window;
    }

    // The signal handlers hold a weak reference: the registry owns the handle.
    auto* weak = new std::weak_ptr<Window>(window);
    // Each handler has its own heap-allocated weak reference, which GLib frees through this
    // function when the handler is disconnected. Sharing one would free it several times.
    auto destroy_weak = +[](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Window>*>(data); };
    auto emit_focus = +[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
        if (auto w = static_cast<std::weak_ptr<Window>*>(data)->lock()) {
            // Serves both focus signals; the event itself says which way the focus went.
            w->emit(event->type == GDK_FOCUS_CHANGE && event->focus_change.in ? WindowEvent::FocusGained
                                                                              : WindowEvent::FocusLost);
        }
        // FALSE lets GTK carry on with its own handling of the event.
        return FALSE;
    };
    g_signal_connect_data(gtk_window, "focus-in-event", G_CALLBACK(emit_focus), new std::weak_ptr<Window>(window),
                          destroy_weak, GConnectFlags(0));
    g_signal_connect_data(gtk_window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer data) -> gboolean {
                              // The window manager has applied the size asked for.
                              auto w = static_cast<std::weak_ptr<Window>*>(data)->lock();
                              if (!w || !w->pending_size_) return FALSE;
                              // A configure event with some other size, such as a mere step on the
                              // way, leaves the pending size in place.
                              if (event->configure.width == static_cast<int>(w->pending_size_->width) &&
                                  event->configure.height == static_cast<int>(w->pending_size_->height))
                                  w->pending_size_.reset();
                              return FALSE;
                          }),
                          new std::weak_ptr<Window>(window), destroy_weak, GConnectFlags(0));
    g_signal_connect_data(gtk_window, "focus-out-event", G_CALLBACK(emit_focus), new std::weak_ptr<Window>(window),
                          destroy_weak, GConnectFlags(0));
    g_signal_connect_data(gtk_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                              if (auto w = static_cast<std::weak_ptr<Window>*>(data)->lock())
                                  w->emit(WindowEvent::CloseRequested);
                              // Hooks hear of the close but cannot stop it: FALSE lets GTK go on
                              // to destroy the window, which leads to the handler below.
                              return FALSE;
                          }),
                          new std::weak_ptr<Window>(window), destroy_weak, GConnectFlags(0));
    g_signal_connect_data(gtk_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                              // This reference keeps the handle alive to the end of the handler,
                              // even after forget has dropped the registry's. The Destroyed hooks
                              // run first, while the native pointers are still set and the window
                              // can still be found by its label.
                              auto w = static_cast<std::weak_ptr<Window>*>(data)->lock();
                              if (!w) return;
                              w->emit(WindowEvent::Destroyed);
                              w->forget_native();
                              w->app_.channel().detach(w->label());
                              w->app_.forget(w->label());
                          }),
                          weak, destroy_weak, GConnectFlags(0));

    // Only the view is shown here; it appears on screen once the window itself is shown.
    gtk_widget_show(GTK_WIDGET(webview));
    std::string address = settings.content.kind == WindowContent::Kind::External
                              ? settings.content.location
                              : app_page_address(settings.content.location);
    // Loading starts for a hidden window as well, so its page can be ready by the time show is
    // called.
    webkit_web_view_load_uri(webview, address.c_str());
    if (settings.visible) {
        gtk_widget_show(gtk_window);
        if (settings.focused) gtk_window_present(GTK_WINDOW(gtk_window));
    }
    return window;
}

}  // namespace webframe
