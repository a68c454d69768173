#pragma once
// A libudev monitor of one kernel subsystem: add and remove events of its devices, read from a
// descriptor that the caller watches on its own event loop.
#include <QString>

struct udev;
struct udev_monitor;

class UdevMonitor {
public:
    explicit UdevMonitor(const char* subsystem);
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    // False where udev cannot be reached (no netlink, a container): nothing will be reported.
    bool isValid() const { return monitor_ != nullptr; }
    int fd() const;
    // One pending event; false when none is pending.
    bool receive(QString* action, QString* devnode);

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};
