#pragma once
// Host-side device objects on simulated devices, and checks of what the simulator received.
#include "device/quorvexdevice.h"
#include "sim/simulator.h"

#include <hidapi/hidapi.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::test {

// The host's device object for a simulated device, built from its enumeration record as the
// device manager does.
inline std::shared_ptr<QUORVEXDevice> connectHost(int simDevice)
{
    const std::string path = sim::path(simDevice);
    std::shared_ptr<QUORVEXDevice> device;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info; info = info->next) {
        if (path == info->path) {
            device = std::make_shared<QUORVEXDevice>(QUORVEXDeviceInfo(*info));
            break;
        }
    }
    hid_free_enumeration(list);
    return device;
}

// Hex text of bytes ("09 01 10"), for readable table rows and failure messages.
QByteArray hex(const QByteArray& bytes);
QByteArray fromHex(const char* text);

// Checks that the device received exactly these command messages, each framed in a 64-byte
// report (report id 0, a sequence byte, the message, zero padding). Returns an empty text when
// they match, else what differs.
QString checkReceived(int simDevice, const QByteArrayList& messages);

// One row of a command table: an operation on the host's device object, the command messages
// the simulated device must have received, the operation's result and, optionally, what the
// device holds afterwards.
struct DeviceCase {
    const char* name;
    int product;
    std::function<void(int simDevice)> setup;
    std::function<QVariant(QUORVEXDevice& device)> operation;
    QByteArrayList received;
    QVariant result;
    std::function<QVariant(int simDevice)> effect = nullptr;
    QVariant effectValue = QVariant();
    // Changes to the simulated device's description before it is plugged.
    std::function<void(sim::DeviceDescription& desc)> desc = nullptr;
};

// Adds one data row per case (column "row", the index into the cases).
void addCaseRows(const std::vector<DeviceCase>& cases);
// Runs the case of the current row (QTest macros; check QTest::currentTestFailed() after).
void runCase(const DeviceCase& c);

} // namespace quorvex::test
