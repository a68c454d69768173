// Any bytes as "Updater.ini": the reader must refuse or accept without crashing, and what it
// accepts must name only files inside the package folder.
#include "update/quorvexupdatepackage.h"
#include "update/updatedecisions.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
    static QTemporaryDir root;
    static unsigned long round = 0;
    // A fresh folder each time: the settings reader caches files by path, size and time.
    const QString dir = root.filePath(QString::number(++round));
    QDir().mkpath(dir);
    {
        QFile ini(dir + QStringLiteral("/Updater.ini"));
        if (!ini.open(QIODevice::WriteOnly))
            std::abort();
        ini.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QFile fw(dir + QStringLiteral("/fw.bin"));
    if (fw.open(QIODevice::WriteOnly))
        fw.write("firmware");
    fw.close();

    const QUORVEXUpdatePackage fromFolder(dir);
    const QUORVEXUpdatePackage fromIni(dir + QStringLiteral("/Updater.ini"));
    require(fromFolder.valid == fromIni.valid);
    require(fromFolder.valid == fromFolder.errorText.isEmpty());
    if (fromFolder.valid) {
        require(allNamesSafe(fromFolder));
        require(!fromFolder.deviceType.isEmpty());
        UpdateOfferInputs device;
        device.productId = 26;
        device.device = {QStringLiteral("1.2"), QStringLiteral("15.15"), QStringLiteral("0.0.0"), 3};
        decideUpdateOffer(fromFolder, device);
        for (int hardwareCode : {0x08, 0x10, 0x20, -1})
            chooseFlashImages(fromFolder, device.device, device.productId, hardwareCode);
    }
    QDir(dir).removeRecursively();
    return 0;
}
