#include "webframe/gui_thread.h"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace webframe {
namespace {

// Our own queue rather than one GLib source per task: at shutdown the queue
// can then be dropped in one place, which answers every waiting caller.
struct GuiQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool closed = false;
    bool wake_pending = false;
};

GuiQueue& queue() {
    static auto* instance = new GuiQueue;
    return *instance;
}

std::atomic<std::thread::id> gui_thread_id{std::this_thread::get_id()};

gboolean drain(gpointer) {
    auto& q = queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(q.mutex);
        q.wake_pending = false;
        batch.swap(q.tasks);
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
}

}  // namespace

bool on_gui_thread() { return std::this_thread::get_id() == gui_thread_id.load(); }

bool post_to_gui(std::function<void()> task) {
    auto& q = queue();
    bool wake = false;
    {
        std::lock_guard lock(q.mutex);
        if (q.closed) return false;  // the task is destroyed here, unrun
        q.tasks.push_back(std::move(task));
        wake = !q.wake_pending;
        q.wake_pending = true;
    }
    if (wake) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    return true;
}

namespace detail {

void bind_gui_thread() { gui_thread_id.store(std::this_thread::get_id()); }

void close_gui_queue() {
    std::deque<std::function<void()>> dropped;
    {
        auto& q = queue();
        std::lock_guard lock(q.mutex);
        q.closed = true;
        dropped.swap(q.tasks);
    }
    // Destroying the tasks outside the lock answers their waiters.
}

}  // namespace detail
}  // namespace webframe
