#include "update/threadset.h"

#include <cstdio>
#include <exception>

namespace quorvex {

bool ThreadSet::start(std::function<void()> work)
{
    std::unique_lock lock(mutex_);
    joinEnded(lock);
    if (closed_)
        return false;
    // Made under the lock: the thread reports its end under it too, so it is in the map first.
    std::thread thread([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            std::fflush(stdout);
        }
        std::lock_guard done(mutex_);
        // Once the set is closed the thread is no longer its to join.
        if (threads_.count(std::this_thread::get_id()))
            finished_.push_back(std::this_thread::get_id());
        ended_.notify_all();
    });
    threads_.emplace(thread.get_id(), std::move(thread));
    return true;
}

void ThreadSet::joinEnded(std::unique_lock<std::mutex>& lock)
{
    std::vector<std::thread> ended;
    for (const std::thread::id& id : finished_) {
        auto it = threads_.find(id);
        if (it != threads_.end()) {
            ended.push_back(std::move(it->second));
            threads_.erase(it);
        }
    }
    finished_.clear();
    // Each has only its return left: joining takes no time, but is done outside the lock,
    // which the thread's last step needed.
    lock.unlock();
    for (std::thread& thread : ended)
        thread.join();
    lock.lock();
}

void ThreadSet::prune()
{
    std::unique_lock lock(mutex_);
    joinEnded(lock);
}

int ThreadSet::running() const
{
    std::lock_guard lock(mutex_);
    return int(threads_.size() - finished_.size());
}

bool ThreadSet::waitUntilIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return threads_.size() == finished_.size(); });
}

void ThreadSet::joinAll()
{
    std::map<std::thread::id, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        threads.swap(threads_);
        finished_.clear();
    }
    for (auto& [id, thread] : threads) {
        // A thread of the set that closes it cannot wait for itself; it is let go, and it only
        // has its return left.
        if (id == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

} // namespace quorvex
