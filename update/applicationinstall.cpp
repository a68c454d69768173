// The streaming application's install from an update package: the package's EDID, STREAMERAPP
// and SCRIPT files handed to the board console's install.
#include "device/quorvexdevice.h"
#include "update/quorvexupdatepackage.h"

bool QUORVEXDevice::ProgramApplication(const QUORVEXUpdatePackage* package)
{
    if (!package)
        return false;
    ApplicationFiles files;
    files.edidName = package->edidFile;
    files.edid = package->edidData;
    files.streamerAppName = package->streamerAppFile;
    files.streamerApp = package->streamerAppData;
    files.scriptName = package->scriptFile;
    files.script = package->scriptData;
    return ProgramApplicationFiles(files);
}
