// Page sets of the presentation mixers and the streaming appliances. Their own rows and groups
// are not built yet: the common part alone shows such a device (identity, USB speed,
// connection).
#include "app/devicespecifichelper.h"

void Helper_lumbra::_ManageTabs(Ui_MainWindow*, int) {}
void Helper_morgalt_pravon::_ManageTabs(Ui_MainWindow*, int) {}
