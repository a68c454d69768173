#pragma once
// A function that tests may put in place of how a platform layer reaches the system: the layer
// asks for the installed one on every call and, when none is installed, goes to the system.
// Installing and asking may happen on any thread.
#include <mutex>
#include <utility>

namespace quorvex {

template <typename Function>
class Replaceable {
public:
    // The installed function (a copy, so that it can run without the lock); empty when none is.
    Function installed() const
    {
        std::lock_guard lock(mutex_);
        return function_;
    }
    // An empty function restores the system's way.
    void install(Function function)
    {
        std::lock_guard lock(mutex_);
        function_ = std::move(function);
    }

private:
    mutable std::mutex mutex_;
    Function function_;
};

} // namespace quorvex
