// The command channel.
//
// Transport. Each web view gets two scripts at document start, in its top
// frame only: the page-side API in the page's own script world, and the
// channel in an isolated script world of ours (webframe/scripts/page-api.js
// and channel.js, embedded at build time). Only the isolated world can
// see the message handler (WebKit exposes a handler registered for a world
// in that world alone), so page scripts and frames cannot post to it. The
// page-side API hands a call to the channel with a DOM event on its own
// document; the channel adds the document's address (document.URL, read by
// our script in our world at call time) and the document's id, and posts it
// to the program. So:
// - the caller's window is the web view whose handler received the message,
//   known to us, never told by the page;
// - the caller's address is the calling document's own, not the view's
//   address at receipt (which changes as soon as a navigation starts);
// - frames have no channel: the scripts are injected into the top frame
//   only, and a cross-origin frame cannot reach the top document to send it
//   an event. A same-origin frame can, but it is the same origin as the page;
// - a document that has been navigated away from is refused: each document
//   announces its id when it starts, and only the current document's calls
//   are taken (channel_gate.h). A reference to the API kept from before does
//   not help, since the old document's channel carries the old id. A left
//   document never comes back: the back-forward cache is off for our web
//   views (app.cc), so going back loads the page anew, as a new document.
// The answer comes back the same way: our reply to the message, then a DOM
// event that the page-side API turns into the promise's value or its
// rejection with the error text as a plain string.
//
// Gates, in order; the first that fails answers: the access table ("Command
// {} not allowed by ACL"), the name ("plugin {} not found", "Command {} not
// found"), then the handler's own argument and state reads.
#include "channel.h"
#include "channel_gate.h"
#include "channel_scripts.h"
#include "common/utf8.h"

#include <jsc/jsc.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "webframe/app.h"
#include "webframe/gui_thread.h"
#include "webframe/window.h"

namespace webframe {

namespace {

constexpr const char* kWorld = "webframe-channel";
constexpr const char* kHandler = "webframe";

// The page-side API and the channel script, embedded at build time from
// webframe/scripts/ (each file says what it does).
std::string script_text(const unsigned char* bytes, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// Hands a delivery's arguments to __webframeDeliver (channel.js).
constexpr char kDeliverBody[] = "__webframeDeliver(target, ids.split(\",\"), event, payload);";

// A GVariant string holds valid UTF-8 without NUL bytes; the program's
// JSON text always is, and anything else is made so rather than dropped.
GVariant* text_variant(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return g_variant_new_string(text.c_str());
    }
    std::string lossy = common::utf8_lossy(text);
    std::replace(lossy.begin(), lossy.end(), '\0', ' ');
    return g_variant_new_string(lossy.c_str());
}

// Calls may carry arguments of megabytes (package chunks: 2 MiB of base64
// text), and each such call makes a few buffers of that size, freed
// together at its end. Under glibc's sliding defaults they went back to the
// system at once and were faulted in again by the next call, which cost as
// much as reading the text. Once a page has sent such a call, blocks up to
// 4 MiB come from the heap and up to 8 MiB of freed heap is kept for the
// next one; larger blocks are mapped and given back as before. Only then: a
// process that never carries one keeps glibc's defaults, and its idle
// memory.
constexpr std::size_t kLargeMessage = 1024 * 1024;

void keep_heap_for_large_calls() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    });
}

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

namespace {

// One page call's answer. The reply object belongs to WebKit's message; we hold
// a reference until we answer. Answers are made on the GUI thread.
struct PageCall final : detail::CallState {
    PageCall(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)), context(c) {
        g_object_ref(context);
    }
    PageCall(const PageCall&) = delete;
    PageCall& operator=(const PageCall&) = delete;

    ~PageCall() override {
        if (!answered.exchange(true)) send("0the command ended without an answer");
        // The reply and context are released on the GUI thread, where they live.
        WebKitScriptMessageReply* r = reply;
        JSCContext* c = context;
        if (on_gui_thread()) {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
            return;
        }
        post_to_gui([r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }

    // `text` is "1" + a JSON value, or "0" + an error text.
    void send(std::string text) override {
        auto deliver = [r = webkit_script_message_reply_ref(reply), c = JSC_CONTEXT(g_object_ref(context)),
                        text = std::move(text)] {
            GBytes* bytes = g_bytes_new(text.data(), text.size());
            JSCValue* value = jsc_value_new_string_from_bytes(c, bytes);
            webkit_script_message_reply_return_value(r, value);
            g_object_unref(value);
            g_bytes_unref(bytes);
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        };
        if (on_gui_thread()) {
            deliver();
            return;
        }
        post_to_gui(std::move(deliver));
    }

    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

}  // namespace


std::string StateRegistry::not_managed_text(std::string_view key, std::string_view command) {
    return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
           "`. You must call `.manage()` before using this command";
}

void Channel::add_plugin(std::unique_ptr<CorePlugin> plugin) {
    std::string name(plugin->name());
    plugins_[name] = std::move(plugin);
}

namespace {

struct Binding {
    Channel* channel;
    std::weak_ptr<Window> window;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    auto window = binding->window.lock();
    auto call = std::make_shared<PageCall>(reply, jsc_value_get_context(message));
    if (!window || !jsc_value_is_string(message)) {
        call->answered = true;
        call->send("0not a call");
        return TRUE;
    }
    // The text as bytes: for a message of megabytes this is about a third
    // faster than as a C string, whose buffer also costs more to free.
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    binding->channel->receive(window, std::string_view(chars ? chars : "", size), std::move(call));
    g_bytes_unref(bytes);
    return TRUE;
}

}  // namespace

void Channel::attach(const std::shared_ptr<Window>& window, WebKitUserContentManager* content) {
    pages_[window->label()] = Page{};
    static const std::string page_api = script_text(scripts::page_api, scripts::page_api_size);
    static const std::string channel_world = script_text(scripts::channel_world, scripts::channel_world_size);
    WebKitUserScript* page = webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
    WebKitUserScript* channel =
        webkit_user_script_new_for_world(channel_world.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, channel);
    webkit_user_script_unref(channel);

    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, kWorld);
    auto* binding = new Binding{this, window};
    g_signal_connect_data(content, "script-message-with-reply-received::webframe", G_CALLBACK(on_message), binding,
                          +[](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags(0));
}

void Channel::detach(const std::string& label) { pages_.erase(label); }

std::string Channel::current_document(const std::string& label) const {
    auto it = pages_.find(label);
    return it == pages_.end() ? std::string() : it->second.document;
}

void Channel::receive(const std::shared_ptr<Window>& window, std::string_view text,
                      std::shared_ptr<detail::CallState> state) {
    Resolver resolver(state);
    state.reset();
    if (text.size() >= kLargeMessage) keep_heap_for_large_calls();
    ChannelMessage message = read_channel_message(text);
    if (message.kind == ChannelMessage::Kind::Announcement) {
        // A new document in this web view: the earlier one's listeners die with it.
        Page& page = pages_[window->label()];
        page.document = std::move(message.document);
        page.listeners.clear();
        resolver.resolve_null();
        return;
    }
    if (message.kind != ChannelMessage::Kind::Call) {
        resolver.reject("not a call");
        return;
    }
    if (auto refusal = refuse_call(table_.get(), window->label(), current_document(window->label()), message)) {
        resolver.reject(std::move(*refusal));
        return;
    }
    Invoke call;
    call.document = std::move(message.document);
    call.page_url = std::move(message.page_url);
    call.command = std::move(message.command);
    call.window = window;
    call.window_label = window->label();
    call.webview_label = window->label();
    call.state = &state_;
    call.resolver = resolver;

    auto args = read_call_arguments(message);
    // Arguments that do not parse read as absent, so the handler's own
    // readers answer with the missing-argument text.
    if (args.is_discarded()) args = nullptr;
    call.args = std::make_shared<const nlohmann::json>(std::move(args));
    route(std::move(call));
}

void Channel::route(Invoke&& call) {
    // Our own copy keeps the answer pending while the handler runs, so that
    // a name it does not know answers "not found" and nothing else.
    Resolver resolver = call.resolver;
    std::string key = call.command;
    try {
        if (key.rfind("plugin:", 0) == 0) {
            std::string_view rest = std::string_view(key).substr(7);
            std::size_t bar = rest.find('|');
            std::string_view plugin_name = rest.substr(0, bar);
            std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
            auto plugin = plugins_.find(plugin_name);
            if (plugin == plugins_.end()) {
                resolver.reject("plugin " + std::string(plugin_name) + " not found");
                return;
            }
            if (!plugin->second->handle(command, std::move(call))) {
                resolver.reject("Command " + std::string(command) + " not found");
            }
            return;
        }
        if (!handler_ || !handler_(std::move(call))) resolver.reject("Command " + key + " not found");
    } catch (const std::exception& error) {
        resolver.reject(std::string("command failed: ") + error.what());
    } catch (...) {
        resolver.reject("command failed");
    }
}

Result<std::uint32_t> Channel::listen(const std::string& label, const std::string& document, std::string event,
                                      std::uint32_t handler) {
    if (!valid_event_name(event)) return make_error("invalid event name `" + event + "`");
    auto it = pages_.find(label);
    if (it == pages_.end() || it->second.document != document) return make_error("the document has gone");
    it->second.listeners.push_back({std::move(event), handler});
    return handler;
}

void Channel::unlisten(const std::string& label, const std::string& document, const std::string& event,
                       std::uint32_t handler) {
    auto it = pages_.find(label);
    if (it == pages_.end() || it->second.document != document) return;
    auto& listeners = it->second.listeners;
    std::erase_if(listeners, [&](const Listener& l) { return l.handler == handler && l.event == event; });
}

void Channel::emit(std::string event, std::string payload_json) {
    post_to_gui([this, event = std::move(event), payload = std::move(payload_json)] { deliver("", event, payload); });
}

void Channel::emit_to(std::string label, std::string event, std::string payload_json) {
    post_to_gui([this, label = std::move(label), event = std::move(event), payload = std::move(payload_json)] {
        deliver(label, event, payload);
    });
}

void Channel::deliver(const std::string& only_label, const std::string& event, const std::string& payload_json) {
    if (!valid_event_name(event)) return;
    for (auto& [label, page] : pages_) {
        if (!only_label.empty() && label != only_label) continue;
        std::string ids;
        for (const auto& listener : page.listeners) {
            if (listener.event != event) continue;
            if (!ids.empty()) ids += ",";
            ids += std::to_string(listener.handler);
        }
        if (ids.empty()) continue;
        auto window = app_.find_window(label);
        if (!window || !window->native_webview()) continue;
        // The payload goes as an argument, not inside the script's text: the
        // web process then neither parses it as source nor compiles a new
        // script per event, which under a flood of output was most of its
        // work and of the memory it held.
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "target", "s", page.document.c_str());
        g_variant_dict_insert(&arguments, "ids", "s", ids.c_str());
        g_variant_dict_insert(&arguments, "event", "s", event.c_str());
        g_variant_dict_insert_value(&arguments, "payload", text_variant(payload_json));
        // The call takes a reference of its own but does not sink a
        // floating one, which nothing would then release: sunk here and
        // released after the call, the arguments live as long as WebKit
        // needs them and no longer.
        GVariant* owned = g_variant_ref_sink(g_variant_dict_end(&arguments));
        webkit_web_view_call_async_javascript_function(window->native_webview(), kDeliverBody, -1, owned, kWorld,
                                                       nullptr, nullptr, nullptr, nullptr);
        g_variant_unref(owned);
    }
}

}  // namespace webframe
