// One bulk run over eight simulated devices against a bulk run over one device, in the same
// process: product 4 on hardware code 0x20, answering 250 us after each command and taking
// 200 ms to erase a sector. Each device gets a new USB-controller image (0x30000 bytes, three
// sectors) and its EDID pair; its video processor already runs the package's version. A run
// lasts from the mode switched on until every device is done (state 10), the settle wait and
// the loop's passes included. The devices are independent, so eight should take as long as
// one: anything they share shows in the ratio. Prints each run and, last, "ratio <eight/one>"
// (medians of 3 runs).
#include "benchstats.h"
#include "device/globalconfig.h"
#include "device/quorvexproduct.h"
#include "sim/flash.h"
#include "sim/simulator.h"
#include "testbytes.h"
#include "testfiles.h"
#include "update/bulkupdate.h"
#include "update/quorvexdevicemanager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace std::chrono;
using namespace quorvex::test;

namespace {

constexpr int kRuns = 3;
constexpr int kDevices = 8;
constexpr auto kLatency = microseconds(250);
constexpr auto kEraseTime = milliseconds(200);
constexpr int kUsbImageSize = 0x30000;
constexpr uint32_t kEdidAddress = 0x3FEF00; // hardware code 0x20

struct Package {
    QString ini;
    QByteArray usb;
    QByteArray edid; // EDID followed by EDIDHD, as they land in the flash
};

Package writePackage(const QString& dir)
{
    Package p;
    p.usb = usbCtrlImage(kUsbImageSize, 1);
    const QByteArray edid = pattern(256, 2);
    const QByteArray edidHd = pattern(256, 3);
    p.edid = edid + edidHd;
    const QByteArray ini = "[File Version]\nversion=1.0\n[Hardware]\nDevice Type=BRIMOLT\n"
                           "[Device Version]\nUSB Controller=8.60\nVideo Processor S7=2.3\nEDID=3\nEDIDHD=3\n"
                           "[Device Firmware]\nUSB Controller=usb.img\nVideo Processor S7=vp_s7.bin\nEDID=edid.bin\nEDIDHD=edidhd.bin\n";
    p.ini = dir + QStringLiteral("/Updater.ini");
    if (!writeFile(p.ini, ini) || !writeFile(dir + QStringLiteral("/usb.img"), p.usb)
        || !writeFile(dir + QStringLiteral("/vp_s7.bin"), pattern(0x1000, 4)) || !writeFile(dir + QStringLiteral("/edid.bin"), edid)
        || !writeFile(dir + QStringLiteral("/edidhd.bin"), edidHd))
        p.ini.clear();
    return p;
}

QString packagePath;
void quiet(QString, QString) {}
QString answerPackage(const QString&, const QString&) { return packagePath; }

std::vector<std::shared_ptr<QUORVEXDevice>> rescan()
{
    std::vector<std::shared_ptr<QUORVEXDevice>> added;
    QUORVEXDeviceManager::getInstance()->updateDeviceList(added, true);
    return QUORVEXDeviceManager::getInstance()->getDevices();
}

bool programmed(int id, const Package& p)
{
    const std::vector<uint8_t> usb = quorvex::sim::flashContents(id, 0, uint32_t(p.usb.size()));
    const std::vector<uint8_t> edid = quorvex::sim::flashContents(id, kEdidAddress, uint32_t(p.edid.size()));
    return usb.size() == size_t(p.usb.size()) && std::memcmp(usb.data(), p.usb.constData(), usb.size()) == 0
        && edid.size() == size_t(p.edid.size()) && std::memcmp(edid.data(), p.edid.constData(), edid.size()) == 0
        && quorvex::sim::flashStats(id).writesOntoProgrammed == 0;
}

// One bulk run over `count` fresh devices; its seconds, or -1 when it did not program them all.
double bulkRun(int count, const Package& package)
{
    QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
    quorvex::sim::clear();
    rescan();
    {
        // The package is asked for once per run, as the user would answer it.
        manager->clearBulkPackagePaths();
    }
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) {
        quorvex::sim::DeviceDescription desc;
        desc.productId = 4;
        desc.hardwareCode = 0x20;
        desc.firmwareMajor = 8;
        desc.firmwareMinor = 52;
        desc.videoProcessorVersion = 0x23;
        desc.latency = kLatency;
        const int id = quorvex::sim::plug(desc);
        quorvex::sim::setRegister(id, 0x0C, 1);
        quorvex::sim::setFlashEraseTime(id, kEraseTime);
        ids.push_back(id);
    }
    const std::vector<std::shared_ptr<QUORVEXDevice>> devices = rescan();
    if (devices.size() != size_t(count))
        return -1;

    const auto start = steady_clock::now();
    manager->setBulkUpdateMode();
    const auto allDone = [&] {
        return std::all_of(devices.begin(), devices.end(),
                           [](const auto& d) { return d->updateState == FirmwareUpdateState::BulkUpdateDone; });
    };
    const auto deadline = start + minutes(5);
    while (!allDone() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(2));
    const double seconds = duration<double>(steady_clock::now() - start).count();
    manager->setBulkUpdateMode();
    if (!BulkUpdate::waitUntilIdle(minutes(1)) || !allDone())
        return -1;
    for (int id : ids)
        if (!programmed(id, package))
            return -1;
    return seconds;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const Package package = writePackage(dir.path());
    if (package.ini.isEmpty()) {
        std::fprintf(stderr, "the package could not be written\n");
        return 1;
    }
    packagePath = package.ini;
    GlobalConfig& config = GlobalConfig::getInstance();
    config.statusReporter = &quiet;
    config.fileDialogHandler = &answerPackage;
    config.enableTimerHandler = nullptr;
    config.progressReporter = nullptr;

    std::vector<double> eight, one;
    for (int run = 0; run < kRuns; ++run) {
        one.push_back(bulkRun(1, package));
        eight.push_back(bulkRun(kDevices, package));
        if (one.back() < 0 || eight.back() < 0) {
            std::fprintf(stderr, "a bulk run did not program every device\n");
            return 1;
        }
        std::printf("run %d: %d devices %.3f s, one device %.3f s\n", run + 1, kDevices, eight.back(), one.back());
        std::fflush(stdout);
    }
    quorvex::sim::clear();
    rescan();

    const double e = quorvex::bench::median(eight);
    const double o = quorvex::bench::median(one);
    std::printf("%d devices: %.3f s per bulk run\n", kDevices, e);
    std::printf("one device: %.3f s per bulk run\n", o);
    std::printf("ratio %.3f\n", e / o);
    return 0;
}
