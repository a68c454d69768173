// Exchanges through QUORVEXDevice::sendMessage against the same number of bare hid_write +
// hid_get_input_report calls, on one simulated device that answers 250 us after each command.
// Prints both rates and, last, "ratio <ours/raw>" (time ratio, median of 3 runs each).
#include "benchstats.h"
#include "simhostdevice.h"
#include "device/quorvexdevice.h"
#include "sim/simulator.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace std::chrono;

namespace {

constexpr int kExchanges = 10000;
constexpr int kRuns = 3;
constexpr uint8_t kRegister = 0x10;
constexpr uint8_t kValue = 0x5A;

double ours(QUORVEXDevice& device)
{
    const uint8_t read[] = {0x09, 0x01, kRegister};
    const auto start = steady_clock::now();
    for (int i = 0; i < kExchanges; ++i) {
        uint8_t value = 0;
        if (device.sendMessage(read, 3, &value, 1) != 0 || value != kValue) {
            std::fprintf(stderr, "exchange %d failed\n", i);
            return -1;
        }
    }
    return duration<double>(steady_clock::now() - start).count();
}

double raw(hid_device* dev)
{
    unsigned char out[64] = {0x00, 0x00, 0x09, 0x01, kRegister};
    unsigned char in[64];
    const auto start = steady_clock::now();
    for (int i = 0; i < kExchanges; ++i) {
        out[1] = uint8_t(i);
        in[0] = 0;
        if (hid_write(dev, out, 64) != 64 || hid_get_input_report(dev, in, 64) != 64 || in[1] != out[1] || in[4] != 0 || in[5] != kValue) {
            std::fprintf(stderr, "raw exchange %d failed\n", i);
            return -1;
        }
    }
    return duration<double>(steady_clock::now() - start).count();
}

} // namespace

int main()
{
    hid_init();
    quorvex::sim::DeviceDescription desc;
    desc.productId = 4;
    desc.latency = microseconds(250);
    const int id = quorvex::sim::plug(desc);
    quorvex::sim::setRegister(id, kRegister, kValue);

    std::unique_ptr<QUORVEXDevice> device = quorvex::bench::hostDeviceFor(id);
    hid_device* dev = hid_open_path(quorvex::sim::path(id).c_str());
    if (!device || !device->hidHandle || !dev) {
        std::fprintf(stderr, "the simulated device did not open\n");
        return 1;
    }

    std::vector<double> oursTimes, rawTimes;
    for (int run = 0; run < kRuns; ++run) {
        rawTimes.push_back(raw(dev));
        oursTimes.push_back(ours(*device));
        if (rawTimes.back() < 0 || oursTimes.back() < 0)
            return 1;
        std::printf("run %d: ours %.3f s, raw %.3f s\n", run + 1, oursTimes.back(), rawTimes.back());
    }
    hid_close(dev);
    device.reset();
    hid_exit();

    const double o = quorvex::bench::median(oursTimes);
    const double r = quorvex::bench::median(rawTimes);
    std::printf("ours: %.0f exchanges/s (%d in %.3f s)\n", kExchanges / o, kExchanges, o);
    std::printf("raw: %.0f exchanges/s (%d in %.3f s)\n", kExchanges / r, kExchanges, r);
    std::printf("ratio %.3f\n", o / r);
    return 0;
}
