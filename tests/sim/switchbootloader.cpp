#include "sim/switchbootloader.h"

#include "device/appsettings.h"
#include "platform/serialportlister.h"
#include "platform/volumes.h"
#include "sim/firmware.h"
#include "sim/simulator.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <termios.h>
#include <unistd.h>

namespace quorvex::sim {

// What the switch's boot loader keeps: its drive's folder and what its port received live
// across runs; the port itself only while it runs.
class SwitchBootLoader {
public:
    ~SwitchBootLoader() { closePort(); }

    bool running() const { return master >= 0; }

    void openPort()
    {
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
        return pending.find("Q#") != std::string::npos;
    }

    std::string folder;
    std::string received;
    int runs = 0;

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
    loader.closePort();
    ++loader.runs;
    loader.openPort();
}

bool serviceSwitchBootLoader(State& s)
{
    if (!s.switchBootLoader || !s.switchBootLoader->running())
        return false;
    SwitchBootLoader& loader = *s.switchBootLoader;
    if (!loader.commandArrived())
        return false;
    // The program is whatever "FLASH.BIN" holds now; without one the switch keeps its own.
    if (!loader.folder.empty()) {
        QFile file(QString::fromStdString(loader.folder) + QStringLiteral("/FLASH.BIN"));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            s.switchProgram.assign(bytes.begin(), bytes.end());
        }
    }
    loader.closePort();
    return true;
}

void stopSwitchBootLoader(State& s)
{
    if (s.switchBootLoader)
        s.switchBootLoader->closePort();
}

} // namespace firmware

namespace {

void withLoader(int device, const std::function<void(SwitchBootLoader&)>& fn)
{
    withFirmwareState(device, [&](firmware::State& s) {
        if (!s.switchBootLoader)
            s.switchBootLoader = std::make_shared<SwitchBootLoader>();
        fn(*s.switchBootLoader);
    });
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
            ports.push_back({path, path, vendorId, uint16_t(29)});
        }
    });
    return ports;
}

} // namespace

void setSwitchBootLoaderFolder(int device, const std::string& folder)
{
    withLoader(device, [&](SwitchBootLoader& loader) { loader.folder = folder; });
}

std::string switchBootLoaderPort(int device)
{
    std::string port;
    forEachDevice([&](int id, BusMode, uint16_t, firmware::State& s) {
        if (id == device && s.switchBootLoader)
            port = s.switchBootLoader->port;
    });
    return port;
}

std::string switchBootLoaderReceived(int device)
{
    std::string received;
    forEachDevice([&](int id, BusMode, uint16_t, firmware::State& s) {
        if (id == device && s.switchBootLoader)
            received = s.switchBootLoader->received;
    });
    return received;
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
