// Benchmark of the command channel: a small program on the framework layer
// (never the shipped shell) with two commands that exist only here:
// "bench_noop" answers null; "bench_echo" decodes its base64 argument `data`
// and answers the decoded size. `channel_bench framework URL` runs them
// through the real channel, access check, JSON reading and dispatch included;
// `channel_bench floor URL` runs the same transport (page-world events to an
// isolated world, a message handler with reply) bare, as the floor to
// compare with in the same run. bench/run_channel_bench.py drives both.
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "webframe/app.h"
#include "webframe/args.h"

namespace {

// Gives the page the same global that kFloorPage installs, so a page can call
// __BENCH_INVOKE__(command, args) in either mode without knowing which transport answers. The
// arrow function looks up __WEBFRAME__ only when called, so this script needs no such object at
// the moment it runs.
constexpr const char* kBenchInvoke =
    "window.__BENCH_INVOKE__ = (command, args) => window.__WEBFRAME__.core.invoke(command, args);";

// Both modes decode through this one function, so the cost of decoding weighs the same on each
// side of the comparison.
std::size_t decoded_size(const std::string& base64) {
    gsize size = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &size);
    g_free(bytes);
    return size;
}

int run_framework(const std::string& address) {
    webframe::Manifest manifest;
    manifest.key = "bench";
    for (const char* command : {"bench_noop", "bench_echo"}) {
        std::string id = std::string("allow-") + command;
        // With key "bench", the id "allow-bench_noop" is what the capability below lists as
        // "bench:allow-bench_noop". A new command needs its name in this loop, its prefixed id in
        // that list and a branch in the command handler.
        manifest.permissions[id] = webframe::Permission{id, {command}, {}};
    }
    webframe::Capability capability;
    capability.identifier = "bench";
    // Must stay equal to the label the setup hook gives its window.
    capability.windows = {"main"};
    capability.local = false;
    capability.remote_origins = {"https://app.kelvo.io"};
    capability.permissions = {"bench:allow-bench_noop", "bench:allow-bench_echo"};
    auto table = webframe::AccessTable::build({manifest}, {capability});
    if (!table) {
        std::fprintf(stderr, "channel_bench: %s\n", table.error().c_str());
        return 1;
    }
    webframe::AppContext context{{}, webframe::AssetStore({}), std::make_shared<webframe::AccessTable>(*table)};
    context.config.product_name = "channel-bench";
    context.config.identifier = "bench.webframe.channel";
    auto* app = new webframe::Application(std::move(context));
    // The return value says whether the command was answered here, not whether it succeeded: a
    // rejected argument still returns true, and only an unknown name returns false.
    app->set_command_handler([](webframe::Invoke&& call) {
        if (call.command == "bench_noop") {
            call.resolver.resolve_null();
            return true;
        }
        if (call.command == "bench_echo") {
            auto data = webframe::read_arg<std::string>(*call.args, call.command, "data");
            if (!data) {
                call.resolver.reject(data.error());
                return true;
            }
            call.resolver.resolve(decoded_size(*data));
            return true;
        }
        return false;
    });
    // The address is captured by value, since the hook is stored now and called later. A window
    // that can't be created hands its error back as the hook's status; the empty status means
    // success.
    app->set_setup_hook([address](webframe::Application& running) -> webframe::Status {
        webframe::WindowSettings settings;
        settings.label = "main";
        settings.title = "bench";
        settings.content = webframe::WindowContent::external(address);
        settings.init_scripts = {kBenchInvoke};
        auto window = running.create_window(settings);
        if (!window) return std::move(window).take_error();
        return {};
    });
    auto status = app->run(0, nullptr);
    return status ? *status : 1;
}

// The bare transport: the same two scripts' shape without our layer.
constexpr const char* kFloorPage = R"JS((() => {
  const pending = new Map();
  let next = 1;
  document.addEventListener("floor:reply", (e) => {
    const text = e.detail;
    const colon = text.indexOf(":");
    const id = Number(text.slice(0, colon));
    const call = pending.get(id);
    pending.delete(id);
    call(JSON.parse(text.slice(colon + 2)));
  });
  window.__BENCH_INVOKE__ = (command, args) => new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    document.dispatchEvent(new CustomEvent("floor:call",
      { detail: id + "\n" + JSON.stringify(command) + "\n" + JSON.stringify(args) }));
  });
})();)JS";

// Runs in the isolated world, where the handler is registered; document events are its only link
// to the page's script. For call 7 of bench_noop with {}, the event text is 7, "bench_noop" and {}
// on three lines. The id stays here and the rest is posted after "c" and the document's URL. The
// reply "1null" goes back as "7:1null", and the page skips the colon and the "1" to parse null.
constexpr const char* kFloorWorld = R"JS((() => {
  const handler = window.webkit.messageHandlers.floor;
  document.addEventListener("floor:call", (e) => {
    const text = e.detail;
    const newline = text.indexOf("\n");
    const id = text.slice(0, newline);
    handler.postMessage("c\n" + document.URL + "\n" + text.slice(newline + 1)).then((reply) =>
      document.dispatchEvent(new CustomEvent("floor:reply", { detail: id + ":" + reply })));
  });
})();)JS";

// The command name is not examined: a message that contains a data argument is decoded, and all
// others get null.
gboolean on_floor_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(message);
    std::string answer = "1null";
    if (const char* data = std::strstr(text, "{\"data\":\"")) {
        // Skips the 9 characters of {"data":" and then drops the closing "}. This relies on
        // JSON.stringify writing no spaces and on data being the sole argument; base64 needs no
        // JSON escapes. For {"data":"AAAA"} it leaves AAAA, which decodes to 3 bytes, so the
        // answer is "13" and the page parses 3.
        std::string base64(data + 9);
        base64.resize(base64.size() - 2);  // the closing quote and brace
        answer = "1" + std::to_string(decoded_size(base64));
    }
    // Freed only now because data points into this text.
    g_free(text);
    JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

int run_floor(const std::string& address) {
    gtk_init(nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A null world means the page's own world. Both scripts are injected at document start, so
    // __BENCH_INVOKE__ and its listeners exist before the page's own scripts run.
    for (auto [source, world] : {std::pair<const char*, const char*>{kFloorPage, nullptr}, {kFloorWorld, "floor"}}) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                     nullptr)
                  : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // The arguments are the handler's name and then its world. The name must match
    // messageHandlers.floor and the signal's detail, and the world must match the one kFloorWorld
    // is injected into. All of this is set up before the address is loaded.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", "floor");
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_floor_message), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: channel_bench framework|floor URL\n");
        return 2;
    }
    // Set before either mode initialises GTK or WebKit, so both run with the same rendering
    // settings. The final 0 keeps a value that is already in the environment.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    std::string mode = argv[1];
    if (mode == "framework") return run_framework(argv[2]);
    if (mode == "floor") return run_floor(argv[2]);
    std::fprintf(stderr, "channel_bench: unknown mode %s\n", mode.c_str());
    return 2;
}
