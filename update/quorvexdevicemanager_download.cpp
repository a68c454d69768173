/*
 * Hands both firmware-download steps straight to FirmwareDownload, moving the callback and the
 * device reference along, so the manager keeps no copy of either.
 */
#include "update/firmwaredownload.h"
#include "update/quorvexdevicemanager.h"

void QUORVEXDeviceManager::DownloadUpdaterFile(std::function<void(bool)> onDone, int productId)
{
    FirmwareDownload::DownloadUpdaterFile(std::move(onDone), productId);
}

void QUORVEXDeviceManager::DownloadFirmware(std::shared_ptr<QUORVEXDevice> device, std::function<void(bool)> onDone, int productId)
{
    FirmwareDownload::DownloadFirmware(std::move(device), std::move(onDone), productId);
}
