#include "webframe/event_sink.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "webframe/app.h"
#include "webframe/gui_thread.h"
#include "webframe/window.h"

namespace webframe {

struct PageEvents::Flow : std::enable_shared_from_this<Flow> {
    Flow(Application& a, EventBudget b) : app(a), budget(b) {}

    // One producer's bytes in flight; guarded by `mutex`.
    struct Producer {
        std::size_t in_flight = 0;
    };

    // One event's bytes, given back when the last holder lets go of it: the
    // last window to have run it, or a task dropped unrun at shutdown.
    class Share {
    public:
        Share(std::shared_ptr<Flow> flow, std::shared_ptr<Producer> producer, std::size_t size)
            : flow_(std::move(flow)), producer_(std::move(producer)), size_(size) {}
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        ~Share() { flow_->give_back(*producer_, size_); }

    private:
        std::shared_ptr<Flow> flow_;
        std::shared_ptr<Producer> producer_;
        std::size_t size_;
    };
    using Batch = std::vector<std::shared_ptr<Share>>;

    std::shared_ptr<Share> take(const std::shared_ptr<Producer>& producer, std::size_t size) {
        {
            std::unique_lock lock(mutex);
            room.wait(lock, [&] {
                bool own_room = producer->in_flight == 0 || producer->in_flight + size <= budget.per_producer;
                bool shared_room = total == 0 || total + size <= budget.total;
                return own_room && shared_room;
            });
            producer->in_flight += size;
            total += size;
        }
        return std::make_shared<Share>(shared_from_this(), producer, size);
    }

    void give_back(Producer& producer, std::size_t size) {
        {
            std::lock_guard lock(mutex);
            producer.in_flight -= size;
            total -= size;
        }
        room.notify_all();
    }

    // GUI thread: the event has been handed to the web views. The shares
    // handed over since the last fence wait for the next one, which runs
    // after the GUI tasks queued now, so one fence covers as many events as
    // the GUI thread hands over in one go.
    void handed(std::shared_ptr<Share> share) {
        unfenced.push_back(std::move(share));
        if (fence_posted) return;
        fence_posted = true;
        // Dropped unrun at shutdown, and the shares with it.
        post_to_gui([self = shared_from_this()] { self->fence(); });
    }

    void fence() {
        fence_posted = false;
        auto batch = std::make_shared<Batch>(std::move(unfenced));
        unfenced.clear();
        for (const auto& window : app.windows()) {
            if (window->native_webview()) window->after_scripts_run([batch] {});
        }
    }

    Application& app;
    const EventBudget budget;
    mutable std::mutex mutex;
    std::condition_variable room;
    std::size_t total = 0;  // guarded by `mutex`
    Batch unfenced;         // GUI thread only
    bool fence_posted = false;
};

class PageEvents::Sink final : public EventSink {
public:
    explicit Sink(std::shared_ptr<Flow> flow) : flow_(std::move(flow)) {}

    void send(std::string_view event, std::string payload_json) override {
        auto share = flow_->take(producer_, flow_->budget.per_event + payload_json.size());
        flow_->app.emit(std::string(event), std::move(payload_json));
        // GUI tasks run in the order they were posted: when this one runs,
        // the event has been handed over. Dropped unrun at shutdown, it gives
        // the bytes back.
        post_to_gui([flow = flow_, share = std::move(share)]() mutable { flow->handed(std::move(share)); });
    }

private:
    std::shared_ptr<Flow> flow_;
    std::shared_ptr<Flow::Producer> producer_ = std::make_shared<Flow::Producer>();
};

PageEvents::PageEvents(Application& app, EventBudget budget) : flow_(std::make_shared<Flow>(app, budget)) {}

PageEvents::~PageEvents() = default;

std::shared_ptr<EventSink> PageEvents::producer() { return std::make_shared<Sink>(flow_); }

std::size_t PageEvents::in_flight() const {
    std::lock_guard lock(flow_->mutex);
    return flow_->total;
}

}  // namespace webframe
