/*
 * Code that waits through the installed Clock moves this object's virtual time from whichever
 * thread it runs on, and the test reads the result back through copies taken under the same mutex.
 */
#pragma once
// A clock for tests: sleeping only advances virtual time and is recorded, so fixed waits
// cost nothing and can be asserted on.
#include "device/clock.h"

#include <mutex>
#include <vector>

namespace quorvex::test {

class VirtualClock final : public Clock {
public:
    VirtualClock() { installClock(this); }
    // Uninstalls whatever clock is current, so two of these must not overlap in lifetime.
    ~VirtualClock() override { installClock(nullptr); }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    std::chrono::steady_clock::time_point now() override
    {
        std::lock_guard lock(mutex_);
        return start_ + elapsed_;
    }
    void sleepFor(std::chrono::nanoseconds d) override
    {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(d);
        // A zero or negative wait is recorded too, but now() never runs backwards.
        if (d.count() > 0)
            elapsed_ += d;
    }
    std::vector<std::chrono::nanoseconds> sleeps() const
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    std::chrono::nanoseconds elapsed() const
    {
        std::lock_guard lock(mutex_);
        return elapsed_;
    }
    void clear()
    {
        // Virtual time stays: after waits of 100 ms and 50 ms, sleeps() is empty but elapsed()
        // still gives 150 ms.
        std::lock_guard lock(mutex_);
        sleeps_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds elapsed_{0};
    std::vector<std::chrono::nanoseconds> sleeps_;
};

} // namespace quorvex::test
