// Entry points of the update engine that the window calls. The update check itself is not built
// yet: a device stays in update state 0 and no update is offered.
#include "update/quorvexdevicemanager.h"

void QUORVEXDeviceManager::checkUpdate(std::shared_ptr<QUORVEXDevice>) {}

bool QUORVEXDeviceManager::isInBulkUpdateMode() { return m_bulkUpdateMode; }

QString QUORVEXDeviceManager::getBulkUpdateStatusString(bool* allDone)
{
    const int updated = m_bulkUpdateUpdatedDeviceCount;
    const int total = m_bulkUpdateDeviceCount;
    if (allDone)
        *allDone = updated == total;
    return QStringLiteral("Bulk update %1/%2").arg(updated).arg(total);
}
