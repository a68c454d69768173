/*
 * Carries out identity, download and console jobs on a device and checks whether a package can
 * install the streaming application. The device jobs work through register, I2C or module calls,
 * some repeated a bounded number of times. Results come back as a value or text for the caller to
 * show; no state is kept here between calls. Only programSerialNumber resets the device, and only
 * after its record was written.
 */
#include "tools/moduletools.h"

#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "device/serialnumbers.h"
#include "update/quorvexdevicemanager.h"
#include "update/quorvexupdatepackage.h"

#include <array>
#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace ModuleTools {
namespace {

constexpr int kRecordWriteAttempts = 3;
constexpr auto kRecordRetryWait = 250ms;
constexpr int kProbeAttempts = 10;
constexpr auto kProbeAnswerWait = 100ms;

void printLine(const QString& line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool writeWithRetries(QUORVEXDevice& device, uint8_t address, uint8_t reg, const uint8_t* bytes, uint8_t count)
{
    for (int attempt = 1; attempt <= kRecordWriteAttempts; ++attempt) {
        if (device.I2cWrite(address, reg, count, bytes))
            return true;
        // The wait follows each failed attempt, the last included, so giving up takes at least 750
        // ms.
        quorvex::sleepFor(kRecordRetryWait);
    }
    return false;
}

} // namespace

std::optional<ToolOutcome> programSerialNumber(QUORVEXDevice& device, const QString& typed)
{
    const QString serial = typed.toUpper();
    const SerialNumberInfos infos = getSerialNumberInfos(serial);
    if (!infos.found)
        return ToolOutcome{QLatin1String(Text::serialNotFound), QLatin1String(kStatusIconError)};
    if (!infos.valid)
        return ToolOutcome{QLatin1String(Text::serialMalformed), QLatin1String(kStatusIconError)};
    // A device reset with a half-written or missing record would come back without identity.
    if (!device.SaveEEPROMConfigToDevice(serial, infos.product.productId))
        return ToolOutcome{QLatin1String(Text::serialNotWritten), QLatin1String(kStatusIconError)};
    device.reset();
    return std::nullopt;
}

bool eraseIdentityRecord(QUORVEXDevice& device, int productId)
{
    std::array<uint8_t, 32> blank;
    blank.fill(0xFF);
    switch (productId) {
    case 4:
    case 11:
    case 16:
    case 24:
    case 26:
    case 27:
    case 31: {
        const bool first = writeWithRetries(device, 0xA0, 0, blank.data(), 16);
        // Tried even when the first half failed: both results are held in locals, so && cannot
        // skip this write. True still needs both halves.
        const bool second = writeWithRetries(device, 0xA0, 16, blank.data(), 16);
        return first && second;
    }
    case 28:
    case 30:
    case 32:
        // A single attempt, without the retries used for the other products.
        return device.I2cWrite(0x50, 0, uint8_t(blank.size()), blank.data());
    default:
        printLine(QStringLiteral("Erase EEPROM: product %1 keeps no identity record; nothing was written").arg(productId));
        return false;
    }
}

int stopVideoProcessorDownload(QUORVEXDeviceManager& manager, int attempts)
{
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::vector<std::shared_ptr<QUORVEXDevice>> added;
        // The list is refreshed on each attempt, so the write goes to the device that is current
        // now, and a pass with no current device simply counts as a failed attempt.
        manager.updateDeviceList(added, false);
        if (const std::shared_ptr<QUORVEXDevice> device = manager.getCurrentDevice())
            if (device->setUsbCtrlRegister(0x04, 1))
                return attempt;
    }
    return 0;
}

bool boardRunsFromSdCard(QUORVEXDevice& device)
{
    QString console;
    // A board that never shows the name costs at least 10 waits of 100 ms, about a second, before
    // the answer is false.
    for (int attempt = 1; attempt <= kProbeAttempts; ++attempt) {
        device.WriteModule(QStringLiteral("ls\r\n"));
        quorvex::sleepFor(kProbeAnswerWait);
        device.ReadModule(&console);
        if (console.contains(QLatin1String("install_yocto")))
            return true;
    }
    return false;
}

QString applicationPackageProblem(const QUORVEXUpdatePackage& package)
{
    if (package.streamerAppFile.isEmpty())
        return package.errorText.isEmpty() ? QStringLiteral("the package names no STREAMERAPP file")
                                           : QStringLiteral("the package names no STREAMERAPP file (%1)").arg(package.errorText);
    // The name and data members are references into the package, so no file contents are copied;
    // the array must not outlive the package.
    const struct {
        const char* key;
        const QString& name;
        const QByteArray& data;
    } files[] = {
        {"EDID", package.edidFile, package.edidData},
        {"STREAMERAPP", package.streamerAppFile, package.streamerAppData},
        {"SCRIPT", package.scriptFile, package.scriptData},
    };
    for (const auto& f : files) {
        // A file the package does not name is optional and passes; one named without data is a
        // problem. With no errorText, a script run.sh gives "the package's SCRIPT file run.sh is
        // missing or empty". The first such file in array order is the one reported.
        if (!f.name.isEmpty() && f.data.isEmpty()) {
            const QString why = package.errorText.isEmpty() ? QStringLiteral("is missing or empty") : package.errorText;
            return QStringLiteral("the package's %1 file %2 %3").arg(QLatin1String(f.key), f.name, why);
        }
    }
    return {};
}

} // namespace ModuleTools
