// The USB host switch's firmware goes in through its boot loader: a drive named "QUORVEX_BL"
// that takes the file as "FLASH.BIN", and a serial port that takes "Q#" to start it.
#include "device/appsettings.h"
#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/myserialport.h"
#include "device/progress.h"
#include "platform/serialportlister.h"
#include "platform/volumes.h"
#include "update/quorvexdevicemanager.h"
#include "update/quorvexupdatepackage.h"
#include "update/updatestate.h"
#include "update/waitwithevents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr int kDriveSearches = 10;
constexpr uint16_t kBootLoaderProductId = 29;

void printError(const QString& text, bool lineEnd = true)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    if (lineEnd)
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

QString systemError(const char* what) { return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno))); }

class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting what close() says (a delayed write error shows only here).
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces FLASH.BIN in the drive's root by a byte-for-byte copy of source and makes sure it
// reached the drive: every byte written, flushed, and the file as long as the source. Returns
// why it failed, or nothing.
QString copyToDrive(const QString& source, const QString& driveRoot)
{
    const QByteArray sourcePath = QFile::encodeName(source);
    const QByteArray rootPath = QFile::encodeName(driveRoot);
    const QByteArray targetPath = QFile::encodeName(QDir(driveRoot).filePath(QStringLiteral("FLASH.BIN")));

    // Not blocking: a FIFO named as the firmware would otherwise wait here for a writer.
    Fd in(::open(sourcePath.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat sourceInfo {};
    if (in.get() < 0 || ::fstat(in.get(), &sourceInfo) != 0)
        return systemError("cannot read the firmware file");
    if (!S_ISREG(sourceInfo.st_mode))
        return QStringLiteral("the firmware file is not a regular file");
    if (sourceInfo.st_size > kMaxPackageFileSize)
        return QStringLiteral("the firmware file is larger than %1 bytes").arg(kMaxPackageFileSize);

    if (::unlink(targetPath.constData()) != 0 && errno != ENOENT)
        return systemError("cannot remove the old FLASH.BIN");
    Fd out(::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (out.get() < 0)
        return systemError("cannot create FLASH.BIN");

    QByteArray buffer(1 << 16, Qt::Uninitialized);
    off_t copied = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), static_cast<size_t>(buffer.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError("cannot read the firmware file");
        }
        if (n == 0)
            break;
        if (!writeAll(out.get(), buffer.constData(), static_cast<size_t>(n)))
            return systemError("cannot write FLASH.BIN");
        copied += n;
    }
    if (::fsync(out.get()) != 0)
        return systemError("cannot flush FLASH.BIN");
    struct stat targetInfo {};
    if (::fstat(out.get(), &targetInfo) != 0)
        return systemError("cannot check FLASH.BIN");
    if (!out.close())
        return systemError("cannot close FLASH.BIN");
    if (copied != sourceInfo.st_size || targetInfo.st_size != sourceInfo.st_size)
        return QStringLiteral("FLASH.BIN holds %1 of %2 bytes").arg(targetInfo.st_size).arg(sourceInfo.st_size);

    // The directory entry and the drive's other buffers too: the boot loader reads the drive's
    // media, not our cache.
    Fd root(::open(rootPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0 || ::fsync(root.get()) != 0 || ::syncfs(root.get()) != 0)
        return systemError("cannot flush the drive");
    return {};
}

bool isMakerVendor(uint16_t vendorId)
{
    return vendorId == AppSettings::makerVendorId() || vendorId == AppSettings::oemVendorId();
}

// Tells the boot loader to start the firmware it was given; the first of its ports that opens
// is the only one written to. False when the command reached no port: the switch then stays in
// its boot loader.
bool sendStartCommand()
{
    for (const quorvex::SerialPortDescription& port : quorvex::availableSerialPorts()) {
        if (!port.vendorId || !port.productId || !isMakerVendor(*port.vendorId) || *port.productId != kBootLoaderProductId)
            continue;
        MySerialPort serial;
        if (!serial.openSerialPort(port.systemLocation, 9600)) {
            printError(QStringLiteral("Failed to open port %1<br>").arg(port.portName), false);
            continue;
        }
        if (serial.writeData("Q#") != 2) {
            printError(QStringLiteral("Could not send the start command to %1").arg(port.portName));
            return false;
        }
        return true;
    }
    printError(QStringLiteral("No boot loader port took the start command"));
    return false;
}

class RoutineFlag {
public:
    explicit RoutineFlag(std::atomic<bool>& flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~RoutineFlag() { flag_ = false; }
    RoutineFlag(const RoutineFlag&) = delete;
    RoutineFlag& operator=(const RoutineFlag&) = delete;

private:
    std::atomic<bool>& flag_;
};

} // namespace

void QUORVEXDeviceManager::programSolvekApp(QUORVEXProduct product, bool ask, QString firmwarePath,
                                            std::shared_ptr<QUORVEXDevice> device)
{
    if (!device)
        device = getCurrentDevice();
    GlobalConfig& config = GlobalConfig::getInstance();

    quorvex::runKeepingEventsAlive([&] {
        if (ask && product.productId > 0) {
            const QString title = product.name + QStringLiteral(" device in upgrade mode detected!");
            const QString text = QStringLiteral("We detected a ") + product.name
                + QStringLiteral(" in upgrade mode, do you want to program a new firmware?");
            if (!config.getMessageBox(title, text, false, {product.imagePath}))
                return;
        }
        config.setStatus(QStringLiteral("Programming device..."), QLatin1String(kStatusIconLoading));
        quorvex::processPendingEvents();

        RoutineFlag running(bootloaderRoutineRunning);
        if (device && isMakerVendor(device->vendorId) && device->productId == 28)
            device->setUsbCtrlRegister(0x23, 0xFF);
        quorvex::sleepFor(5s);

        bool programmed = false;
        bool driveFound = false;
        for (int attempt = 0; attempt < kDriveSearches && !driveFound; ++attempt) {
            quorvex::sleepFor(1s);
            for (const quorvex::MountedVolume& volume : quorvex::mountedVolumes()) {
                if (volume.name != QLatin1String("QUORVEX_BL"))
                    continue;
                driveFound = true;
                if (firmwarePath.isEmpty() || !QFileInfo::exists(firmwarePath))
                    firmwarePath = config.getFileDialog(QStringLiteral("Select Firmware"), QStringLiteral("Firmware (FLASH.BIN)"));
                if (firmwarePath.isEmpty()) {
                    printError(QStringLiteral("No firmware chosen, the switch was not programmed"));
                    break;
                }
                config.setStatus(QStringLiteral("Programming firmware..."), QLatin1String(kStatusIconLoading));
                const QString error = copyToDrive(firmwarePath, volume.rootPath);
                if (!error.isEmpty()) {
                    printError(QStringLiteral("Copying the firmware to %1 failed: %2").arg(volume.rootPath, error));
                    break;
                }
                quorvex::sleepFor(1s);
                programmed = true;
                break;
            }
        }
        if (!driveFound)
            printError(QStringLiteral("Did not find any QUORVEX_BL drives, cannot program device"), false);

        // Sent in every case: it takes the boot loader back to whatever firmware it holds. The
        // copy is finished only once the boot loader has been told to start it, so nothing is
        // reported as finished before.
        const bool started = sendStartCommand();

        if (programmed && started) {
            config.setStatus(QStringLiteral("Programming finished."), QLatin1String(kStatusIconOk));
            if (device)
                markUpdateSucceeded(*device);
        } else {
            if (device)
                markUpdateFailed(*device);
            // A switch left in its boot loader needs the user more than a failed copy does.
            config.setStatus(started ? QStringLiteral("Programming failed.")
                                     : QStringLiteral("Programming failed: the switch did not get its start command and stays in its boot loader."),
                             QLatin1String(kStatusIconError));
        }
        quorvex::sleepFor(1s);
    });
}

int QUORVEXDeviceManager::programSolvekBL(QString) { return -1; }

void QUORVEXDeviceManager::ProgramSpiFlash(QString)
{
    // The switch's boot loader takes no SPI programmer image; nothing is sent.
}
