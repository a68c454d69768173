/*
 * Plays the USB host switch's boot loader, with a folder for its drive and a pseudo-terminal for
 * its serial port. A start opens the port; each service pass first logs files written to the
 * folder, then reads the port, and once "Q#" has arrived it loads FLASH.BIN as the switch's
 * program and closes the port. The listers offer folder and port only while that port is open,
 * next to the entries tests added. The control functions reach a loader under its device's lock,
 * through withFirmwareState or forEachDevice, while the added entries have a mutex of their own.
 */
#include "sim/switchbootloader.h"

#include "device/appsettings.h"
#include "device/clock.h"
#include "platform/serialportlister.h"
#include "platform/volumes.h"
#include "sim/firmware.h"
#include "sim/simulator.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>

namespace quorvex::sim {

// What the switch's boot loader keeps: its drive's folder and what its port received live
// across runs; the port itself only while it runs.
namespace {
// One counter for the events of all loaders, so events of different devices can be put in order;
// the first event gets 1.
std::atomic<uint64_t> lastSequence{0};
// Counts loader objects that exist, whether or not their port is open.
std::atomic<int> loaders{0};
}

class SwitchBootLoader {
public:
    SwitchBootLoader() { ++loaders; }
    ~SwitchBootLoader()
    {
        closePort();
        stopWatching();
        --loaders;
    }
    // The object owns file descriptors and is counted in loaders; a copy would close the
    // descriptors twice and upset the count.
    SwitchBootLoader(const SwitchBootLoader&) = delete;
    SwitchBootLoader& operator=(const SwitchBootLoader&) = delete;

    // Follows the master end alone, so a run whose port could not be opened counts as not running.
    bool running() const { return master >= 0; }

    void note(SwitchBootLoaderEvent::Kind kind, std::string file = {})
    {
        log.push_back({kind, ++lastSequence, quorvex::clockNow(), std::move(file)});
    }

    // The drive is the folder: what the host writes there reaches the boot loader's media, and
    // the watch tells it that it did.
    void setFolder(const std::string& path)
    {
        stopWatching();
        folder = path;
        if (folder.empty())
            return;
        // Non-blocking, so that noteDriveWrites() can drain the queue and return. Files already in
        // the folder raise no event; a write is reported when the writer closes the file, or when
        // a finished file is renamed into the folder.
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
            stopWatching();
    }

    void noteDriveWrites()
    {
        if (watch < 0)
            return;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The kernel pads the name with zero bytes and counts them in len, so the string
                // is built up to the first zero and not from len.
                if (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO))
                    note(SwitchBootLoaderEvent::Kind::DriveWritten, event->len ? std::string(event->name) : std::string());
                // Events vary in size: one with a len of 16 is followed by the next one
                // sizeof(inotify_event) + 16 bytes on.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    void openPort()
    {
        // Non-blocking because commandArrived() reads until nothing is left, which would otherwise
        // hang the service pass.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master < 0)
            return;
        char name[128] = {};
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
            closePort();
            return;
        }
        port = name;
        // The boot loader's own hold on the line: the host opening and closing its end never
        // hangs the line up, so what it wrote stays readable here.
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave >= 0) {
            termios settings {};
            // Raw mode passes bytes through unchanged; with the default settings a newline the
            // host writes would arrive here as carriage return and newline. If the slave end
            // cannot be opened, the port still runs, without this setting.
            if (::tcgetattr(slave, &settings) == 0) {
                ::cfmakeraw(&settings);
                ::tcsetattr(slave, TCSANOW, &settings);
            }
        }
    }

    void closePort()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
        slave = master = -1;
        port.clear();
        // Only this run's bytes are dropped; received keeps the text of all runs.
        pending.clear();
    }

    // Reads what arrived; true once the start command is among it.
    bool commandArrived()
    {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, size_t(n));
                pending.append(buffer, size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        // Searches all of this run's bytes, not just the latest read, so a "Q" from one pass and a
        // "#" from the next still make the command.
        return pending.find("Q#") != std::string::npos;
    }

    void stopWatching()
    {
        if (watch >= 0)
            ::close(watch);
        watch = -1;
    }

    std::string folder;
    std::string received;
    int runs = 0;
    std::vector<SwitchBootLoaderEvent> log;
    int watch = -1;

    int master = -1;
    int slave = -1;
    std::string port;
    std::string pending; // received in this run
};

namespace firmware {

void startSwitchBootLoader(State& s)
{
    if (!s.switchBootLoader)
        s.switchBootLoader = std::make_shared<SwitchBootLoader>();
    SwitchBootLoader& loader = *s.switchBootLoader;
    // Closes a port left from an earlier run, whose descriptors openPort() would overwrite, and
    // clears pending so that old bytes cannot complete a command in the new run.
    loader.closePort();
    ++loader.runs;
    loader.openPort();
    loader.note(SwitchBootLoaderEvent::Kind::Started);
}

bool serviceSwitchBootLoader(State& s)
{
    if (!s.switchBootLoader)
        return false;
    SwitchBootLoader& loader = *s.switchBootLoader;
    // The drive first: a file the host wrote before it sent the command was there before it.
    loader.noteDriveWrites();
    if (!loader.running() || !loader.commandArrived())
        return false;
    loader.note(SwitchBootLoaderEvent::Kind::StartCommand);
    // The program is whatever "FLASH.BIN" holds now; without one the switch keeps its own.
    if (!loader.folder.empty()) {
        QFile file(QString::fromStdString(loader.folder) + QStringLiteral("/FLASH.BIN"));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            // Replaces the whole program, so an empty file leaves an empty one; a file that cannot
            // be opened changes nothing.
            s.switchProgram.assign(bytes.begin(), bytes.end());
        }
    }
    // With the port closed running() is false, so the start is reported once per run and the drive
    // and port vanish from the listers.
    loader.closePort();
    return true;
}

bool anySwitchBootLoader() { return loaders.load() > 0; }

void stopSwitchBootLoader(State& s)
{
    if (s.switchBootLoader)
        s.switchBootLoader->closePort();
}

} // namespace firmware

namespace {

// Creates the loader when there is none, so a test can set the folder before the switch first
// enters its boot loader.
void withLoader(int device, const std::function<void(SwitchBootLoader&)>& fn)
{
    withFirmwareState(device, [&](firmware::State& s) {
        if (!s.switchBootLoader)
            s.switchBootLoader = std::make_shared<SwitchBootLoader>();
        fn(*s.switchBootLoader);
    });
}

// A text of the device's boot loader, read after the loaders have handled what arrived; empty
// when it has none.
std::string loaderText(int device, std::string SwitchBootLoader::*text)
{
    std::string value;
    forEachDevice([&](int id, BusMode, uint16_t, firmware::State& s) {
        if (id == device && s.switchBootLoader)
            value = s.switchBootLoader.get()->*text;
    });
    return value;
}

struct Extras {
    std::mutex mutex;
    std::vector<MountedVolume> volumes;
    std::vector<SerialPortDescription> ports;
};

Extras& extras()
{
    static Extras* e = new Extras; // listers may still be asked during static destruction
    return *e;
}

std::vector<MountedVolume> listVolumes()
{
    std::vector<MountedVolume> volumes;
    {
        // The lock covers only the copy and is released before forEachDevice takes device locks,
        // so the two are never held together here.
        std::lock_guard lock(extras().mutex);
        volumes = extras().volumes;
    }
    forEachDevice([&](int, BusMode mode, uint16_t, firmware::State& s) {
        if (mode == BusMode::SwitchBootLoader && s.switchBootLoader && s.switchBootLoader->running()
            && !s.switchBootLoader->folder.empty())
            volumes.push_back({QStringLiteral("QUORVEX_BL"), QString::fromStdString(s.switchBootLoader->folder)});
    });
    return volumes;
}

std::vector<SerialPortDescription> listPorts()
{
    std::vector<SerialPortDescription> ports;
    {
        std::lock_guard lock(extras().mutex);
        ports = extras().ports;
    }
    forEachDevice([&](int, BusMode mode, uint16_t vendorId, firmware::State& s) {
        if (mode == BusMode::SwitchBootLoader && s.switchBootLoader && s.switchBootLoader->running()) {
            const QString path = QString::fromStdString(s.switchBootLoader->port);
            // 29 is the product id the switch shows while its boot loader runs; the vendor id is
            // the one the device shows on the bus.
            ports.push_back({path, path, vendorId, uint16_t(29)});
        }
    });
    return ports;
}

} // namespace

void setSwitchBootLoaderFolder(int device, const std::string& folder)
{
    withLoader(device, [&](SwitchBootLoader& loader) { loader.setFolder(folder); });
}

std::string switchBootLoaderPort(int device) { return loaderText(device, &SwitchBootLoader::port); }

std::string switchBootLoaderReceived(int device) { return loaderText(device, &SwitchBootLoader::received); }

std::vector<SwitchBootLoaderEvent> switchBootLoaderLog(int device)
{
    std::vector<SwitchBootLoaderEvent> log;
    withFirmwareState(device, [&](firmware::State& s) {
        if (s.switchBootLoader)
            log = s.switchBootLoader->log;
    });
    return log;
}

std::vector<uint8_t> switchProgram(int device)
{
    std::vector<uint8_t> program;
    withFirmwareState(device, [&](firmware::State& s) { program = s.switchProgram; });
    return program;
}

int switchBootLoaderRuns(int device)
{
    int runs = 0;
    withFirmwareState(device, [&](firmware::State& s) { runs = s.switchBootLoader ? s.switchBootLoader->runs : 0; });
    return runs;
}

// The request is recorded first, and the reset is called outside the callback, which runs under
// the device's lock. A device of another family gets no request but is still reset.
void enterSwitchBootLoader(int device)
{
    withFirmwareState(device, [](firmware::State& s) {
        if (s.family == firmware::Family::HostSwitch)
            s.bootLoaderRequested = true;
    });
    resetDevice(device);
}

void addVolume(const QString& name, const QString& rootPath)
{
    std::lock_guard lock(extras().mutex);
    extras().volumes.push_back({name, rootPath});
}

void addSerialPort(const QString& path, std::optional<uint16_t> vendorId, std::optional<uint16_t> productId)
{
    std::lock_guard lock(extras().mutex);
    extras().ports.push_back({path, path, vendorId, productId});
}

// Removes only what tests added; drives and ports of running boot loaders are gathered afresh on
// each listing and stay.
void clearPlatformExtras()
{
    std::lock_guard lock(extras().mutex);
    extras().volumes.clear();
    extras().ports.clear();
}

void installPlatformListers()
{
    installVolumeLister(listVolumes);
    installSerialPortLister(listPorts);
}

void uninstallPlatformListers()
{
    installVolumeLister({});
    installSerialPortLister({});
}

} // namespace quorvex::sim
