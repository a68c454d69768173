#pragma once
// The process-wide owner of the connected devices: discovery over hidapi, the device list and
// the current device. The update engine's operations of the same class live beside it.
#include "device/quorvexdevice.h"
#include "device/quorvexproduct.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct BulkLoopControl;

class QUORVEXDeviceManager {
public:
    static QUORVEXDeviceManager* getInstance();

    // Re-enumerates the devices; added gets exactly the objects made by this call. True when
    // the list was rebuilt.
    // A device given up for not answering that was plugged again since, even at its old node
    // path, is a new device to it: a new object, which gets its tries afresh.
    bool updateDeviceList(std::vector<std::shared_ptr<QUORVEXDevice>>& added, bool skipBootloaderCheck);
    // Whether a listed device given up for not answering was plugged again since: the list is
    // then worth enumerating again.
    bool silentDevicePluggedAgain();

    // Whether a device sits in a boot mode of the maker's products; starts its recovery unless
    // one runs (update/quorvexdevicemanager_bootloader.cpp).
    bool checkDeviceInBootloader();

    // The firmware download's two steps for a product (see update/firmwaredownload.h).
    void DownloadUpdaterFile(std::function<void(bool)> onDone, int productId);
    void DownloadFirmware(std::shared_ptr<QUORVEXDevice> device, std::function<void(bool)> onDone, int productId);

    // Starts the firmware-update check of a device in update state 0 and returns at once; the
    // outcome shows in the device's update state (update/updatecheck.cpp).
    void checkUpdate(std::shared_ptr<QUORVEXDevice> device);
    // Installs the package at packagePath (a folder or its "Updater.ini") into the device and
    // returns when that has ended (update/deviceupdate.cpp). It holds the device's operation mark
    // meanwhile: while another job holds the device, it is refused with a status before anything
    // is sent and the update state stays as it is.
    void performUpdate(std::shared_ptr<QUORVEXDevice> device, QString packagePath);
    // The same for a caller that already holds the device's mark (the window's update actions, a
    // bulk worker); a mark of another device counts as none.
    void performUpdate(std::shared_ptr<QUORVEXDevice> device, QString packagePath, const QUORVEXDevice::OperationMark& held);
    // Writes the USB host switch's firmware through its boot loader's drive, one switch at a time
    // (update/solvekprogrammer.h). device is the switch to send into its boot loader and whose
    // update state follows; empty: the switch already in its boot loader, and no state changes.
    void programSolvekApp(QUORVEXProduct product, bool ask, QString firmwarePath, std::shared_ptr<QUORVEXDevice> device);
    // Bulk update (update/bulkupdate.cpp): while the mode is on, a loop visits the device list
    // every 250 ms and updates each device that joins the run from a package chosen once per
    // product download folder, each on a worker thread of its own.
    bool isInBulkUpdateMode();
    // Switches the mode to its opposite. Never waits: switched off, a question the loop waits on
    // is withdrawn and the loop ends on its own; workers finish their devices.
    void setBulkUpdateMode();
    // "Bulk update <updated>/<devices>" of the last pass; allDone: whether the two are equal.
    QString getBulkUpdateStatusString(bool* allDone);
    // Enters one device into the run; called by the loop on its thread.
    void performBulkUpdate(std::shared_ptr<QUORVEXDevice> device);
    // The body of the loop thread, until control stops it.
    static void bulkUpdateLoop(std::shared_ptr<BulkLoopControl> control);

    // Neither is supported by the switch's boot loader: -1, and nothing.
    int programSolvekBL(QString path);
    void ProgramSpiFlash(QString path);

    // The package a bulk run uses for each download folder, chosen once per run by the user and
    // read by the workers and the recovery on their own threads; every access takes the lock.
    std::optional<QString> bulkPackagePath(const QString& folder) const;
    void setBulkPackagePath(const QString& folder, const QString& path);
    void clearBulkPackagePaths();

    // Copies taken under devicesMutex, for callers that then work without the lock.
    std::vector<std::shared_ptr<QUORVEXDevice>> getDevices();
    std::shared_ptr<QUORVEXDevice> getCurrentDevice();
    void setCurrentDevice(std::shared_ptr<QUORVEXDevice> device);

    std::vector<std::shared_ptr<QUORVEXDevice>> devices;
    std::shared_ptr<QUORVEXDevice> currentDevice;
    std::atomic<bool> deviceInBootloader{false};
    std::atomic<bool> bootloaderRoutineRunning{false};
    std::unique_ptr<std::thread> bulkUpdateThread;
    std::mutex devicesMutex;

    static std::atomic<bool> m_bulkUpdateMode;
    static std::atomic<int> m_bulkUpdateDeviceCount;
    static std::atomic<int> m_bulkUpdateUpdatedDeviceCount;

    ~QUORVEXDeviceManager();
    QUORVEXDeviceManager(const QUORVEXDeviceManager&) = delete;
    QUORVEXDeviceManager& operator=(const QUORVEXDeviceManager&) = delete;

private:
    QUORVEXDeviceManager();
    std::map<QString, QString> bulkPackagePaths_;
    mutable std::mutex bulkPackagePathsMutex_;
    void performBulkUpdate(const std::shared_ptr<QUORVEXDevice>& device, const std::shared_ptr<BulkLoopControl>& loop);
};

// A device in a boot loader that is not the USB controller's (the host switch's, a module's).
bool isQuorvexNonFx3BootloaderDevice(uint16_t vendorId, uint16_t productId);
