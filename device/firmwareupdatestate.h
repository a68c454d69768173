#pragma once
// Where a device stands in the update cycle; stored atomically in QUORVEXDevice::updateState.
enum class FirmwareUpdateState : int {
    NotChecked = 0,
    Checking = 1,
    UpToDate = 2,
    UpdateAvailable = 3,
    UpdatingOffered = 4,
    OfferedUpdateFailed = 5,
    UpdatingManual = 6,
    ManualUpdateFailed = 7,
    BulkUpdating = 8,
    BulkUpdateFailed = 9,
    BulkUpdateDone = 10,
    Offline = 11,
};
