#pragma once
// Whether the GUI thread keeps handling events while a device is read. A call posted to the GUI
// thread counts a tick and posts itself again, so it ticks once in every turn of the event loop
// (a posted call made while posted calls are delivered waits for the next turn) — also in each
// single turn a device wait pumps. A zero-interval timer would not do: the GLib event loop
// lets a timer that has just fired fire again only after a turn with nothing else to do, which
// a busy window may never have while it waits. The clock below is a virtual clock (sleeping
// only advances virtual time) whose sleeps on any other thread (the simulated device's
// time-outs run on the device's exchange thread) end only once the loop has turned twice
// meanwhile. A sleep that waited until the test's end is near without that is counted as a
// stall and then goes on, so a window that holds its event loop fails the test instead of
// hanging it, and a slow or busy machine, however long it keeps the GUI thread, fails nothing.
#include "device/clock.h"
#include "testdeadline.h"

#include <QCoreApplication>
#include <QThread>
#include <QObject>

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
        post();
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
    void post()
    {
        QMetaObject::invokeMethod(&receiver_, [this] { tick(); }, Qt::QueuedConnection);
    }
    void tick()
    {
        {
            std::lock_guard lock(mutex_);
            ++ticks_;
        }
        ticked_.notify_all();
        if (onTick_)
            onTick_();
        post();
    }

    // Its destruction takes the call still posted with it.
    QObject receiver_;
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
