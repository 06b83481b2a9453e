// A small program on the window framework that end-to-end tests drive.
//
// It reads one JSON request per line on standard input and answers each with
// one JSON line on standard output: {"id":N,"ok":true,"value":...} or
// {"id":N,"ok":false,"error":"..."}. A request's "thread" says where it is
// made: "gui" runs it on the GUI thread, "worker" on the reader thread, so
// that every request is exercised both ways. Window events are printed as
// {"event":"FocusGained","label":"..."}. `--open JSON` opens windows from the
// setup hook, before any request is read.
//
// Its own commands exist only for tests of the channel: `--serve a,b` answers
// each named command with what the handler saw ({command, label, url, args});
// `--async a` answers the same later from a worker thread; `--drop a` drops
// the call unanswered; `--throw a` throws from the handler.
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "config/app_context.h"
#include "webframe/app.h"
#include "webframe/gui_thread.h"
#include "webframe/runtime.h"

using nlohmann::json;
using webframe::Application;
using webframe::Status;

namespace {

// Requests enter on the reader thread, are answered there or on the GUI thread, and window events
// print from their hooks, so lines can be ready on several threads at once. This one lock around
// the whole write keeps each JSON line in one piece.
std::mutex output_mutex;

// The flush is needed because standard output to a pipe is buffered in blocks, and a test waiting
// for its answer would otherwise not see it.
void emit(const json& line) {
    std::lock_guard lock(output_mutex);
    std::string text = line.dump();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const char* event_name(webframe::WindowEvent event) {
    switch (event) {
        case webframe::WindowEvent::FocusGained: return "FocusGained";
        case webframe::WindowEvent::FocusLost: return "FocusLost";
        case webframe::WindowEvent::CloseRequested: return "CloseRequested";
        case webframe::WindowEvent::Destroyed: return "Destroyed";
    }
    return "?";
}

// Absent keys take the defaults given here, so {"width":1024} makes a window of 1024 by 600. "url"
// wins over "page" when both are present. A request with "min_width" must also hold "min_height",
// because the constant object is indexed without a check; "background" takes four elements.
webframe::WindowSettings settings_from(const json& j) {
    webframe::WindowSettings s;
    s.label = j.value("label", "");
    if (j.contains("url")) {
        s.content = webframe::WindowContent::external(j["url"]);
    } else {
        s.content = webframe::WindowContent::app_page(j.value("page", "index.html"));
    }
    s.title = j.value("title", "");
    s.inner_size = {j.value("width", 800.0), j.value("height", 600.0)};
    if (j.contains("min_width")) s.min_inner_size = webframe::Size{j["min_width"], j["min_height"]};
    s.resizable = j.value("resizable", true);
    s.decorations = j.value("decorations", true);
    s.always_on_top = j.value("always_on_top", false);
    s.skip_taskbar = j.value("skip_taskbar", false);
    s.centered = j.value("centered", false);
    s.maximized = j.value("maximized", false);
    s.visible = j.value("visible", true);
    s.focused = j.value("focused", true);
    if (j.contains("background")) {
        auto c = j["background"];
        s.background = webframe::Color{c[0], c[1], c[2], c[3]};
    }
    if (j.contains("init_scripts")) s.init_scripts = j["init_scripts"].get<std::vector<std::string>>();
    return s;
}

json answer(const json& id, const Status& status) {
    if (status) return {{"id", id}, {"ok", true}, {"value", nullptr}};
    return {{"id", id}, {"ok", false}, {"error", status.error()}};
}

// The caller passes the value apart from the result, as T may have no JSON form, such as a created
// window. Arguments are evaluated before the result is tested, so a caller must not dereference a
// failed result while building the value.
template <typename T>
json answer(const json& id, const webframe::Result<T>& result, json value) {
    if (result) return {{"id", id}, {"ok", true}, {"value", value}};
    return {{"id", id}, {"ok", false}, {"error", result.error()}};
}

// Called for windows from both the setup hook and the "open" request, once creation has succeeded.
// Event lines carry no id and may fall between a request and its answer.
void hook_events(webframe::Window& window) {
    window.add_event_hook([](webframe::Window& w, webframe::WindowEvent e) {
        emit({{"event", event_name(e)}, {"label", w.label()}});
    });
}

// Runs on whichever thread the request chose and returns the answer for the caller to print.
// Requests that need no window come first; the rest, "on_gui_thread" included, need the label of
// an existing window. An unknown op with an unknown label is therefore answered with the window
// error, not with "unknown op".
json handle(Application& app, const json& request) {
    json id = request.value("id", json());
    std::string op = request.value("op", "");
    if (op == "open") {
        auto created = app.create_window(settings_from(request["settings"]));
        if (created) hook_events(**created);
        return answer(id, created, nullptr);
    }
    if (op == "quit") {
        app.exit(request.value("status", 0));
        return answer(id, Status{});
    }
    if (op == "windows") {
        json labels = json::array();
        for (auto& w : app.windows()) labels.push_back(w->label());
        return {{"id", id}, {"ok", true}, {"value", labels}};
    }
    auto window = app.find_window(request.value("label", ""));
    if (!window) return answer(id, Status(webframe::make_error("no window with that label")));
    auto& w = *window;
    if (op == "show") return answer(id, w.show());
    if (op == "hide") return answer(id, w.hide());
    if (op == "focus") return answer(id, w.focus());
    if (op == "close") return answer(id, w.close());
    if (op == "center") return answer(id, w.center());
    if (op == "maximize") return answer(id, w.maximize());
    if (op == "unmaximize") return answer(id, w.unmaximize());
    if (op == "minimize") return answer(id, w.minimize());
    // A missing "on" means true, so a request has to say "on":false to switch the state off.
    if (op == "fullscreen") return answer(id, w.set_fullscreen(request.value("on", true)));
    if (op == "decorations") return answer(id, w.set_decorations(request.value("on", true)));
    if (op == "ontop") return answer(id, w.set_always_on_top(request.value("on", true)));
    if (op == "size") return answer(id, w.set_inner_size({request.value("width", 0.0), request.value("height", 0.0)}));
    if (op == "title") return answer(id, w.set_title(request.value("title", "")));
    if (op == "navigate") return answer(id, w.navigate(request.value("address", "")));
    if (op == "eval") return answer(id, w.evaluate_script(request.value("script", "")));
    // A script in another script world of the page (the channel's own, for tests of its gate).
    if (op == "eval_in_world") {
        // The script and world name are captured by value, so the function does not depend on the
        // request still being there when it runs. No completion callback is given to WebKit, so
        // the answer says nothing of the script's result or of an exception in it.
        return answer(id, w.with_webview([script = request.value("script", ""),
                                          world = request.value("world", "")](WebKitWebView* view) {
            webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                                world.c_str(), nullptr, nullptr, nullptr, nullptr);
        }));
    }
    if (op == "url") {
        auto url = w.url();
        return answer(id, url, url ? json(*url) : json());
    }
    if (op == "inner_size") {
        auto size = w.inner_size();
        return answer(id, size, size ? json{size->width, size->height} : json());
    }
    if (op == "on_gui_thread") return {{"id", id}, {"ok", true}, {"value", webframe::on_gui_thread()}};
    return answer(id, Status(webframe::make_error("unknown op " + op)));
}

// The lists are tried in the order serve, async, drop, fail, so a command named in several follows
// the first. `fail` holds the names given with --throw.
struct TestCommands {
    std::set<std::string> serve, async, drop, fail;
};

// The end of the text counts as a last comma, and empty names are skipped. For "a,,b" the pieces
// start at 0, 2 and 3; the middle one is empty, and the set becomes {a, b}. An empty list gives an
// empty set.
std::set<std::string> split_names(const std::string& list) {
    std::set<std::string> names;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) names.insert(list.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// Returns true when one of the lists takes the command, even if it is dropped unanswered, and
// false when none names it.
bool handle_test_command(const TestCommands& commands, webframe::Invoke&& call) {
    json seen = {{"command", call.command}, {"label", call.window_label}, {"url", call.page_url}, {"args", *call.args}};
    if (commands.serve.count(call.command)) {
        call.resolver.resolve(seen);
        return true;
    }
    if (commands.async.count(call.command)) {
        // The job owns copies of the resolver and of `seen`, since the call itself may be gone by
        // the time it runs. The 20 ms pause gives the handler time to return before the answer is
        // sent.
        webframe::async_runtime().submit([resolver = call.resolver, seen] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            resolver.resolve(seen);
        });
        return true;
    }
    if (commands.drop.count(call.command)) return true;
    if (commands.fail.count(call.command)) throw std::runtime_error("the handler threw");
    return false;
}

// Worker requests are finished before the next line is read, while GUI requests are only posted. A
// later worker request can thus be answered before an earlier GUI one, and callers must match
// answers by id. The end of input ends this loop but does not quit the application.
void read_requests(Application& app) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        json request = json::parse(line, nullptr, false);
        if (request.is_discarded()) {
            emit({{"ok", false}, {"error", "bad request line"}});
            continue;
        }
        // This op and "emit" are handled here and not in `handle`, so "thread" has no effect on
        // them.
        if (request.value("op", "") == "clear_data") {
            // Asynchronous: the answer comes when the clearing has completed.
            auto window = app.find_window(request.value("label", ""));
            if (!window) {
                emit(answer(request["id"], Status(webframe::make_error("no window with that label"))));
                continue;
            }
            json id = request["id"];
            window->clear_website_data([id](Status status) { emit(answer(id, status)); });
            continue;
        }
        if (request.value("op", "") == "emit") {
            std::string payload = request.value("payload", json()).dump();
            int count = request.value("count", 1);
            for (int i = 0; i < count; ++i) {
                // With a count above 1 each payload is wrapped with its number: count 2 and
                // payload "x" send {"n":0,"payload":"x"} and then {"n":1,"payload":"x"}. A count
                // of 1 sends the payload bare, and 0 sends nothing but is still answered.
                std::string text = count > 1 ? json{{"n", i}, {"payload", request["payload"]}}.dump() : payload;
                if (request.contains("label")) {
                    app.emit_to(request["label"], request.value("event", ""), text);
                } else {
                    app.emit(request.value("event", ""), text);
                }
            }
            emit(answer(request["id"], Status{}));
            continue;
        }
        if (request.value("thread", "worker") == "gui") {
            // The request is copied because the loop goes on to the next line before the GUI
            // thread runs this.
            webframe::post_to_gui([&app, request] { emit(handle(app, request)); });
        } else {
            emit(handle(app, request));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    json initial = json::array();
    TestCommands commands;
    // A flag needs a value after it, so one standing last is ignored, as are unknown flags. A
    // repeated flag replaces its earlier value.
    for (int i = 1; i + 1 < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--open") initial = json::parse(argv[i + 1]);
        if (flag == "--serve") commands.serve = split_names(argv[i + 1]);
        if (flag == "--async") commands.async = split_names(argv[i + 1]);
        if (flag == "--drop") commands.drop = split_names(argv[i + 1]);
        if (flag == "--throw") commands.fail = split_names(argv[i + 1]);
    }
    // The final 0 keeps a value already set in the environment. Both variables are set before the
    // application is made, so that WebKit finds them when it starts.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // Never deleted: the detached reader thread holds a reference to it and may still be waiting
    // for input when `run` returns.
    auto* app = new Application(std::move(kelvo::build_app_context().value()));
    app->set_command_handler([commands](webframe::Invoke&& call) { return handle_test_command(commands, std::move(call)); });
    app->set_setup_hook([initial](Application& running) -> Status {
        for (const auto& settings : initial) {
            auto created = running.create_window(settings_from(settings));
            // The first window that fails ends the hook with its error, before the reader thread
            // starts and "ready" is printed.
            if (!created) return std::move(created).take_error();
            hook_events(**created);
        }
        // Requests are read on their own thread so that "worker" requests
        // come from outside the GUI thread.
        std::thread(read_requests, std::ref(running)).detach();
        // The reader is already running here, so input that was waiting may be answered before the
        // "ready" line.
        emit({{"event", "ready"}});
        return {};
    });
    auto status = app->run(argc, argv);
    if (!status) {
        std::fprintf(stderr, "testapp: %s\n", status.error().c_str());
        return 1;
    }
    return *status;
}
