/*
 * One worker thread runs queued tasks in submission order and hands each result to its future.
 */
#include "device/deviceexchanger.h"

// thread_ is declared last, so the members run() uses exist before it starts.
DeviceExchanger::DeviceExchanger()
    : thread_([this] { run(); })
{
}

DeviceExchanger::~DeviceExchanger()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::future<int> DeviceExchanger::submit(std::function<int()> task)
{
    std::packaged_task<int()> packaged(std::move(task));
    std::future<int> result = packaged.get_future();
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(packaged));
    }
    wake_.notify_one();
    return result;
}

void DeviceExchanger::run()
{
    for (;;) {
        std::packaged_task<int()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tests the queue, not stopping_: tasks already queued still run before the
            // destructor's join() returns.
            if (queue_.empty())
                return; // stopping, and nobody is waiting for anything
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs unlocked, so submit() need not wait for a running task.
        task();
    }
}
