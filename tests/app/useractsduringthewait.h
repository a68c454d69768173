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
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex::test {

// The user acts while the window waits on a device: at the first command to the device that
// `moment` matches, `user` is posted to the GUI thread, and the device holds its answer until the
// GUI thread, which runs its events while it waits, has started it. No timing is involved: the
// answer is simply not there before the user has acted. Given several devices, the first command
// that `moment` matches on any of them is the one (moment then sees the commands of all of them,
// from their own threads).
class UserActsDuringTheWait {
public:
    UserActsDuringTheWait(int device, std::function<bool(const std::vector<uint8_t>&)> moment, std::function<void()> user)
        : UserActsDuringTheWait(std::vector<int>{device}, std::move(moment), std::move(user))
    {
    }
    UserActsDuringTheWait(std::vector<int> devices, std::function<bool(const std::vector<uint8_t>&)> moment, std::function<void()> user)
        : devices_(std::move(devices))
        , user_(std::move(user))
    {
        auto shared = std::make_shared<std::function<bool(const std::vector<uint8_t>&)>>(std::move(moment));
        for (int device : devices_) {
            quorvex::sim::setCommandHook(device, [this, shared](const std::vector<uint8_t>& report) -> std::optional<uint8_t> {
                if ((*shared)(report) && !posted_.exchange(true)) {
                    QMetaObject::invokeMethod(&scope_, [this] { act(true); }, Qt::QueuedConnection);
                    std::unique_lock lock(mutex_);
                    // Bounded only so that a window that never lets events in fails the test.
                    started_.wait_until(lock, quorvex::test::testDeadline(), [this] { return hasStarted_; });
                }
                return std::nullopt;
            });
        }
    }
    ~UserActsDuringTheWait()
    {
        for (int device : devices_)
            quorvex::sim::setCommandHook(device, nullptr);
    }
    UserActsDuringTheWait(const UserActsDuringTheWait&) = delete;
    UserActsDuringTheWait& operator=(const UserActsDuringTheWait&) = delete;

    // The window never sent the command the user waited for: the user acts now, after its reads.
    void actIfNotYet()
    {
        for (int device : devices_)
            quorvex::sim::setCommandHook(device, nullptr);
        if (!posted_.exchange(true))
            act(false);
    }

    bool acted = false;
    // Whether the user acted while the window waited on the device (not after, by actIfNotYet).
    bool actedDuringTheWait = false;

private:
    void act(bool duringTheWait)
    {
        {
            std::lock_guard lock(mutex_);
            hasStarted_ = true;
        }
        started_.notify_all();
        actedDuringTheWait = duringTheWait;
        user_();
        acted = true;
    }

    std::vector<int> devices_;
    std::function<void()> user_;
    // Calls posted to this object are dropped with it, should the test end before they run.
    QObject scope_;
    std::atomic<bool> posted_{false};
    std::mutex mutex_;
    std::condition_variable started_;
    bool hasStarted_ = false;
};

} // namespace quorvex::test
