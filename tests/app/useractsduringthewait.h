#pragma once
// A user who acts while the window waits on a simulated device, without any timing: the device
// holds its answer until the GUI thread, which runs its events while it waits, has started the
// user's action.
#include "sim/simulator.h"
#include "testdeadline.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex::test {

// The user acts while the window waits on a device: at the first command to the device that
// `moment` matches, `user` is posted to the GUI thread, and the device holds its answer until the
// GUI thread, which runs its events while it waits, has started it. No timing is involved: the
// answer is simply not there before the user has acted.
class UserActsDuringTheWait {
public:
    UserActsDuringTheWait(int device, std::function<bool(const std::vector<uint8_t>&)> moment, std::function<void()> user)
        : device_(device)
        , user_(std::move(user))
    {
        quorvex::sim::setCommandHook(device_, [this, moment = std::move(moment)](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
            if (moment(report) && !posted_.exchange(true)) {
                QMetaObject::invokeMethod(&scope_, [this] { act(); }, Qt::QueuedConnection);
                std::unique_lock lock(mutex_);
                // Bounded only so that a window that never lets events in fails the test.
                started_.wait_until(lock, quorvex::test::testDeadline(), [this] { return hasStarted_; });
            }
            return std::nullopt;
        });
    }
    ~UserActsDuringTheWait() { quorvex::sim::setCommandHook(device_, nullptr); }
    UserActsDuringTheWait(const UserActsDuringTheWait&) = delete;
    UserActsDuringTheWait& operator=(const UserActsDuringTheWait&) = delete;

    bool acted = false;

private:
    void act()
    {
        {
            std::lock_guard lock(mutex_);
            hasStarted_ = true;
        }
        started_.notify_all();
        user_();
        acted = true;
    }

    int device_;
    std::function<void()> user_;
    // Calls posted to this object are dropped with it, should the test end before they run.
    QObject scope_;
    std::atomic<bool> posted_{false};
    std::mutex mutex_;
    std::condition_variable started_;
    bool hasStarted_ = false;
};

} // namespace quorvex::test
