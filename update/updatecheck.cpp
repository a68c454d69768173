#include "update/updatecheck.h"

#include "device/clock.h"
#include "device/globalconfig.h"
#include "device/printline.h"
#include "device/quorvexproduct.h"
#include "update/downloadmanager.h"
#include "update/quorvexdevicemanager.h"
#include "update/quorvexupdatepackage.h"
#include "update/updatedecisions.h"
#include "update/updatestate.h"

#include <QFileInfo>

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using S = FirmwareUpdateState;

namespace {

// A freshly plugged device is read again once it has been on the bus this long.
constexpr std::time_t kSettleSeconds = 3;

using quorvex::printLine;

// Moves the state only when it still is `from`: a check never overwrites what an update or a
// bulk run did to the device meanwhile.
bool moveState(QUORVEXDevice& device, S from, S to)
{
    return device.updateState.compare_exchange_strong(from, to);
}

// What the check threads and the callbacks they hand out share; callbacks of the download
// service may come after the runner is gone, so they hold this, not the runner.
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
};

// The outcome of one download step, handed from the download worker to the check thread.
struct StepResult {
    std::optional<bool> ok; // guarded by Shared::mutex
};

class CheckRunner {
public:
    static CheckRunner& instance()
    {
        static CheckRunner runner;
        return runner;
    }

    ~CheckRunner()
    {
        std::map<std::thread::id, std::thread> threads;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
            threads.swap(threads_);
        }
        shared_->changed.notify_all();
        for (auto& [id, thread] : threads)
            thread.join();
    }

    // False when a check of that device is already running.
    bool start(const std::shared_ptr<QUORVEXDevice>& device, S notedState)
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping)
            return false;
        for (const std::thread::id& id : finished_) {
            auto it = threads_.find(id);
            if (it != threads_.end()) {
                it->second.join();
                threads_.erase(it);
            }
        }
        finished_.clear();
        std::weak_ptr<QUORVEXDevice> weak = device;
        if (!inFlight_.insert(weak).second)
            return false;
        const int productId = device->productId;
        std::thread thread([this, weak, productId, notedState] {
            try {
                run(weak, productId, notedState);
            } catch (const std::exception& error) {
                printLine(QStringLiteral("Update check failed: %1").arg(QString::fromLocal8Bit(error.what())));
                if (auto d = weak.lock())
                    moveState(*d, S::Checking, S::NotChecked);
            }
            std::lock_guard done(shared_->mutex);
            inFlight_.erase(weak);
            finished_.push_back(std::this_thread::get_id());
            shared_->changed.notify_all();
        });
        threads_.emplace(thread.get_id(), std::move(thread));
        return true;
    }

    bool waitUntilIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(shared_->mutex);
        return shared_->changed.wait_for(lock, timeout, [this] { return inFlight_.empty(); });
    }

private:
    // The download service is built first, so that it outlives every check thread.
    CheckRunner() { DownloadManager::getInstance(); }

    // Blocks until the step has ended; nothing when the runner stops first.
    std::optional<bool> await(const std::shared_ptr<StepResult>& result)
    {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [&] { return result->ok.has_value() || shared_->stopping; });
        return result->ok;
    }

    std::function<void(bool)> deliverTo(const std::shared_ptr<StepResult>& result)
    {
        return [shared = shared_, result](bool ok) {
            {
                std::lock_guard lock(shared->mutex);
                result->ok = ok;
            }
            shared->changed.notify_all();
        };
    }

    void run(const std::weak_ptr<QUORVEXDevice>& weak, int productId, S notedState);
    void decide(const std::weak_ptr<QUORVEXDevice>& weak, int productId);

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::set<std::weak_ptr<QUORVEXDevice>, std::owner_less<std::weak_ptr<QUORVEXDevice>>> inFlight_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> finished_;
};

void CheckRunner::run(const std::weak_ptr<QUORVEXDevice>& weak, int productId, S notedState)
{
    // Resolving the server's name may take seconds: that is why this runs here.
    const bool reachable = DownloadManager::checkIfWebConnected();
    std::shared_ptr<QUORVEXDevice> device = weak.lock();
    if (!device)
        return;
    if (!reachable) {
        if (notedState == S::NotChecked)
            moveState(*device, S::NotChecked, S::Offline);
        return;
    }
    if (notedState != S::NotChecked)
        return;
    if (productId == 2 && !GlobalConfig::getInstance().adminMode)
        return;
    if (productId == 5 || productId == 12 || productId == 0x92C4)
        return;
    if (!moveState(*device, S::NotChecked, S::Checking))
        return;
    device.reset();

    auto updater = std::make_shared<StepResult>();
    QUORVEXDeviceManager::getInstance()->DownloadUpdaterFile(deliverTo(updater), productId);
    // The download's own result does not matter: the local copy decides.
    if (!await(updater))
        return;
    decide(weak, productId);
}

void CheckRunner::decide(const std::weak_ptr<QUORVEXDevice>& weak, int productId)
{
    const QString path = getDeviceUpdaterPath(productId);
    const QUORVEXUpdatePackage package(path);
    std::shared_ptr<QUORVEXDevice> device = weak.lock();
    if (!device)
        return;
    if (!package.valid) {
        printLine(QStringLiteral("Update check: %1: %2").arg(path, package.errorText));
        markUpdateFailed(*device);
        return;
    }

    // A device that has just appeared is read once it has settled; meanwhile only a weak
    // reference is held, so an unplugged device is let go.
    const std::time_t age = std::time(nullptr) - device->createdAt;
    if (age <= kSettleSeconds) {
        device.reset();
        if (age < kSettleSeconds)
            quorvex::sleepFor(std::chrono::seconds(kSettleSeconds - age));
        device = weak.lock();
        if (!device)
            return;
        device->updateInformations();
    }

    UpdateOfferInputs inputs;
    inputs.productId = productId;
    inputs.register4 = device->getUsbCtrlRegister(0x04);
    inputs.hardwareCode = device->hardwareCode();
    if (package.deviceType == QLatin1String("MORGALT") || package.deviceType == QLatin1String("PRAVON"))
        inputs.register18 = device->getUsbCtrlRegister(0x18);
    inputs.slowDevice = device->slowDevice;
    inputs.device = firmwareVersionsOf(*device);
    bool readable;
    {
        std::lock_guard lock(device->infoMutex);
        readable = device->usbCtrlVersionMajor >= 0 && device->usbCtrlVersionMinor >= 0;
    }
    // Versions that could not be read are no versions: comparing them would offer an update to
    // a device that is just gone. The next page rebuild checks again.
    if (!readable) {
        markUpdateFailed(*device);
        return;
    }

    const UpdateOfferDecision decision = decideUpdateOffer(package, inputs);
    if (!decision.offer) {
        moveState(*device, S::Checking, S::UpToDate);
        return;
    }
    if (!QFileInfo::exists(path)) {
        markUpdateFailed(*device);
        return;
    }
    QUORVEXDeviceManager::getInstance()->DownloadFirmware(
        device,
        [weak](bool ok) {
            std::shared_ptr<QUORVEXDevice> d = weak.lock();
            if (!d)
                return;
            if (ok)
                moveState(*d, S::Checking, S::UpdateAvailable);
            else
                markUpdateFailed(*d);
        },
        productId);
}

} // namespace

namespace UpdateChecks {

bool waitUntilIdle(std::chrono::milliseconds timeout) { return CheckRunner::instance().waitUntilIdle(timeout); }

} // namespace UpdateChecks

void QUORVEXDeviceManager::checkUpdate(std::shared_ptr<QUORVEXDevice> device)
{
    if (!device)
        return;
    const S noted = device->updateState;
    // Only a device that was never checked can change: resolving the name for any other
    // would only cost time.
    if (noted != S::NotChecked)
        return;
    CheckRunner::instance().start(device, noted);
}
