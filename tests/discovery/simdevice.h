#pragma once
// Helpers shared by the device tests: a device object on a simulated device, and a way to make
// exactly one chosen command of an operation fail.
#include "device/appsettings.h"
#include "device/quorvexdevice.h"
#include "sim/simulator.h"

#include <memory>
#include <optional>

inline std::shared_ptr<QUORVEXDevice> deviceOn(int simId)
{
    QUORVEXDeviceInfo info;
    info.productId = quorvex::sim::productId(simId);
    // The simulator plugs devices under the default ids of the settings.
    info.vendorId = info.productId == 0x92C4 ? AppSettings::oemVendorId() : AppSettings::makerVendorId();
    info.path = QString::fromStdString(quorvex::sim::path(simId));
    return std::make_shared<QUORVEXDevice>(info);
}

// Selects one command of an operation: its command byte and one argument byte (report byte
// `index`, 4 being the first argument), the n-th such command counted from 0.
struct CommandMatch {
    uint8_t command = 0;
    int index = 4;
    uint8_t value = 0;
    int occurrence = 0;
};

// Position of the matching command in the device's log, or -1.
inline int findCommand(int simId, const CommandMatch& m)
{
    int seen = 0;
    const auto log = quorvex::sim::commandLog(simId);
    for (size_t i = 0; i < log.size(); ++i) {
        const auto& report = log[i];
        if (report.size() > size_t(m.index) && report[2] == m.command && report[size_t(m.index)] == m.value && seen++ == m.occurrence)
            return int(i);
    }
    return -1;
}
