// Page sets of the USB host switch and the two network cameras. Their own rows and groups are
// not built yet: the common part alone shows such a device (identity, USB speed, connection).
#include "app/devicespecifichelper.h"

void Helper_solvek::_ManageTabs(Ui_MainWindow*, int) {}
void Helper_razel::_ManageTabs(Ui_MainWindow*, int) {}
void Helper_oskelt::_ManageTabs(Ui_MainWindow*, int) {}
