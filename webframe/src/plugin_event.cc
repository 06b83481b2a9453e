// Core plugin "event": listeners registered by a document through the
// channel, and events sent from pages.
#include <nlohmann/json.hpp>

#include "channel.h"
#include "core_plugins.h"
#include "webframe/app.h"
#include "webframe/args.h"

namespace webframe {
namespace {

// Turns four commands from a page into calls on the application. `listen` and `unlisten` go to its
// channel with the window label and document of the call, while `emit` and `emit_to` hand an
// event's payload on as JSON text. The object keeps no listeners itself. Arguments are read one
// after another, and the first bad one rejects the call before the application is asked to do
// anything.
class EventPlugin : public CorePlugin {
public:
    explicit EventPlugin(Application& app) : app_(app) {}
    std::string_view name() const override { return "event"; }

    // True means that the command was answered here, with a result or with an error; false leaves
    // the resolver untouched. In `return ...reject(...), true` the comma operator runs the
    // rejection first and then yields true.
    bool handle(std::string_view command, Invoke&& call) override {
        const auto& args = *call.args;
        const std::string key = "plugin:event|" + std::string(command);
        if (command == "listen") {
            auto event = read_arg<std::string>(args, key, "event");
            if (!event) return call.resolver.reject(event.error()), true;
            auto handler = read_arg<std::uint32_t>(args, key, "handler");
            if (!handler) return call.resolver.reject(handler.error()), true;
            auto id = app_.channel().listen(call.window_label, call.document, *event, *handler);
            if (!id) return call.resolver.reject(id.error()), true;
            call.resolver.resolve(*id);
            return true;
        }
        if (command == "unlisten") {
            auto event = read_arg<std::string>(args, key, "event");
            if (!event) return call.resolver.reject(event.error()), true;
            auto id = read_arg<std::uint32_t>(args, key, "eventId");
            if (!id) return call.resolver.reject(id.error()), true;
            app_.channel().unlisten(call.window_label, call.document, *event, *id);
            call.resolver.resolve_null();
            return true;
        }
        if (command == "emit" || command == "emit_to") {
            std::optional<std::string> target;
            if (command == "emit_to") {
                auto value = read_arg<nlohmann::json>(args, key, "target");
                if (!value) return call.resolver.reject(value.error()), true;
                // A target is a window label, or {"kind": ..., "label": label}.
                if (value->is_string()) target = value->get<std::string>();
                // With {"kind": "Window", "label": "main"} the target becomes `main`. The kind is
                // not looked at, and an object without a text label leaves the target empty, which
                // is refused below.
                if (value->is_object() && value->contains("label") && (*value)["label"].is_string())
                    target = (*value)["label"].get<std::string>();
                if (!target) return call.resolver.reject("invalid event target"), true;
            }
            auto event = read_arg<std::string>(args, key, "event");
            if (!event) return call.resolver.reject(event.error()), true;
            auto payload = read_optional_arg<nlohmann::json>(args, key, "payload");
            if (!payload) return call.resolver.reject(payload.error()), true;
            // A missing payload goes out as the text `null`. Invalid UTF-8 in a string is
            // replaced, because dump would otherwise throw on it.
            std::string text = payload->value_or(nullptr).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            if (target) {
                app_.emit_to(*target, *event, std::move(text));
            } else {
                app_.emit(*event, std::move(text));
            }
            call.resolver.resolve_null();
            return true;
        }
        return false;
    }

private:
    Application& app_;
};

}  // namespace

std::unique_ptr<CorePlugin> make_event_plugin(Application& app) { return std::make_unique<EventPlugin>(app); }

}  // namespace webframe
