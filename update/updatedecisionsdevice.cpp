// Kept apart from the pure decisions so that they link without the device implementation.
#include "device/quorvexdevice.h"
#include "update/updatedecisions.h"

DeviceFirmwareVersions firmwareVersionsOf(QUORVEXDevice& device)
{
    DeviceFirmwareVersions versions;
    versions.usbCtrlVersion = device.getUsbCtrlVersion(false);
    versions.vidProcVersion = device.getVidProcVersion();
    versions.streamerAppVersion = device.getStreamerAppVersion();
    std::lock_guard lock(device.infoMutex);
    versions.edidVersion = device.edidVersion;
    return versions;
}
