// The application: one GTK application and its event loop on the main thread.
//
// `run` enters the loop and calls the setup hook once, on the GUI thread, as
// soon as the loop runs. The loop ends when the last window is gone or when
// any thread calls `exit`. All windows share one WebKit context, whose
// cookies and website data persist under the user's data and cache folders in
// a folder named by the application identifier, so a page's session survives
// a restart. Pages of the application's own scheme ("app://localhost/...")
// come from the asset store and are secure contexts.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webframe/acl.h"
#include "webframe/assets.h"
#include "webframe/invoke.h"
#include "webframe/result.h"
#include "webframe/scheme.h"
#include "webframe/window.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkApplication GtkApplication;

namespace webframe {

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string internal_name;
};

struct Icon {
    int width = 0;
    int height = 0;
    const unsigned char* rgba = nullptr;  // width * height * 4 bytes, rows from the top
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;  // also the name of the data and cache folders
    PackageInfo package;
    std::vector<std::string> bundle_icons;  // file names, for packaging
    Icon default_window_icon;
    bool global_api = true;
    std::optional<std::string> content_security_policy;
};

struct AppContext {
    AppConfig config;
    AssetStore assets;
    // Decides which commands pages may call; without one every call is refused.
    std::shared_ptr<const AccessTable> access_table;
};

class Channel;

class Application {
public:
    using SetupHook = std::function<Status(Application&)>;

    explicit Application(AppContext context);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const AppContext& context() const { return context_; }

    void set_setup_hook(SetupHook hook) { setup_ = std::move(hook); }

    // The handler of the program's own commands (every key not "plugin:...").
    void set_command_handler(CommandHandler handler);
    // Adds a core plugin beside the framework's own (path, event, window,
    // webview, app, resources, image, menu).
    void add_plugin(std::unique_ptr<CorePlugin> plugin);
    // Managed state handed to commands; register before the loop runs.
    StateRegistry& state();

    // Sends an event, with a JSON payload given as text, to the listeners of
    // every window's current document, or of one window's. Any thread; events
    // arrive in the order they were sent.
    void emit(std::string event, std::string payload_json);
    void emit_to(std::string label, std::string event, std::string payload_json);

    // Runs the event loop on the calling thread, which becomes the GUI thread.
    // Answers the loop's exit status, or the setup hook's error (the loop then
    // ends at once).
    Result<int> run(int argc, char** argv);

    // Ends the loop; callable from any thread.
    void exit(int status = 0);

    // Creates a window; from another thread the call waits for the GUI thread.
    // A label that is taken already is an error.
    Result<std::shared_ptr<Window>> create_window(WindowSettings settings);
    std::shared_ptr<Window> find_window(const std::string& label);
    std::vector<std::shared_ptr<Window>> windows();

    // The address of an application page: "app://localhost/" + path.
    static std::string app_page_address(const std::string& path);

    // GUI thread only.
    WebKitWebContext* web_context();
    Channel& channel() { return *channel_; }

private:
    friend class Window;
    Result<std::shared_ptr<Window>> create_window_on_gui(const WindowSettings& settings);
    void forget(const std::string& label);
    void shutdown_web_context();

    AppContext context_;
    std::unique_ptr<Channel> channel_;
    SetupHook setup_;
    GtkApplication* gtk_app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::atomic<int> exit_status_{0};
    bool setup_done_ = false;
    std::optional<Error> setup_error_;
    std::mutex windows_mutex_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
};

}  // namespace webframe
