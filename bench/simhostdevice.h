#pragma once
// The host's device object for a simulated device, found by enumeration as discovery finds it.
#include "device/quorvexdevice.h"
#include "sim/simulator.h"

#include <hidapi/hidapi.h>

#include <memory>

namespace quorvex::bench {

inline std::unique_ptr<QUORVEXDevice> hostDeviceFor(int simDevice)
{
    std::unique_ptr<QUORVEXDevice> device;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* info = list; info; info = info->next)
        if (quorvex::sim::path(simDevice) == info->path)
            device = std::make_unique<QUORVEXDevice>(QUORVEXDeviceInfo(*info));
    hid_free_enumeration(list);
    return device;
}

} // namespace quorvex::bench
