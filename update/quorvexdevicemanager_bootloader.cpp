// Stand-in for the boot loader search: until the recovery is built, no device is ever found in
// its boot loader. The recovery replaces this file with the real check.
#include "update/quorvexdevicemanager.h"

bool QUORVEXDeviceManager::checkDeviceInBootloader() { return false; }
