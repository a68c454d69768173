// Bootloader recovery: a device whose firmware has to be written again shows in a boot mode
// instead of as a HID device of the maker. The USB controller's boot ROM (0x04B4:0x00F3) takes
// the package's USB-controller image into RAM and then runs as the product, which is programmed
// as usual; the USB host switch's boot loader (product 29) takes its firmware on its drive.
//
// The check runs on the thread of the device-list refresh (the GUI thread in the application)
// and asks the FX3 questions there. Everything after them, from the name resolution on, runs
// on a recovery thread of its own: the RAM download, the 15 s wait, the rescan and the
// programming, and also what follows a download (the download service's worker only hands
// over). bootloaderRoutineRunning is the guard: one compare-exchange starts a recovery.
#include "update/bootloaderrecovery.h"

#include "device/appsettings.h"
#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/quorvexproduct.h"
#include "device/serialnumbers.h"
#include "platform/usbboot.h"
#include "update/deviceupdate.h"
#include "update/downloadmanager.h"
#include "update/fx3bootloader.h"
#include "update/quorvexdevicemanager.h"
#include "update/quorvexupdatepackage.h"
#include "update/solvekprogrammer.h"
#include "update/threadset.h"

#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>
#include <atomic>

using namespace std::chrono_literals;

namespace {

constexpr uint16_t kSwitchBootLoaderProductId = 29;
constexpr int kSwitchProductId = 28;
constexpr auto kRestartWait = 15s;
constexpr auto kSerialFirstWait = 5s;
constexpr int kSerialScans = 15;
constexpr auto kSerialScanWait = 1s;

const QString kUnbrickTitle = QStringLiteral("Select update package to unbrick device");
const QString kUnbrickFilter = QStringLiteral("Update file (*.ini)");

// Set from the moment the product question is asked for an FX3 in boot mode until a check finds
// none: the question comes once per appearance.
std::atomic<bool> checkforFx3BootloaderDevicesPrompt{false};

// Recovery threads still at work. While one runs, a check that sees no device in a boot mode
// (the device it works on is between modes) must not clear the guard under it.
std::atomic<int> recoveryThreadsRunning{0};

using quorvex::printLine;

void status(const QString& text, const char* icon) { GlobalConfig::getInstance().setStatus(text, QLatin1String(icon)); }

QUORVEXDeviceManager& manager() { return *QUORVEXDeviceManager::getInstance(); }

void endRecovery() { manager().bootloaderRoutineRunning = false; }

bool isMakerVendor(uint16_t vendorId)
{
    return vendorId == AppSettings::makerVendorId() || vendorId == AppSettings::oemVendorId();
}

// The recovery threads. Download callbacks hold the set itself, so that one arriving late finds
// it closed rather than gone.
class RecoveryRunner {
public:
    static RecoveryRunner& instance()
    {
        static RecoveryRunner runner;
        return runner;
    }
    ~RecoveryRunner() { threads->joinAll(); }

    const std::shared_ptr<quorvex::ThreadSet> threads = std::make_shared<quorvex::ThreadSet>();

private:
    // What the recovery threads use is built before the runner, so that it outlives them.
    RecoveryRunner()
    {
        QUORVEXDeviceManager::getInstance();
        DownloadManager::getInstance();
    }
};

// Runs work on a recovery thread; when that cannot be (the application is closing) the
// recovery ends here.
void handOver(const std::shared_ptr<quorvex::ThreadSet>& threads, std::function<void()> work)
{
    ++recoveryThreadsRunning;
    const bool started = threads->start([work = std::move(work)] {
        struct Done {
            ~Done() { --recoveryThreadsRunning; }
        } done;
        work();
    });
    if (!started) {
        --recoveryThreadsRunning;
        endRecovery();
    }
}

void handOver(std::function<void()> work) { handOver(RecoveryRunner::instance().threads, std::move(work)); }

// The product strings of the USB-controller products, each once, in table order.
QStringList fx3Items()
{
    QStringList items;
    for (const QUORVEXProduct& row : QUORVEXProductListFX3) {
        const QString item = row.name.trimmed();
        if (!items.contains(item))
            items << item;
    }
    return items;
}

// The pictures of every row whose product string is exactly choice.
QList<QString> picturesOf(const QString& choice)
{
    QList<QString> pictures;
    for (const QUORVEXProduct& row : QUORVEXProductListFX3) {
        if (row.name != choice)
            continue;
        pictures << row.imagePath;
        if (!row.imagePath2.isEmpty())
            pictures << row.imagePath2;
    }
    return pictures;
}

// Why the package's USB-controller image must not go into the chip's RAM, in words for the
// status line; empty when it may. The image runs on the device before anything else can check
// it, so it is taken only as the package reader read it (a regular file inside the folder, no
// link, within its size bound) from a valid package, and only when it matches its SHA-256.
QString recoveryImageRefusal(const QUORVEXUpdatePackage& package)
{
    const auto refuse = [](const QString& why) {
        return QStringLiteral("Recovery failed: %1. Nothing was sent to the device.").arg(why);
    };
    if (!package.valid)
        return refuse(QStringLiteral("the update package cannot be used (%1)").arg(package.errorText));
    if (package.usbCtrlData.isEmpty())
        return refuse(QStringLiteral("the USB Controller image %1 is missing or empty").arg(package.usbCtrlFile));
    if (package.checksumType == QLatin1String("SHA256") && !package.usbCtrlChecksum.isEmpty()
        && QString::fromLatin1(QCryptographicHash::hash(package.usbCtrlData, QCryptographicHash::Sha256).toHex())
            != package.usbCtrlChecksum)
        return refuse(QStringLiteral("the USB Controller image %1 failed its SHA-256 check").arg(package.usbCtrlFile));
    return {};
}

// The chip the user was asked about has left its boot mode for the image it was given: a chip
// in boot mode now is another appearance (another device that waited all along, or this one
// back after a failed programming), which gets its own question and its own image.
void chipLeftBootMode()
{
    checkforFx3BootloaderDevicesPrompt = false;
    endRecovery();
}

// The package's USB-controller image into the RAM of the chip the user was asked about, the wait
// for the chip to restart as the product, and the programming of the device it became.
//
// The window's poll may take the restarted device into the list during the wait, so the device
// is not looked for as one this rescan finds new: it is the one the list holds now and did not
// hold before the image started, whoever put it there. The objects of before are kept until
// then, so that no new object can take the place of an old one. True when the chip was started.
bool loadIntoRamAndProgram(const std::shared_ptr<UsbBoot>& chip, const QUORVEXUpdatePackage& package, int productId,
                           const QString& updatePath)
{
    const QString refusal = recoveryImageRefusal(package);
    if (!refusal.isEmpty()) {
        printLine(refusal);
        status(refusal, kStatusIconError);
        return false;
    }
    const std::vector<std::shared_ptr<QUORVEXDevice>> before = manager().getDevices();
    const Fx3BootResult sent =
        fx3_usbboot_download_image(*chip, reinterpret_cast<const uint8_t*>(package.usbCtrlData.constData()),
                                   std::size_t(package.usbCtrlData.size()));
    // A chip that was not started stays in its boot mode: a device that shows up now is another
    // one, which must not get this package.
    if (sent != Fx3BootResult::Started) {
        const QString why = QStringLiteral("Recovery failed: the USB Controller image could not be started on the device. "
                                           "Nothing was programmed.");
        printLine(why);
        status(why, kStatusIconError);
        return false;
    }
    quorvex::sleepFor(kRestartWait);

    std::vector<std::shared_ptr<QUORVEXDevice>> added;
    manager().updateDeviceList(added, true);
    std::vector<std::shared_ptr<QUORVEXDevice>> restarted;
    for (const std::shared_ptr<QUORVEXDevice>& device : manager().getDevices()) {
        if (std::find(before.begin(), before.end(), device) == before.end())
            restarted.push_back(device);
    }
    if (restarted.empty()) {
        const QString why = QStringLiteral("Recovery failed: the device did not come back after its USB Controller image "
                                           "was started. Nothing was programmed.");
        printLine(why);
        status(why, kStatusIconError);
        return true;
    }
    const auto chosen = std::find_if(restarted.begin(), restarted.end(),
                                     [&](const std::shared_ptr<QUORVEXDevice>& d) { return d->productId == productId; });
    manager().performUpdate(chosen != restarted.end() ? *chosen : restarted.front(), updatePath);
    return true;
}

// After the firmware files of the chosen product's downloaded package have arrived: the package
// is read again, so that the image is the file the download checked and put in place.
void afterFx3FirmwareDownload(const std::shared_ptr<UsbBoot>& chip, const QUORVEXUpdatePackage& package,
                              const QString& choice, bool ok)
{
    if (ok && loadIntoRamAndProgram(chip, QUORVEXUpdatePackage(package.iniPath), getDeviceId(choice), package.iniPath))
        chipLeftBootMode();
    endRecovery();
}

// After the chosen product's "Updater.ini" download (its result does not matter: the local
// copy decides).
void afterFx3UpdaterDownload(const std::shared_ptr<UsbBoot>& chip, const QString& choice)
{
    const int productId = getDeviceId(choice);
    const QUORVEXUpdatePackage package(getDeviceUpdaterPath(productId));
    if (!package.valid) {
        const QString refusal = recoveryImageRefusal(package);
        printLine(refusal);
        status(refusal, kStatusIconError);
        endRecovery();
        return;
    }
    const auto threads = RecoveryRunner::instance().threads;
    manager().DownloadFirmware(
        nullptr,
        [threads, chip, package, choice](bool ok) {
            handOver(threads, [chip, package, choice, ok] { afterFx3FirmwareDownload(chip, package, choice, ok); });
        },
        productId);
}

// The FX3 recovery after its questions: the package from the firmware server, or a local one.
void continueFx3Recovery(const std::shared_ptr<UsbBoot>& chip, const QString& choice, int productId)
{
    GlobalConfig& config = GlobalConfig::getInstance();
    const bool bulk = QUORVEXDeviceManager::m_bulkUpdateMode;
    const bool askPackage = config.askPackageOnRecovery;
    if (!bulk && !askPackage && DownloadManager::checkIfWebConnected()) {
        const auto threads = RecoveryRunner::instance().threads;
        manager().DownloadUpdaterFile(
            [threads, chip, choice](bool) { handOver(threads, [chip, choice] { afterFx3UpdaterDownload(chip, choice); }); },
            productId);
        return;
    }

    QString path;
    if (askPackage) {
        path = config.getFileDialog(kUnbrickTitle, kUnbrickFilter);
    } else {
        const QString folder = getDeviceDownloadSavePath(productId);
        const std::optional<QString> stored = bulk ? manager().bulkPackagePath(folder) : std::nullopt;
        if (stored)
            path = *stored;
        else if (!folder.isEmpty())
            path = config.getFileDialog(kUnbrickTitle, kUnbrickFilter);
    }
    if (path.isEmpty()) {
        endRecovery();
        return;
    }
    // Otherwise the guard stays set: the first check that finds no device in a boot mode clears it.
    if (loadIntoRamAndProgram(chip, QUORVEXUpdatePackage(path), productId, path))
        chipLeftBootMode();
}

// Which product the user has in boot mode, confirmed against its picture; then the rest of the
// recovery on a thread of its own. chip is the device the check found and the user was asked
// about: its image goes to it even when another chip in boot mode shows up meanwhile.
void recoverFx3(std::shared_ptr<UsbBoot> chip)
{
    GlobalConfig& config = GlobalConfig::getInstance();
    bool ok = false;
    const QString choice = config.getItemDialog(
        QStringLiteral("Device in bootloader mode"),
        QStringLiteral("Your device needs to be reprogrammed.\nYou need to select which device you have. Please select your product:"),
        fx3Items(), &ok);
    if (!ok || choice.isEmpty()) {
        endRecovery();
        return;
    }
    if (!config.getMessageBox(QStringLiteral("Confirm device"),
                              QStringLiteral("Are you sure the current device is the one shown on the picture?"), false,
                              picturesOf(choice))) {
        endRecovery();
        return;
    }
    const int productId = getDeviceId(choice);
    handOver([chip = std::move(chip), choice, productId] { continueFx3Recovery(chip, choice, productId); });
}

// The row of the product whose boot loader runs as product 29.
QUORVEXProduct switchProduct()
{
    for (size_t i = 0; i < QUORVEXProductListNonFx3Bricked.size() && i < QUORVEXProductListNonFx3.size(); ++i) {
        if (QUORVEXProductListNonFx3Bricked[i].productId == kSwitchBootLoaderProductId)
            return QUORVEXProductListNonFx3[i];
    }
    QUORVEXProduct unknown;
    unknown.productId = -1;
    unknown.name = QStringLiteral("UNKNOWN");
    return unknown;
}

// A download for the switch that did not bring a usable package ends the recovery; the user
// is not asked for a file instead.
void switchDownloadFailed(const QString& why)
{
    printLine(QStringLiteral("Switch recovery: %1").arg(why));
    status(QStringLiteral("Programming failed."), kStatusIconError);
    endRecovery();
}

// The switch's firmware through its boot loader, and in test-bench mode its serial number into
// the identity record of the switch that comes back.
void programSwitch(const QString& path, const QUORVEXProduct& product)
{
    GlobalConfig& config = GlobalConfig::getInstance();
    const QUORVEXUpdatePackage package(path);
    const QString firmware = package.valid ? QStringLiteral("%1/%2").arg(package.packageDir, package.usbCtrlFile) : QString();
    if (package.valid && !DeviceUpdate::fileMatchesChecksum(firmware, package.checksumType, package.usbCtrlChecksum)) {
        status(QStringLiteral("Programming failed: the firmware file %1 failed its SHA-256 check.").arg(package.usbCtrlFile),
               kStatusIconError);
        endRecovery();
        return;
    }

    if (!config.testbenchMode) {
        manager().programSolvekApp(product, !QUORVEXDeviceManager::m_bulkUpdateMode, firmware, nullptr);
        return;
    }

    QString serial = config.getTextDialog(QStringLiteral("Enter serial number"), QStringLiteral("Enter the serial number")).toUpper();
    const SerialNumberInfos info = getSerialNumberInfos(serial);
    if (!info.found || info.product.productId != kSwitchProductId) {
        status(QStringLiteral("serial number is invalid, does not refer to a SOLVEK"), kStatusIconError);
        serial.clear();
    } else if (!info.valid) {
        status(QStringLiteral("serial number is invalid"), kStatusIconError);
    }
    if (serial.isEmpty()) {
        endRecovery();
        return;
    }
    manager().programSolvekApp(product, false, firmware, nullptr);

    quorvex::sleepFor(kSerialFirstWait);
    for (int attempt = 0; attempt < kSerialScans; ++attempt) {
        std::vector<std::shared_ptr<QUORVEXDevice>> added;
        manager().updateDeviceList(added, true);
        if (added.empty()) {
            quorvex::sleepFor(kSerialScanWait);
            continue;
        }
        for (const std::shared_ptr<QUORVEXDevice>& device : added) {
            if (device->productId == kSwitchProductId && device->SaveEEPROMConfigToDevice(serial, kSwitchProductId))
                return;
        }
    }
}

void afterSwitchUpdaterDownload(const QString& path, const QUORVEXProduct& product)
{
    const QUORVEXUpdatePackage package(path);
    if (!package.valid) {
        switchDownloadFailed(QStringLiteral("%1: %2").arg(path, package.errorText));
        return;
    }
    // Only a switch package is written through the switch's boot loader.
    if (getDeviceId(package.deviceType) != kSwitchProductId) {
        switchDownloadFailed(QStringLiteral("%1 is a package for \"%2\"").arg(path, package.deviceType));
        return;
    }
    const auto threads = RecoveryRunner::instance().threads;
    manager().DownloadFirmware(
        nullptr,
        [threads, path, product](bool ok) {
            handOver(threads, [path, product, ok] {
                if (ok)
                    programSwitch(path, product);
                else
                    switchDownloadFailed(QStringLiteral("the firmware download failed"));
            });
        },
        kSwitchProductId);
}

void continueSwitchRecovery()
{
    GlobalConfig& config = GlobalConfig::getInstance();
    const QUORVEXProduct product = switchProduct();
    if (config.askPackageOnRecovery || !DownloadManager::checkIfWebConnected()) {
        programSwitch(config.getFileDialog(kUnbrickTitle, kUnbrickFilter), product);
        return;
    }
    const QString path = getDeviceUpdaterPath(kSwitchProductId);
    const auto threads = RecoveryRunner::instance().threads;
    manager().DownloadUpdaterFile(
        [threads, path, product](bool) { handOver(threads, [path, product] { afterSwitchUpdaterDownload(path, product); }); },
        kSwitchProductId);
}

} // namespace

namespace BootloaderRecovery {

bool waitUntilIdle(std::chrono::milliseconds timeout) { return RecoveryRunner::instance().threads->waitUntilIdle(timeout); }

} // namespace BootloaderRecovery

bool QUORVEXDeviceManager::checkDeviceInBootloader()
{
    libusb_context* context = GlobalConfig::getInstance().libusbContext;
    if (std::unique_ptr<UsbBoot> chip = openUsbBoot(context, kFx3BootVendorId, kFx3BootProductId)) {
        bool idle = false;
        if (!bootloaderRoutineRunning.compare_exchange_strong(idle, true))
            return true;
        // Asked already while this device stays in boot mode: the guard stays set.
        if (checkforFx3BootloaderDevicesPrompt.exchange(true))
            return true;
        recoverFx3(std::move(chip));
        return true;
    }

    bool found = false;
    for (const UsbDeviceIds& ids : listUsbDevices(context)) {
        if (!isQuorvexNonFx3BootloaderDevice(ids.vendorId, ids.productId))
            continue;
        found = true;
        bool idle = false;
        if (!bootloaderRoutineRunning.compare_exchange_strong(idle, true))
            continue;
        if (ids.productId == kSwitchBootLoaderProductId && isMakerVendor(ids.vendorId))
            handOver([] { continueSwitchRecovery(); });
        // Any other boot-mode device is only reported; the guard stays set while it is there.
    }
    checkforFx3BootloaderDevicesPrompt = false;
    // A switch being programmed is off the bus for a moment between its application and its boot
    // loader: seeing nothing then ends no guard.
    if (!found && recoveryThreadsRunning == 0 && SwitchProgrammer::queued() == 0)
        bootloaderRoutineRunning = false;
    return found;
}
