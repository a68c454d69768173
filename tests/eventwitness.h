#pragma once
// Whether the GUI thread keeps handling events while a device is read. A zero-interval timer on
// the GUI thread counts its ticks; the clock below is a virtual clock (sleeping only advances
// virtual time) whose sleeps on any other thread (the simulated device's time-outs run on the
// device's exchange thread) end only once the timer has ticked twice meanwhile. A sleep that
// waited until the test's end is near without that is counted as a stall and then goes on, so
// a window that holds its event loop fails the test instead of hanging it, and a slow or busy
// machine, however long it keeps the GUI thread, fails nothing.
#include "device/clock.h"
#include "testdeadline.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace quorvex::test {

class EventWitness {
public:
    // onTick runs on the GUI thread at every tick (e.g. to look at a widget).
    explicit EventWitness(std::function<void()> onTick = {})
        : onTick_(std::move(onTick))
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            {
                std::lock_guard lock(mutex_);
                ++ticks_;
            }
            ticked_.notify_all();
            if (onTick_)
                onTick_();
        });
        timer_.start();
    }
    EventWitness(const EventWitness&) = delete;
    EventWitness& operator=(const EventWitness&) = delete;

    long ticks() const
    {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    // Waits (really) until the timer has ticked `count` more times than at `from`, at most
    // `patience`; false when it did not.
    bool waitForTicks(long from, long count, std::chrono::milliseconds patience) const
    {
        std::unique_lock lock(mutex_);
        return ticked_.wait_for(lock, patience, [&] { return ticks_ >= from + count; });
    }

private:
    QTimer timer_;
    std::function<void()> onTick_;
    mutable std::mutex mutex_;
    mutable std::condition_variable ticked_;
    long ticks_ = 0;
};

class WitnessedClock final : public Clock {
public:
    explicit WitnessedClock(const EventWitness& witness)
        : witness_(witness)
    {
        installClock(this);
    }
    ~WitnessedClock() override { installClock(nullptr); }
    WitnessedClock(const WitnessedClock&) = delete;
    WitnessedClock& operator=(const WitnessedClock&) = delete;

    std::chrono::steady_clock::time_point now() override
    {
        std::lock_guard lock(mutex_);
        return start_ + elapsed_;
    }
    void sleepFor(std::chrono::nanoseconds d) override
    {
        // The GUI thread's own sleeps cannot see its events handled meanwhile.
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            ++witnessedSleeps_;
            if (!witness_.waitForTicks(witness_.ticks(), 2, untilTestDeadline()))
                ++stalls_;
        }
        std::lock_guard lock(mutex_);
        if (d.count() > 0)
            elapsed_ += d;
    }
    // Sleeps of other threads than the GUI's, and those of them during which it handled no events.
    int witnessedSleeps() const { return witnessedSleeps_; }
    int stalls() const { return stalls_; }

private:
    const EventWitness& witness_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::nanoseconds elapsed_{0};
    std::atomic<int> witnessedSleeps_{0};
    std::atomic<int> stalls_{0};
};

} // namespace quorvex::test
