// The bulk-update state as the window shows it.
#include "update/quorvexdevicemanager.h"

bool QUORVEXDeviceManager::isInBulkUpdateMode() { return m_bulkUpdateMode; }

QString QUORVEXDeviceManager::getBulkUpdateStatusString(bool* allDone)
{
    // Each counter is read once, so the flag and the text agree even if it changes meanwhile; 0 of
    // 0 counts as done.
    const int updated = m_bulkUpdateUpdatedDeviceCount;
    const int total = m_bulkUpdateDeviceCount;
    if (allDone)
        *allDone = updated == total;
    return QStringLiteral("Bulk update %1/%2").arg(updated).arg(total);
}
