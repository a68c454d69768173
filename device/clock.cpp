/*
 * Holds one process-wide clock pointer, read afresh by each clock() call, so an installed clock
 * serves from the next call on.
 */
#include "device/clock.h"

#include <atomic>
#include <thread>

namespace quorvex {
namespace {

class SteadyClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::nanoseconds d) override
    {
        if (d.count() > 0)
            std::this_thread::sleep_for(d);
    }
};

SteadyClock steadyClock;
std::atomic<Clock*> current{&steadyClock};

} // namespace

Clock& clock() { return *current.load(std::memory_order_acquire); }

// The release pairs with the acquire in clock(): a thread that sees the new pointer also sees the
// object fully built.
void installClock(Clock* c) { current.store(c ? c : &steadyClock, std::memory_order_release); }

} // namespace quorvex
