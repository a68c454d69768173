#pragma once
// The firmware-update check (QUORVEXDeviceManager::checkUpdate) runs on a thread of its own per
// device: the name resolution, the settle wait of a freshly plugged device and the device reads
// never block the window, and never the download worker either.
#include <chrono>

namespace UpdateChecks {

// Waits until no check runs any more; the firmware downloads that checks started may still be
// on their way (the device's state stays 1 until they end). False when the time ran out first.
bool waitUntilIdle(std::chrono::milliseconds timeout);

} // namespace UpdateChecks
