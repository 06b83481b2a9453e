// Worker threads for command work that must not run on the GUI thread.
//
// Two pools, each created on first use and living until the process exits:
// the asynchronous runtime, a few workers for short tasks that mostly wait on
// the GUI thread or on the network, and the blocking pool, for tasks that may
// sit in a system call (keyring, files, installers) without starving the
// runtime. Tasks run in submission order per worker; nothing is cancelled.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webframe {

class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t workers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> task);
    std::size_t size() const { return threads_.size(); }

private:
    void work();

    std::string name_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

ThreadPool& async_runtime();
ThreadPool& blocking_pool();

}  // namespace webframe
