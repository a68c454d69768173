#pragma once
// Every fixed wait of the device and update code goes through here, so that tests can
// install a virtual clock and never wait for real.
#include <chrono>
#include <memory>

namespace quorvex {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

// The clock in force (the real steady clock unless a test installed another).
Clock& clock();
// Installs a clock; null restores the real one. The caller keeps the object alive.
void installClock(Clock* clock);

inline void sleepFor(std::chrono::nanoseconds d) { clock().sleepFor(d); }
inline std::chrono::steady_clock::time_point clockNow() { return clock().now(); }

} // namespace quorvex
