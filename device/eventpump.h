#pragma once
// How a thread that waits on device work keeps its events handled. The window's event loop
// is held for as long as a slot runs; a slot that waits on a device lets the loop turn through
// GlobalConfig's event pump. What bounds the window's longest stall is the time between two such
// turns, whatever the waits in between: so the pump is paced by when this thread last ran it,
// across waits, not by slices of each single wait (a wait that starts just before its slice
// would end, after another's, doubled the stall).
#include <chrono>
#include <future>

namespace quorvex {

// The longest a waiting thread goes without handling its events: about a frame, so that the
// window keeps drawing while it waits on a device.
inline constexpr std::chrono::milliseconds kEventPumpInterval{16};

// Lets the calling thread handle its events now, when the window installed the pump; the
// slots that run meanwhile act for no device job.
void handlePendingEvents();
// The same once kEventPumpInterval has passed since this thread last did, else nothing.
void handlePendingEventsWhenDue();
// When the calling thread's next pump is due.
std::chrono::steady_clock::time_point nextEventPump();

// Waits for the result, pumping the calling thread's events whenever they are due: also
// before the first wait, since the caller may have held the loop up to now.
template <typename T>
void waitPumpingEvents(const std::future<T>& result)
{
    for (;;) {
        handlePendingEventsWhenDue();
        if (result.wait_until(nextEventPump()) == std::future_status::ready)
            return;
    }
}

} // namespace quorvex
