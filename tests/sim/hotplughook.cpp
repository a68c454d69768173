#include "sim/hotplughook.h"

#include <hidapi/hidapi.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace quorvex::sim {
namespace {

std::set<std::string> presentPaths()
{
    std::set<std::string> paths;
    hid_device_info* devices = hid_enumerate(0, 0);
    for (hid_device_info* d = devices; d; d = d->next)
        paths.insert(d->path ? d->path : "");
    hid_free_enumeration(devices);
    return paths;
}

// The bus has no event of its own to wait on, so the watcher compares what the bus shows at
// short intervals. It waits on real time: a virtual clock installed by a test must not make it
// spin.
class Watcher {
public:
    ~Watcher() { set(nullptr); }

    void set(PlugListener listener)
    {
        std::unique_lock lock(mutex_);
        listener_ = listener;
        if (listener && !thread_) {
            stop_ = false;
            // Taken before this returns: a change right after it is a change.
            std::set<std::string> seen = presentPaths();
            thread_ = std::make_unique<std::thread>([this, seen = std::move(seen)]() mutable { run(std::move(seen)); });
        } else if (!listener && thread_) {
            stop_ = true;
            wake_.notify_all();
            auto thread = std::move(thread_);
            lock.unlock();
            thread->join();
        }
    }

private:
    void run(std::set<std::string> seen)
    {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return stop_; });
            if (stop_)
                break;
            lock.unlock();
            std::set<std::string> now = presentPaths();
            const bool changed = now != seen;
            seen = std::move(now);
            lock.lock();
            if (changed && listener_ && !stop_) {
                const PlugListener listener = listener_;
                lock.unlock();
                listener();
                lock.lock();
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    PlugListener listener_ = nullptr;
    bool stop_ = false;
    std::unique_ptr<std::thread> thread_;
};

Watcher& watcher()
{
    static Watcher instance;
    return instance;
}

} // namespace

void setPlugListener(PlugListener listener)
{
    watcher().set(listener);
}

} // namespace quorvex::sim
