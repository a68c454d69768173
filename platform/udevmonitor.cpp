/*
 * Subscribes to the udev events of one subsystem on construction and hands them out one per
 * receive(). If a setup step fails, monitor_ ends up null, fd() gives -1 and receive() gives
 * false.
 */
#include "platform/udevmonitor.h"

#include <libudev.h>

UdevMonitor::UdevMonitor(const char* subsystem)
{
    udev_ = udev_new();
    if (!udev_)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    // The filter goes in before receiving is enabled, so that events of other subsystems are not
    // queued.
    if (monitor_
        && (udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr) < 0
            || udev_monitor_enable_receiving(monitor_) < 0)) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

UdevMonitor::~UdevMonitor()
{
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

int UdevMonitor::fd() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

bool UdevMonitor::receive(QString* action, QString* devnode)
{
    if (!monitor_)
        return false;
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device)
        return false;
    // Both strings belong to the device, so they are copied before the unref; a device without a
    // node gives null.
    const char* a = udev_device_get_action(device);
    const char* n = udev_device_get_devnode(device);
    if (action)
        *action = a ? QString::fromUtf8(a) : QString();
    if (devnode)
        *devnode = n ? QString::fromUtf8(n) : QString();
    udev_device_unref(device);
    return true;
}
