// Any bytes as "Updater.ini", parsed in memory: the reader must refuse or accept without
// crashing, and what it accepts must name only files inside the package folder and carry
// what the update decisions need.
#include "update/quorvexupdatepackage.h"
#include "update/updatedecisions.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool allNamesSafe(const QUORVEXUpdatePackage& p)
{
    for (const QString* name : {&p.usbCtrlFile, &p.vidProcFile, &p.vidProcFile2, &p.mjpegFile, &p.edidFile, &p.edidHdFile,
                                &p.streamerAppFile, &p.ubootFile, &p.uimageFile, &p.dtbFile, &p.scriptFile,
                                &p.bootloaderFile, &p.imageFile, &p.vidProcS7File, &p.mjpegS7File}) {
        if (!isSafePackageFileName(*name))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QUORVEXUpdatePackage package;
    const bool valid = package.parseIniData(content, QStringLiteral("Updater.ini"));
    require(valid == package.errorText.isEmpty());
    if (!valid)
        return 0;
    require(allNamesSafe(package));
    require(!package.deviceType.isEmpty());
    UpdateOfferInputs device;
    device.productId = 26;
    device.device = {QStringLiteral("1.2"), QStringLiteral("15.15"), QStringLiteral("0.0.0"), 3};
    decideUpdateOffer(package, device);
    for (int hardwareCode : {0x08, 0x10, 0x20, -1})
        chooseFlashImages(package, device.device, device.productId, hardwareCode);
    return 0;
}
