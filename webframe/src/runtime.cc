#include "webframe/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

namespace webframe {

ThreadPool::ThreadPool(std::string name, std::size_t workers) : name_(std::move(name)) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        threads_.emplace_back([this] { work(); });
        // Thread names are cut to 15 bytes by the kernel.
        pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ThreadPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

// The pools and queues are deliberately leaked: worker tasks may still be
// running when static destructors run at exit, and joining them there could
// deadlock on a GUI call that will never be answered.
ThreadPool& async_runtime() {
    static auto* pool = new ThreadPool("async-worker", std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    return *pool;
}

ThreadPool& blocking_pool() {
    static auto* pool = new ThreadPool("blocking", 16);
    return *pool;
}

ThreadPool& command_queue(std::string_view name) {
    static auto* guard = new std::mutex;
    static auto* queues = new std::map<std::string, ThreadPool*, std::less<>>;
    std::lock_guard lock(*guard);
    auto found = queues->find(name);
    if (found == queues->end()) found = queues->emplace(std::string(name), new ThreadPool(std::string(name), 1)).first;
    return *found->second;
}

}  // namespace webframe
