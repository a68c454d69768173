#pragma once
// A device's own exchange thread: the command exchanges of one device run there one after
// the other, while the caller waits and, where allowed, keeps the GUI alive.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

class DeviceExchanger {
public:
    DeviceExchanger();
    ~DeviceExchanger();
    DeviceExchanger(const DeviceExchanger&) = delete;
    DeviceExchanger& operator=(const DeviceExchanger&) = delete;

    // Runs the task on the exchange thread; the future carries its result.
    std::future<int> submit(std::function<int()> task);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<int()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};
