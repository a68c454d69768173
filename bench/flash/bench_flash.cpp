// Programming a 0x70000-byte main video-processor image on a hardware-code-0x20 device with
// QUORVEXDevice::programVidProc, against a bare loop in the same run that sends the same reports
// through hid_write + hid_get_input_report and polls each erase the same way (every 50 ms until
// the sector is erased). The simulated device answers 250 us after each command and takes
// 50 ms to erase a sector; the whole main area (29 sectors) is erased each time. Each round
// programs the image once each way; prints both times per round and, last, "ratio <ours/raw>"
// (median of the per-round ratios).
#include "benchstats.h"
#include "simhostdevice.h"
#include "device/globalconfig.h"
#include "device/quorvexdevice.h"
#include "sim/flash.h"
#include "sim/simulator.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

using namespace std::chrono;

namespace {

constexpr int kRounds = 15;
constexpr int kImageSize = 0x70000;
constexpr int kFirstSector = 3;
constexpr int kSectors = 29;
constexpr uint32_t kHeaderAddress = 0x030000;
constexpr auto kLatency = microseconds(250);
constexpr auto kEraseTime = milliseconds(50);
constexpr auto kPollInterval = milliseconds(50);

QByteArray image()
{
    QByteArray bytes(kImageSize, '\0');
    uint32_t x = 0x12345678;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x >> 24);
    }
    return bytes;
}

void quiet(QString, QString) {}

double ours(QUORVEXDevice& device, const QByteArray& data)
{
    const double start = quorvex::bench::wallSeconds();
    const int result = device.programVidProc(data, false, false);
    const double seconds = quorvex::bench::wallSeconds() - start;
    if (result != 0) {
        std::fprintf(stderr, "programVidProc gave %d\n", result);
        return -1;
    }
    return seconds;
}

// One exchange: the report out, its answer in; the answer's status or -1.
int exchange(hid_device* dev, uint8_t& sequence, const uint8_t* message, int length)
{
    unsigned char out[64] = {};
    unsigned char in[64] = {};
    out[1] = sequence++;
    std::memcpy(out + 2, message, size_t(length));
    if (hid_write(dev, out, 64) != 64 || hid_get_input_report(dev, in, 64) != 64 || in[1] != out[1] || in[2] != out[2] || in[3] == 0)
        return -1;
    return in[4];
}

double raw(hid_device* dev, const QByteArray& data)
{
    uint8_t sequence = 0;
    const double start = quorvex::bench::wallSeconds();
    const uint8_t code[] = {0x09, 0x01, 0x02};
    if (exchange(dev, sequence, code, sizeof code) != 0)
        return -1;
    for (int s = kFirstSector; s < kFirstSector + kSectors; ++s) {
        const uint8_t erase[] = {0x04, 0x02, 0x00, uint8_t(s)};
        if (exchange(dev, sequence, erase, sizeof erase) != 0)
            return -1;
        const uint8_t query[] = {0x10, 0x02, 0x00, uint8_t(s)};
        while (exchange(dev, sequence, query, sizeof query) != 0)
            std::this_thread::sleep_for(kPollInterval);
    }
    const uint32_t length = uint32_t(data.size());
    uint8_t header[11] = {0x02, 0x09, 0x00, uint8_t(kHeaderAddress >> 16), uint8_t(kHeaderAddress >> 8), uint8_t(kHeaderAddress)};
    uint8_t sum = 0;
    for (int i = 0; i < 4; ++i) {
        header[6 + i] = uint8_t(length >> (8 * i));
        sum = uint8_t(sum + header[6 + i]);
    }
    header[10] = uint8_t(-sum);
    if (exchange(dev, sequence, header, sizeof header) != 0)
        return -1;
    const uint32_t dataAddress = kHeaderAddress + 0x100;
    for (int written = 0; written < data.size();) {
        const int n = std::min(56, int(data.size()) - written);
        const uint32_t address = dataAddress + uint32_t(written);
        uint8_t message[62] = {0x02, uint8_t(n + 4), 0x00, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
        std::memcpy(message + 6, data.constData() + written, size_t(n));
        if (exchange(dev, sequence, message, sizeof message) != 0)
            return -1;
        written += n;
    }
    return quorvex::bench::wallSeconds() - start;
}

bool programmed(int id, const QByteArray& data)
{
    const std::vector<uint8_t> flash = quorvex::sim::flashContents(id, kHeaderAddress + 0x100, uint32_t(data.size()));
    return flash.size() == size_t(data.size()) && std::memcmp(flash.data(), data.constData(), flash.size()) == 0;
}

} // namespace

int main()
{
    quorvex::bench::preciseSleeps();
    hid_init();
    GlobalConfig::getInstance().statusReporter = &quiet;
    quorvex::sim::DeviceDescription desc;
    desc.productId = 4;
    desc.hardwareCode = 0x20;
    desc.latency = kLatency;
    const int id = quorvex::sim::plug(desc);
    quorvex::sim::setFlashEraseTime(id, kEraseTime);

    std::unique_ptr<QUORVEXDevice> device = quorvex::bench::hostDeviceFor(id);
    hid_device* dev = hid_open_path(quorvex::sim::path(id).c_str());
    if (!device || !device->hidHandle || !dev) {
        std::fprintf(stderr, "the simulated device did not open\n");
        return 1;
    }

    const QByteArray data = image();
    auto oursRun = [&] {
        const double seconds = ours(*device, data);
        if (seconds < 0 || !programmed(id, data) || quorvex::sim::flashStats(id).writesOntoProgrammed != 0) {
            std::fprintf(stderr, "programVidProc did not program the image\n");
            return -1.0;
        }
        return seconds;
    };
    auto rawRun = [&] {
        const double seconds = raw(dev, data);
        if (seconds < 0 || !programmed(id, data)) {
            std::fprintf(stderr, "the raw loop did not program the image\n");
            return -1.0;
        }
        return seconds;
    };
    // Both sides spend most of their time asleep waiting for the device; the wake-ups are what a
    // busy machine delays, so the threads are left where the scheduler finds room.
    quorvex::bench::reportPinning(-1);
    const auto result = quorvex::bench::compareInRounds("flash", kRounds, 1, oursRun, rawRun, "s", 1.0);
    hid_close(dev);
    device.reset();
    hid_exit();
    if (!result)
        return 1;

    std::printf("%d sectors erased, %d writes per image\n", kSectors, 1 + (kImageSize + 55) / 56);
    quorvex::bench::printRatio(result->ratio);
    return 0;
}
