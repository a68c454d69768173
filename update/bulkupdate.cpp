// Bulk update: every connected device, and every device connected later, is brought to the
// package chosen once for its product's download folder. A loop thread visits the device list
// every 250 ms and enters each new device into the run; a worker thread per entered device
// compares its versions with the package and runs the per-device update when they differ.
//
// Nothing here waits on the GUI thread. The loop asks its questions through a thread of their
// own, so that switching the mode off can withdraw a question the loop waits on (the device then
// counts as done, as after a cancel) while the dialog is still on the GUI thread's queue or
// screen; the loop that was switched off ends by itself and is joined by the next loop or at
// shutdown. Every thread is joinable: finished workers are joined on every pass, and whatever
// still runs at shutdown is joined then.
#include "update/bulkupdate.h"

#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/quorvexproduct.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/quorvexupdatepackage.h"
#include "update/threadset.h"
#include "update/updatedecisions.h"
#include "update/updatestate.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <optional>

using namespace std::chrono_literals;
using S = FirmwareUpdateState;

// What the mode switch shares with one loop: the loop ends once stopped, and a question it
// waits on is given up.
struct BulkLoopControl {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        changed.notify_all();
    }
    bool stopping()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

namespace {

constexpr auto kPassInterval = 250ms;
// An embedded board needs this long to boot before the device answers for it.
constexpr auto kSettleStreaming = 30s;
constexpr auto kSettle = 3s;

using quorvex::printLine;

// Whether the device runs something the package would change. The camera comparison reads the
// strict USB-controller version, which throws when it could not be read.
bool differsFromPackage(QUORVEXDevice& device, const QUORVEXUpdatePackage& package)
{
    if (isCameraDeviceType(package.deviceType) && !package.imageVersion.isEmpty())
        device.getUsbCtrlVersion(true);
    return bulkUpdateNeeded(package, firmwareVersionsOf(device), device.productId, device.hardwareCode());
}

// One device of the run, on its worker thread, holding the device's operation mark.
void bulkWorker(QUORVEXDeviceManager& manager, const std::shared_ptr<QUORVEXDevice>& device, const QUORVEXDevice::OperationMark& mark)
{
    const quorvex::JobScope sending = mark.sendingScope();
    try {
        const std::optional<QString> path = manager.bulkPackagePath(getDeviceDownloadSavePath(device->productId));
        if (!path) {
            markUpdateFailed(*device);
            return;
        }
        const QUORVEXUpdatePackage package(*path);
        if (!package.valid) {
            printLine(QStringLiteral("Invalid update package while updating in bulk mode"));
            markUpdateFailed(*device);
            return;
        }
        quorvex::sleepFor(hasStreamingModule(device->productId) ? kSettleStreaming : kSettle);
        device->updateVersions();
        if (differsFromPackage(*device, package))
            manager.performUpdate(device, *path, mark);
        else
            markUpdateSucceeded(*device);
    } catch (const std::exception& error) {
        // A version that cannot be read fails this device only; the next pass tries again.
        printLine(QStringLiteral("Bulk update of %1: %2").arg(device->productString, QString::fromLocal8Bit(error.what())));
        markUpdateFailed(*device);
    }
}

class BulkRunner {
public:
    static BulkRunner& instance()
    {
        static BulkRunner runner;
        return runner;
    }

    ~BulkRunner()
    {
        QUORVEXDeviceManager* manager = QUORVEXDeviceManager::getInstance();
        std::shared_ptr<BulkLoopControl> loop;
        std::unique_ptr<std::thread> current;
        std::vector<std::unique_ptr<std::thread>> ending;
        {
            std::lock_guard lock(mutex_);
            QUORVEXDeviceManager::m_bulkUpdateMode = false;
            loop = std::move(current_);
            current = std::move(manager->bulkUpdateThread);
            ending.swap(ending_);
        }
        if (loop)
            loop->stop();
        if (current && current->joinable())
            current->join();
        for (auto& thread : ending)
            if (thread && thread->joinable())
                thread->join();
        // No loop is left to start another worker.
        workers.joinAll();
        askers.joinAll();
    }

    void toggle(QUORVEXDeviceManager& manager)
    {
        std::lock_guard lock(mutex_);
        if (!QUORVEXDeviceManager::m_bulkUpdateMode) {
            auto loop = std::make_shared<BulkLoopControl>();
            // The loops switched off before end by themselves; the new loop joins them first,
            // so that no two passes ever overlap and no join waits on the GUI thread.
            auto predecessors = std::make_shared<std::vector<std::unique_ptr<std::thread>>>();
            predecessors->swap(ending_);
            if (manager.bulkUpdateThread)
                predecessors->push_back(std::move(manager.bulkUpdateThread));
            ++runningLoops_;
            QUORVEXDeviceManager::m_bulkUpdateMode = true;
            current_ = loop;
            manager.bulkUpdateThread = std::make_unique<std::thread>([this, loop, predecessors] {
                for (auto& thread : *predecessors)
                    if (thread->joinable())
                        thread->join();
                predecessors->clear();
                try {
                    QUORVEXDeviceManager::bulkUpdateLoop(loop);
                } catch (const std::exception& error) {
                    printLine(QStringLiteral("Bulk update stopped: %1").arg(QString::fromLocal8Bit(error.what())));
                }
                std::lock_guard done(mutex_);
                --runningLoops_;
                loopsChanged_.notify_all();
            });
            return;
        }
        QUORVEXDeviceManager::m_bulkUpdateMode = false;
        if (current_)
            current_->stop();
        current_.reset();
        if (manager.bulkUpdateThread)
            ending_.push_back(std::move(manager.bulkUpdateThread));
    }

    // Asks question on a thread of its own and waits for the answer; nothing when the loop is
    // stopped first (the question is withdrawn: a late answer goes nowhere). Without a loop the
    // question is asked right here.
    template <typename T>
    std::optional<T> ask(const std::shared_ptr<BulkLoopControl>& loop, std::function<T()> question)
    {
        if (!loop)
            return question();
        auto answer = std::make_shared<std::optional<T>>();
        const bool asked = askers.start([loop, answer, question = std::move(question)] {
            T value = question();
            {
                std::lock_guard lock(loop->mutex);
                *answer = std::move(value);
            }
            loop->changed.notify_all();
        });
        if (!asked)
            return std::nullopt;
        std::unique_lock lock(loop->mutex);
        loop->changed.wait(lock, [&] { return answer->has_value() || loop->stopped; });
        return *answer;
    }

    bool waitUntilIdle(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        {
            std::unique_lock lock(mutex_);
            if (!loopsChanged_.wait_until(lock, deadline, [this] { return runningLoops_ == 0; }))
                return false;
        }
        const auto left = [&] {
            return std::max(std::chrono::milliseconds(0),
                            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        };
        return workers.waitUntilIdle(left()) && askers.waitUntilIdle(left());
    }

    quorvex::ThreadSet workers;
    quorvex::ThreadSet askers;

private:
    // Whatever the workers use is built before the runner, so that it outlives them.
    BulkRunner()
    {
        QUORVEXDeviceManager::getInstance();
        DownloadManager::getInstance();
    }

    std::mutex mutex_;
    std::condition_variable loopsChanged_;
    int runningLoops_ = 0;
    std::shared_ptr<BulkLoopControl> current_;
    std::vector<std::unique_ptr<std::thread>> ending_;
};

} // namespace

namespace BulkUpdate {

bool waitUntilIdle(std::chrono::milliseconds timeout) { return BulkRunner::instance().waitUntilIdle(timeout); }

} // namespace BulkUpdate

bool QUORVEXDeviceManager::isInBulkUpdateMode() { return m_bulkUpdateMode; }

void QUORVEXDeviceManager::setBulkUpdateMode() { BulkRunner::instance().toggle(*this); }

QString QUORVEXDeviceManager::getBulkUpdateStatusString(bool* allDone)
{
    const int updated = m_bulkUpdateUpdatedDeviceCount;
    const int count = m_bulkUpdateDeviceCount;
    if (allDone)
        *allDone = updated == count;
    return QStringLiteral("Bulk update %1/%2").arg(updated).arg(count);
}

void QUORVEXDeviceManager::bulkUpdateLoop(std::shared_ptr<BulkLoopControl> control)
{
    QUORVEXDeviceManager* manager = getInstance();
    BulkRunner& runner = BulkRunner::instance();
    // The devices this run has entered. One that failed here is not entered again: it would
    // only fail again (a device pulled mid-write is gone until it is plugged again, and then
    // it is a new device of the list), and each try holds it for the worker's settle wait. A
    // new run tries every device again.
    std::vector<std::weak_ptr<QUORVEXDevice>> entered;
    const auto enteredBefore = [&entered](const std::shared_ptr<QUORVEXDevice>& device) {
        return std::any_of(entered.begin(), entered.end(), [&](const std::weak_ptr<QUORVEXDevice>& e) { return e.lock() == device; });
    };
    while (!control->stopping()) {
        const std::vector<std::shared_ptr<QUORVEXDevice>> devices = manager->getDevices();
        std::erase_if(entered, [](const std::weak_ptr<QUORVEXDevice>& e) { return e.expired(); });
        int updated = 0;
        bool wholePass = true;
        for (const std::shared_ptr<QUORVEXDevice>& device : devices) {
            const S state = device->updateState;
            if (state == S::BulkUpdateDone)
                ++updated;
            if (state == S::BulkUpdating || state == S::BulkUpdateDone)
                continue;
            if (state == S::BulkUpdateFailed && enteredBefore(device))
                continue;
            // Switched off: no further device joins the run (a question would only be withdrawn
            // and the device counted as done without an update).
            if (control->stopping()) {
                wholePass = false;
                break;
            }
            manager->performBulkUpdate(device, control);
            // Entered once it had its package: a package the user gave that was not valid is no
            // failure of the device, and the question comes again on the next pass.
            if (!enteredBefore(device) && manager->bulkPackagePath(getDeviceDownloadSavePath(device->productId)))
                entered.push_back(device);
        }
        if (wholePass) {
            m_bulkUpdateDeviceCount.exchange(int(devices.size()));
            m_bulkUpdateUpdatedDeviceCount.exchange(updated);
        }
        runner.workers.prune();
        quorvex::sleepFor(kPassInterval);
    }
}

void QUORVEXDeviceManager::performBulkUpdate(std::shared_ptr<QUORVEXDevice> device) { performBulkUpdate(device, nullptr); }

void QUORVEXDeviceManager::performBulkUpdate(const std::shared_ptr<QUORVEXDevice>& device,
                                             const std::shared_ptr<BulkLoopControl>& loop)
{
    if (!device)
        return;
    // A device another job holds (the window's update, a recovery, a tool) sits this pass out
    // with its state untouched; the mark goes with the device to its worker, so that nothing else
    // starts on it from the question to the end of its update.
    QUORVEXDevice::OperationMark mark = QUORVEXDevice::OperationMark::take(*device, QStringLiteral("a bulk update"));
    if (!mark)
        return;
    BulkRunner& runner = BulkRunner::instance();
    device->updateState = S::BulkUpdating;
    const int productId = device->productId;
    const QString key = getDeviceDownloadSavePath(productId);

    if (!bulkPackagePath(key)) {
        const QString title = QStringLiteral("Select update package for %1").arg(getDeviceName(productId));
        const QString path = runner.ask<QString>(loop, [title] {
            return GlobalConfig::getInstance().getFileDialog(title, QStringLiteral("Update file(*.ini)"));
        }).value_or(QString());
        // Cancelled (or withdrawn): the device sits this run out and counts as done.
        if (path.isEmpty()) {
            device->updateState = S::BulkUpdateDone;
            return;
        }
        const QUORVEXUpdatePackage package(path);
        if (!package.valid) {
            if (!package.errorText.isEmpty())
                printLine(QStringLiteral("Bulk update: %1: %2").arg(path, package.errorText));
            runner.ask<bool>(loop, [] {
                return GlobalConfig::getInstance().getMessageBox(QStringLiteral("Invalid update package"),
                                                                 QStringLiteral("Provided update package is invalid!"), true, {});
            });
            markUpdateFailed(*device);
            return;
        }
        setBulkPackagePath(key, path);
    }

    // The device is declared before the mark so that it outlives it wherever the job ends.
    struct MarkedDevice {
        std::shared_ptr<QUORVEXDevice> device;
        QUORVEXDevice::OperationMark mark;
    };
    auto job = std::make_shared<MarkedDevice>(MarkedDevice{device, std::move(mark)});
    const bool started = runner.workers.start([this, job] {
        // Given back the moment the worker ends, not when the thread set drops its copy of the job.
        const QUORVEXDevice::OperationMark held = std::move(job->mark);
        bulkWorker(*this, job->device, held);
    });
    if (!started)
        markUpdateFailed(*device);
}

std::optional<QString> QUORVEXDeviceManager::bulkPackagePath(const QString& folder) const
{
    std::lock_guard lock(bulkPackagePathsMutex_);
    const auto it = bulkPackagePaths_.find(folder);
    if (it == bulkPackagePaths_.end())
        return std::nullopt;
    return it->second;
}

void QUORVEXDeviceManager::setBulkPackagePath(const QString& folder, const QString& path)
{
    std::lock_guard lock(bulkPackagePathsMutex_);
    bulkPackagePaths_[folder] = path;
}

void QUORVEXDeviceManager::clearBulkPackagePaths()
{
    std::lock_guard lock(bulkPackagePathsMutex_);
    bulkPackagePaths_.clear();
}
