#pragma once
// Bulk update's threads, seen from outside the device manager (QUORVEXDeviceManager's
// setBulkUpdateMode and the functions beside it are the way in).
#include <chrono>

namespace BulkUpdate {

// Waits (at most timeout) until no bulk loop, no bulk worker and no question of a loop runs
// any more; true when none does. A loop runs until the mode is switched off.
bool waitUntilIdle(std::chrono::milliseconds timeout);

} // namespace BulkUpdate
