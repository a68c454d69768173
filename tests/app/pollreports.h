#pragma once
// The device poll as a simulated device sees it: the USB-controller register reads and writes in
// its command log, and the window's retries of a device change that does not come up.
#include "app/devicechangeretry.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace quorvex::test {

// A USB-controller register read as it goes over the wire: {09, 01, reg}.
inline bool isRegisterRead(const std::vector<uint8_t>& report, uint8_t reg)
{
    return report.size() > 4 && report[2] == 0x09 && report[3] == 0x01 && report[4] == reg;
}

inline bool isRegisterWrite(const std::vector<uint8_t>& report, uint8_t reg)
{
    return report.size() > 5 && report[2] == 0x08 && report[3] == 0x02 && report[4] == reg;
}

inline int countOf(const std::vector<std::vector<uint8_t>>& log, bool (*match)(const std::vector<uint8_t>&, uint8_t), uint8_t reg)
{
    int n = 0;
    for (const auto& report : log)
        n += match(report, reg) ? 1 : 0;
    return n;
}

// The window retries no more: the next poll takes the device as it is.
inline void exhaustRetries()
{
    std::lock_guard lock(changeDeviceMutex);
    changeDeviceRetry = deviceChangeRetryMax + 1;
}

inline uint32_t retryLimit()
{
    std::lock_guard lock(changeDeviceMutex);
    return deviceChangeRetryMax;
}

} // namespace quorvex::test
