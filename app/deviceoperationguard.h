#pragma once
// One device operation at a time from the window. While a guard is held the poll is paused,
// every tab page except Preview, the device bar, the update and Admin actions and the flash
// erase of the Tests menu are disabled, and slots that would start device work or rebuild pages
// return at once. The guard gives every widget it disabled its earlier state back when it ends,
// however the operation ends.
#include <QPointer>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class MainWindow;
class QAction;
class QWidget;

class DeviceOperationGuard {
public:
    // Null when another device operation is running (the caller then returns at once) or there
    // is no window.
    static std::unique_ptr<DeviceOperationGuard> tryAcquire(MainWindow* window, const QString& operation);

    ~DeviceOperationGuard();
    DeviceOperationGuard(const DeviceOperationGuard&) = delete;
    DeviceOperationGuard& operator=(const DeviceOperationGuard&) = delete;

    const QString& operation() const { return operation_; }

private:
    DeviceOperationGuard(MainWindow* window, QString operation);

    QPointer<MainWindow> window_;
    QString operation_;
    std::vector<std::pair<QPointer<QWidget>, bool>> widgets_;
    std::vector<std::pair<QPointer<QAction>, bool>> actions_;
};

// While the device the window shows is held by a job of its own (a bulk worker, a recovery, a
// tool, a camera upload), every action that would send to it is disabled; the device bar stays,
// so that another device can be picked meanwhile, and so does the bulk mode switch, which is how
// a bulk run is ended. The device itself refuses whatever gets through (a key, a slot already
// queued); this only keeps the window from offering it. The widgets get their earlier states
// back when the shade ends.
class HeldDeviceShade {
public:
    explicit HeldDeviceShade(MainWindow* window);
    ~HeldDeviceShade();
    HeldDeviceShade(const HeldDeviceShade&) = delete;
    HeldDeviceShade& operator=(const HeldDeviceShade&) = delete;

private:
    std::vector<std::pair<QPointer<QWidget>, bool>> widgets_;
    std::vector<std::pair<QPointer<QAction>, bool>> actions_;
};
