// The command channel between the pages and the program (private to the
// framework). See channel.cc for the transport and why it is safe.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webframe/acl.h"
#include "webframe/invoke.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace webframe {

class Application;
class Window;

class Channel {
public:
    explicit Channel(Application& app) : app_(app) {}

    void set_access_table(std::shared_ptr<const AccessTable> table) { table_ = std::move(table); }
    void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
    void add_plugin(std::unique_ptr<CorePlugin> plugin);
    StateRegistry& state() { return state_; }

    // GUI thread: gives a new web view the page-side API and the channel,
    // before the window's own initialisation scripts.
    void attach(const std::shared_ptr<Window>& window, WebKitUserContentManager* content);
    void detach(const std::string& label);

    // Any thread: sends an event to the listeners of every window, or of one.
    void emit(std::string event, std::string payload_json);
    void emit_to(std::string label, std::string event, std::string payload_json);

    // GUI thread: the event plugin's bookkeeping.
    Result<std::uint32_t> listen(const std::string& label, const std::string& document, std::string event,
                                 std::uint32_t handler);
    void unlisten(const std::string& label, const std::string& document, const std::string& event,
                  std::uint32_t handler);
    std::string current_document(const std::string& label) const;

    // GUI thread, called by the transport for one message.
    void receive(const std::shared_ptr<Window>& window, std::string_view message, std::shared_ptr<detail::CallState> call);

private:
    struct Listener {
        std::string event;
        std::uint32_t handler;
    };
    struct Page {
        std::string document;  // the current document's id
        std::vector<Listener> listeners;
    };

    void deliver(const std::string& label_or_all, const std::string& event, const std::string& payload_json);
    void route(Invoke&& call);

    Application& app_;
    std::shared_ptr<const AccessTable> table_;
    CommandHandler handler_;
    std::map<std::string, std::unique_ptr<CorePlugin>, std::less<>> plugins_;
    StateRegistry state_;
    std::map<std::string, Page> pages_;  // by window label; GUI thread only
};

}  // namespace webframe
