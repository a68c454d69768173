// Exchanges through QUORVEXDevice::sendMessage against the same number of bare hid_write +
// hid_get_input_report calls, on one simulated device that answers 250 us after each command.
// Each round takes turns between batches of each; prints the rates and, last, "ratio <ours/raw>"
// (median of the per-round time ratios).
#include "benchstats.h"
#include "simhostdevice.h"
#include "device/quorvexdevice.h"
#include "sim/simulator.h"

#include <hidapi/hidapi.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace std::chrono;

namespace {

constexpr int kRounds = 31;
constexpr int kTurns = 10;       // per round and side
constexpr int kExchanges = 200;  // per turn
constexpr uint8_t kRegister = 0x10;
constexpr uint8_t kValue = 0x5A;

double ours(QUORVEXDevice& device)
{
    const uint8_t read[] = {0x09, 0x01, kRegister};
    const double start = quorvex::bench::wallSeconds();
    for (int i = 0; i < kExchanges; ++i) {
        uint8_t value = 0;
        if (device.sendMessage(read, 3, &value, 1) != 0 || value != kValue) {
            std::fprintf(stderr, "exchange %d failed\n", i);
            return -1;
        }
    }
    return quorvex::bench::wallSeconds() - start;
}

double raw(hid_device* dev)
{
    unsigned char out[64] = {0x00, 0x00, 0x09, 0x01, kRegister};
    unsigned char in[64];
    const double start = quorvex::bench::wallSeconds();
    for (int i = 0; i < kExchanges; ++i) {
        out[1] = uint8_t(i);
        in[0] = 0;
        if (hid_write(dev, out, 64) != 64 || hid_get_input_report(dev, in, 64) != 64 || in[1] != out[1] || in[4] != 0 || in[5] != kValue) {
            std::fprintf(stderr, "raw exchange %d failed\n", i);
            return -1;
        }
    }
    return quorvex::bench::wallSeconds() - start;
}

} // namespace

int main()
{
    quorvex::bench::preciseSleeps();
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

    // Both sides spend most of their time asleep waiting for the device; the wake-ups are what a
    // busy machine delays, so the threads are left where the scheduler finds room.
    quorvex::bench::reportPinning(-1);
    const auto result = quorvex::bench::compareInRounds(
        "exchange", kRounds, kTurns, [&] { return ours(*device); }, [&] { return raw(dev); }, "us/exchange",
        1e6 / kExchanges);
    hid_close(dev);
    device.reset();
    hid_exit();
    if (!result)
        return 1;

    const double o = quorvex::bench::median(result->ours);
    const double r = quorvex::bench::median(result->baseline);
    std::printf("ours: %.0f exchanges/s, raw: %.0f exchanges/s (medians)\n", kExchanges / o, kExchanges / r);
    quorvex::bench::printRatio(result->ratio);
    return 0;
}
