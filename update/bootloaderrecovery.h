#pragma once
// The bootloader recovery's threads, seen from outside the device manager
// (QUORVEXDeviceManager::checkDeviceInBootloader starts a recovery).
#include <chrono>

namespace BootloaderRecovery {

// Waits (at most timeout) until no recovery thread runs; true when none does. A recovery that
// waits for a download has no thread until the download has ended.
bool waitUntilIdle(std::chrono::milliseconds timeout);

} // namespace BootloaderRecovery
