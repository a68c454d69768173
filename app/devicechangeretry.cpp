/*
 * Counts polls against a limit, both globals under one mutex. A poll passes while the count is at
 * or below the limit, so after a reset a limit of 4 grants five polls, at counts 0 to 4. An
 * exhausted counter opens again without a reset once the limit is raised to the count or above.
 */
#include "app/devicechangeretry.h"

std::mutex changeDeviceMutex;
uint32_t changeDeviceRetry = 0;
uint32_t deviceChangeRetryMax = 4;

namespace {
constexpr uint32_t kRetryAfterHotplug = 4;
}

void setDeviceRetryForHotplug()
{
    std::lock_guard lock(changeDeviceMutex);
    changeDeviceRetry = 0;
    if (deviceChangeRetryMax < kRetryAfterHotplug)
        deviceChangeRetryMax = kRetryAfterHotplug;
}

void setDeviceChangeRetryMax(unsigned n, bool onlyRaise)
{
    std::lock_guard lock(changeDeviceMutex);
    if (!onlyRaise || n > deviceChangeRetryMax)
        deviceChangeRetryMax = n;
}

int compareDeviceChangeRetryMax(unsigned n)
{
    std::lock_guard lock(changeDeviceMutex);
    // The subtraction wraps: n = 3 against a limit of 4 gives 0xFFFFFFFF, read as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(n) - deviceChangeRetryMax);
}

bool deviceRetryRemaining()
{
    std::lock_guard lock(changeDeviceMutex);
    return changeDeviceRetry <= deviceChangeRetryMax;
}

bool deviceRetryIncrementIfRemaining()
{
    std::lock_guard lock(changeDeviceMutex);
    if (changeDeviceRetry > deviceChangeRetryMax)
        return false;
    ++changeDeviceRetry;
    return true;
}
