/*
 * Keeps the process-wide list of attached devices and the one chosen from it. updateDeviceList
 * enumerates through hidapi, matches the results with the known objects by identity, and keeps a
 * matching object so that pointers handed out earlier stay the listed ones. devicesMutex guards
 * both the list and the current device, and the getters return copies taken under it. The
 * constructor initialises hidapi and the destructor shuts it down after the bulk update thread has
 * ended.
 */
#include "update/quorvexdevicemanager.h"

#include "device/appsettings.h"

#include <hidapi.h>

#include <algorithm>
#include <exception>

std::atomic<bool> QUORVEXDeviceManager::m_bulkUpdateMode{false};
std::atomic<int> QUORVEXDeviceManager::m_bulkUpdateDeviceCount{0};
std::atomic<int> QUORVEXDeviceManager::m_bulkUpdateUpdatedDeviceCount{0};

namespace {

constexpr uint16_t kOemProductId = 0x92C4;
constexpr unsigned short kUsagePageVendor = 0xFFFF;
constexpr unsigned short kUsagePageVendorAlt = 0xFFA0;

// Appends the identities of the command interfaces of one enumeration; a device offering
// several interfaces on the accepted pages counts once.
void collectCandidates(uint16_t vendorId, uint16_t productId, std::vector<QUORVEXDeviceInfo>& candidates)
{
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* info = list; info; info = info->next) {
        if (info->usage_page != kUsagePageVendor && info->usage_page != kUsagePageVendorAlt)
            continue;
        QUORVEXDeviceInfo identity(*info);
        const bool known = std::any_of(candidates.begin(), candidates.end(),
                                       [&](const QUORVEXDeviceInfo& c) { return c.sameIdentity(identity); });
        if (!known)
            candidates.push_back(identity);
    }
    hid_free_enumeration(list);
}

} // namespace

QUORVEXDeviceManager* QUORVEXDeviceManager::getInstance()
{
    static QUORVEXDeviceManager instance;
    return &instance;
}

QUORVEXDeviceManager::QUORVEXDeviceManager()
{
    m_bulkUpdateMode.exchange(false);
    m_bulkUpdateDeviceCount.exchange(0);
    m_bulkUpdateUpdatedDeviceCount.exchange(0);
    hid_init();
}

QUORVEXDeviceManager::~QUORVEXDeviceManager()
{
    try {
        if (bulkUpdateThread && bulkUpdateThread->joinable()) {
            m_bulkUpdateMode = false;
            // The thread has to be finished before hid_exit below, so that hidapi is not shut down
            // while it still runs.
            bulkUpdateThread->join();
        }
        hid_exit();
    } catch (...) {
        std::terminate();
    }
}

bool QUORVEXDeviceManager::updateDeviceList(std::vector<std::shared_ptr<QUORVEXDevice>>& added, bool skipBootloaderCheck)
{
    added.clear();
    std::vector<QUORVEXDeviceInfo> candidates;
    // To hidapi a product id of 0 matches every product of the vendor; the OEM vendor is searched
    // for one product only.
    collectCandidates(AppSettings::makerVendorId(), 0, candidates);
    collectCandidates(AppSettings::oemVendorId(), kOemProductId, candidates);

    bool changed = false;
    {
        std::lock_guard lock(devicesMutex);
        std::vector<std::shared_ptr<QUORVEXDevice>> reused;
        for (const QUORVEXDeviceInfo& candidate : candidates) {
            // A device that was given up and then plugged in again matches by identity but is
            // passed over, so it gets a fresh object in place of the silent one.
            const auto known = std::find_if(devices.begin(), devices.end(), [&](const std::shared_ptr<QUORVEXDevice>& d) {
                return d->sameIdentity(candidate) && !d->pluggedAgainSinceGivenUp();
            });
            if (known != devices.end()) {
                reused.push_back(*known);
            } else {
                added.push_back(std::make_shared<QUORVEXDevice>(candidate));
                changed = true;
            }
        }
        // Catches removals, which add nothing: with two devices listed and one found, 1 differs
        // from 2. When one leaves as another arrives the sizes agree, but the new one has already
        // set changed.
        if (candidates.size() != devices.size())
            changed = true;
        if (changed) {
            devices = std::move(reused);
            devices.insert(devices.end(), added.begin(), added.end());
            // The current device is compared by pointer, so it is also dropped when a new object
            // has replaced it for the same hardware.
            if (currentDevice && std::find(devices.begin(), devices.end(), currentDevice) == devices.end())
                currentDevice.reset();
        }
    }

    // Outside the lock: the check may re-enumerate.
    if (!skipBootloaderCheck)
        deviceInBootloader = checkDeviceInBootloader();
    // Tells of the device list only; a different bootloader result does not make it true.
    return changed;
}

bool QUORVEXDeviceManager::silentDevicePluggedAgain()
{
    // Works on a copy, so devicesMutex is not held while the devices are asked.
    const std::vector<std::shared_ptr<QUORVEXDevice>> listed = getDevices();
    return std::any_of(listed.begin(), listed.end(), [](const std::shared_ptr<QUORVEXDevice>& d) { return d->pluggedAgainSinceGivenUp(); });
}

std::vector<std::shared_ptr<QUORVEXDevice>> QUORVEXDeviceManager::getDevices()
{
    std::lock_guard lock(devicesMutex);
    return devices;
}

std::shared_ptr<QUORVEXDevice> QUORVEXDeviceManager::getCurrentDevice()
{
    std::lock_guard lock(devicesMutex);
    return currentDevice;
}

void QUORVEXDeviceManager::setCurrentDevice(std::shared_ptr<QUORVEXDevice> device)
{
    std::lock_guard lock(devicesMutex);
    currentDevice = std::move(device);
}

bool isQuorvexNonFx3BootloaderDevice(uint16_t vendorId, uint16_t productId)
{
    // This pair is accepted whatever vendor ids the settings hold, while product 29 counts only
    // under one of the two configured vendors.
    if (vendorId == 0x0A5C && productId == 0x2711)
        return true;
    return productId == 29 && (vendorId == AppSettings::makerVendorId() || vendorId == AppSettings::oemVendorId());
}
