#include "device/eventpump.h"

#include "device/globalconfig.h"
#include "device/jobscope.h"

namespace quorvex {

namespace {

// Until this thread has pumped once, a pump is due at once.
thread_local std::chrono::steady_clock::time_point lastPump{};

} // namespace

void handlePendingEvents()
{
    GlobalConfig& config = GlobalConfig::getInstance();
    if (!config.processEventsHandler)
        return;
    // The slots that run here are the window's, not the waiting job's.
    const OutsideJobs pumped;
    // Noted before as well as after: a slot that waits on a device inside this pump paces its
    // own pumps from here.
    lastPump = std::chrono::steady_clock::now();
    config.processEventsHandler();
    lastPump = std::chrono::steady_clock::now();
}

void handlePendingEventsWhenDue()
{
    if (std::chrono::steady_clock::now() >= nextEventPump())
        handlePendingEvents();
}

std::chrono::steady_clock::time_point nextEventPump()
{
    return lastPump + kEventPumpInterval;
}

} // namespace quorvex
