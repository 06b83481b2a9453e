#include "terminal/page_events.h"

#include <condition_variable>
#include <mutex>
#include <string>

#include "webframe/gui_thread.h"

namespace kelvo::terminal {
namespace {

struct Flow {
    std::mutex mutex;
    std::condition_variable room;
    std::size_t in_flight = 0;
};

// Gives back an event's share of the budget when the GUI thread is done
// with it, or when the queue drops it at shutdown.
class Handed {
public:
    Handed(std::shared_ptr<Flow> flow, std::size_t size) : flow_(std::move(flow)), size_(size) {}
    Handed(const Handed&) = delete;
    Handed& operator=(const Handed&) = delete;
    ~Handed() {
        {
            std::lock_guard lock(flow_->mutex);
            flow_->in_flight -= size_;
        }
        flow_->room.notify_all();
    }

private:
    std::shared_ptr<Flow> flow_;
    std::size_t size_;
};

class PageEvents final : public EventSink {
public:
    explicit PageEvents(webframe::Application& app) : app_(app) {}

    void send(std::string_view event, std::string payload_json) override {
        std::size_t size = payload_json.size();
        {
            std::unique_lock lock(flow_->mutex);
            flow_->room.wait(lock, [&] { return flow_->in_flight < kEventsInFlight; });
            flow_->in_flight += size;
        }
        auto handed = std::make_shared<Handed>(flow_, size);
        app_.emit(std::string(event), std::move(payload_json));
        // Tasks reach the GUI thread in order: when this one has run (or
        // been dropped), so has the event before it.
        webframe::post_to_gui([handed = std::move(handed)] {});
    }

private:
    webframe::Application& app_;
    std::shared_ptr<Flow> flow_ = std::make_shared<Flow>();
};

}  // namespace

std::shared_ptr<EventSink> page_event_sink(webframe::Application& app) { return std::make_shared<PageEvents>(app); }

}  // namespace kelvo::terminal
