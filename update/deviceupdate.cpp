// One update package into one device: the flash road (images through the USB controller and
// the streaming application over the board's console), the camera road (an image upload) and
// the switch road (its boot loader's drive).
#include "update/deviceupdate.h"

#include "device/appsettings.h"
#include "device/flashlayout.h"
#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/regularfile.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/quorvexupdatepackage.h"
#include "update/servicesettings.h"
#include "update/updatestate.h"
#include "update/waitwithevents.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QVersionNumber>

#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <unistd.h>

namespace {

using quorvex::printLine;

void status(const QString& text, const char* icon)
{
    GlobalConfig::getInstance().setStatus(text, QLatin1String(icon));
}

bool hasSha256(const QUORVEXUpdatePackage& package, const QString& checksum)
{
    return package.checksumType == QLatin1String("SHA256") && !checksum.isEmpty();
}

QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

bool isEdidPairProduct(int productId)
{
    return productId == 4 || productId == 16 || productId == 24 || productId == 31 || productId == 0x92C4;
}

// The window's device poll stays stopped while the flash is written; it runs again on every
// way out.
class PollPause {
public:
    PollPause() { enable(false); }
    ~PollPause() { resume(); }
    PollPause(const PollPause&) = delete;
    PollPause& operator=(const PollPause&) = delete;

    void resume()
    {
        if (paused_) {
            paused_ = false;
            enable(true);
        }
    }

private:
    static void enable(bool on)
    {
        if (EnableTimerHandler handler = GlobalConfig::getInstance().enableTimerHandler)
            handler(on);
    }
    bool paused_ = true;
};

// Writes the custom-firmware lock a package asks for (0 or 1; any other value asks for none) and
// saves the configuration. With onlyWhenMissing a device that already holds it is left alone.
bool applyLock(QUORVEXDevice& device, int lockValue, bool onlyWhenMissing)
{
    if (lockValue != 0 && lockValue != 1)
        return true;
    if (onlyWhenMissing) {
        const int held = device.getUsbCtrlRegister(0x71);
        if (held < 0)
            return false;
        if (held == lockValue)
            return true;
    }
    return device.setUsbCtrlRegister(0x71, static_cast<uint8_t>(lockValue)) && device.setUsbCtrlRegister(0xF0, 1);
}

class DeviceUpdateRun {
public:
    // `mark` is the caller's own hold on the device (empty when a caller further out holds it):
    // a road whose work outlives the run takes it along.
    DeviceUpdateRun(QUORVEXDeviceManager* manager, std::shared_ptr<QUORVEXDevice> device, QString packagePath,
                    QUORVEXDevice::OperationMark& mark)
        : manager_(manager)
        , device_(std::move(device))
        , packagePath_(std::move(packagePath))
        , mark_(mark)
    {
    }

    void run();

private:
    void flashRoad(const QUORVEXUpdatePackage& package);
    void cameraRoad(const QUORVEXUpdatePackage& package);
    void switchRoad(const QUORVEXUpdatePackage& package);
    void fail(const QString& text)
    {
        status(text, kStatusIconError);
        markUpdateFailed(*device_);
    }

    QUORVEXDeviceManager* manager_;
    std::shared_ptr<QUORVEXDevice> device_;
    QString packagePath_;
    QUORVEXDevice::OperationMark& mark_;
};

void DeviceUpdateRun::run()
{
    const QUORVEXDevice::BusyMark busy(*device_);
    const QUORVEXUpdatePackage package(packagePath_);
    markUpdateStarted(*device_);
    if (!package.valid) {
        if (!package.errorText.isEmpty())
            printLine(QStringLiteral("performUpdate: %1").arg(package.errorText));
        fail(QStringLiteral("Invalid update package file"));
        return;
    }
    switch (updateRoadFor(package.deviceType, device_->productId)) {
    case UpdateRoad::Flash:
        flashRoad(package);
        return;
    case UpdateRoad::Switch:
        switchRoad(package);
        return;
    case UpdateRoad::Camera:
        cameraRoad(package);
        return;
    case UpdateRoad::None:
        break;
    }
    fail(QStringLiteral("Bad firmware for current device"));
}

void DeviceUpdateRun::switchRoad(const QUORVEXUpdatePackage& package)
{
    const QString firmware = package.packageDir + QLatin1Char('/') + package.usbCtrlFile;
    // The switch is sent into its boot loader only with a firmware file that can be used.
    const QFileInfo info(firmware);
    if (!info.isFile() || info.size() == 0) {
        fail(QStringLiteral("Programming failed: the firmware file %1 is missing or empty.").arg(package.usbCtrlFile));
        return;
    }
    if (!DeviceUpdate::fileMatchesChecksum(firmware, package.checksumType, package.usbCtrlChecksum)) {
        fail(QStringLiteral("Programming failed: the firmware file %1 failed its SHA-256 check.").arg(package.usbCtrlFile));
        return;
    }
    QUORVEXProduct noProduct;
    noProduct.productId = -1;
    manager_->programSolvekApp(noProduct, false, firmware, device_);
}

void DeviceUpdateRun::cameraRoad(const QUORVEXUpdatePackage& package)
{
    // Read like every other package file: never through a link, a regular file of the package
    // folder, its size checked before a byte is read. What is checked is what is sent.
    QByteArray image;
    const PackageFileResult read = readPackageFile(package.packageDir, package.imageFile, kMaxPackageFileSize, &image);
    if (read != PackageFileResult::Read) {
        printLine(QStringLiteral("performUpdate: the image file %1 %2")
                      .arg(package.imageFile, packageFileProblem(read, kMaxPackageFileSize)));
        fail(QStringLiteral("Failed to upload image, try again"));
        return;
    }
    if (hasSha256(package, package.imageChecksum) && sha256Hex(image) != package.imageChecksum) {
        fail(QStringLiteral("Failed to upload image: %1 failed its SHA-256 check").arg(package.imageFile));
        return;
    }

    const bool https = QVersionNumber::fromString(device_->getUsbCtrlVersion(false)) > QVersionNumber(1, 12);
    UploadStep step;
    step.url = ServiceSettings::cameraUpdateUrl(https);
    if (https) {
        QString password;
        if (QUORVEXDeviceManager::m_bulkUpdateMode)
            password = ServiceSettings::cameraUpdatePassword();
        else
            password = GlobalConfig::getInstance().getTextDialog(QStringLiteral("Enter admin password"),
                                                                 QStringLiteral("Enter admin password (default password is zorbe)"));
        if (password.isEmpty()) {
            markUpdateFailed(*device_);
            return;
        }
        step.user = QLatin1String(ServiceSettings::kCameraUpdateUser);
        step.password = password;
        std::lock_guard lock(device_->infoMutex);
        step.pinSerial = device_->boardText;
    }
    step.fileDataFields.push_back({"myFile", package.imageFile.toStdString(), image});

    // The upload runs on after this call returns: the device stays held until its answer, so no
    // second update or tool reaches the camera while the image is on its way. The mark goes
    // before the device it points to.
    struct Upload {
        std::shared_ptr<QUORVEXDevice> device;
        QUORVEXDevice::OperationMark mark;
    };
    auto upload = std::make_shared<Upload>(Upload{device_, std::move(mark_)});
    step.onDone = new DoneCallback([upload](bool ok) {
        QUORVEXDevice& device = *upload->device;
        if (ok) {
            status(QStringLiteral("Update started, device will disappear and should reappear within 45 seconds"), kStatusIconOk);
            markUpdateSucceeded(device);
        } else {
            status(QStringLiteral("Failed to upload image, try again"), kStatusIconError);
            markUpdateFailed(device);
        }
        upload->mark.release();
    });
    status(device_->productId == 32 ? QStringLiteral("Uploading image to OSKELT") : QStringLiteral("Uploading image to RAZEL"),
           kStatusIconLoading);
    DownloadManager::getInstance().UploadHttpMultiPart(std::move(step));
}

void DeviceUpdateRun::flashRoad(const QUORVEXUpdatePackage& package)
{
    QUORVEXDevice& device = *device_;
    const int productId = device.productId;
    std::optional<PollPause> pause;
    try {
        // One reading of the hardware code decides both the images and their areas; without it
        // no area is known, and nothing is written.
        const int code = device.hardwareCode();
        if (code < 0) {
            fail(QStringLiteral("Programming failed: the device's hardware code could not be read. Nothing was written."));
            return;
        }
        const DeviceFirmwareVersions versions = firmwareVersionsOf(device);
        const FlashImageChoice choice = chooseFlashImages(package, versions, productId, code);
        const QString refusal = DeviceUpdate::checkChosenImages(package, choice, code, productId);
        if (!refusal.isEmpty()) {
            fail(refusal);
            return;
        }

        if (package.lockValue >= 0) {
            if (const std::optional<DeviceUpdate::WriteGuard> guard = DeviceUpdate::writeGuard()) {
                if (!device.setUsbCtrlRegister(guard->reg, guard->value)) {
                    fail(QStringLiteral("Programming failed: the device refused the write guard. Nothing was written."));
                    return;
                }
            }
        }

        status(QStringLiteral("Programming firmware..."), kStatusIconLoading);
        if (versions.vidProcVersion == QLatin1String("15.15"))
            device.setUsbCtrlRegister(0x04, 1);

        pause.emplace();
        const auto image = [](const std::optional<QByteArray>& part) { return part ? *part : QByteArray(); };
        if (device.program(code, image(choice.usbCtrl), image(choice.vidProc), image(choice.mjpeg), image(choice.edid)) != 0) {
            markUpdateFailed(device);
            return;
        }
        if (hasStreamingModule(productId) && !streamerAppUpToDate(package, versions) && !device.ProgramApplication(&package)) {
            markUpdateFailed(device);
            return;
        }
        pause->resume();

        // Without the lock the device would run custom firmware unprotected: a lock that cannot
        // be written is a failed update, and the device is not restarted.
        const auto lockFailed = [this] { fail(QStringLiteral("Programming failed: the device refused the custom-firmware lock.")); };
        if (alreadyRunningPackage(package, versions, productId, code)) {
            // Nothing to restart, but a run that failed at the lock has left it unwritten: it
            // is still owed.
            if (!applyLock(device, package.lockValue, true)) {
                lockFailed();
                return;
            }
            status(QStringLiteral("Your device is already running the selected firmware."), kStatusIconOk);
            // A bulk run counts the device as done.
            if (device.updateState == FirmwareUpdateState::BulkUpdating)
                markUpdateSucceeded(device);
            return;
        }

        if (!applyLock(device, package.lockValue, false)) {
            lockFailed();
            return;
        }
        // A device that refuses to restart goes on running its old firmware: the new one is
        // written but not running, which is no success.
        if (device.reset() > 0) {
            fail(QStringLiteral("Programming failed: the device refused to restart and still runs its old firmware."));
            return;
        }
        markUpdateSucceeded(device);
        device.slowDevice = false;
        status(QStringLiteral("Programming finished."), kStatusIconOk);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("performUpdate: %1").arg(QString::fromLocal8Bit(error.what())));
        pause.reset();
        fail(QStringLiteral("Programming failed."));
    }
}

} // namespace

namespace DeviceUpdate {

bool registerHasMeaning(int reg)
{
    struct Range {
        int first;
        int last;
    };
    static constexpr Range ranges[] = {
        {0x00, 0x0D}, {0x12, 0x18}, {0x1C, 0x1C}, {0x26, 0x27}, {0x2A, 0x2D}, {0x60, 0x63}, {0x6B, 0x6E},
        {0x71, 0x74}, {0x78, 0x78}, {0x90, 0xB5}, {0xB7, 0xD8}, {0xE1, 0xE2}, {0xE9, 0xE9}, {0xEE, 0xF0},
        {0xFF, 0xFF},
    };
    for (const Range& range : ranges) {
        if (reg >= range.first && reg <= range.last)
            return true;
    }
    return false;
}

std::optional<WriteGuard> writeGuard()
{
    const QString regText = AppSettings::value(QLatin1String(kWriteGuardRegisterKey)).toString().trimmed();
    const QString valueText = AppSettings::value(QLatin1String(kWriteGuardValueKey)).toString().trimmed();
    if (regText.isEmpty() || valueText.isEmpty()) {
        printLine(QStringLiteral("Write guard not configured (%1, %2): none written")
                      .arg(QLatin1String(kWriteGuardRegisterKey), QLatin1String(kWriteGuardValueKey)));
        return std::nullopt;
    }
    bool regOk = false;
    bool valueOk = false;
    const uint reg = regText.toUInt(&regOk, 0);
    const uint value = valueText.toUInt(&valueOk, 0);
    if (!regOk || !valueOk || reg > 0xFF || value > 0xFF) {
        printLine(QStringLiteral("Write guard refused: register \"%1\" and value \"%2\" must be numbers from 0 to 255")
                      .arg(regText, valueText));
        return std::nullopt;
    }
    if (registerHasMeaning(static_cast<int>(reg))) {
        printLine(QStringLiteral("Write guard refused: register 0x%1 already has a meaning to the device")
                      .arg(reg, 2, 16, QLatin1Char('0')));
        return std::nullopt;
    }
    return WriteGuard{static_cast<uint8_t>(reg), static_cast<uint8_t>(value)};
}

QString writeGuardRefusal()
{
    const QString regText = AppSettings::value(QLatin1String(kWriteGuardRegisterKey)).toString().trimmed();
    const QString valueText = AppSettings::value(QLatin1String(kWriteGuardValueKey)).toString().trimmed();
    const QString instead = QStringLiteral("no write guard is written before programming");
    bool regOk = false;
    const uint reg = regText.toUInt(&regOk, 0);
    if (!regText.isEmpty() && (!regOk || reg > 0xFF))
        return QStringLiteral("Setting %1=\"%2\" refused: not a register from 0 to 255; %3")
            .arg(QLatin1String(kWriteGuardRegisterKey), regText, instead);
    if (!regText.isEmpty() && registerHasMeaning(static_cast<int>(reg)))
        return QStringLiteral("Setting %1=\"%2\" refused: register 0x%3 already has a meaning to the device; %4")
            .arg(QLatin1String(kWriteGuardRegisterKey), regText, QStringLiteral("%1").arg(reg, 2, 16, QLatin1Char('0')), instead);
    bool valueOk = false;
    const uint value = valueText.toUInt(&valueOk, 0);
    if (!valueText.isEmpty() && (!valueOk || value > 0xFF))
        return QStringLiteral("Setting %1=\"%2\" refused: not a value from 0 to 255; %3")
            .arg(QLatin1String(kWriteGuardValueKey), valueText, instead);
    return {};
}

bool fileMatchesChecksum(const QString& path, const QString& checksumType, const QString& checksum)
{
    if (checksumType != QLatin1String("SHA256") || checksum.isEmpty())
        return true;
    // A package file that is not a regular file would block the hash or never end. A link is
    // followed, as the package reader followed it (and checked where it leads).
    const quorvex::OpenedFile opened = quorvex::openRegularFile(path, O_RDONLY, 0, quorvex::Links::Follow);
    if (opened.fd < 0)
        return false;
    QFile file;
    if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened.fd);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return false;
    return QString::fromLatin1(hash.result().toHex()) == checksum;
}

QString checkChosenImages(const QUORVEXUpdatePackage& p, const FlashImageChoice& choice, int code, int productId)
{
    struct Source {
        const QByteArray* data;
        const QString* file;
        const QString* checksum;
    };
    const auto refuse = [](const char* part, const QString& why) {
        return QStringLiteral("Programming failed: the %1 image %2. Nothing was written.").arg(QLatin1String(part), why);
    };
    // Each file a chosen image is made of: present, and its own checksum when the package gives one.
    const auto checkSources = [&](const char* part, std::initializer_list<Source> sources) -> QString {
        for (const Source& source : sources) {
            if (source.file->isEmpty())
                continue;
            if (source.data->isEmpty())
                return refuse(part, QStringLiteral("%1 is missing or empty").arg(*source.file));
            if (hasSha256(p, *source.checksum) && sha256Hex(*source.data) != *source.checksum)
                return refuse(part, QStringLiteral("%1 failed its SHA-256 check").arg(*source.file));
        }
        return {};
    };
    const auto tooLarge = [](const std::optional<QByteArray>& image, uint32_t limit) {
        return static_cast<quint64>(image->size()) > limit;
    };
    const bool s7 = code == FlashLayout::kHardwareCodeS7;
    QString why;

    if (choice.usbCtrl) {
        if (!(why = checkSources("USB Controller", {{&p.usbCtrlData, &p.usbCtrlFile, &p.usbCtrlChecksum}})).isEmpty())
            return why;
        if (choice.usbCtrl->isEmpty())
            return refuse("USB Controller", QStringLiteral("is empty"));
        if (tooLarge(choice.usbCtrl, FlashLayout::kUsbCtrlMaxSize))
            return refuse("USB Controller", QStringLiteral("is larger than its flash area"));
        if (static_cast<uint8_t>(choice.usbCtrl->at(0)) != 0x43)
            return refuse("USB Controller", QStringLiteral("is not a USB Controller image"));
    }
    if (choice.vidProc) {
        const bool second = !s7 && (productId == 15 || productId == 20 || productId == 26 || productId == 27);
        const Source source = s7       ? Source{&p.vidProcS7Data, &p.vidProcS7File, &p.vidProcS7Checksum}
                            : second ? Source{&p.vidProcData2, &p.vidProcFile2, &p.vidProcChecksum2}
                                     : Source{&p.vidProcData, &p.vidProcFile, &p.vidProcChecksum};
        if (!(why = checkSources("Video Processor", {source})).isEmpty())
            return why;
        if (choice.vidProc->isEmpty())
            return refuse("Video Processor", QStringLiteral("is empty"));
        if (tooLarge(choice.vidProc, FlashLayout::vidProcArea(code, productId).maxSize))
            return refuse("Video Processor", QStringLiteral("is larger than its flash area"));
    }
    if (choice.mjpeg) {
        const Source source = s7 ? Source{&p.mjpegS7Data, &p.mjpegS7File, &p.mjpegS7Checksum}
                               : Source{&p.mjpegData, &p.mjpegFile, &p.mjpegChecksum};
        if (!(why = checkSources("MJPEG Video Processor", {source})).isEmpty())
            return why;
        const std::optional<FlashLayout::Area> area = FlashLayout::mjpegArea(code, productId);
        if (choice.mjpeg->isEmpty())
            return refuse("MJPEG Video Processor", QStringLiteral("is empty"));
        if (!area || FlashLayout::mjpegRefusedByHardware(code, productId))
            return refuse("MJPEG Video Processor", QStringLiteral("has no flash area on this device"));
        if (tooLarge(choice.mjpeg, area->maxSize))
            return refuse("MJPEG Video Processor", QStringLiteral("is larger than its flash area"));
    }
    if (choice.edid) {
        if (isEdidPairProduct(productId))
            why = checkSources("EDID", {{&p.edidData, &p.edidFile, &p.edidChecksum}, {&p.edidHdData, &p.edidHdFile, &p.edidHdChecksum}});
        else
            why = checkSources("EDID", {{&p.edidData, &p.edidFile, &p.edidChecksum}});
        if (!why.isEmpty())
            return why;
        if (choice.edid->isEmpty())
            return refuse("EDID", QStringLiteral("is empty"));
        if (tooLarge(choice.edid, FlashLayout::kEdidMaxSize))
            return refuse("EDID", QStringLiteral("is larger than its flash area"));
    }
    return {};
}

} // namespace DeviceUpdate

void QUORVEXDeviceManager::performUpdate(std::shared_ptr<QUORVEXDevice> device, QString packagePath)
{
    performUpdate(std::move(device), std::move(packagePath), QUORVEXDevice::OperationMark());
}

void QUORVEXDeviceManager::performUpdate(std::shared_ptr<QUORVEXDevice> device, QString packagePath,
                                         const QUORVEXDevice::OperationMark& held)
{
    if (!device)
        return;
    // Taken here, on the caller's thread, before anything else: a device another job holds is
    // turned away before its state moves or a command goes out.
    QUORVEXDevice::OperationMark own;
    if (!held.holds(*device)) {
        own = QUORVEXDevice::OperationMark::take(*device, QStringLiteral("a firmware update"));
        if (!own) {
            status(device->operationRefusal(), kStatusIconError);
            return;
        }
    }
    // Marked on the calling thread too: its events run while the worker starts and after it
    // has ended, and nothing reached through them may read the device meanwhile.
    const QUORVEXDevice::BusyMark busy(*device);
    const QUORVEXDevice::OperationMark& holding = held.holds(*device) ? held : own;
    quorvex::runKeepingEventsAlive([&] {
        // The road's commands are the only ones the device takes meanwhile.
        const quorvex::JobScope sending = holding.sendingScope();
        try {
            DeviceUpdateRun(this, device, packagePath, own).run();
        } catch (const std::exception& error) {
            printLine(QStringLiteral("performUpdate: %1").arg(QString::fromLocal8Bit(error.what())));
            status(QStringLiteral("Programming failed."), kStatusIconError);
            markUpdateFailed(*device);
        }
    });
}
