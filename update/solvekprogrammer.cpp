// The USB host switch's firmware goes in through its boot loader: a drive named "QUORVEX_BL"
// that takes the file as "FLASH.BIN", and a serial port that takes "Q#" to start it.
#include "update/solvekprogrammer.h"

#include "device/appsettings.h"
#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/myserialport.h"
#include "device/eventpump.h"
#include "platform/serialportlister.h"
#include "platform/volumes.h"
#include "update/quorvexdevicemanager.h"
#include "update/quorvexupdatepackage.h"
#include "update/updatestate.h"
#include "update/waitwithevents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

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

// What the platform shows of switch boot loaders at one moment: every drive named "QUORVEX_BL"
// and every serial port of the maker's boot loader. One switch in its boot loader shows exactly
// one of each; neither says which switch it belongs to.
struct BootLoaderSight {
    std::vector<quorvex::MountedVolume> drives;
    std::vector<quorvex::SerialPortDescription> ports;

    bool crowded() const { return drives.size() > 1 || ports.size() > 1; }
    bool complete() const { return drives.size() == 1 && ports.size() == 1; }
};

std::vector<quorvex::SerialPortDescription> bootLoaderPorts()
{
    std::vector<quorvex::SerialPortDescription> ports;
    for (const quorvex::SerialPortDescription& port : quorvex::availableSerialPorts()) {
        if (port.vendorId && port.productId && isMakerVendor(*port.vendorId) && *port.productId == kBootLoaderProductId)
            ports.push_back(port);
    }
    return ports;
}

BootLoaderSight lookForBootLoaders()
{
    BootLoaderSight sight;
    for (const quorvex::MountedVolume& volume : quorvex::mountedVolumes()) {
        if (volume.name == QLatin1String("QUORVEX_BL"))
            sight.drives.push_back(volume);
    }
    sight.ports = bootLoaderPorts();
    return sight;
}

// Which drive and which port belong to the switch being programmed cannot be told while a
// second switch shows its own: nothing is written and nothing started then.
QString crowdedText(std::size_t drives, std::size_t ports)
{
    const QString found = drives > 1 ? QStringLiteral("%1 drives").arg(drives) : QStringLiteral("%1 ports").arg(ports);
    return QStringLiteral("More than one switch is in its boot loader (%1): unplug all but one and try again.").arg(found);
}

const QString kFailed = QStringLiteral("Programming failed.");
const QString kNotStarted =
    QStringLiteral("Programming failed: the switch did not get its start command and stays in its boot loader.");

enum class Start { Sent, NotSent, Crowded };

// Tells the boot loader to start the firmware it holds, on the one boot-loader port there is.
// NotSent: the command reached no port, so the switch stays in its boot loader.
Start sendStartCommand(std::size_t* portsSeen)
{
    const std::vector<quorvex::SerialPortDescription> ports = bootLoaderPorts();
    *portsSeen = ports.size();
    if (ports.size() > 1)
        return Start::Crowded;
    if (ports.empty()) {
        printError(QStringLiteral("No boot loader port took the start command"));
        return Start::NotSent;
    }
    const quorvex::SerialPortDescription& port = ports.front();
    MySerialPort serial;
    if (!serial.openSerialPort(port.systemLocation, 9600)) {
        printError(QStringLiteral("Failed to open port %1<br>").arg(port.portName), false);
        return Start::NotSent;
    }
    if (serial.writeData("Q#") != 2) {
        printError(QStringLiteral("Could not send the start command to %1").arg(port.portName));
        return Start::NotSent;
    }
    return Start::Sent;
}

// Set while a switch is programmed, so that its boot loader starts no recovery of its own. A
// job waiting for its turn keeps it set: it is cleared only by the last one.
class RoutineFlag {
public:
    explicit RoutineFlag(std::atomic<bool>& flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~RoutineFlag() { flag_ = SwitchProgrammer::queued() > 1; }
    RoutineFlag(const RoutineFlag&) = delete;
    RoutineFlag& operator=(const RoutineFlag&) = delete;

private:
    std::atomic<bool>& flag_;
};

// The job a waiting caller is told about: the one that holds the switch's device, where it is
// held.
QString jobOf(const QUORVEXDevice* device)
{
    if (device) {
        std::lock_guard lock(device->operationMarkMutex);
        if (!device->operationMarkName.isEmpty())
            return device->operationMarkName;
    }
    return QStringLiteral("programming a switch");
}

// From sending the switch into its boot loader to its start command. Returns the failure to
// report, empty when the switch got its firmware and was started.
QString programThroughBootLoader(QUORVEXDevice* device, QString firmwarePath)
{
    GlobalConfig& config = GlobalConfig::getInstance();
    if (device && isMakerVendor(device->vendorId) && device->productId == 28)
        device->setUsbCtrlRegister(0x23, 0xFF);
    quorvex::sleepFor(5s);

    BootLoaderSight sight;
    for (int attempt = 0; attempt < kDriveSearches && !sight.complete() && !sight.crowded(); ++attempt) {
        quorvex::sleepFor(1s);
        sight = lookForBootLoaders();
    }

    bool programmed = false;
    if (sight.complete()) {
        if (firmwarePath.isEmpty() || !QFileInfo::exists(firmwarePath)) {
            firmwarePath = config.getFileDialog(QStringLiteral("Select Firmware"), QStringLiteral("Firmware (FLASH.BIN)"));
            // The answer may have taken a while: what is there now decides.
            if (!firmwarePath.isEmpty())
                sight = lookForBootLoaders();
        }
        if (firmwarePath.isEmpty()) {
            printError(QStringLiteral("No firmware chosen, the switch was not programmed"));
        } else if (sight.complete()) {
            config.setStatus(QStringLiteral("Programming firmware..."), QLatin1String(kStatusIconLoading));
            const QString error = copyToDrive(firmwarePath, sight.drives.front().rootPath);
            if (error.isEmpty()) {
                quorvex::sleepFor(1s);
                programmed = true;
            } else {
                printError(QStringLiteral("Copying the firmware to %1 failed: %2").arg(sight.drives.front().rootPath, error));
            }
        }
    }
    if (sight.crowded()) {
        const QString crowded = crowdedText(sight.drives.size(), sight.ports.size());
        printError(crowded);
        return crowded;
    }
    if (sight.drives.empty())
        printError(QStringLiteral("Did not find any QUORVEX_BL drives, cannot program device"), false);
    else if (sight.ports.empty())
        printError(QStringLiteral("Found a QUORVEX_BL drive but no boot loader port, cannot program device"));

    // Sent whatever the copy did: it takes the boot loader back to whatever firmware it holds.
    // The copy is finished only once the boot loader has been told to start it, so nothing is
    // reported as finished before.
    std::size_t ports = 0;
    switch (sendStartCommand(&ports)) {
    case Start::Crowded: {
        const QString crowded = crowdedText(sight.drives.size(), ports);
        printError(crowded);
        return crowded;
    }
    case Start::NotSent:
        // Where no boot loader ever showed, the switch did not leave its application either.
        return sight.drives.empty() && sight.ports.empty() && ports == 0 ? kFailed : kNotStarted;
    case Start::Sent:
        break;
    }
    return programmed ? QString() : kFailed;
}

} // namespace

namespace SwitchProgrammer {
namespace {

// Tickets in the order asked; the job holding the lowest one not yet served has the turn.
struct Queue {
    std::mutex mutex;
    std::condition_variable turnEnded;
    uint64_t nextTicket = 0;
    uint64_t serving = 0;
    std::map<uint64_t, QString> jobs; // by ticket, until its turn has ended
};

Queue& queue()
{
    static Queue* q = new Queue; // a worker may still end its turn during static destruction
    return *q;
}

} // namespace

Turn::Turn(const QString& job, const std::function<void(const QString& holder)>& waiting)
{
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    ticket_ = q.nextTicket++;
    q.jobs[ticket_] = job;
    if (q.serving == ticket_)
        return;
    const QString ahead = q.jobs[q.serving];
    lock.unlock();
    if (waiting) {
        // Only a report: a failure to tell must not leave the ticket unserved behind others.
        try {
            waiting(ahead);
        } catch (...) {
        }
    }
    lock.lock();
    q.turnEnded.wait(lock, [&] { return q.serving == ticket_; });
}

Turn::~Turn()
{
    Queue& q = queue();
    {
        std::lock_guard lock(q.mutex);
        q.jobs.erase(ticket_);
        ++q.serving;
    }
    q.turnEnded.notify_all();
}

uint64_t queued()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    return q.nextTicket - q.serving;
}

QString holder()
{
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    const auto it = q.jobs.find(q.serving);
    return it == q.jobs.end() ? QString() : it->second;
}

} // namespace SwitchProgrammer

void QUORVEXDeviceManager::programSolvekApp(QUORVEXProduct product, bool ask, QString firmwarePath,
                                            std::shared_ptr<QUORVEXDevice> device)
{
    GlobalConfig& config = GlobalConfig::getInstance();

    quorvex::runKeepingEventsAlive([&] {
        if (ask && product.productId > 0) {
            const QString title = product.name + QStringLiteral(" device in upgrade mode detected!");
            const QString text = QStringLiteral("We detected a ") + product.name
                + QStringLiteral(" in upgrade mode, do you want to program a new firmware?");
            if (!config.getMessageBox(title, text, false, {product.imagePath}))
                return;
        }
        const SwitchProgrammer::Turn turn(jobOf(device.get()), [&config](const QString& holder) {
            config.setStatus(QStringLiteral("The switch programmer is busy with %1. Waiting for its turn...").arg(holder),
                             QLatin1String(kStatusIconLoading));
        });
        config.setStatus(QStringLiteral("Programming device..."), QLatin1String(kStatusIconLoading));
        quorvex::handlePendingEvents();

        RoutineFlag running(bootloaderRoutineRunning);
        const QString failure = programThroughBootLoader(device.get(), firmwarePath);
        if (failure.isEmpty()) {
            config.setStatus(QStringLiteral("Programming finished."), QLatin1String(kStatusIconOk));
            if (device)
                markUpdateSucceeded(*device);
        } else {
            if (device)
                markUpdateFailed(*device);
            config.setStatus(failure, QLatin1String(kStatusIconError));
        }
        quorvex::sleepFor(1s);
    });
}

int QUORVEXDeviceManager::programSolvekBL(QString) { return -1; }

void QUORVEXDeviceManager::ProgramSpiFlash(QString)
{
    // The switch's boot loader takes no SPI programmer image; nothing is sent.
}
