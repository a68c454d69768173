#pragma once
// The three transitions the update engine applies to a device's update state. Each reads and
// writes the state as one atomic step, so the GUI thread, the download worker and the update
// threads never lose one another's transition.
#include "device/firmwareupdatestate.h"

#include <atomic>

class QUORVEXDevice;

// The state each transition leads to; a state the transition does not name stays as it is.
FirmwareUpdateState stateAfterUpdateStarted(FirmwareUpdateState state);
FirmwareUpdateState stateAfterUpdateSucceeded(FirmwareUpdateState state);
FirmwareUpdateState stateAfterUpdateFailed(FirmwareUpdateState state);

void markUpdateStarted(std::atomic<FirmwareUpdateState>& state);
void markUpdateSucceeded(std::atomic<FirmwareUpdateState>& state);
void markUpdateFailed(std::atomic<FirmwareUpdateState>& state);

void markUpdateStarted(QUORVEXDevice& device);
void markUpdateSucceeded(QUORVEXDevice& device);
void markUpdateFailed(QUORVEXDevice& device);
