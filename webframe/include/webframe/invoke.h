// Named commands from pages: the invoke record, its resolver, and the
// managed state handed to commands. Commands themselves are written with
// the kit in webframe/command.h.
//
// A call reaches a handler only after the channel has established, with its
// own code, which window and which page address it came from, and after the
// access table has let it through (see channel.cc). The handler answers
// through the record's resolver exactly once, at once or later from any
// thread; the answer is delivered on the GUI thread. A record dropped without
// an answer answers an error, so no promise in a page is ever left pending.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "webframe/result.h"

namespace webframe {

class Window;

namespace detail {
// Where one call's answer goes: the page's promise, or a function. Exactly
// one `send` is made, with "1" + a JSON text or "0" + an error text.
struct CallState {
    virtual ~CallState() = default;
    virtual void send(std::string text) = 0;
    std::atomic<bool> answered{false};
};
}  // namespace detail

class Resolver {
public:
    Resolver() = default;
    explicit Resolver(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}

    // Answers with a JSON value given as its text ("null", "{\"a\":1}").
    void resolve_json(std::string json_text) const;
    void resolve(const nlohmann::json& value) const;
    void resolve_null() const { resolve_json("null"); }
    // Rejects the page's promise with `message` as a plain string.
    void reject(std::string message) const;
    bool answered() const;

    // A resolver whose answer goes to `receive` (on the answering thread)
    // instead of a page: for tools and tests that run commands without a
    // window. A resolver dropped unanswered hands it "the command ended
    // without an answer" as an error.
    static Resolver to_function(std::function<void(bool ok, std::string text)> receive);

private:
    std::shared_ptr<detail::CallState> state_;
};

// Process-wide objects that commands receive by type. Registration is
// refused for a type that is registered already.
class StateRegistry {
public:
    template <typename T>
    bool manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    template <typename T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

    // "state not managed for field `{key}` on command `{command}`. You must call `.manage()` ..."
    static std::string not_managed_text(std::string_view key, std::string_view command);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

// One call from a page. Move-only; ownership of the answer moves with it.
struct Invoke {
    std::string command;                  // the key exactly as the page sent it
    std::shared_ptr<Window> window;       // the calling window
    std::string window_label;
    std::string webview_label;
    std::string page_url;                 // the calling document's address
    std::string document;                 // the calling document's id, unique per load
    StateRegistry* state = nullptr;
    std::shared_ptr<const nlohmann::json> args;  // normally an object keyed by name
    Resolver resolver;
};

// The program's handler for its own (non-core) commands. Returns false for a
// name it does not know; the channel then answers "Command {} not found".
using CommandHandler = std::function<bool(Invoke&&)>;

// A core plugin serves the keys "plugin:{name}|{command}". `handle` returns
// false for a command it does not know.
class CorePlugin {
public:
    virtual ~CorePlugin() = default;
    virtual std::string_view name() const = 0;
    virtual bool handle(std::string_view command, Invoke&& call) = 0;
};

}  // namespace webframe
